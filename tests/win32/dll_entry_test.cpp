/*
 * formgate.dll as the Windows loader meets it: loaded at run time, its entry
 * routine called for the process and for a thread, and unloaded again.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <string>
#include <thread>

#include "request/version.h"

namespace {

using VersionFunction = const char* (*)();

/* CgiInterface::Version, looked up in `dll` by its exported name. */
VersionFunction FindVersion(HMODULE dll)
{
    FARPROC proc = GetProcAddress(dll, "_ZN12CgiInterface7VersionEv");
    VersionFunction f = nullptr;
    static_assert(sizeof f == sizeof proc);
    std::memcpy(&f, &proc, sizeof f);
    return f;
}

} // namespace

/* The loader refuses a DLL whose entry routine fails the process attach, and
 * a failing detach shows in FreeLibrary; a thread started while the DLL is
 * loaded makes the loader call the routine for its attach and detach. */
TEST(DllEntry, LoadsServesAThreadAndUnloads)
{
    HMODULE dll = LoadLibraryA(FORMGATE_DLL_FILE);
    ASSERT_NE(dll, nullptr) << FORMGATE_DLL_FILE << ": error " << GetLastError();
    VersionFunction version = FindVersion(dll);
    ASSERT_NE(version, nullptr);

    std::string from_thread;
    std::thread worker([&] { from_thread = version(); });
    worker.join();
    EXPECT_EQ(from_thread.rfind("Formgate for Win32 Ver. " FORMGATE_VERSION "\n", 0), 0u)
        << from_thread;
    EXPECT_EQ(std::string(version()), from_thread);

    EXPECT_TRUE(FreeLibrary(dll)) << "error " << GetLastError();
}
