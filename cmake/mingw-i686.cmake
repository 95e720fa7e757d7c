# Cross build for 32-bit Windows with Debian's MinGW-w64 compiler
# (g++-mingw-w64-i686). The programs it builds run under Wine through
# cmake/wine-run, so CTest runs the cross-built tests on this machine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(FORMGATE_MINGW_PREFIX i686-w64-mingw32)
# The posix thread model: GoogleTest needs std::mutex, which this compiler's
# win32 thread model lacks.
set(CMAKE_C_COMPILER ${FORMGATE_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${FORMGATE_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${FORMGATE_MINGW_PREFIX}-windres)
set(CMAKE_OBJDUMP ${FORMGATE_MINGW_PREFIX}-objdump)

set(CMAKE_FIND_ROOT_PATH /usr/${FORMGATE_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The compiler's runtime (libgcc, libstdc++ and the winpthread library that
# the posix thread model brings) goes into each DLL and program, so that they
# need only the DLLs that every Windows system has. -static links the static
# archive of every library named after it, winpthread included.
set(FORMGATE_STATIC_RUNTIME "-static-libgcc -static-libstdc++ -static")
set(CMAKE_EXE_LINKER_FLAGS_INIT ${FORMGATE_STATIC_RUNTIME})
set(CMAKE_SHARED_LINKER_FLAGS_INIT ${FORMGATE_STATIC_RUNTIME})
set(CMAKE_MODULE_LINKER_FLAGS_INIT ${FORMGATE_STATIC_RUNTIME})

# Cross-built programs run under Wine, with a prefix of their own inside the
# build folder.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run)
