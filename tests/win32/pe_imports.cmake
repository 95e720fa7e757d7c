# Checks that each Windows program or DLL imports only Windows' own DLLs,
# this project's DLLs and the compiler's runtime DLLs that ship beside
# formgate.dll, and that exactly those runtime DLLs ship: each of them lies in
# RUNTIME_DIR, imports only what is allowed itself, and is imported by some
# file, so none is missing and none ships for nothing.
#
#   cmake -DOBJDUMP=... "-DFILES=a.dll;b.exe" [-DOWN_DLLS=x.dll]
#         [-DRUNTIME_DLLS=r.dll;s.dll -DRUNTIME_DIR=dir] -P pe_imports.cmake
#
# OWN_DLLS names this project's DLLs, which its programs may import too; the
# DLLs themselves are among FILES and checked like the programs.
#
# With -DONLY=a.dll;b.dll the files may import those DLLs and no other, not
# even the system DLLs of the list below.

cmake_minimum_required(VERSION 3.25)

foreach(var OBJDUMP FILES)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "pe_imports: ${var} is not set")
    endif()
endforeach()
if(RUNTIME_DLLS AND NOT DEFINED RUNTIME_DIR)
    message(FATAL_ERROR "pe_imports: RUNTIME_DLLS needs RUNTIME_DIR")
endif()

# The system DLLs a program of this project may import, in lower case.
set(system_dlls kernel32.dll msvcrt.dll user32.dll advapi32.dll ws2_32.dll shell32.dll ole32.dll)

string(TOLOWER "${OWN_DLLS}" own)
string(TOLOWER "${RUNTIME_DLLS}" runtime)
set(allowed ${system_dlls} ${own} ${runtime})
if(DEFINED ONLY)
    string(TOLOWER "${ONLY}" allowed)
endif()

set(failed "")
set(files ${FILES})
foreach(dll IN LISTS RUNTIME_DLLS)
    if(EXISTS ${RUNTIME_DIR}/${dll})
        list(APPEND files ${RUNTIME_DIR}/${dll})
    else()
        string(APPEND failed "\n  ${dll} is not in ${RUNTIME_DIR}")
    endif()
endforeach()

set(imported "")
foreach(file IN LISTS files)
    execute_process(COMMAND ${OBJDUMP} -p ${file} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "pe_imports: ${OBJDUMP} -p ${file} failed: ${rc}")
    endif()
    string(REGEX MATCHALL "DLL Name: [^\n]+" names "${dump}")
    if(NOT names)
        string(APPEND failed "\n  ${file}: no imports read")
    endif()
    set(seen "")
    foreach(entry IN LISTS names)
        string(REGEX REPLACE "^DLL Name: " "" dll "${entry}")
        string(STRIP "${dll}" dll)
        list(APPEND seen ${dll})
        string(TOLOWER "${dll}" lower)
        list(APPEND imported ${lower})
        if(NOT lower IN_LIST allowed)
            string(APPEND failed "\n  ${file} imports ${dll}")
        endif()
    endforeach()
    message(STATUS "${file}: ${seen}")
endforeach()
foreach(dll IN LISTS runtime)
    if(NOT dll IN_LIST imported)
        string(APPEND failed "\n  ${dll} ships beside the DLL, but nothing imports it")
    endif()
endforeach()
if(failed)
    message(FATAL_ERROR "pe_imports:${failed}")
endif()
