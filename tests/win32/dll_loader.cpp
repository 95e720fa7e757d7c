/*
 * Loads formgate.dll at run time by its path, as a host that does not link it
 * would, and uses it from a thread of its own.
 *
 * The program carries none of the compiler's runtime DLLs and lives in
 * another folder than formgate.dll, which it starts in too: the loader finds
 * what formgate.dll imports only beside the DLL (LOAD_WITH_ALTERED_SEARCH_PATH
 * searches the DLL's folder), so a runtime DLL that does not ship there makes
 * the load fail. The thread runs a whole GET request through the exported
 * constructor, Property and destructor, which allocate and release inside the
 * DLL. The DLL must be gone after FreeLibrary.
 *
 * Usage: dll_loader PATH_OF_FORMGATE_DLL; exits 0 when every step holds.
 */
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <formgate.h>

#include "request/version.h"

namespace {

/* The exported members as plain functions; the member functions take the
 * object in ECX (thiscall), which GCC applies to a plain function type too
 * but, under -Wpedantic, warns about. */
using VersionFunction = const char* (*)();
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wattributes"
using ConstructFunction = void(__attribute__((thiscall)) *)(void* self);
using PropertyFunction = const char*(__attribute__((thiscall)) *)(void* self, const char* name);
using DestroyFunction = void(__attribute__((thiscall)) *)(void* self);
#pragma GCC diagnostic pop

struct Exports {
    VersionFunction version;
    ConstructFunction construct;
    PropertyFunction property;
    DestroyFunction destroy;
};

/* The export `name` of `dll` as a function pointer of type F, or null. */
template <typename F> F Find(HMODULE dll, const char* name)
{
    FARPROC proc = GetProcAddress(dll, name);
    F f = nullptr;
    static_assert(sizeof f == sizeof proc);
    std::memcpy(&f, &proc, sizeof f);
    if (!f)
        std::printf("dll_loader: %s is not exported (error %lu)\n", name, GetLastError());
    return f;
}

/* What the thread was given and what it found. */
struct Job {
    Exports exports;
    char version[64];
    char value[64];
};

void CopyText(char* to, std::size_t size, const char* from)
{
    std::snprintf(to, size, "%s", from ? from : "<null>");
}

DWORD WINAPI Serve(LPVOID arg)
{
    Job& job = *static_cast<Job*>(arg);
    CopyText(job.version, sizeof job.version, job.exports.version());
    alignas(CgiInterface) unsigned char object[sizeof(CgiInterface)];
    job.exports.construct(object); /* reads QUERY_STRING */
    CopyText(job.value, sizeof job.value, job.exports.property(object, "name"));
    job.exports.destroy(object);
    return 0;
}

int Fail(const char* step, const char* what)
{
    std::printf("dll_loader: %s %s failed (error %lu)\n", step, what, GetLastError());
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::printf("usage: dll_loader PATH_OF_FORMGATE_DLL\n");
        return 2;
    }
    char path[MAX_PATH];
    DWORD n = GetFullPathNameA(argv[1], sizeof path, path, nullptr);
    if (n == 0 || n >= sizeof path)
        return Fail("GetFullPathName of", argv[1]);

    HMODULE dll = LoadLibraryExA(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!dll)
        return Fail("LoadLibraryEx of", path);

    Job job{};
    job.exports = {Find<VersionFunction>(dll, "_ZN12CgiInterface7VersionEv"),
                   Find<ConstructFunction>(dll, "_ZN12CgiInterfaceC1Ev"),
                   Find<PropertyFunction>(dll, "_ZN12CgiInterface8PropertyEPKc"),
                   Find<DestroyFunction>(dll, "_ZN12CgiInterfaceD1Ev")};
    if (!job.exports.version || !job.exports.construct || !job.exports.property ||
        !job.exports.destroy)
        return 1;

    _putenv("REQUEST_METHOD=GET");
    _putenv("QUERY_STRING=x=1&name=a%41+b");
    HANDLE thread = CreateThread(nullptr, 0, Serve, &job, 0, nullptr);
    if (!thread)
        return Fail("CreateThread for", path);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);

    int failed = 0;
    const char banner[] = "Formgate for Win32 Ver. " FORMGATE_VERSION "\n";
    if (std::strncmp(job.version, banner, sizeof banner - 1) != 0) {
        std::printf("dll_loader: Version() from the thread is \"%s\"\n", job.version);
        failed = 1;
    }
    if (std::strcmp(job.value, "aA b") != 0) {
        std::printf("dll_loader: Property(\"name\") from the thread is \"%s\"\n", job.value);
        failed = 1;
    }

    if (!FreeLibrary(dll))
        return Fail("FreeLibrary of", path);
    if (GetModuleHandleA(path)) {
        std::printf("dll_loader: %s is still loaded after FreeLibrary\n", path);
        failed = 1;
    }
    if (!failed)
        std::printf("dll_loader: %s loaded, served a thread and unloaded\n", path);
    return failed;
}
