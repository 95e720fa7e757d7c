# Runs a CGI program on one recorded request and compares its standard output,
# byte for byte, with the recorded answer (EXPECTED) and/or with the answer of
# a second build of the program (NATIVE: the native one, beside a cross-built
# one).
#
#   cmake -DPROGRAM=prog [-DEMULATOR=wrapper] -DREQUEST=x.request -DOUTPUT=file
#         [-DEXPECTED=x.out [-DVERSION=v]] [-DNATIVE=prog] [-DCRLF_TO_LF=ON]
#         -P run_cgi.cmake
#
# A request file sets REQUEST_ENV (NAME=value items), REQUEST_BODY (the bytes
# of standard input) or REQUEST_BODY_FILE (a file beside the request file
# that holds them, for bytes a CMake string cannot hold, such as zero bytes),
# REQUEST_CONTENT_TYPE and REQUEST_COOKIE (CONTENT_TYPE and HTTP_COOKIE,
# whose values hold ';', which an item of REQUEST_ENV cannot),
# REQUEST_ARGS (the program's arguments) and
# REQUEST_FIELD_FILE (the text of a file whose path replaces @FIELD_FILE@ in
# the arguments). Every CGI variable the program may read is unset first, so
# only the request's own reach it.
#
# CRLF_TO_LF turns the line ends of PROGRAM's answer into line feeds before
# the comparison, for a program that writes text-mode output on Windows; use
# it only where the answer holds no carriage return of its own.
#
# A recorded answer names the library's version in its banner line as
# "Formgate for Win32 Ver. @FORMGATE_VERSION@", which stands for VERSION, the
# version that was built; so a new version needs no new recording.
#
# With -DUPDATE=ON the answer is recorded into EXPECTED instead: do that with
# the native build only, and read the page before committing it.
cmake_minimum_required(VERSION 3.25)

foreach(var PROGRAM REQUEST OUTPUT)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "run_cgi: ${var} is not set")
    endif()
endforeach()
if(NOT DEFINED EXPECTED AND NOT DEFINED NATIVE)
    message(FATAL_ERROR "run_cgi: neither EXPECTED nor NATIVE is set")
endif()

set(REQUEST_ENV "")
set(REQUEST_BODY "")
set(REQUEST_ARGS "")
include(${REQUEST})
if(DEFINED REQUEST_FIELD_FILE)
    file(WRITE ${OUTPUT}.fields "${REQUEST_FIELD_FILE}")
    list(TRANSFORM REQUEST_ARGS REPLACE "@FIELD_FILE@" "${OUTPUT}.fields")
endif()

set(cgi_names SERVER_NAME SERVER_SOFTWARE GATEWAY_INTERFACE SERVER_PROTOCOL SEVER_ROOT
    REQUEST_METHOD PATH_INFO PATH_TRANSLATED REMOTE_HOST REMOTE_USER SCRIPT_NAME CONTENT_TYPE
    CONTENT_LENGTH QUERY_STRING HTTP_USER_AGENT HTTP_COOKIE)
set(env_args "")
foreach(name IN LISTS cgi_names)
    list(APPEND env_args --unset=${name})
endforeach()
list(APPEND env_args ${REQUEST_ENV})
# Each passed as one quoted argument, so that its ';' splits nothing; one
# that is not set is passed as the unset of a name no program reads.
set(content_type_arg --unset=FORMGATE_RUN_CGI_NONE)
if(DEFINED REQUEST_CONTENT_TYPE)
    set(content_type_arg "CONTENT_TYPE=${REQUEST_CONTENT_TYPE}")
endif()
set(cookie_arg --unset=FORMGATE_RUN_CGI_NONE)
if(DEFINED REQUEST_COOKIE)
    set(cookie_arg "HTTP_COOKIE=${REQUEST_COOKIE}")
endif()

if(DEFINED REQUEST_BODY_FILE)
    get_filename_component(request_dir ${REQUEST} DIRECTORY)
    set(body_file ${request_dir}/${REQUEST_BODY_FILE})
else()
    set(body_file ${OUTPUT}.stdin)
    file(WRITE ${body_file} "${REQUEST_BODY}")
endif()

# Runs `program` (a list: emulator and program) on the request into `out`.
function(run_request out)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env ${env_args} "${content_type_arg}" "${cookie_arg}" ${ARGN}
        INPUT_FILE ${body_file} OUTPUT_FILE ${out} RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "run_cgi: ${ARGN} exited with ${rc}")
    endif()
endfunction()

run_request(${OUTPUT} ${EMULATOR} ${PROGRAM} ${REQUEST_ARGS})
if(CRLF_TO_LF)
    file(READ ${OUTPUT} answer)
    string(REPLACE "\r\n" "\n" answer "${answer}")
    file(WRITE ${OUTPUT} "${answer}")
endif()

# Writes the bytes that the hex digits `hex` stand for to `file`. (A file read
# as text loses its carriage returns; read in hex it keeps every byte.)
function(write_hex file hex)
    set(bytes "")
    string(LENGTH "${hex}" digits)
    if(digits GREATER 0)
        math(EXPR last "${digits} - 2")
        foreach(at RANGE 0 ${last} 2)
            string(SUBSTRING "${hex}" ${at} 2 pair)
            math(EXPR code "0x${pair}")
            string(ASCII ${code} byte)
            string(APPEND bytes "${byte}")
        endforeach()
    endif()
    file(WRITE ${file} "${bytes}")
endfunction()

# The answer as it is recorded: with VERSION, the version in its banner line
# is written as @FORMGATE_VERSION@.
set(recorded ${OUTPUT})
if(DEFINED VERSION)
    file(READ ${OUTPUT} answer HEX)
    string(HEX "Formgate for Win32 Ver. ${VERSION}\n" built)
    string(HEX "Formgate for Win32 Ver. @FORMGATE_VERSION@\n" placeholder)
    string(REPLACE "${built}" "${placeholder}" answer "${answer}")
    set(recorded ${OUTPUT}.recorded)
    write_hex(${recorded} "${answer}")
endif()

if(UPDATE)
    file(COPY_FILE ${recorded} ${EXPECTED})
    message(STATUS "recorded ${EXPECTED}")
    return()
endif()

# Fails with the sizes of both answers when they differ in any byte.
function(compare what actual expected)
    execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${actual} ${expected}
        RESULT_VARIABLE differ)
    if(differ)
        file(SIZE ${actual} actual_size)
        file(SIZE ${expected} expected_size)
        message(FATAL_ERROR "run_cgi: the answer differs from ${what}:\n"
            "  ${actual} (${actual_size} bytes)\n  ${expected} (${expected_size} bytes)")
    endif()
    message(STATUS "same bytes as ${what} ${expected}")
endfunction()

if(DEFINED EXPECTED)
    compare("the recorded answer" ${recorded} ${EXPECTED})
endif()
if(DEFINED NATIVE)
    if(EXISTS ${NATIVE})
        run_request(${OUTPUT}.native ${NATIVE} ${REQUEST_ARGS})
        compare("the native program's answer" ${OUTPUT} ${OUTPUT}.native)
    elseif(DEFINED EXPECTED)
        message(STATUS "no native program at ${NATIVE}: compared with the recorded answer only")
    elseif("$ENV{CI}")
        # CI builds the native tree before the cross one (.ci/run).
        message(FATAL_ERROR "run_cgi: no native program at ${NATIVE} to compare with")
    else()
        # The test's SKIP_REGULAR_EXPRESSION matches this line.
        message(STATUS "nothing to compare with: no native program at ${NATIVE}")
    endif()
endif()
