/*
 * The FastCGI adapter: connections taken from the listening socket and held
 * open as long as the web server keeps them, all of them watched with one
 * poll, their requests served one at a time; each request put in force as the
 * library's request source, its parameters as the process environment, and
 * its answer sent as records through the streams of Out() and Err(). The
 * records themselves are read and written by protocol.cpp.
 *
 * Every wait on a peer is bounded: a peer that leaves a record or a body
 * unfinished and sends nothing for FcgiLimits::silence_ms is dropped, so
 * that no peer holds the process beyond that.
 */
#include "formgate_fcgi.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>
#endif

#if defined(__GLIBC__) || defined(__linux__)
#include <stdio_ext.h>
#endif

#include "fcgi/activation.h"
#include "fcgi/environment.h"
#include "fcgi/net.h"
#include "fcgi/protocol.h"
#include "formgate_source.h"

namespace {

using namespace formgate_fcgi;
#ifdef _WIN32
using Clock = std::chrono::steady_clock;
#else
/* The steady clock, read from the C library (clock_gettime, answered by the
 * vDSO) rather than through the C++ library's steady_clock::now: the
 * responder reads it for every request, and the one call into the C++
 * library's code maps pages of it (64 KiB with the kernel's fault-around)
 * that the responder would otherwise never touch. */
struct Clock {
    using duration = std::chrono::nanoseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<Clock, duration>;
    static time_point now() noexcept
    {
        timespec t = {};
        ::clock_gettime(CLOCK_MONOTONIC, &t);
        return time_point(duration(static_cast<rep>(t.tv_sec) * 1000000000 + t.tv_nsec));
    }
};
#endif

/* Bytes read from a connection at a time: a connection's inbox holds
 * SMALL_INBOX bytes, enough for a request's parameters and a form's body,
 * and grows to INBOX when a body fills it, so that a large body is read in
 * large blocks; it shrinks again when that request has ended, so that a
 * responder that has taken an upload keeps no more memory than one that has
 * not. */
constexpr std::size_t SMALL_INBOX = 8 * 1024;
constexpr std::size_t INBOX = 128 * 1024;
/* An answer is sent once this much of it is waiting: a page of up to 16 KiB
 * goes out in one send with its END_REQUEST, a larger one in blocks of this
 * size. A larger outbox saved few sends and stayed resident once a large
 * answer had filled it. */
constexpr std::size_t OUTBOX = 16 * 1024;
/* A connection's parameter block keeps no more storage than this between
 * requests. */
constexpr std::size_t BLOCK_KEPT = 64 * 1024;
/* Closed connections kept for reuse. */
constexpr std::size_t SPARE = 4;

/*
 * A connection's inbox: SMALL_INBOX bytes from the heap, kept as long as the
 * connection object lives, and while a large body is read INBOX bytes taken
 * from the system beside them and given back whole when the body has been
 * read. Had the large block come from the heap, the C library would keep its
 * pages once it was freed (glibc's allocator moves its threshold for mapped
 * blocks up once such a block is freed, and takes later ones from the heap),
 * so a responder would keep the memory of its largest bodies for ever.
 */
class Inbox {
public:
    Inbox() = default;
    Inbox(const Inbox&) = delete;
    Inbox& operator=(const Inbox&) = delete;
    ~Inbox() { Shrink(); }

    uint8_t* get() const { return large_ ? large_ : small_.get(); }
    explicit operator bool() const { return small_ != nullptr; }
    std::size_t room() const { return large_ ? INBOX : small_ ? SMALL_INBOX : 0; }

    /* The small inbox, at the first bytes a connection sends. */
    void Open()
    {
        if (!small_)
            small_.reset(new uint8_t[SMALL_INBOX]);
    }

