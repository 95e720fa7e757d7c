# Checks that each Windows program or DLL imports only DLLs that every
# Windows system has: the compiler's runtime (libgcc, libstdc++, winpthread)
# must be linked in, never needed beside the program.
#
#   cmake -DOBJDUMP=... "-DFILES=a.dll;b.exe" [-DOWN_DLLS=x.dll] -P pe_imports.cmake
#
# OWN_DLLS names this project's DLLs, which its programs may import too; the
# DLLs themselves are among FILES and checked like the programs.

cmake_minimum_required(VERSION 3.25)

# The system DLLs a program of this project may import, in lower case.
set(system_dlls kernel32.dll msvcrt.dll user32.dll advapi32.dll ws2_32.dll shell32.dll ole32.dll)

string(TOLOWER "${OWN_DLLS}" own)
list(APPEND system_dlls ${own})

foreach(var OBJDUMP FILES)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "pe_imports: ${var} is not set")
    endif()
endforeach()

set(failed "")
foreach(file IN LISTS FILES)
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
        if(NOT lower IN_LIST system_dlls)
            string(APPEND failed "\n  ${file} imports ${dll}")
        endif()
    endforeach()
    message(STATUS "${file}: ${seen}")
endforeach()
if(failed)
    message(FATAL_ERROR "pe_imports: DLLs that are not part of Windows:${failed}")
endif()
