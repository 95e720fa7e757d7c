# Runs one GoogleTest test of a program that must end in std::terminate while
# the test runs: through abort(), which the Windows C runtime reports as exit
# code 3, with the test's "[ RUN ]" line the last of the output. A test that
# fails a check, passes or ends otherwise fails this.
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
if(NOT rc STREQUAL "3")
    message(FATAL_ERROR "expect_terminate: ${TEST} ended with ${rc}, not through abort() (3)")
endif()
if(NOT last STREQUAL "[ RUN      ] ${TEST}")
    message(FATAL_ERROR "expect_terminate: the output ends with \"${last}\", not inside ${TEST}")
endif()
