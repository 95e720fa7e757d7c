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
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#if defined(__GLIBC__) || defined(__linux__)
#include <stdio_ext.h>
#endif

#include "fcgi/environment.h"
#include "fcgi/protocol.h"
#include "formgate_source.h"

namespace {

using namespace formgate_fcgi;
using Clock = std::chrono::steady_clock;

/* Bytes read from a connection at a time. */
constexpr std::size_t INBOX = 128 * 1024;
/* An answer is sent once this much of it is waiting. */
constexpr std::size_t OUTBOX = 64 * 1024;
/* A connection's parameter block keeps no more storage than this between
 * requests. */
constexpr std::size_t BLOCK_KEPT = 64 * 1024;
/* Closed connections kept for reuse. */
constexpr std::size_t SPARE = 4;

/* How the process answers: decided at the first Accept, IsCgi or Listen. */
enum class Mode { UNKNOWN, CGI, FASTCGI };

struct Connection {
    explicit Connection(int socket, const Bounds& limits) : fd(socket), talk(limits) {}
    int fd;
    Conversation talk;
    std::unique_ptr<uint8_t[]> inbox; /* INBOX bytes once the peer sent any */
    std::size_t pos = 0;              /* inbox[pos, end) is read and not yet taken */
    std::size_t end = 0;
    Clock::time_point since;       /* the last byte came, or the last request ended */
    Clock::time_point drain_until; /* the rest of a body must be skipped by then */
    bool lingering = false;        /* answered and shut for writing: input skipped to its end */
    std::size_t linger_left = 0;
};

struct Adapter {
    Mode mode = Mode::UNKNOWN;
    int listen_fd = 0;       /* standard input, unless Listen opened another */
    bool listening = false;  /* Listen opened listen_fd */
    bool cgi_served = false; /* a CGI program's one request was handed out */
    FcgiLimits settings;
    Bounds limits;
    std::vector<std::unique_ptr<Connection>> connections;
    /* Connections closed, kept for the next ones with their buffers, so
     * that a web server that connects for every request costs no
     * allocation. */
    std::vector<std::unique_ptr<Connection>> spare;
    std::size_t turn = 0; /* where the next round of connections starts */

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
volatile std::sig_atomic_t stop_requested = 0;

int Milliseconds(Clock::duration d)
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    return ms < 0 ? 0 : ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

/* Waits until `fd` is ready for `events` or `deadline` passes; a signal does
 * not end the wait early. */
bool WaitFor(int fd, short events, Clock::time_point deadline)
{
    for (;;) {
        pollfd p = {fd, events, 0};
        const int r = ::poll(&p, 1, Milliseconds(deadline - Clock::now()));
        if (r > 0)
            return true;
        if (r == 0 || errno != EINTR)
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
bool SendAll(int fd, const uint8_t* bytes, std::size_t n, bool more = false)
{
    while (n > 0) {
        const ssize_t r = ::send(fd, bytes, n, MSG_NOSIGNAL | (more ? MSG_MORE : 0));
        if (r > 0) {
            bytes += r;
            n -= static_cast<std::size_t>(r);
            continue;
        }
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) &&
            WaitFor(fd, POLLOUT, SilenceDeadline()))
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
    if (!c.inbox)
        c.inbox.reset(new uint8_t[INBOX]);
    if (c.pos == c.end) {
        c.pos = c.end = 0;
    } else if (c.pos > 0) {
        std::memmove(c.inbox.get(), c.inbox.get() + c.pos, c.end - c.pos);
        c.end -= c.pos;
        c.pos = 0;
    }
    if (c.end == INBOX)
        return Got::NOTHING_YET;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(wait_ms);
    for (;;) {
        const ssize_t r = ::recv(c.fd, c.inbox.get() + c.end, INBOX - c.end, 0);
        if (r > 0) {
            c.end += static_cast<std::size_t>(r);
            c.since = Clock::now();
            return Got::BYTES;
        }
        if (r == 0)
            return Got::END;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return Got::END;
        if (wait_ms == 0)
            return Got::NOTHING_YET;
        if (!WaitFor(c.fd, POLLIN, deadline))
            return Got::END;
    }
}

void Close(Connection* c)
{
    auto& all = adapter.connections;
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (all[i].get() == c) {
            ::close(c->fd);
            c->fd = -1;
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
    ::shutdown(c.fd, SHUT_WR);
    c.lingering = true;
    c.linger_left = adapter.settings.drain;
    c.drain_until = Clock::now() + std::chrono::milliseconds(adapter.settings.drain_ms);
    c.pos = c.end = 0;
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
        const ssize_t r = ::recv(c.fd, scratch, sizeof scratch, 0);
        if (r > 0 && static_cast<std::size_t>(r) <= c.linger_left) {
            c.linger_left -= static_cast<std::size_t>(r);
            continue;
        }
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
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
        box.insert(box.end(), bytes, bytes + k);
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

/* A FastCGI server starts a responder with its listening socket as standard
 * input: a socket that is not connected. A CGI program's standard input is a
 * pipe, a file or a connected socket. */
bool StdinIsListening()
{
    sockaddr_storage peer;
    socklen_t len = sizeof peer;
    errno = 0;
    return getpeername(STDIN_FILENO, reinterpret_cast<sockaddr*>(&peer), &len) != 0 &&
           errno == ENOTCONN;
}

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
}

/* Decides how the process answers, once. A responder takes SIGUSR1 as its
 * signal to stop unless the program has a handler of its own; a client gone
 * in the middle of an answer fails its writes (MSG_NOSIGNAL) instead of
 * raising SIGPIPE. */
void Start()
{
    if (adapter.mode != Mode::UNKNOWN)
        return;
    if (!adapter.listening && !StdinIsListening()) {
        adapter.mode = Mode::CGI;
        return;
    }
    adapter.mode = Mode::FASTCGI;
    Apply(adapter.settings);
    /* The listening socket is shared with any other responder started on it:
     * a connection another one took leaves accept with EAGAIN, not waiting. */
    ::fcntl(adapter.listen_fd, F_SETFL, ::fcntl(adapter.listen_fd, F_GETFL) | O_NONBLOCK);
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
    int fd = -1;
    do
        fd = ::accept4(adapter.listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    while (fd < 0 && (errno == EINTR || errno == ECONNABORTED));
    if (fd < 0)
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

/* Waits for the next request on any connection. */
Connection* NextRequest()
{
    std::vector<pollfd> polled;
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
        /* Requests already read in full (a peer that sent two in a row). */
        for (std::size_t k = 0; k < all.size(); ++k) {
            Connection& c = *all[(adapter.turn + k) % all.size()];
            if (!c.lingering && (c.pos < c.end || Ready(c)) && Advance(c)) {
                adapter.turn = (adapter.turn + k + 1) % std::max<std::size_t>(all.size(), 1);
                return &c;
            }
        }
        int timeout = -1;
        Expire(Clock::now(), timeout);
        polled.clear();
        polled.push_back({adapter.wake[0], POLLIN, 0});
        polled.push_back({stop_requested ? -1 : adapter.listen_fd, POLLIN, 0});
        for (auto& c : all)
            polled.push_back({c->fd, POLLIN, 0});
        const int r = ::poll(polled.data(), polled.size(), timeout);
        if (r < 0 && errno != EINTR)
            return nullptr;
        if (r <= 0)
            continue;
        if (polled[0].revents) {
            char drop[64];
            while (::read(adapter.wake[0], drop, sizeof drop) > 0) {
            }
        }
        if (polled[1].revents & (POLLERR | POLLNVAL))
            return nullptr;
        /* Each connection that has something to say, in turn; the first whose
         * request is complete is served, the others keep theirs for the next
         * round. */
        std::vector<Connection*> ready;
        for (std::size_t i = 2; i < polled.size(); ++i) {
            if (polled[i].revents)
                ready.push_back(all[i - 2].get());
        }
        Connection* found = nullptr;
        for (Connection* c : ready) {
            if (found)
                break;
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
                found = c;
        }
        if (found)
            return found;
        if (polled[1].revents & POLLIN) {
            if (Connection* c = TakeConnection())
                return c;
        }
    }
}

/* Opens a listening socket on ":PORT", "HOST:PORT" or the path of a unix
 * socket; -1 when it cannot. */
int OpenSocket(const char* address, int backlog)
{
    const char* colon = std::strrchr(address, ':');
    int fd = -1;
    if (colon && address[0] != '/' && address[0] != '.') {
        /* A numeric address (IPv4, or IPv6 in brackets), "localhost" or none
         * (every interface): no name service, which a program linked
         * statically could not load. */
        std::string host(address, colon);
        const long port = std::strtol(colon + 1, nullptr, 10);
        if (port <= 0 || port > 65535)
            return -1;
        sockaddr_storage at = {};
        socklen_t at_len = 0;
        if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
            auto* in6 = reinterpret_cast<sockaddr_in6*>(&at);
            in6->sin6_family = AF_INET6;
            in6->sin6_port = htons(static_cast<uint16_t>(port));
            if (inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &in6->sin6_addr) != 1)
                return -1;
            at_len = sizeof *in6;
        } else {
            auto* in = reinterpret_cast<sockaddr_in*>(&at);
            in->sin_family = AF_INET;
            in->sin_port = htons(static_cast<uint16_t>(port));
            if (host == "localhost")
                host = "127.0.0.1";
            if (host.empty())
                in->sin_addr.s_addr = htonl(INADDR_ANY);
            else if (inet_pton(AF_INET, host.c_str(), &in->sin_addr) != 1)
                return -1;
            at_len = sizeof *in;
        }
        fd = ::socket(at.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return -1;
        const int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&at), at_len) != 0) {
            ::close(fd);
            fd = -1;
        }
    } else {
        sockaddr_un un = {};
        un.sun_family = AF_UNIX;
        if (std::strlen(address) >= sizeof un.sun_path)
            return -1;
        std::strcpy(un.sun_path, address);
        /* A socket left by a responder before is replaced; any other file
         * stays, and the bind fails. */
        struct stat st;
        if (::lstat(address, &st) == 0 && S_ISSOCK(st.st_mode))
            ::unlink(address);
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&un), sizeof un) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    if (fd >= 0 && ::listen(fd, backlog) != 0) {
        ::close(fd);
        fd = -1;
    }
    return fd;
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
    std::fflush(adapter.out);
    std::fflush(adapter.err);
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
    const int fd = OpenSocket(address, backlog);
    if (fd < 0)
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
