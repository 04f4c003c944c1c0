# Common compile settings for the project's own targets.
function(brisel3_target_defaults target)
    target_compile_options(${target} PRIVATE -Wall -Wextra)
    if(BRISEL3_WERROR)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
    if(BRISEL3_SANITIZE)
        # Undefined behaviour stops the program, so that a test cannot pass over it.
        target_compile_options(${target} PRIVATE -fsanitize=address,undefined -fno-omit-frame-pointer
            -fno-sanitize-recover=undefined)
        target_link_options(${target} PRIVATE -fsanitize=address,undefined)
    endif()
    if(BRISEL3_TSAN)
        target_compile_options(${target} PRIVATE -fsanitize=thread -fno-omit-frame-pointer)
        target_link_options(${target} PRIVATE -fsanitize=thread)
    endif()
    if(BRISEL3_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        # Coverage for libFuzzer in every unit; the fuzzers themselves link -fsanitize=fuzzer.
        target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link,address,undefined
            -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
        target_link_options(${target} PRIVATE -fsanitize=address,undefined)
    endif()
endfunction()

# A shared library that the agent opens by path: exports only what is marked visible,
# has no "lib" prefix unless its name carries one, and installs into the resource folder.
function(brisel3_runtime_library target output_name)
    set_target_properties(${target} PROPERTIES
        OUTPUT_NAME ${output_name}
        PREFIX ""
        C_VISIBILITY_PRESET hidden
        CXX_VISIBILITY_PRESET hidden
        VISIBILITY_INLINES_HIDDEN ON
        LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib/brisel3)
    target_link_options(${target} PRIVATE -Wl,--no-undefined)
    brisel3_target_defaults(${target})
    install(TARGETS ${target} LIBRARY DESTINATION lib/brisel3)
endfunction()

# A test whose host program is not built with the sanitizers (Python, xmlsec1) but loads one of our
# sanitized modules: AddressSanitizer's runtime has to be loaded first, and the host's own leaks are
# not ours to report.
function(brisel3_sanitizer_preload test)
    if(BRISEL3_SANITIZE)
        execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
            OUTPUT_VARIABLE asan_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
        set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT
            "LD_PRELOAD=${asan_runtime}" "ASAN_OPTIONS=detect_leaks=0")
    endif()
endfunction()
