# How tests are registered. Every CTest test is named KIND.AREA.… (KIND is unit, e2e, fuzz or
# fixture; AREA the folder below it) and carries the label KIND, plus AREA where CMake allows it,
# so `ctest -L unit`, `-L e2e`, `-L fuzz` and `-L fixture` together run every test
# (unit.test_labels checks it).

# The labels KIND;AREA from a test name KIND.AREA.…
function(brisel3_test_labels out name)
    string(REPLACE "." ";" parts ${name})
    list(GET parts 0 kind)
    list(LENGTH parts count)
    if(count GREATER 1)
        list(GET parts 1 area)
        set(${out} "${kind};${area}" PARENT_SCOPE)
    else()
        set(${out} "${kind}" PARENT_SCOPE)
    endif()
endfunction()

# The GoogleTest cases of TARGET as KIND.AREA.[SUBGROUP.]Suite.Case, labelled KIND.
#
#   brisel3_gtests(TARGET KIND AREA [SUBGROUP name] [NO_PRETTY_VALUES] [DISCOVERY_TIMEOUT s]
#       [PROPERTIES prop value...])
function(brisel3_gtests target kind area)
    cmake_parse_arguments(G "NO_PRETTY_VALUES" "SUBGROUP;DISCOVERY_TIMEOUT" "PROPERTIES" ${ARGN})
    set(prefix "${kind}.${area}.")
    if(G_SUBGROUP)
        string(APPEND prefix "${G_SUBGROUP}.")
    endif()
    if(NOT G_DISCOVERY_TIMEOUT)
        set(G_DISCOVERY_TIMEOUT 60)
    endif()
    set(pretty)
    if(G_NO_PRETTY_VALUES)
        set(pretty NO_PRETTY_VALUES)
    endif()
    # CMake's discovery script splits a list value into separate arguments, so these cases carry the
    # kind label only; select an area with -R '^KIND\.AREA\.'.
    gtest_discover_tests(${target} TEST_PREFIX ${prefix} ${pretty} DISCOVERY_TIMEOUT ${G_DISCOVERY_TIMEOUT}
        PROPERTIES LABELS ${kind} ${G_PROPERTIES})
endfunction()

# A pytest run of PATH (a folder or file, the current source folder by default) as the test NAME,
# with the agent, its resources and the end-to-end helpers (tests/e2e/lib) in its environment.
#
#   brisel3_add_pytest(NAME name [PATH path] [PYTHONPATH dir...] [ENVIRONMENT VAR=value...]
#       [PROPERTIES prop value...])
function(brisel3_add_pytest)
    cmake_parse_arguments(P "" "NAME;PATH" "PYTHONPATH;ENVIRONMENT;PROPERTIES" ${ARGN})
    if(NOT P_PATH)
        set(P_PATH ${CMAKE_CURRENT_SOURCE_DIR})
    endif()
    add_test(NAME ${P_NAME} COMMAND ${BRISEL3_TEST_PYTHON} -m pytest -q -p no:cacheprovider ${P_PATH})
    brisel3_test_labels(labels ${P_NAME})
    list(JOIN P_PYTHONPATH ":" extra_path)
    set(python_path ${BRISEL3_TEST_DIR}/e2e/lib)
    if(extra_path)
        string(APPEND python_path ":${extra_path}")
    endif()
    set_tests_properties(${P_NAME} PROPERTIES LABELS "${labels}"
        ENVIRONMENT "BRISEL3_BIN=$<TARGET_FILE:brisel3>;BRISEL3_RESOURCE_DIR=${CMAKE_BINARY_DIR}/lib/brisel3;PYTHONPATH=${python_path};${P_ENVIRONMENT}"
        ${P_PROPERTIES})
endfunction()
