# Fuzz targets. Each folder under tests/fuzz/ with a CMakeLists.txt calls brisel3_fuzz_target once
# per target:
#
#   brisel3_fuzz_target(NAME SOURCES file.cpp... [LIBRARIES lib...] [INCLUDES dir...]
#       [DEFINITIONS def...] [MUTATIONS n] [GENERATED_SEEDS])
#
# In every build NAME_fuzz_replay runs the committed seeds in tests/fuzz/NAME/corpus (and, with
# GENERATED_SEEDS, those that tests/fuzz/make_seeds.py makes at test time into
# build/fuzz-seeds/NAME: keys, certificates and PKCS#12 files) plus n deterministic mutations, as
# the CTest test fuzz.NAME.replay. With clang and BRISEL3_FUZZ=ON every project target is built
# with -fsanitize=fuzzer-no-link,address,undefined (cmake/Brisel3.cmake) and NAME_fuzzer is a
# libFuzzer binary; scripts/fuzz builds them (target brisel3_fuzzers) and runs each one from the
# list in build/fuzz-targets.txt.
set(BRISEL3_FUZZ_SEEDS_DIR ${CMAKE_BINARY_DIR}/fuzz-seeds CACHE INTERNAL "Seeds made at test time")
set(BRISEL3_FUZZ_COMMON ${CMAKE_CURRENT_LIST_DIR}/common)
set(BRISEL3_FUZZ_LIST ${CMAKE_BINARY_DIR}/fuzz-targets.txt)
file(WRITE ${BRISEL3_FUZZ_LIST} "")
if(BRISEL3_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND NOT TARGET brisel3_fuzzers)
    add_custom_target(brisel3_fuzzers)
endif()

add_test(NAME fixture.fuzz_seeds COMMAND ${BRISEL3_TEST_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/make_seeds.py ${BRISEL3_FUZZ_SEEDS_DIR})
set_tests_properties(fixture.fuzz_seeds PROPERTIES FIXTURES_SETUP fuzz_seeds LABELS "fixture;fuzz")

function(brisel3_fuzz_target name)
    cmake_parse_arguments(F "GENERATED_SEEDS" "MUTATIONS" "SOURCES;LIBRARIES;INCLUDES;DEFINITIONS" ${ARGN})
    if(NOT F_MUTATIONS)
        set(F_MUTATIONS 20000)
    endif()
    set(corpus ${CMAKE_CURRENT_SOURCE_DIR}/corpus)
    if(F_GENERATED_SEEDS)
        list(APPEND corpus ${BRISEL3_FUZZ_SEEDS_DIR}/${name})
    endif()

    add_executable(${name}_fuzz_replay ${F_SOURCES} ${BRISEL3_FUZZ_COMMON}/replay_main.cpp)
    brisel3_target_defaults(${name}_fuzz_replay)
    target_include_directories(${name}_fuzz_replay PRIVATE ${BRISEL3_FUZZ_COMMON} ${F_INCLUDES})
    target_compile_definitions(${name}_fuzz_replay PRIVATE ${F_DEFINITIONS})
    target_link_libraries(${name}_fuzz_replay PRIVATE ${F_LIBRARIES})
    add_test(NAME fuzz.${name}.replay COMMAND ${name}_fuzz_replay -n ${F_MUTATIONS} ${corpus})
    set_tests_properties(fuzz.${name}.replay PROPERTIES LABELS "fuzz;${name};unit")
    if(F_GENERATED_SEEDS)
        set_tests_properties(fuzz.${name}.replay PROPERTIES FIXTURES_REQUIRED fuzz_seeds)
    endif()

    if(TARGET brisel3_fuzzers)
        add_executable(${name}_fuzzer ${F_SOURCES})
        brisel3_target_defaults(${name}_fuzzer)
        target_include_directories(${name}_fuzzer PRIVATE ${BRISEL3_FUZZ_COMMON} ${F_INCLUDES})
        target_compile_definitions(${name}_fuzzer PRIVATE ${F_DEFINITIONS})
        target_link_libraries(${name}_fuzzer PRIVATE ${F_LIBRARIES})
        target_link_options(${name}_fuzzer PRIVATE -fsanitize=fuzzer)
        add_dependencies(brisel3_fuzzers ${name}_fuzzer)
        list(JOIN corpus " " dirs)
        file(APPEND ${BRISEL3_FUZZ_LIST} "${name} ${CMAKE_CURRENT_BINARY_DIR}/${name}_fuzzer ${dirs}\n")
    endif()
endfunction()
