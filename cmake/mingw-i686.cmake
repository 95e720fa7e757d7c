# Cross build for 32-bit Windows with Debian's MinGW-w64 compiler
# (g++-mingw-w64-i686). The programs it builds run under Wine through
# cmake/wine-run, so CTest runs the cross-built tests on this machine.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(FORMGATE_MINGW_PREFIX i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/FormgateMingwToolchain.cmake)
