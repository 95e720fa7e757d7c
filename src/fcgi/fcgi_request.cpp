/*
 * The FastCGI adapter: requests accepted with libfcgi and put in force as the
 * library's request source, and the answer's stream. This is the one file
 * that includes libfcgi's headers; the library itself never names it.
 */
#include "formgate_fcgi.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <fcgiapp.h>
#include <sys/socket.h>
#include <unistd.h>

#if defined(__GLIBC__) || defined(__linux__)
#include <stdio_ext.h>
#endif

#include "formgate_source.h"

namespace {

/* How the process answers: decided at the first Accept, IsCgi or Listen. */
enum class Mode { UNKNOWN, CGI, FASTCGI };

struct Adapter {
    Mode mode = Mode::UNKNOWN;
    int listen_fd = 0;       /* standard input, unless Listen opened another */
    bool listening = false;  /* Listen opened listen_fd */
    bool cgi_served = false; /* a CGI program's one request was handed out */
    bool open = false;       /* a FastCGI request is in force */
    FCGX_Request request;
    char** own_environ = nullptr; /* the process's environment during a request */
    std::FILE* out = nullptr;
    std::FILE* err = nullptr;
};

Adapter adapter;

/* The request's variables, for the library. */
const char* Variable(void* context, const char* name)
{
    return FCGX_GetParam(name, static_cast<FCGX_Request*>(context)->envp);
}

/* The request's body, for the library: FCGX_GetStr waits until it has `size`
 * bytes or the body has ended, or the connection is gone. */
std::size_t Read(void* context, char* bytes, std::size_t size)
{
    int want = size > INT_MAX ? INT_MAX : static_cast<int>(size);
    int got = FCGX_GetStr(bytes, want, static_cast<FCGX_Request*>(context)->in);
    return got > 0 ? static_cast<std::size_t>(got) : 0;
}

/* Writes `n` bytes to the request's output or error stream; false when there
 * is no request in force or the stream failed (the client is gone). */
bool Put(bool to_err, const char* bytes, std::size_t n)
{
    if (!adapter.open)
        return false;
    FCGX_Stream* stream = to_err ? adapter.request.err : adapter.request.out;
    while (n > 0) {
        int part = n > INT_MAX ? INT_MAX : static_cast<int>(n);
        if (FCGX_PutStr(bytes, part, stream) != part)
            return false;
        bytes += part;
        n -= static_cast<std::size_t>(part);
    }
    return true;
}

/* The streams of Out() and Err(): C streams whose writes go to Put, so that a
 * program writes its answer with the C library's own functions. Each cookie
 * names its stream. A failed write reports no byte written, which sets the
 * stream's error flag. */
int out_cookie = 0;
int err_cookie = 1;

#if defined(__GLIBC__) || defined(__linux__)
ssize_t CookieWrite(void* cookie, const char* bytes, std::size_t n)
{
    return Put(cookie == &err_cookie, bytes, n) ? static_cast<ssize_t>(n) : 0;
}

std::FILE* OpenStream(int* cookie)
{
    cookie_io_functions_t io = {};
    io.write = &CookieWrite;
    return fopencookie(cookie, "w", io);
}

void Purge(std::FILE* f) { __fpurge(f); }
#else
int CookieWrite(void* cookie, const char* bytes, int n)
{
    return Put(cookie == &err_cookie, bytes, static_cast<std::size_t>(n)) ? n : 0;
}

std::FILE* OpenStream(int* cookie)
{
    return funopen(cookie, nullptr, &CookieWrite, nullptr, nullptr);
}

void Purge(std::FILE* f) { fpurge(f); }
#endif

/* Bytes left in a stream's buffer, written with no request in force or after
 * the client went away, never reach another request's answer. */
void Discard(std::FILE* f)
{
    Purge(f);
    std::clearerr(f);
}

/* Ends a request still in force when the program ends; registered with
 * atexit at the first request, after every static object of the library
 * was made, so that it runs before any of them is destroyed. */
void FinishAtExit() { FcgiRequest::Finish(); }

/* A FastCGI server starts a responder with its listening socket as standard
 * input: a socket that is not connected. A CGI program's standard input is a
 * pipe, a file or a connected socket. This is libfcgi's own rule
 * (FCGX_IsCGI), asked here without initializing libfcgi, so that a CGI
 * program keeps the signal handling it started with. */
bool StdinIsListening()
{
    sockaddr_storage peer;
    socklen_t len = sizeof peer;
    errno = 0;
    return getpeername(STDIN_FILENO, reinterpret_cast<sockaddr*>(&peer), &len) != 0 &&
           errno == ENOTCONN;
}

/* Decides how the process answers, once. A responder initializes libfcgi,
 * which handles SIGPIPE (a client gone in the middle of an answer fails its
 * writes instead of ending the process) and SIGUSR1 unless the program set
 * handlers of its own. */
void Start()
{
    if (adapter.mode != Mode::UNKNOWN)
        return;
    if (!adapter.listening && (!StdinIsListening() || FCGX_Init() != 0)) {
        adapter.mode = Mode::CGI;
        return;
    }
    adapter.mode = Mode::FASTCGI;
    FCGX_InitRequest(&adapter.request, adapter.listen_fd, 0);
    adapter.out = OpenStream(&out_cookie);
    adapter.err = OpenStream(&err_cookie);
    if (adapter.err)
        std::setvbuf(adapter.err, nullptr, _IOLBF, BUFSIZ);
    std::atexit(&FinishAtExit);
}

} // namespace

bool FcgiRequest::Accept()
{
    Start();
    if (adapter.mode == Mode::CGI) {
        if (adapter.cgi_served)
            return false;
        adapter.cgi_served = true;
        return true;
    }
    Finish();
    if (!adapter.out || !adapter.err || FCGX_Accept_r(&adapter.request) != 0)
        return false;
    Discard(adapter.out);
    Discard(adapter.err);
    adapter.open = true;
    adapter.own_environ = environ;
    environ = adapter.request.envp;
    const CgiSource source = {&Variable, &Read, &adapter.request};
    CgiSource::Use(&source);
    return true;
}

/* The library lets go of the request's variables before libfcgi releases
 * them; bytes the streams could not send are dropped with the request. */
void FcgiRequest::Finish()
{
    if (!adapter.open)
        return;
    std::fflush(adapter.out);
    std::fflush(adapter.err);
    Discard(adapter.out);
    Discard(adapter.err);
    CgiSource::Use(nullptr);
    environ = adapter.own_environ;
    adapter.open = false;
    FCGX_Finish_r(&adapter.request);
}

bool FcgiRequest::IsCgi()
{
    Start();
    return adapter.mode == Mode::CGI;
}

bool FcgiRequest::Listen(const char* address, int backlog)
{
    if (adapter.mode != Mode::UNKNOWN || adapter.listening || !address || FCGX_Init() != 0)
        return false;
    int fd = FCGX_OpenSocket(address, backlog);
    if (fd < 0)
        return false;
    adapter.listen_fd = fd;
    adapter.listening = true;
    return true;
}

std::FILE* FcgiRequest::Out()
{
    Start();
    return adapter.mode == Mode::CGI ? stdout : adapter.out;
}

std::FILE* FcgiRequest::Err()
{
    Start();
    return adapter.mode == Mode::CGI ? stderr : adapter.err;
}
