/*
 * The adapter's socket calls on POSIX systems (net.h).
 */
#include "fcgi/net.h"

#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#if defined(__linux__)
#include <sys/epoll.h>
#endif
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "fcgi/net_address.h"

#ifndef MSG_MORE
// Where the flag does not exist, zero drops out of the flags in Send and `more` has no effect.
#define MSG_MORE 0
#endif
#ifndef MSG_NOSIGNAL
#define MSG_NOSIGNAL 0
#endif

namespace formgate_fcgi {
namespace net {

namespace {

// Reads errno, so nothing may run between the socket call and this. A result of 0 passes through
// unchanged, which Receive's caller takes as the peer's end.
long Outcome(ssize_t r)
{
    if (r >= 0)
        return static_cast<long>(r);
    return errno == EAGAIN || errno == EWOULDBLOCK ? AGAIN : FAILED;
}

// The status flags are read first so that only O_NONBLOCK is added to them.
void SetFlags(int fd)
{
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

} // namespace

bool Start() { return true; }

long Send(Socket s, const void* bytes, std::size_t n, bool more)
{
    // Only an interrupted call is repeated; a short count is returned as it is, and the caller
    // sends the rest.
    ssize_t r;
    do
        r = ::send(s, bytes, n, MSG_NOSIGNAL | (more ? MSG_MORE : 0));
    while (r < 0 && errno == EINTR);
    return Outcome(r);
}

long Receive(Socket s, void* bytes, std::size_t n)
{
    ssize_t r;
    do
        r = ::recv(s, bytes, n, 0);
    while (r < 0 && errno == EINTR);
    return Outcome(r);
}

int Poll(PollEntry* entries, std::size_t n, int timeout_ms)
{
    /* poll itself passes over a negative descriptor. */
    const int r = ::poll(entries, static_cast<nfds_t>(n), timeout_ms);
    // Resuming here would start the full `timeout_ms` again, so the interruption is passed on as a
    // wait without events.
    if (r < 0 && errno == EINTR)
        return 0;
    return r;
}

void Close(Socket s) { ::close(s); }

void ShutdownWrite(Socket s) { ::shutdown(s, SHUT_WR); }

Socket Accept(Socket s)
{
    int fd;
    // A client that gave up while queued (ECONNABORTED) is skipped, so that the next one waiting
    // is still taken.
    do {
#if defined(__linux__)
        // Both flags are set as the descriptor is made, leaving no moment in which another
        // thread's fork and exec could pass it on.
        fd = ::accept4(s, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
#else
        fd = ::accept(s, nullptr, nullptr);
        if (fd >= 0)
            SetFlags(fd);
#endif
    } while (fd < 0 && (errno == EINTR || errno == ECONNABORTED));
    return fd < 0 ? NONE : fd;
}

void SetNonBlocking(Socket s) { ::fcntl(s, F_SETFL, ::fcntl(s, F_GETFL) | O_NONBLOCK); }

Socket Listen(const char* address, int backlog)
{
    // The last colon splits off the port: "[::1]:9000" gives host "[::1]" and port 9000.
    const char* colon = std::strrchr(address, ':');
    int fd = -1;
    // A leading '/' or '.' marks a path even if it holds a colon, as in "/run/a:1"; a name without
    // a colon is a path too.
    if (colon && address[0] != '/' && address[0] != '.') {
        sockaddr_storage at;
        int at_len = 0;
        if (!TcpAddress(address, colon, at, at_len))
            return NONE;
        fd = ::socket(at.ss_family, SOCK_STREAM, 0);
        if (fd < 0)
            return NONE;
        SetFlags(fd);
        // Lets a restarted responder bind while connections of the previous one linger in
        // TIME_WAIT.
        const int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&at), static_cast<socklen_t>(at_len)) != 0) {
            ::close(fd);
            fd = -1;
        }
    } else {
        sockaddr_un un = {};
        un.sun_family = AF_UNIX;
        // Equal length is refused too, since strcpy also writes the closing zero.
        if (std::strlen(address) >= sizeof un.sun_path)
            return NONE;
        std::strcpy(un.sun_path, address);
        /* A socket left by a responder before is replaced; any other file
         * stays, and the bind fails. */
        struct stat st;
        // lstat does not follow links, so a symbolic link to a socket is kept.
        if (::lstat(address, &st) == 0 && S_ISSOCK(st.st_mode))
            ::unlink(address);
        fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (fd >= 0) {
            SetFlags(fd);
            if (::bind(fd, reinterpret_cast<sockaddr*>(&un), sizeof un) != 0) {
                ::close(fd);
                fd = -1;
            }
        }
    }
    if (fd >= 0 && ::listen(fd, backlog) != 0) {
        ::close(fd);
        fd = -1;
    }
    return fd < 0 ? NONE : fd;
}

#if defined(__linux__)
int OpenWaitSet() { return ::epoll_create1(EPOLL_CLOEXEC); }

void CloseWaitSet(int set)
{
    if (set >= 0)
        ::close(set);
}

bool Watch(int set, Socket s, void* tag, bool shared)
{
    epoll_event e = {};
    // Without EPOLLET, a socket with unread input is reported again by the next Wait.
    e.events = EPOLLIN | (shared ? static_cast<uint32_t>(EPOLLEXCLUSIVE) : 0u);
    e.data.ptr = tag;
    return ::epoll_ctl(set, EPOLL_CTL_ADD, s, &e) == 0;
}

void Unwatch(int set, Socket s)
{
    epoll_event e = {};
    ::epoll_ctl(set, EPOLL_CTL_DEL, s, &e);
}

int Wait(int set, Event* events, int max, int timeout_ms)
{
    epoll_event got[64];
    // Events beyond 64 stay ready for the next call; `max` must be above zero, or epoll_wait
    // fails.
    if (max > 64)
        max = 64;
    const int r = ::epoll_wait(set, got, max, timeout_ms);
    if (r < 0)
        return errno == EINTR ? 0 : -1;
    for (int i = 0; i < r; ++i) {
        events[i].tag = got[i].data.ptr;
        // epoll reports these two without Watch asking for them.
        events[i].failed = (got[i].events & (EPOLLERR | EPOLLHUP)) != 0;
    }
    return r;
}
#endif

/* A FastCGI server starts a responder with its listening socket as standard
 * input: a socket that is not connected. A CGI program's standard input is a
 * pipe, a file or a connected socket. */
Socket InheritedListener()
{
    sockaddr_storage peer;
    socklen_t len = sizeof peer;
    errno = 0;
    // A connected socket makes getpeername succeed, and a pipe or file gives ENOTSOCK, so ENOTCONN
    // alone singles out the listener.
    const bool listening =
        getpeername(STDIN_FILENO, reinterpret_cast<sockaddr*>(&peer), &len) != 0 &&
        errno == ENOTCONN;
    return listening ? STDIN_FILENO : NONE;
}

} // namespace net
} // namespace formgate_fcgi
