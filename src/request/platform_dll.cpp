/*
 * The platform layer's part that only formgate.dll holds: the entry routine
 * that the Windows loader calls at process and thread attach and detach. A
 * program or DLL that links the static library keeps its own entry routine.
 */
#include <windows.h>

/* The library's static storage is built and released by the C++ runtime
 * around this call, so the routine has no work at any of the four and
 * reports success for each. */
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
