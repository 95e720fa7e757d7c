# Cross build for 64-bit Windows with Debian's MinGW-w64 compiler
# (g++-mingw-w64-x86-64). The programs it builds run under 64-bit Wine
# (wine64) through cmake/wine-run, so CTest runs the cross-built tests on
# this machine.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(FORMGATE_MINGW_PREFIX x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/FormgateMingwToolchain.cmake)
