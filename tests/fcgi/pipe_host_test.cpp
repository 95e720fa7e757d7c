/*
 * The FastCGI adapter on Windows, started as a Windows FastCGI server starts
 * a responder: this host makes a named pipe, starts tests/fcgi's
 * pipe_responder with the pipe as its standard input, and connects to it as
 * the server's client, once per connection. Normal requests, a kept
 * connection, and hostile records (lengths near 2^31, a stalled record, a
 * body that stops, a client that never reads its answer) are each followed
 * by a normal request that must be answered right by the same process.
 */
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <windows.h>

#include <gtest/gtest.h>

#include "fcgi_client.h"

using namespace fcgi_test;

namespace {

using Clock = std::chrono::steady_clock;

long long MsSince(Clock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

/* pipe_responder.exe, beside this program. */
std::wstring ResponderPath()
{
    wchar_t self[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring path(self, n);
    return path.substr(0, path.find_last_of(L"\\/") + 1) + L"pipe_responder.exe";
}

/* Starts the responder with `in` as its inherited standard input; its output
 * and error are this program's. */
PROCESS_INFORMATION StartResponder(HANDLE in, const std::wstring& args)
{
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in;
    si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    std::wstring command = L"\"" + ResponderPath() + L"\" " + args;
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, TRUE, CREATE_NEW_PROCESS_GROUP,
                        nullptr, nullptr, &si, &pi))
        pi.hProcess = nullptr;
    return pi;
}

/* Waits up to `ms` for the process to end: its exit code, or -1. */
long ExitCode(HANDLE process, DWORD ms)
{
    DWORD code = 0;
    if (WaitForSingleObject(process, ms) != WAIT_OBJECT_0 || !GetExitCodeProcess(process, &code))
        return -1;
    return static_cast<long>(code);
}

std::wstring PipeName()
{
    static int made = 0;
    return L"\\\\.\\pipe\\formgate-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
           std::to_wstring(++made);
}

/* A duplex pipe's server end, inheritable, for overlapped calls unless
 * `synchronous`. */
HANDLE MakePipe(const std::wstring& name, bool synchronous = false)
{
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    return CreateNamedPipeW(name.c_str(),
                            PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE |
                                (synchronous ? 0 : FILE_FLAG_OVERLAPPED),
                            PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 64 * 1024,
                            64 * 1024, 0, &inherit);
}

/* One overlapped call on the client's end, waited for up to `ms`; the bytes
 * it moved, or -1 with the error in `error`. */
long Overlapped(HANDLE h, bool write, void* bytes, DWORD n, DWORD ms, DWORD& error)
{
    OVERLAPPED o = {};
    o.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD moved = 0;
    BOOL ok = write ? WriteFile(h, bytes, n, nullptr, &o) : ReadFile(h, bytes, n, nullptr, &o);
    error = ok ? 0 : GetLastError();
    if (ok || error == ERROR_IO_PENDING) {
        if (WaitForSingleObject(o.hEvent, ms) != WAIT_OBJECT_0)
            CancelIoEx(h, &o);
        ok = GetOverlappedResult(h, &o, &moved, TRUE);
        error = ok ? 0 : GetLastError();
    }
    CloseHandle(o.hEvent);
    return ok ? static_cast<long>(moved) : -1;
}

/* The host's side of the pipe: the responder it started and connections to
 * it. */
class Host {
public:
    /* `connect_first`: the first connection is made before the responder
     * starts, as a server may do. */
    explicit Host(int silence_ms, bool connect_first = false) : name_(PipeName())
    {
        const HANDLE server = MakePipe(name_);
        if (server == INVALID_HANDLE_VALUE)
            return;
        if (connect_first)
            early_ = Open();
        pi_ = StartResponder(server, std::to_wstring(silence_ms));
        CloseHandle(server);
    }
    ~Host()
    {
        if (early_ != INVALID_HANDLE_VALUE)
            CloseHandle(early_);
        if (pi_.hProcess) {
            TerminateProcess(pi_.hProcess, 99);
            WaitForSingleObject(pi_.hProcess, 5000);
            CloseHandle(pi_.hProcess);
            CloseHandle(pi_.hThread);
        }
    }
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    bool Started() const { return pi_.hProcess != nullptr; }
    DWORD pid() const { return pi_.dwProcessId; }
    HANDLE process() const { return pi_.hProcess; }

