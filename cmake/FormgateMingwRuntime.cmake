# The compiler's runtime DLLs, which formgate.dll and the programs that use it
# import under MinGW: libstdc++-6.dll and, through its imports, libgcc's DLL
# and (with the posix thread model) libwinpthread-1.dll. One copy of each,
# beside formgate.dll, gives the DLL and its programs one unwinder and one
# libstdc++, so an exception thrown inside the DLL is caught in the program.
#
# They are found beside the compiler (-print-file-name), following the
# imports of libstdc++-6.dll; a DLL the compiler does not carry is one of
# Windows' own. FORMGATE_RUNTIME_DLLS lists their paths and
# FORMGATE_RUNTIME_DLL_NAMES their names; src/ copies them beside
# formgate.dll whenever it is linked, and they are installed with it.

set(FORMGATE_RUNTIME_DLLS "")
set(pending libstdc++-6.dll)
set(seen "")
while(pending)
    list(POP_FRONT pending name)
    string(TOLOWER "${name}" lower)
    list(APPEND seen ${lower})
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${name}
        OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0 OR NOT IS_ABSOLUTE "${path}" OR NOT EXISTS "${path}")
        if(name STREQUAL "libstdc++-6.dll")
            message(FATAL_ERROR "${CMAKE_CXX_COMPILER} has no libstdc++-6.dll")
        endif()
        continue()
    endif()
    file(REAL_PATH "${path}" path)
    list(APPEND FORMGATE_RUNTIME_DLLS "${path}")
    execute_process(COMMAND ${CMAKE_OBJDUMP} -p "${path}"
        OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "${CMAKE_OBJDUMP} -p ${path} failed: ${rc}")
    endif()
    string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
    foreach(entry IN LISTS imports)
        string(REGEX REPLACE "^DLL Name: " "" import "${entry}")
        string(STRIP "${import}" import)
        string(TOLOWER "${import}" lower)
        if(NOT lower IN_LIST seen AND NOT import IN_LIST pending)
            list(APPEND pending ${import})
        endif()
    endforeach()
endwhile()

set(FORMGATE_RUNTIME_DLL_NAMES "")
foreach(path IN LISTS FORMGATE_RUNTIME_DLLS)
    get_filename_component(name "${path}" NAME)
    list(APPEND FORMGATE_RUNTIME_DLL_NAMES ${name})
endforeach()
message(STATUS "The compiler's runtime DLLs beside formgate.dll: ${FORMGATE_RUNTIME_DLL_NAMES}")
