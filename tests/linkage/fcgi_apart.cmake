# The FastCGI adapter stays in a library of its own: libformgate.so names no
# FastCGI symbol and needs no FastCGI library, while libformgate_fcgi.so needs
# libformgate and no FastCGI library either (it speaks the protocol itself),
# and exports exactly the adapter's interface, one demangled name a line of
# EXPECTED.
#
#   cmake -DREADELF=... -DNM=... -DCORE=libformgate.so -DADAPTER=libformgate_fcgi.so
#         -DEXPECTED=fcgi_exports.txt -P fcgi_apart.cmake
cmake_minimum_required(VERSION 3.25)

function(read_tool out)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE text ERROR_VARIABLE err)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "fcgi_apart: ${ARGN} failed (${rc}): ${err}")
    endif()
    set(${out} "${text}" PARENT_SCOPE)
endfunction()

read_tool(core_needed ${READELF} -d ${CORE})
if(core_needed MATCHES "libfcgi")
    message(FATAL_ERROR "${CORE} needs libfcgi:\n${core_needed}")
endif()
# Every dynamic symbol, the undefined ones included.
read_tool(core_symbols ${NM} -D -C ${CORE})
string(REGEX MATCHALL "[^\n]*(FCGX_|FCGI_|Fcgi)[^\n]*" fastcgi "${core_symbols}")
if(fastcgi)
    list(JOIN fastcgi "\n  " fastcgi)
    message(FATAL_ERROR "${CORE} names FastCGI symbols:\n  ${fastcgi}")
endif()

read_tool(adapter_needed ${READELF} -d ${ADAPTER})
if(NOT adapter_needed MATCHES "NEEDED[^\n]*\\[libformgate\\.so")
    message(FATAL_ERROR "${ADAPTER} does not need libformgate:\n${adapter_needed}")
endif()
if(adapter_needed MATCHES "libfcgi")
    message(FATAL_ERROR "${ADAPTER} needs libfcgi:\n${adapter_needed}")
endif()
read_tool(adapter_symbols ${NM} -D --defined-only -C ${ADAPTER})
string(REPLACE "\n" ";" lines "${adapter_symbols}")
set(exported "")
foreach(line IN LISTS lines)
    # "address type name"
    if(line MATCHES "^[0-9a-fA-F]+ [A-Za-z] (.+)$")
        list(APPEND exported "${CMAKE_MATCH_1}")
    endif()
endforeach()
# EXPECTED may name several lists: the names of every platform, and those
# of POSIX systems only.
set(expected "")
foreach(list IN LISTS EXPECTED)
    file(STRINGS ${list} names)
    list(APPEND expected ${names})
endforeach()
list(FILTER expected EXCLUDE REGEX "^$")
set(missing ${expected})
list(REMOVE_ITEM missing ${exported})
set(extra ${exported})
list(REMOVE_ITEM extra ${expected})
# The sanitizers' runtime marks each exported variable.
list(FILTER extra EXCLUDE REGEX "^__odr_asan")
if(missing OR extra)
    list(JOIN missing "\n  " missing)
    list(JOIN extra "\n  " extra)
    message(FATAL_ERROR "${ADAPTER}\nnot exported:\n  ${missing}\n"
                        "exported but not part of the interface:\n  ${extra}")
endif()
message(STATUS "${CORE} names no FastCGI symbol; ${ADAPTER} exports exactly the adapter")