    /* A new connection: the one made before the start first, then new
     * ones, waiting while the pipe's one instance still serves another. */
    HANDLE Connect()
    {
        if (early_ != INVALID_HANDLE_VALUE) {
            const HANDLE h = early_;
            early_ = INVALID_HANDLE_VALUE;
            return h;
        }
        return Open();
    }

private:
    HANDLE Open() const
    {
        const Clock::time_point start = Clock::now();
        while (MsSince(start) < 10000) {
            const HANDLE h = CreateFileW(name_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                         OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
            if (h != INVALID_HANDLE_VALUE)
                return h;
            if (!WaitNamedPipeW(name_.c_str(), 100))
                Sleep(10);
        }
        return INVALID_HANDLE_VALUE;
    }

    std::wstring name_;
    HANDLE early_ = INVALID_HANDLE_VALUE;
    PROCESS_INFORMATION pi_ = {};
};

bool Send(HANDLE h, const Bytes& bytes)
{
    DWORD error;
    return Overlapped(h, true, const_cast<char*>(bytes.data()), static_cast<DWORD>(bytes.size()),
                      10000, error) == static_cast<long>(bytes.size());
}

/* Reads records until END_REQUEST of `id` (and, with `until_close`, until
 * the responder disconnects) or `ms` pass. */
Reply Read(HANDLE h, uint16_t id = 1, int ms = 5000, bool until_close = false)
{
    Reply reply;
    Bytes got;
    const Clock::time_point start = Clock::now();
    bool ended = false;
    while (!(ended && !until_close)) {
        const long long left = ms - MsSince(start);
        if (left <= 0) {
            reply.timeout = true;
            break;
        }
        char buf[65536];
        DWORD error;
        const long n = Overlapped(h, false, buf, sizeof buf, static_cast<DWORD>(left), error);
        if (n < 0 && error == ERROR_OPERATION_ABORTED) {
            reply.timeout = true;
            break;
        }
        if (n <= 0) {
            reply.closed = n < 0;
            if (n < 0)
                break;
            continue;
        }
        got.append(buf, static_cast<std::size_t>(n));
        while (got.size() >= 8) {
            const auto* r = reinterpret_cast<const unsigned char*>(got.data());
            const std::size_t length = (r[4] << 8) | r[5];
            const std::size_t whole = 8 + length + r[6];
            if (got.size() < whole)
                break;
            Rec rec = {r[1], static_cast<uint16_t>((r[2] << 8) | r[3]), got.substr(8, length)};
            ended = ended || (rec.type == END && rec.id == id);
            reply.records.push_back(std::move(rec));
            got.erase(0, whole);
        }
    }
    return reply;
}

/* Bytes that vary as a real body does. */
Bytes Irregular(std::size_t n, unsigned seed)
{
    Bytes b(n, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (char& c : b) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x >> 24);
    }
    return b;
}

std::string BodyLine(const Bytes& body)
{
    uint64_t h = 0xcbf29ce484222325u;
    for (char c : body) {
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001b3u;
    }
    char line[64];
    std::snprintf(line, sizeof line, "%u %016llx", static_cast<unsigned>(body.size()),
                  static_cast<unsigned long long>(h));
    return line;
}

Bytes Post(const Bytes& body, bool keep = false, std::size_t piece = 65535)
{
    return Begin(1, 1, keep) +
           Stream(PARAMS, 1,
                  Pairs({{"REQUEST_METHOD", "POST"},
                         {"CONTENT_LENGTH", std::to_string(body.size())},
                         {"CONTENT_TYPE", "application/octet-stream"}})) +
           Stream(STDIN, 1, body, piece);
}

/* A request answered whole: END_REQUEST complete, the body read as sent, by
 * process `pid`. */
void ExpectAnswered(const Reply& r, const Bytes& body, DWORD pid, const char* method = "POST")
{
    EXPECT_EQ(r.End(), std::make_pair(0L, 0));
    const auto lines = Lines(r.Out());
    ASSERT_EQ(lines.count("body"), 1u) << r.Out();
    EXPECT_EQ(lines.at("body"), BodyLine(body));
    EXPECT_EQ(lines.at("method"), method);
    EXPECT_EQ(lines.at("pid"), std::to_string(pid));
}

/* A normal request on a connection of its own, answered and disconnected. */
void ExpectNormalRequestAnswered(Host& host, unsigned seed)
{
    const Bytes body = Irregular(5000 + seed * 37, seed);
    const HANDLE c = host.Connect();
    ASSERT_NE(c, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(Send(c, Post(body)));
    const Reply r = Read(c, 1, 10000, true);
    CloseHandle(c);
    ExpectAnswered(r, body, host.pid());
    EXPECT_TRUE(r.closed);
}

} // namespace

TEST(FcgiPipe, RequestsOnThePipeOfStandardInputAreAnswered)
{
    Host host(2000, true);
    ASSERT_TRUE(host.Started());

    /* A GET on the connection made before the responder began. */
    {
        const HANDLE c = host.Connect();
        ASSERT_NE(c, INVALID_HANDLE_VALUE);
        ASSERT_TRUE(Send(c, Request(1, {{"QUERY_STRING", "a=1"}})));
        /* A client that reads its answer late still reads it whole: the
         * responder disconnects only once the answer was read. */
        Sleep(500);
        const Reply r = Read(c, 1, 10000, true);
        CloseHandle(c);
        ExpectAnswered(r, "", host.pid(), "GET");
        EXPECT_TRUE(r.closed) << "disconnected after a request without FCGI_KEEP_CONN";
    }
    /* A body of 70,000 bytes in records of 1,000 and one in records of the
     * largest size, each on a connection of its own. */
    for (std::size_t piece : {std::size_t(1000), std::size_t(65535)}) {
        SCOPED_TRACE(piece);
        const Bytes body = Irregular(70000, static_cast<unsigned>(piece));
        const HANDLE c = host.Connect();
        ASSERT_NE(c, INVALID_HANDLE_VALUE);
        ASSERT_TRUE(Send(c, Post(body, false, piece)));
        const Reply r = Read(c, 1, 10000, true);
        CloseHandle(c);
        ExpectAnswered(r, body, host.pid());
        EXPECT_TRUE(r.closed);
    }
    /* A kept connection: two requests, each answered and the connection
     * kept, then one without the flag, after which it is disconnected. */
    {
        const HANDLE c = host.Connect();
        ASSERT_NE(c, INVALID_HANDLE_VALUE);
        std::vector<std::string> served;
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            const bool keep = i < 2;
            const Bytes body = Irregular(3000 + i * 1000, 40 + i);
            ASSERT_TRUE(Send(c, Post(body, keep)));
            const Reply r = Read(c, 1, 10000, !keep);
            ExpectAnswered(r, body, host.pid());
            EXPECT_EQ(r.closed, !keep);
            served.push_back(Lines(r.Out())["served"]);
        }
        CloseHandle(c);
        EXPECT_EQ(served, (std::vector<std::string>{"4", "5", "6"}));
    }
    ExpectNormalRequestAnswered(host, 1);
    EXPECT_EQ(ExitCode(host.process(), 0), -1) << "the responder ended";
}

