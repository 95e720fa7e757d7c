# Runs one GoogleTest test of a program that must end in std::terminate while
# the test runs: the process ends unsuccessfully with the test's "[ RUN ]"
# line the last of its output, so neither a passing test nor one that fails a
# check passes this. How the process then ends varies: the Windows runtime's
# abort() exits with 3, but under Wine a process that ends from another
# thread than its main one while its address space is full may end with 1.
#
#   cmake "-DCOMMAND=emulator;program" -DTEST=Suite.Name -P expect_terminate.cmake
cmake_minimum_required(VERSION 3.25)

foreach(var COMMAND TEST)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "expect_terminate: ${var} is not set")
    endif()
endforeach()

execute_process(COMMAND ${COMMAND} --gtest_filter=${TEST}
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
message(STATUS "${out}${err}")
string(STRIP "${out}" out)
string(REGEX REPLACE ".*\n" "" last "${out}")
string(STRIP "${last}" last)
if(rc STREQUAL "0")
    message(FATAL_ERROR "expect_terminate: ${TEST} ended successfully")
endif()
if(NOT last STREQUAL "[ RUN      ] ${TEST}")
    message(FATAL_ERROR "expect_terminate: the output ends with \"${last}\", not inside ${TEST}")
endif()