    /* INBOX bytes, the first `keep` of the small inbox's kept. */
    void Grow(std::size_t keep)
    {
#ifdef _WIN32
        void* p = VirtualAlloc(nullptr, INBOX, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
        if (!p)
            throw std::bad_alloc();
#else
        void* p =
            ::mmap(nullptr, INBOX, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            throw std::bad_alloc();
#endif
        large_ = static_cast<uint8_t*>(p);
        std::memcpy(large_, small_.get(), keep);
    }

    /* Back to the small inbox, whose bytes are then of no account. */
    void Shrink()
    {
        if (!large_)
            return;
#ifdef _WIN32
        VirtualFree(large_, 0, MEM_RELEASE);
#else
        ::munmap(large_, INBOX);
#endif
        large_ = nullptr;
    }

private:
    std::unique_ptr<uint8_t[]> small_;
    uint8_t* large_ = nullptr;
};

/* How the process answers: decided at the first Accept, IsCgi or Listen. */
enum class Mode { UNKNOWN, CGI, FASTCGI };

struct Connection {
    explicit Connection(net::Socket socket, const Bounds& limits) : fd(socket), talk(limits) {}
    net::Socket fd;
    Conversation talk;
    Inbox inbox;         /* once the peer sent any bytes */
    std::size_t pos = 0; /* inbox[pos, end) is read and not yet taken */
    std::size_t end = 0;
    Clock::time_point since;       /* the last byte came, or the last request ended */
    Clock::time_point drain_until; /* the rest of a body must be skipped by then */
    bool lingering = false;        /* answered and shut for writing: input skipped to its end */
    std::size_t linger_left = 0;
    bool queued = false;  /* its request waits in Adapter::queue */
    bool watched = false; /* in the wait set */
};

struct Adapter {
    Mode mode = Mode::UNKNOWN;
    net::Socket listen_fd = net::NONE; /* standard input, unless Listen opened another */
    bool listening = false;            /* Listen opened listen_fd */
    bool cgi_served = false;           /* a CGI program's one request was handed out */
    FcgiLimits settings;
    Bounds limits;
    std::vector<std::unique_ptr<Connection>> connections;
    /* Connections closed, kept for the next ones with their buffers, so
     * that a web server that connects for every request costs no
     * allocation. */
    std::vector<std::unique_ptr<Connection>> spare;
    /* Connections whose request is ready, served in the order they were
     * found: the poll looks for more only when every one of them was
     * served, so each connection with a request waiting is served before
     * any is served twice, however soon its peer sends the next. */
    std::vector<Connection*> queue;
    std::size_t queue_head = 0;
    Connection* last = nullptr; /* served last: its next request may be read already */
    std::size_t turn = 0;       /* where the next poll's round of connections starts */
    std::vector<net::PollEntry> polled;
    std::vector<Connection*> woken;
#if defined(__linux__)
    /* The sockets the loop waits on, when the system has such a set: the
     * listening socket, the wake-up pipe and every connection that waits
     * for input. A connection that sends its request as it connects and is
     * closed after the answer never joins it. */
    int waitset = -1;
    bool waitset_tried = false;
    bool listener_watched = false;
#endif

    /* The request in force. */
    bool open = false;
    Connection* active = nullptr;
    bool aborted = false; /* the web server aborted it */
    bool broken = false;  /* its connection failed or was dropped */
    bool err_used = false;
    std::vector<uint8_t> outbox;   /* records of the answer, not yet sent */
    std::size_t record = SIZE_MAX; /* where the open record's header is */
    uint8_t record_type = 0;
    RequestEnvironment environment;
    CgiSource source = {nullptr, nullptr, nullptr};

    std::FILE* out = nullptr;
    std::FILE* err = nullptr;
    int wake[2] = {-1, -1}; /* SIGUSR1's handler writes to wake[1] */
};

Adapter adapter;
#ifdef _WIN32
/* Set by the console control handler, which runs on a thread of its own. */
std::atomic<int> stop_requested{0};
#else
volatile std::sig_atomic_t stop_requested = 0;
#endif

int Milliseconds(Clock::duration d)
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    return ms < 0 ? 0 : ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

/* Waits until `fd` is ready for `events` or `deadline` passes; a signal does
 * not end the wait early. */
bool WaitFor(net::Socket fd, short events, Clock::time_point deadline)
{
    for (;;) {
        const Clock::time_point now = Clock::now();
        if (now >= deadline)
            return false;
        net::PollEntry p = {};
        p.fd = fd;
        p.events = events;
        const int r = net::Poll(&p, 1, Milliseconds(deadline - now));
        if (r > 0)
            return true;
        if (r < 0)
            return false;
    }
}

Clock::time_point SilenceDeadline()
{
    return Clock::now() + std::chrono::milliseconds(adapter.settings.silence_ms);
}

/* Sends `n` bytes; false when the peer is gone or took nothing for the
 * silence limit. `more` says that more of the answer follows at once, so
 * that the kernel need not push out a partly filled segment. */
bool SendAll(net::Socket fd, const uint8_t* bytes, std::size_t n, bool more = false)
{
    while (n > 0) {
        const long r = net::Send(fd, bytes, n, more);
        if (r > 0) {
            bytes += r;
            n -= static_cast<std::size_t>(r);
            continue;
        }
        if (r == net::AGAIN && WaitFor(fd, POLLOUT, SilenceDeadline()))
            continue;
        return false;
    }
    return true;
}

/* Sends what the conversation answered; false when that failed. */
bool SendAnswers(Connection& c)
{
    std::vector<uint8_t>& answers = c.talk.answers();
    if (answers.empty())
        return true;
    const bool sent = SendAll(c.fd, answers.data(), answers.size());
    answers.clear();
    return sent;
}

/* What Fill found. */
enum class Got { BYTES, NOTHING_YET, END };

/*
 * Reads what the peer sent into the connection's inbox, waiting for it up to
 * `wait_ms` (0: only what is there). END at the end of the connection, on a
 * failure, or when nothing came in time.
 */
Got Fill(Connection& c, int wait_ms)
{
    c.inbox.Open();
    if (c.pos == c.end) {
        c.pos = c.end = 0;
    } else if (c.pos > 0) {
        std::memmove(c.inbox.get(), c.inbox.get() + c.pos, c.end - c.pos);
        c.end -= c.pos;
        c.pos = 0;
    }
    if (c.end == c.inbox.room()) {
        if (c.end == INBOX || c.talk.phase() != Conversation::Phase::BODY)
            return Got::NOTHING_YET;
        /* A body larger than the small inbox: read on in large blocks. */
        c.inbox.Grow(c.end);
    }
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(wait_ms);
    for (;;) {
        const long r = net::Receive(c.fd, c.inbox.get() + c.end, c.inbox.room() - c.end);
        if (r > 0) {
            c.end += static_cast<std::size_t>(r);
            c.since = Clock::now();
            return Got::BYTES;
        }
        if (r != net::AGAIN)
            return Got::END;
        if (wait_ms == 0)
            return Got::NOTHING_YET;
        if (!WaitFor(c.fd, POLLIN, deadline))
            return Got::END;
    }
}

void Enqueue(Connection& c)
{
    if (c.queued)
        return;
    c.queued = true;
    adapter.queue.push_back(&c);
}

Connection* Dequeue()
{
    auto& q = adapter.queue;
    if (adapter.queue_head == q.size())
        return nullptr;
    Connection* c = q[adapter.queue_head++];
    c->queued = false;
    if (adapter.queue_head == q.size()) {
        q.clear();
        adapter.queue_head = 0;
    }
    return c;
}

/* A connection whose inbox grew for a body gives the memory back once
 * nothing in it is left to take. */
void Shrink(Connection& c)
{
    if (c.pos == c.end) {
        c.inbox.Shrink();
        c.pos = c.end = 0;
    }
}

void Close(Connection* c)
{
    if (c->queued) {
        auto& q = adapter.queue;
        q.erase(std::find(q.begin() + static_cast<std::ptrdiff_t>(adapter.queue_head), q.end(), c));
        c->queued = false;
        if (adapter.queue_head == q.size()) {
            q.clear();
            adapter.queue_head = 0;
        }
    }
    if (adapter.last == c)
        adapter.last = nullptr;
#if defined(__linux__)
    if (c->watched)
        net::Unwatch(adapter.waitset, c->fd);
    c->watched = false;
#endif
    auto& all = adapter.connections;
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (all[i].get() == c) {
            net::Close(c->fd);
            c->fd = net::NONE;
            c->pos = c->end = 0;
            Shrink(*c);
            if (adapter.spare.size() < SPARE)
                adapter.spare.push_back(std::move(all[i]));
            all.erase(all.begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
    }
}

/* Ends a connection gracefully: no more is sent, and what the peer still
 * sends is read and dropped until it closes its side (bounded in bytes and
 * time), so that unread input does not reset the connection before the peer
 * has read the answer. */
void Linger(Connection& c)
{
    net::ShutdownWrite(c.fd);
    c.lingering = true;
    c.linger_left = adapter.settings.drain;
    c.drain_until = Clock::now() + std::chrono::milliseconds(adapter.settings.drain_ms);
    c.pos = c.end = 0;
    Shrink(c);
}

/*
 * A request whose parameters are complete is served once its body has
 * arrived whole, or as much of it as the inbox holds: a client that sends
 * its body slowly holds a place among the connections, never the program.
 */
bool Ready(const Connection& c)
{
    return c.talk.phase() == Conversation::Phase::BODY &&
           (c.end - c.pos == INBOX || BodyEndIn(c.inbox.get() + c.pos, c.end - c.pos, c.talk.id()));
}

/*
 * Takes the bytes a connection without a request in force has sent, as far
 * as they go: management records answered, refusals sent, the rest of a
 * finished request's body skipped, up to a request's body, which waits in
 * the inbox until the program reads it. Returns true when a request is
 * ready to be served; a connection that must end is ended.
 */
bool Advance(Connection& c)
{
    while (c.pos < c.end && c.talk.phase() != Conversation::Phase::BODY) {
        const Conversation::Step s = c.talk.Take(c.inbox.get() + c.pos, c.end - c.pos);
        c.pos += s.used;
        if (!SendAnswers(c)) {
            Close(&c);
            return false;
        }
        if (s.event == Conversation::Event::CLOSE) {
            Linger(c);
            return false;
        }
    }
    return Ready(c);
}

/* Input for a lingering connection: dropped; the connection ends with the
 * peer's end, a failure or the bound. */
void Skip(Connection& c)
{
    uint8_t scratch[16 * 1024];
    for (;;) {
        const long r = net::Receive(c.fd, scratch, sizeof scratch);
        if (r > 0 && static_cast<std::size_t>(r) <= c.linger_left) {
            c.linger_left -= static_cast<std::size_t>(r);
            continue;
        }
        if (r == net::AGAIN)
            return;
        Close(&c);
        return;
    }
}

/* The request's variables, for the library. */
const char* Variable(void* context, const char* name)
{
    return static_cast<Connection*>(context)->talk.Param(name);
}

/* The request's body, for the library: what has arrived, waiting for more
 * only when nothing has. 0 at the body's end, after an abort, or when the
 * peer is gone or stayed silent past the limit (the connection is then
 * dropped when the request ends). */
std::size_t Read(void* context, char* bytes, std::size_t size)
{
    Connection& c = *static_cast<Connection*>(context);
    std::size_t got = 0;
    while (got < size && adapter.open && !adapter.aborted && !adapter.broken &&
           c.talk.phase() == Conversation::Phase::BODY) {
        if (c.pos == c.end) {
            if (got > 0)
                break;
            if (Fill(c, adapter.settings.silence_ms) != Got::BYTES) {
                adapter.broken = true;
                break;
            }
            continue;
        }
        const Conversation::Step s = c.talk.Take(c.inbox.get() + c.pos, c.end - c.pos, size - got);
        c.pos += s.used;
        if (!SendAnswers(c))
            adapter.broken = true;
        switch (s.event) {
        case Conversation::Event::BODY:
            std::memcpy(bytes + got, s.data, s.size);
            got += s.size;
            break;
        case Conversation::Event::ABORT:
            adapter.aborted = true;
            break;
        case Conversation::Event::CLOSE:
            adapter.broken = true;
            break;
        default:
            break;
        }
    }
    return got;
}

/* The answer's records: bytes written go into an open STDOUT or STDERR
 * record of the outbox, which is sent whole once OUTBOX bytes wait. */
void CloseRecord()
{
    if (adapter.record == SIZE_MAX)
        return;
    const std::size_t length = adapter.outbox.size() - adapter.record - HEADER_SIZE;
    PutHeader(adapter.outbox.data() + adapter.record, adapter.record_type,
              adapter.active->talk.id(), static_cast<uint16_t>(length));
    adapter.record = SIZE_MAX;
}

bool SendOutbox(bool more)
{
    CloseRecord();
    const bool sent = adapter.broken || SendAll(adapter.active->fd, adapter.outbox.data(),
                                                adapter.outbox.size(), more);
    adapter.outbox.clear();
    if (!sent)
        adapter.broken = true;
    return !adapter.broken;
}

/* Writes `n` bytes to the request's output or error stream; false when there
 * is no request in force, it was aborted or its connection failed. */
bool Put(bool to_err, const char* bytes, std::size_t n)
{
    if (!adapter.open || adapter.aborted || adapter.broken)
        return false;
    const uint8_t type = to_err ? STDERR : STDOUT;
    adapter.err_used = adapter.err_used || to_err;
    std::vector<uint8_t>& box = adapter.outbox;
    while (n > 0) {
        if (box.size() >= OUTBOX && !SendOutbox(true))
            return false;
        if (adapter.record != SIZE_MAX &&
            (adapter.record_type != type ||
             box.size() - adapter.record - HEADER_SIZE == MAX_CONTENT))
            CloseRecord();
        if (adapter.record == SIZE_MAX) {
            adapter.record = box.size();
            adapter.record_type = type;
            box.resize(box.size() + HEADER_SIZE);
        }
        /* Below OUTBOX before the header, so there is room for a byte. */
        const std::size_t content = box.size() - adapter.record - HEADER_SIZE;
        const std::size_t k =
            std::min({n, MAX_CONTENT - content, OUTBOX + HEADER_SIZE - box.size()});
        const std::size_t at = box.size();
        box.resize(at + k);
        std::memcpy(box.data() + at, bytes, k);
        bytes += k;
        n -= k;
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

/* Writes reach Put as they are made. */
void Collect(std::FILE* f, bool) { std::fflush(f); }
#elif defined(_WIN32)
/* The Windows C library has no stream with write functions of the program's
 * own. So each stream writes to a temporary file of its own, which stays in
 * memory unless memory runs short (FILE_ATTRIBUTE_TEMPORARY) and is deleted
 * when it is closed, and Collect sends its bytes as the request's records
 * when the request ends. The answer's output and error records are then
 * sent one after the other rather than interleaved as written, and a write
 * does not fail when the client has gone. */
std::FILE* OpenStream(int*)
{
    wchar_t folder[MAX_PATH + 1];
    wchar_t name[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, folder);
    if (length == 0 || length > MAX_PATH || GetTempFileNameW(folder, L"fcg", 0, name) == 0)
        return nullptr;
    const HANDLE h = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        DeleteFileW(name);
        return nullptr;
    }
    SetHandleInformation(h, HANDLE_FLAG_INHERIT, 0);
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        return nullptr;
    }
    std::FILE* f = _fdopen(fd, "w+b");
    if (!f)
        _close(fd);
    return f;
}

/* Empties a stream: what it holds is dropped, and the next write begins the
 * file anew. */
void Truncate(std::FILE* f)
{
    std::fflush(f);
    _chsize_s(_fileno(f), 0);
    std::rewind(f);
}

/* Sends what the request wrote to `f`, as records of its output (or error)
 * stream, and empties it. */
void Collect(std::FILE* f, bool to_err)
{
    std::fflush(f);
    const int fd = _fileno(f);
    if (_lseeki64(fd, 0, SEEK_SET) == 0) {
        static char chunk[OUTBOX];
        for (;;) {
            const int r = _read(fd, chunk, sizeof chunk);
            if (r <= 0 || !Put(to_err, chunk, static_cast<std::size_t>(r)))
                break;
        }
    }
    Truncate(f);
}

void Purge(std::FILE* f) { Truncate(f); }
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

void Collect(std::FILE* f, bool) { std::fflush(f); }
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

#ifndef _WIN32
/* SIGUSR1 ends the accept loop: the request in force is finished, and an
 * Accept waiting for the next one returns false. The pipe wakes that wait
 * even when the signal comes just before it begins. */
void OnStopSignal(int)
{
    const int saved = errno;
    stop_requested = 1;
    const char byte = 1;
    if (adapter.wake[1] >= 0 && ::write(adapter.wake[1], &byte, 1) < 0) {
        /* The pipe is full: a wake-up is already waiting. */
    }
    errno = saved;
}

void SetFlags(int fd)
{
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

/* The stop signal: SIGUSR1, unless the program handles it itself, with the
 * pipe that wakes the wait for the next request. */
void CatchStopSignal()
{
    if (::pipe(adapter.wake) == 0) {
        SetFlags(adapter.wake[0]);
        SetFlags(adapter.wake[1]);
        struct sigaction old = {};
        if (::sigaction(SIGUSR1, nullptr, &old) == 0 && old.sa_handler == SIG_DFL &&
            !(old.sa_flags & SA_SIGINFO)) {
            struct sigaction on = {};
            on.sa_handler = &OnStopSignal;
            sigemptyset(&on.sa_mask);
            ::sigaction(SIGUSR1, &on, nullptr);
        }
    }
}

/* Takes what woke the wait. */
void DropWakeups()
{
    char drop[64];
    while (::read(adapter.wake[0], drop, sizeof drop) > 0) {
    }
}

net::Socket WakeSocket() { return adapter.wake[0] >= 0 ? adapter.wake[0] : net::NONE; }
#else
/* Windows has no SIGUSR1: a console control event ends the accept loop
 * instead, as SIGUSR1 does elsewhere. Ctrl+C, Ctrl+Break, the console
 * closed and the system shutting down finish the request in hand, and an
 * Accept waiting for the next one returns false; the wake socket ends that
 * wait. The handler runs on a thread of its own, and the process goes on
 * after it returns, except after a close or a shutdown: there the system
 * ends the process when the handler returns, so the handler waits instead,
 * and the process ends when the program ends it, or when the system's own
 * time limit for the event passes. A user logging off is not this
 * program's stop (a responder run as a service is sent that too): that is
 * left to the next handler. The adapter's handler is added at the first
 * Accept; a program that wants the events for itself adds its own after
 * that (the last added is called first) and returns TRUE from it. */
BOOL WINAPI OnConsoleEvent(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        stop_requested = 1;
        net::Wake();
        return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        stop_requested = 1;
        net::Wake();
        Sleep(INFINITE);
        return TRUE;
    default:
        return FALSE;
    }
}

void CatchStopSignal()
{
    if (net::WakeSocket() != net::NONE)
        SetConsoleCtrlHandler(&OnConsoleEvent, TRUE);
}

void DropWakeups() { net::DropWakes(); }

net::Socket WakeSocket() { return net::WakeSocket(); }
#endif

void Apply(const FcgiLimits& limits)
{
    const FcgiLimits defaults;
    FcgiLimits& s = adapter.settings;
    s.params = limits.params > 0 ? limits.params : defaults.params;
    s.silence_ms = limits.silence_ms > 0 ? limits.silence_ms : defaults.silence_ms;
    s.drain = limits.drain > 0 ? limits.drain : defaults.drain;
    s.drain_ms = limits.drain_ms > 0 ? limits.drain_ms : defaults.drain_ms;
    s.connections = limits.connections > 0 ? limits.connections : defaults.connections;
    adapter.limits.params = s.params;
    adapter.limits.connections = static_cast<unsigned>(s.connections);
#ifdef _WIN32
    net::SetPipeEndLimit(s.drain_ms);
#endif
}

/* Decides how the process answers, once. A responder takes SIGUSR1 as its
 * signal to stop unless the program has a handler of its own; a client gone
 * in the middle of an answer fails its writes (MSG_NOSIGNAL) instead of
 * raising SIGPIPE. */
void Start()
{
    if (adapter.mode != Mode::UNKNOWN)
        return;
#ifndef _WIN32
    /* A socket that a service manager passed (LISTEN_FDS) is taken as the
     * one a FastCGI server leaves on standard input, so that a plain accept
     * loop is started by socket activation as a supervisor is. */
    if (!adapter.listening)
        formgate_fcgi::AdoptActivatedSocket();
#endif
    if (!adapter.listening)
        adapter.listen_fd = net::InheritedListener();
    if (adapter.listen_fd == net::NONE || !net::Start()) {
        adapter.mode = Mode::CGI;
        return;
    }
    adapter.mode = Mode::FASTCGI;
    Apply(adapter.settings);
    /* The listening socket is shared with any other responder started on it:
     * a connection another one took leaves accept with EAGAIN, not waiting. */
    net::SetNonBlocking(adapter.listen_fd);
    CatchStopSignal();
    /* The outbox never holds more than OUTBOX bytes and a record's header
     * before it is sent, and the request's end after: reserved once, it
     * never grows through a series of copies. */
    adapter.outbox.reserve(OUTBOX + 4 * HEADER_SIZE + 8);
    adapter.out = OpenStream(&out_cookie);
    adapter.err = OpenStream(&err_cookie);
    if (adapter.err)
        std::setvbuf(adapter.err, nullptr, _IOLBF, BUFSIZ);
    std::atexit(&FinishAtExit);
}

/* Takes a connection waiting on the listening socket, if there is room for
 * it (when every place is taken, the connection idle longest gives its place
 * up), and reads what it has sent already: a web server sends its request
 * right after it connects. Returns it when that is a request ready to be
 * served. */
Connection* TakeConnection()
{
    auto& all = adapter.connections;
    if (all.size() >= static_cast<std::size_t>(adapter.settings.connections)) {
        Connection* oldest = nullptr;
        for (auto& c : all) {
            if (c.get() != adapter.active && !c->lingering && c->talk.Quiet() && c->pos == c->end &&
                (!oldest || c->since < oldest->since))
                oldest = c.get();
        }
        if (!oldest)
            return nullptr;
        Close(oldest);
    }
    const net::Socket fd = net::Accept(adapter.listen_fd);
    if (fd == net::NONE)
        return nullptr;
    if (adapter.spare.empty()) {
        all.push_back(std::make_unique<Connection>(fd, adapter.limits));
    } else {
        all.push_back(std::move(adapter.spare.back()));
        adapter.spare.pop_back();
        Connection& reused = *all.back();
        reused.fd = fd;
        reused.talk.Restart();
        reused.talk.Trim(BLOCK_KEPT);
        reused.pos = reused.end = 0;
        reused.lingering = false;
        reused.linger_left = 0;
        reused.queued = false;
        reused.watched = false;
    }
    Connection& c = *all.back();
    c.since = Clock::now();
    const Got got = Fill(c, 0);
    if (got == Got::END) {
        Close(&c);
        return nullptr;
    }
    return got == Got::BYTES && Advance(c) ? &c : nullptr;
}

/* Puts the request of `c`, whose parameters are complete, in force. */
void Begin(Connection& c)
{
    adapter.open = true;
    adapter.active = &c;
    adapter.last = &c;
    adapter.aborted = false;
    adapter.broken = false;
    adapter.err_used = false;
    adapter.outbox.clear();
    adapter.record = SIZE_MAX;
    Discard(adapter.out);
    Discard(adapter.err);
    adapter.environment.Enter(c.talk.params(), c.talk.param_count());
    adapter.source = {&Variable, &Read, &c};
    CgiSource::Use(&adapter.source);
}

/* The time limits of the connections that wait: a record or a request left
 * unfinished, the rest of a body or a lingering close past its bound. */
void Expire(Clock::time_point now, int& timeout)
{
    const auto silence = std::chrono::milliseconds(adapter.settings.silence_ms);
    auto& all = adapter.connections;
    for (std::size_t i = all.size(); i-- > 0;) {
        Connection& c = *all[i];
        Clock::time_point deadline = Clock::time_point::max();
        if (c.lingering || c.talk.phase() == Conversation::Phase::DRAIN)
            deadline = std::min(c.drain_until, c.since + silence);
        else if (!c.talk.Quiet())
            deadline = c.since + silence;
        if (deadline == Clock::time_point::max())
            continue;
        if (deadline <= now) {
            Close(&c);
            continue;
        }
        const int ms = Milliseconds(deadline - now) + 1;
        timeout = timeout < 0 ? ms : std::min(timeout, ms);
    }
}

/* What a wait for input found. */
enum class Woke { NOTHING, INPUT, END };

/* Waits with poll, on every connection; `incoming` says that the listening
 * socket has a connection waiting. */
Woke PollForInput(int timeout, std::vector<Connection*>& woken, bool& incoming)
{
    auto& all = adapter.connections;
    std::vector<net::PollEntry>& polled = adapter.polled;
    polled.clear();
    const auto watch = [](net::Socket fd) {
        net::PollEntry p = {};
        p.fd = fd;
        p.events = POLLIN;
        adapter.polled.push_back(p);
    };
    watch(WakeSocket());
    watch(stop_requested ? net::NONE : adapter.listen_fd);
    for (auto& c : all)
        watch(c->fd);
    const int r = net::Poll(polled.data(), polled.size(), timeout);
    if (r < 0)
        return Woke::END;
    if (r == 0)
        return Woke::NOTHING;
    if (polled[0].revents)
        DropWakeups();
    /* A listening socket that was shut down or failed ends the loop: it
     * would report itself ready at every poll from now on. */
    if (polled[1].revents & (POLLERR | POLLHUP | POLLNVAL))
        return Woke::END;
    incoming = (polled[1].revents & POLLIN) != 0;
    /* Each connection that has something to say, starting one further
     * round the connections at each poll. */
    const std::size_t n = polled.size() - 2;
    if (n > 0) {
        const std::size_t first = adapter.turn % n;
        adapter.turn = first + 1;
        for (std::size_t k = 0; k < n; ++k) {
            const std::size_t i = (first + k) % n;
            if (polled[i + 2].revents)
                woken.push_back(all[i].get());
        }
    }
    return Woke::INPUT;
}

#if defined(__linux__)
char wake_tag = 0;
char listen_tag = 0;

/* A process made by fork after the set was made shares it with its parent:
 * it makes its own. */
void ForgetWaitSet()
{
    adapter.waitset_tried = false;
    net::CloseWaitSet(adapter.waitset); /* the parent's set stays the parent's */
    adapter.waitset = -1;
    adapter.listener_watched = false;
    for (auto& c : adapter.connections)
        c->watched = false;
}

bool UseWaitSet()
{
    if (!adapter.waitset_tried) {
        static bool hooked = false;
        if (!hooked && ::pthread_atfork(nullptr, nullptr, &ForgetWaitSet) == 0)
            hooked = true;
        adapter.waitset_tried = true;
        if (hooked)
            adapter.waitset = net::OpenWaitSet();
        if (adapter.waitset >= 0 && WakeSocket() != net::NONE &&
            !net::Watch(adapter.waitset, WakeSocket(), &wake_tag)) {
            net::CloseWaitSet(adapter.waitset);
            adapter.waitset = -1;
        }
    }
    return adapter.waitset >= 0;
}

/* A set that fails (no room for one more socket, a system without
 * EPOLLEXCLUSIVE) is given up for poll, which needs none. */
Woke GiveUpWaitSet(int timeout, std::vector<Connection*>& woken, bool& incoming)
{
    net::CloseWaitSet(adapter.waitset);
    adapter.waitset = -1;
    adapter.listener_watched = false;
    for (auto& c : adapter.connections)
        c->watched = false;
    return PollForInput(timeout, woken, incoming);
}

/* Waits on the wait set; connections join it here, the first time they
 * wait. */
Woke WaitForInput(int timeout, std::vector<Connection*>& woken, bool& incoming)
{
    const int set = adapter.waitset;
    const bool take_new = !stop_requested;
    if (take_new != adapter.listener_watched) {
        if (adapter.listener_watched)
            net::Unwatch(set, adapter.listen_fd);
        else if (!net::Watch(set, adapter.listen_fd, &listen_tag, true))
            return GiveUpWaitSet(timeout, woken, incoming);
        adapter.listener_watched = !adapter.listener_watched;
    }
    for (auto& c : adapter.connections) {
        if (!c->watched) {
            if (!net::Watch(set, c->fd, c.get()))
                return GiveUpWaitSet(timeout, woken, incoming);
            c->watched = true;
        }
    }
    net::Event events[64];
    const int r = net::Wait(set, events, 64, timeout);
    if (r < 0)
        return GiveUpWaitSet(timeout, woken, incoming);
    for (int i = 0; i < r; ++i) {
        if (events[i].tag == &wake_tag) {
            DropWakeups();
        } else if (events[i].tag == &listen_tag) {
            /* A listening socket that was shut down or failed ends the
             * loop. */
            if (events[i].failed)
                return Woke::END;
            incoming = true;
        } else {
            woken.push_back(static_cast<Connection*>(events[i].tag));
        }
    }
    return r > 0 ? Woke::INPUT : Woke::NOTHING;
}
#endif

/*
 * Waits for the next request on any connection. The requests found ready by
 * one poll are all served, in turn, before the next poll; a connection whose
 * peer sent its next request before the last one was answered takes its
 * place behind them.
 */
Connection* NextRequest()
{
    for (;;) {
        auto& all = adapter.connections;
        /* After SIGUSR1 the requests that have begun to arrive are still
         * served; nothing new is taken. */
        if (stop_requested) {
            for (std::size_t i = all.size(); i-- > 0;) {
                if (all[i]->lingering || (all[i]->talk.Quiet() && all[i]->pos == all[i]->end))
                    Close(all[i].get());
            }
            if (all.empty())
                return nullptr;
        }
        if (Connection* c = adapter.last) {
            adapter.last = nullptr;
            if (!c->lingering && (c->pos < c->end || Ready(*c)) && Advance(*c))
                Enqueue(*c);
        }
        if (Connection* c = Dequeue())
            return c;
        int timeout = -1;
        Expire(Clock::now(), timeout);
        std::vector<Connection*>& woken = adapter.woken;
        woken.clear();
        bool incoming = false;
#if defined(__linux__)
        const Woke woke = UseWaitSet() ? WaitForInput(timeout, woken, incoming)
                                       : PollForInput(timeout, woken, incoming);
#else
        const Woke woke = PollForInput(timeout, woken, incoming);
#endif
        if (woke == Woke::END)
            return nullptr;
        if (woke == Woke::NOTHING)
            continue;
        /* Each connection that has something to say is read; those whose
         * request is then complete join the queue. */
        for (Connection* c : woken) {
            if (c->lingering) {
                Skip(*c);
                continue;
            }
            const Got got = Fill(*c, 0);
            if (got == Got::END) {
                Close(c);
                continue;
            }
            if (Advance(*c))
                Enqueue(*c);
        }
        if (incoming) {
            if (Connection* c = TakeConnection())
                Enqueue(*c);
        }
    }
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
    if (!adapter.out || !adapter.err)
        return false;
    Connection* c = NextRequest();
    if (!c)
        return false;
    Begin(*c);
    return true;
}

/* The library lets go of the request's variables before their block is
 * reused; the answer goes out with its END_REQUEST, in one write when it
 * fits the outbox. */
void FcgiRequest::Finish()
{
    if (!adapter.open)
        return;
    Collect(adapter.out, false);
    Collect(adapter.err, true);
    Discard(adapter.out);
    Discard(adapter.err);
    CgiSource::Use(nullptr);
    adapter.environment.Leave();
    Connection& c = *adapter.active;
    if (!adapter.broken) {
        if (adapter.aborted) {
            adapter.outbox.clear();
            adapter.record = SIZE_MAX;
        } else {
            CloseRecord();
            const std::size_t at = adapter.outbox.size();
            adapter.outbox.resize(at + HEADER_SIZE * (adapter.err_used ? 2 : 1));
            PutHeader(adapter.outbox.data() + at, STDOUT, c.talk.id(), 0);
            if (adapter.err_used)
                PutHeader(adapter.outbox.data() + at + HEADER_SIZE, STDERR, c.talk.id(), 0);
        }
        AppendEndRequest(adapter.outbox, c.talk.id(), 0, REQUEST_COMPLETE);
        SendOutbox(false);
    }
    adapter.outbox.clear();
    adapter.open = false;
    adapter.active = nullptr;
    const bool keep = c.talk.keep_conn();
    c.talk.Finished(adapter.settings.drain);
    /* The rest of the body that the inbox holds already (a GET's empty one,
     * most often) is skipped now. */
    bool over = false;
    while (c.pos < c.end && c.talk.phase() == Conversation::Phase::DRAIN && !adapter.broken) {
        const Conversation::Step s = c.talk.Take(c.inbox.get() + c.pos, c.end - c.pos);
        c.pos += s.used;
        if (!SendAnswers(c))
            adapter.broken = true;
        over = over || s.event == Conversation::Event::CLOSE;
        if (over)
            break;
    }
    /* Without the flag, a connection whose input was read to the body's end
     * is closed at once: nothing is left unread to reset it. */
    const bool all_read = !over && c.talk.phase() == Conversation::Phase::IDLE && c.pos == c.end;
    c.talk.Trim(BLOCK_KEPT);
    Shrink(c);
    c.since = Clock::now();
    c.drain_until = c.since + std::chrono::milliseconds(adapter.settings.drain_ms);
    if (adapter.broken || (!keep && all_read))
        Close(&c);
    else if (!keep || over)
        Linger(c);
}

bool FcgiRequest::IsCgi()
{
    Start();
    return adapter.mode == Mode::CGI;
}

bool FcgiRequest::Listen(const char* address, int backlog)
{
    if (adapter.mode != Mode::UNKNOWN || adapter.listening || !address)
        return false;
    const net::Socket fd = net::Listen(address, backlog);
    if (fd == net::NONE)
        return false;
    adapter.listen_fd = fd;
    adapter.listening = true;
    return true;
}

void FcgiRequest::SetLimits(const FcgiLimits& limits) { Apply(limits); }

FcgiLimits FcgiRequest::Limits() { return adapter.settings; }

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
