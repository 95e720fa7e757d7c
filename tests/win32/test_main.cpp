/*
 * The main function of the Windows test programs: GoogleTest's own, except
 * that the tests run on a thread of their own and the process ends only when
 * every other thread has.
 *
 * On Windows, GoogleTest starts a watcher thread for each thread that uses
 * its per-thread state, which waits for that thread to end. Wine (8.0) dies
 * of SIGSEGV, now and then, when a process exits while one of its threads is
 * still starting; a quick test program exits while its watcher thread may be
 * starting, and the more DLLs a new thread attaches to (the compiler's
 * runtime DLLs), the more often. Here the watcher waits for the tests'
 * thread, so it ends after that thread, and main waits for it.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <tlhelp32.h>

#include <cstdio>
#include <vector>

namespace {

struct Run {
    int argc;
    char** argv;
    int result;
};

DWORD WINAPI RunTests(LPVOID arg)
{
    Run& run = *static_cast<Run*>(arg);
    testing::InitGoogleTest(&run.argc, run.argv);
    run.result = RUN_ALL_TESTS();
    return 0;
}

/* A thread of this process other than the calling one and those in `done`,
 * opened for waiting, or null when there is none. */
HANDLE OtherThread(const std::vector<DWORD>& done)
{
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return nullptr;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    HANDLE other = nullptr;
    for (BOOL more = Thread32First(snapshot, &entry); more && !other;
         more = Thread32Next(snapshot, &entry)) {
        DWORD id = entry.th32ThreadID;
        if (entry.th32OwnerProcessID != GetCurrentProcessId() || id == GetCurrentThreadId())
            continue;
        bool waited = false;
        for (DWORD d : done)
            waited = waited || d == id;
        if (!waited)
            other = OpenThread(SYNCHRONIZE, FALSE, id);
    }
    CloseHandle(snapshot);
    return other;
}

/* Waits, at most `ms` milliseconds in all, until every other thread of the
 * process has ended. */
void AwaitOtherThreads(DWORD ms)
{
    const ULONGLONG deadline = GetTickCount64() + ms;
    std::vector<DWORD> done;
    while (HANDLE other = OtherThread(done)) {
        done.push_back(GetThreadId(other));
        ULONGLONG now = GetTickCount64();
        DWORD wait = now < deadline ? static_cast<DWORD>(deadline - now) : 0;
        DWORD ended = WaitForSingleObject(other, wait);
        CloseHandle(other);
        if (ended != WAIT_OBJECT_0)
            return;
    }
}

} // namespace

int main(int argc, char** argv)
{
    Run run{argc, argv, 1};
    HANDLE tests = CreateThread(nullptr, 0, RunTests, &run, 0, nullptr);
    if (!tests) {
        std::fprintf(stderr, "test_main: CreateThread failed (error %lu)\n", GetLastError());
        return 1;
    }
    WaitForSingleObject(tests, INFINITE);
    CloseHandle(tests);
    AwaitOtherThreads(30000);
    return run.result;
}
