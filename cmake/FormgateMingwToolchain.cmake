# What both MinGW-w64 toolchain files share, once they have set
# CMAKE_SYSTEM_PROCESSOR and FORMGATE_MINGW_PREFIX (the compiler's target).
set(CMAKE_SYSTEM_NAME Windows)

# The posix thread model: GoogleTest needs std::mutex, which this compiler's
# win32 thread model lacks.
set(CMAKE_C_COMPILER ${FORMGATE_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${FORMGATE_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${FORMGATE_MINGW_PREFIX}-windres)
set(CMAKE_OBJDUMP ${FORMGATE_MINGW_PREFIX}-objdump)

# The target's libraries, headers and packages: under the sysroot and the
# folders of CMAKE_PREFIX_PATH.
include(${CMAKE_CURRENT_LIST_DIR}/FormgateMingwFind.cmake)

# The compiler's runtime is linked as its DLLs (libgcc_s_dw2-1.dll or
# libgcc_s_seh-1.dll, libstdc++-6.dll, libwinpthread-1.dll), which ship beside
# formgate.dll. One unwinder and one libstdc++ then serve the DLL and the
# programs that use it, so an exception thrown inside the DLL
# (std::bad_alloc) unwinds into the program and is caught there. With the
# runtime linked statically into each module, the DLL's unwinder knows none
# of the program's frames and the program ends in std::terminate. g++ takes
# libgcc as a DLL by default; the flag states it for every DLL and program of
# the build.
set(FORMGATE_RUNTIME_LINK "-shared-libgcc")
set(CMAKE_EXE_LINKER_FLAGS_INIT ${FORMGATE_RUNTIME_LINK})
set(CMAKE_SHARED_LINKER_FLAGS_INIT ${FORMGATE_RUNTIME_LINK})
set(CMAKE_MODULE_LINKER_FLAGS_INIT ${FORMGATE_RUNTIME_LINK})

# Cross-built programs run under Wine, with a prefix of their own inside the
# build folder; a 64-bit program needs a 64-bit prefix, which wine-run makes.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run)