TEST(FcgiPipe, HostileRecordsAreRefusedAndTheNextRequestIsAnswered)
{
    const int silence_ms = 1000;
    Host host(silence_ms);
    ASSERT_TRUE(host.Started());
    struct Case {
        std::string name;
        Bytes sent;
        std::pair<long, int> end; /* {-1, -1}: dropped without an answer */
        bool stalls;              /* dropped after the silence limit */
    };
    std::vector<Case> cases;
    const uint32_t lengths[][2] = {{0x7ffffffe, 0},
                                   {0x40000000, 0x3fffffff},
                                   {0x60000000, 0x60000000},
                                   {0x7fffffff, 0x7fffffff},
                                   {5, 0x7ffffffb}};
    for (const auto& l : lengths) {
        for (bool long_form : {false, true}) {
            cases.push_back({"lengths " + std::to_string(l[0]) + " " + std::to_string(l[1]),
                             Begin(1) +
                                 Record(PARAMS, 1, Lengths(l[0], l[1], long_form) + "abcdefgh") +
                                 Record(PARAMS, 1, "") + Record(STDIN, 1, ""),
                             {1, 0},
                             false});
        }
    }
    cases.push_back({"BEGIN twice", Begin(1) + Begin(1), {-1, -1}, false});
    /* Written whole before the answer is read, as a simple client does: the
     * responder reads and drops the rest while it waits for the refusal to
     * be read. */
    Bytes past;
    for (int i = 0; i < 34; ++i)
        past += Record(PARAMS, 1, Pairs({{"HTTP_X", Irregular(65000, i)}}));
    cases.push_back({"2.2 MB of parameters, past the bound", Begin(1) + past, {0, 2}, false});
    cases.push_back({"the AUTHORIZER role",
                     Begin(1, 2) + Stream(PARAMS, 1, Pairs({{"A", "1"}})) + Stream(STDIN, 1, ""),
                     {0, 3},
                     false});
    cases.push_back({"a record that claims 1000 bytes and sends 10",
                     Begin(1) + Header(PARAMS, 1, 1000) + Bytes(10, 'x'),
                     {-1, -1},
                     true});
    cases.push_back({"a body that stops",
                     Begin(1) + Stream(PARAMS, 1, Pairs({{"REQUEST_METHOD", "POST"}})) +
                         Header(STDIN, 1, 1000) + Bytes(10, 'x'),
                     {-1, -1},
                     true});
    unsigned seed = 100;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const HANDLE c = host.Connect();
        ASSERT_NE(c, INVALID_HANDLE_VALUE);
        const Clock::time_point sent = Clock::now();
        Send(c, k.sent);
        const Reply r = Read(c, 1, 10000, true);
        const long long took = MsSince(sent);
        CloseHandle(c);
        EXPECT_TRUE(r.closed);
        EXPECT_EQ(r.End(), k.end);
        EXPECT_EQ(r.Out(), "");
        if (k.stalls) {
            EXPECT_GE(took, silence_ms - 100);
            EXPECT_LT(took, silence_ms + 4000);
        }
        ExpectNormalRequestAnswered(host, ++seed);
    }
    /* A client that never reads its answer holds the pipe only as long as
     * the responder waits for it to be read (drain_ms, 2 s in
     * pipe_responder): the next client is then connected and answered. */
    {
        const HANDLE deaf = host.Connect();
        ASSERT_NE(deaf, INVALID_HANDLE_VALUE);
        ASSERT_TRUE(Send(deaf, Post(Irregular(2000, 7))));
        const Clock::time_point sent = Clock::now();
        const HANDLE next = host.Connect();
        const long long waited = MsSince(sent);
        ASSERT_NE(next, INVALID_HANDLE_VALUE);
        EXPECT_GE(waited, 1500);
        EXPECT_LT(waited, 7000);
        const Bytes body = Irregular(4000, 8);
        ASSERT_TRUE(Send(next, Post(body)));
        ExpectAnswered(Read(next, 1, 10000, true), body, host.pid());
        CloseHandle(next);
        CloseHandle(deaf);
    }
    EXPECT_EQ(ExitCode(host.process(), 0), -1) << "the responder ended";
}

