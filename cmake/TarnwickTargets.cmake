# Settings shared by tarnwick's own targets (never by vendored code).

add_library(tarnwick_warnings INTERFACE)
target_compile_options(tarnwick_warnings INTERFACE -Wall -Wextra -Wpedantic)

add_library(tarnwick_program_options INTERFACE)
if(TARNWICK_STATIC)
    if(CMAKE_CXX_FLAGS MATCHES "-fsanitize")
        message(FATAL_ERROR "TARNWICK_STATIC cannot be combined with sanitizers")
    endif()
    target_link_options(tarnwick_program_options INTERFACE -static)
endif()

# Adds the executable NAME from DIR/src/*.cpp and, when DIR/tests/*.cpp exist,
# the gtest binary TESTS. DIR/src/main_entry.cpp holds `main` alone, so
# everything else in DIR/src is compiled once into a library the tests link too.
# The tests get the built program's path as the macro BIN_MACRO.
function(tarnwick_add_program NAME DIR TESTS BIN_MACRO)
    set(entry "${DIR}/src/main_entry.cpp")
    if(NOT EXISTS "${entry}")
        message(FATAL_ERROR "${entry} is missing: it must hold the program's main()")
    endif()
    file(GLOB sources CONFIGURE_DEPENDS "${DIR}/src/*.cpp")
    list(REMOVE_ITEM sources "${entry}")

    set(lib "${NAME}_lib")
    if(sources)
        add_library(${lib} STATIC ${sources})
    else()
        add_library(${lib} INTERFACE)
    endif()
    get_target_property(lib_type ${lib} TYPE)
    if(lib_type STREQUAL "INTERFACE_LIBRARY")
        set(scope INTERFACE)
    else()
        set(scope PUBLIC)
        target_link_libraries(${lib} PRIVATE tarnwick_warnings)
    endif()
    target_include_directories(${lib} ${scope} "${DIR}/src")
    target_link_libraries(${lib} ${scope} tarnwick_core)

    add_executable(${NAME} "${entry}")
    target_link_libraries(${NAME} PRIVATE ${lib} tarnwick_warnings tarnwick_program_options)

    file(GLOB test_sources CONFIGURE_DEPENDS "${DIR}/tests/*.cpp")
    if(test_sources)
        add_executable(${TESTS} ${test_sources})
        target_link_libraries(${TESTS} PRIVATE ${lib} tarnwick_test_support tarnwick_warnings
            GTest::gtest_main GTest::gmock)
        target_compile_definitions(${TESTS} PRIVATE
            ${BIN_MACRO}="$<TARGET_FILE:${NAME}>"
            TARNWICK_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
        add_dependencies(${TESTS} ${NAME})
        gtest_discover_tests(${TESTS} TEST_PREFIX "${TESTS}." DISCOVERY_TIMEOUT 60)
    endif()
endfunction()
