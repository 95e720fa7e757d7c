# Checks that a DLL exports exactly the names of the lists (the original
# members in EXPECTED; the additions and the C interface's functions in the
# files that ADDITIONS lists), one demangled name a line, compared both ways:
# nothing of the lists is missing and nothing beyond them is exported. In the
# additions "size_t" stands for SIZE_T, the DLL's spelling of std::size_t:
# unsigned int in the 32-bit DLL, unsigned long long in the 64-bit one, and
# "FILE*" for the C runtime's _iobuf*. EXPECTED=NONE
# checks that a program exports no name at all (ADDITIONS is not read then).
#
#   cmake -DOBJDUMP=... -DCXXFILT=... -DDLL=... -DEXPECTED=... -DADDITIONS=...
#         -DSIZE_T="unsigned int" -P pe_exports.cmake
cmake_minimum_required(VERSION 3.25)

foreach(var OBJDUMP CXXFILT DLL EXPECTED)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "pe_exports: ${var} is not set")
    endif()
endforeach()

execute_process(COMMAND ${OBJDUMP} -p ${DLL}
    OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "pe_exports: ${OBJDUMP} -p ${DLL} failed: ${rc}")
endif()

# The export names follow the line "[Ordinal/Name Pointer] Table", one
# "[ index] name" line each, up to the first empty line.
string(FIND "${dump}" "[Ordinal/Name Pointer] Table" at)
if(EXPECTED STREQUAL "NONE")
    # A program that links the static library exports nothing.
    if(NOT at EQUAL -1)
        string(SUBSTRING "${dump}" ${at} 600 table)
        message(FATAL_ERROR "pe_exports: ${DLL} exports names:\n${table}")
    endif()
    message(STATUS "${DLL}: no export names")
    return()
endif()
if(at EQUAL -1)
    message(FATAL_ERROR "pe_exports: ${DLL} has no export name table")
endif()
string(SUBSTRING "${dump}" ${at} -1 table)
string(REGEX REPLACE "\n[ \t]*\n.*" "" table "${table}")
string(REGEX MATCHALL "\\[ *[0-9]+\\] [^\n]+" rows "${table}")
set(mangled "")
foreach(row IN LISTS rows)
    string(REGEX REPLACE "^\\[ *[0-9]+\\] " "" name "${row}")
    string(APPEND mangled "${name}\n")
endforeach()
if(mangled STREQUAL "")
    message(FATAL_ERROR "pe_exports: no export names read from ${DLL}")
endif()

# The names carry no target symbol prefix, so the demangler must not strip one.
# One file a DLL, since the checks of several DLLs run at once in one folder.
get_filename_component(dll_name ${DLL} NAME)
set(mangled_file ${CMAKE_CURRENT_BINARY_DIR}/pe_exports_${dll_name}.mangled)
file(WRITE ${mangled_file} "${mangled}")
execute_process(COMMAND ${CXXFILT} --no-strip-underscore
    INPUT_FILE ${mangled_file}
    OUTPUT_VARIABLE demangled RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "pe_exports: ${CXXFILT} failed: ${rc}")
endif()
string(REPLACE "\n" ";" exported "${demangled}")
list(FILTER exported EXCLUDE REGEX "^$")
list(REMOVE_DUPLICATES exported) # complete and base object constructors

foreach(var ADDITIONS SIZE_T INTPTR_T)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "pe_exports: ${var} is not set")
    endif()
endforeach()
file(STRINGS ${EXPECTED} expected)
set(additions "")
foreach(list IN LISTS ADDITIONS)
    file(STRINGS ${list} names)
    list(APPEND additions ${names})
endforeach()
list(TRANSFORM additions REPLACE "size_t" "${SIZE_T}")
list(TRANSFORM additions REPLACE "FILE\\*" "_iobuf*")
# 32-bit and 64-bit Windows alike spell int64_t "long long"; intptr_t is
# "int" in a 32-bit DLL and "long long" in a 64-bit one.
list(TRANSFORM additions REPLACE "intptr_t" "${INTPTR_T}")
list(TRANSFORM additions REPLACE "int64_t" "long long")
list(APPEND expected ${additions})
list(FILTER expected EXCLUDE REGEX "^$")

set(missing ${expected})
list(REMOVE_ITEM missing ${exported})
set(extra ${exported})
list(REMOVE_ITEM extra ${expected})
list(LENGTH exported count)
if(missing OR extra)
    list(JOIN missing "\n  " missing)
    list(JOIN extra "\n  " extra)
    message(FATAL_ERROR "pe_exports: ${DLL}\nnot exported:\n  ${missing}\n"
                        "exported but not part of the interface:\n  ${extra}")
endif()
message(STATUS "${DLL}: ${count} exported names, exactly the interface")