/* Standard input that is a pipe but not one a FastCGI server passes: a CGI
 * program's (an anonymous pipe, one way) and a synchronous duplex pipe,
 * which could not be served with time limits. */
TEST(FcgiPipe, OnlyAnOverlappedDuplexPipeMakesAResponder)
{
    struct Case {
        const char* name;
        std::function<HANDLE(HANDLE&)> make; /* the child's standard input */
        long code;                           /* 10: CGI, 11: FastCGI */
    };
    const std::vector<Case> cases = {
        {"an anonymous pipe",
         [](HANDLE& other) {
             SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
             HANDLE read = INVALID_HANDLE_VALUE;
             if (!CreatePipe(&read, &other, &inherit, 0))
                 return INVALID_HANDLE_VALUE;
             return read;
         },
         10},
        {"a synchronous duplex pipe", [](HANDLE&) { return MakePipe(PipeName(), true); }, 10},
        {"an overlapped duplex pipe", [](HANDLE&) { return MakePipe(PipeName()); }, 11},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        HANDLE other = INVALID_HANDLE_VALUE;
        const HANDLE in = k.make(other);
        ASSERT_NE(in, INVALID_HANDLE_VALUE);
        const PROCESS_INFORMATION pi = StartResponder(in, L"cgi");
        ASSERT_NE(pi.hProcess, nullptr);
        EXPECT_EQ(ExitCode(pi.hProcess, 20000), k.code);
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
        CloseHandle(in);
        if (other != INVALID_HANDLE_VALUE)
            CloseHandle(other);
    }
}
