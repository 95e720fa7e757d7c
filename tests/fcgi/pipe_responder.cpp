/*
 * A FastCGI responder for the Windows tests, started by a host of the tests
 * (pipe_host_test.cpp) with a named pipe as its standard input, as a Windows
 * FastCGI server starts one. Its first argument is the silence limit in
 * milliseconds; a second one is a TCP address to listen on
 * (FcgiRequest::Listen) or the name of a pipe (\\.\pipe\NAME) that it makes
 * and takes as its standard input itself, for a test that starts it directly.
 * It says "ready" on its standard output once it would take a stop event.
 * Each answer says, one "key value" line each:
 *
 *   pid P, served N   the process, the requests it began
 *   method TEXT       REQUEST_METHOD (through the request source)
 *   body BYTES FNV    the body it read, through the request source
 *
 * With "cgi" as its argument it only says how it would answer: exit status
 * 10 as a CGI program, 11 as a FastCGI responder.
 *
 * When the loop ends (a console control event, or the pipe or socket gone)
 * it writes "stopped after N" to its standard error and exits 0.
 */
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <windows.h>

#include <formgate_fcgi.h>
#include <formgate_source.h>

namespace {

uint64_t Fnv(const std::vector<char>& bytes)
{
    uint64_t h = 0xcbf29ce484222325u;
    for (char c : bytes) {
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001b3u;
    }
    return h;
}

const char* Param(const char* name)
{
    const CgiSource* s = CgiSource::Current();
    const char* v = s && s->variable ? s->variable(s->context, name) : nullptr;
    return v ? v : "<unset>";
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "cgi") == 0)
        return FcgiRequest::IsCgi() ? 10 : 11;
    if (argc > 2 && std::strncmp(argv[2], "\\\\.\\pipe\\", 9) == 0) {
        const HANDLE pipe = CreateNamedPipeA(
            argv[2], PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE | FILE_FLAG_OVERLAPPED,
            PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 64 * 1024, 64 * 1024, 0, nullptr);
        if (pipe == INVALID_HANDLE_VALUE || !SetStdHandle(STD_INPUT_HANDLE, pipe)) {
            std::fprintf(stderr, "pipe_responder: cannot make %s\n", argv[2]);
            return 2;
        }
    } else if (argc > 2 && !FcgiRequest::Listen(argv[2])) {
        std::fprintf(stderr, "pipe_responder: cannot listen on %s\n", argv[2]);
        return 2;
    }
    FcgiLimits limits;
    if (argc > 1)
        limits.silence_ms = std::atoi(argv[1]);
    limits.drain_ms = 2000;
    FcgiRequest::SetLimits(limits);
    if (FcgiRequest::IsCgi())
        return 10;
    std::puts("ready");
    std::fflush(stdout);
    long served = 0;
    while (FcgiRequest::Accept()) {
        ++served;
        std::vector<char> body;
        const CgiSource* source = CgiSource::Current();
        char chunk[7000];
        for (;;) {
            const std::size_t got = source->read(source->context, chunk, sizeof chunk);
            if (got == 0)
                break;
            body.insert(body.end(), chunk, chunk + got);
        }
        std::FILE* out = FcgiRequest::Out();
        std::fputs("Content-Type: text/plain\r\n\r\n", out);
        std::fprintf(out, "pid %lu\nserved %ld\nmethod %s\n", GetCurrentProcessId(), served,
                     Param("REQUEST_METHOD"));
        std::fprintf(out, "body %u %016llx\nend\n", static_cast<unsigned>(body.size()),
                     static_cast<unsigned long long>(Fnv(body)));
    }
    std::fprintf(stderr, "stopped after %ld\n", served);
    return 0;
}
