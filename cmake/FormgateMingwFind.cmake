# Where a MinGW cross build finds libraries, headers and packages; included by
# the toolchain files after they set FORMGATE_MINGW_PREFIX.
#
# They are the target's only: those of the build machine (/usr/lib/cmake,
# /usr/include) would give a Windows program Linux code. The target's lie
# under the MinGW sysroot and under each folder of CMAKE_PREFIX_PATH (on the
# command line or in the environment), so that a program finds a Windows
# package installed there (cmake --install build/win32 --prefix DIR) with
# find_package, as a native build finds one: each such folder is a root of
# its own, searched like the sysroot. Programs (compilers, tools) are the
# build machine's.
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${FORMGATE_MINGW_PREFIX})
set(formgate_prefixes ${CMAKE_PREFIX_PATH})
if(DEFINED ENV{CMAKE_PREFIX_PATH})
    string(REPLACE ":" ";" formgate_env_prefixes "$ENV{CMAKE_PREFIX_PATH}")
    list(APPEND formgate_prefixes ${formgate_env_prefixes})
endif()
foreach(formgate_prefix IN LISTS formgate_prefixes)
    if(IS_DIRECTORY "${formgate_prefix}")
        get_filename_component(formgate_prefix "${formgate_prefix}" ABSOLUTE)
        list(APPEND CMAKE_FIND_ROOT_PATH "${formgate_prefix}")
    endif()
endforeach()
list(REMOVE_DUPLICATES CMAKE_FIND_ROOT_PATH)
unset(formgate_prefix)
unset(formgate_prefixes)
unset(formgate_env_prefixes)

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
