/*
 * The adapter's socket calls on Windows (net.h), with Winsock 2: WSAPoll in
 * place of poll, ioctlsocket for non-blocking sockets, closesocket. Sockets
 * are made without inheritance, so that a child process the program starts
 * holds none of them. Only TCP: Windows has no unix socket a web server
 * would use.
 */
#include "fcgi/net.h"

#include <climits>
#include <cstring>
#include <vector>

#include <winsock2.h>
#include <ws2tcpip.h>

#include "fcgi/net_address.h"

namespace formgate_fcgi {
namespace net {

namespace {

long Outcome(int r)
{
    if (r >= 0)
        return r;
    return WSAGetLastError() == WSAEWOULDBLOCK ? AGAIN : FAILED;
}

/* Winsock takes an int count. */
int Clamp(std::size_t n) { return n > INT_MAX ? INT_MAX : static_cast<int>(n); }

void NotInherited(Socket s)
{
    SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
}

} // namespace

bool Start()
{
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

long Send(Socket s, const void* bytes, std::size_t n, bool)
{
    return Outcome(::send(s, static_cast<const char*>(bytes), Clamp(n), 0));
}

long Receive(Socket s, void* bytes, std::size_t n)
{
    return Outcome(::recv(s, static_cast<char*>(bytes), Clamp(n), 0));
}

int Poll(PollEntry* entries, std::size_t n, int timeout_ms)
{
    /* WSAPoll refuses an entry without a socket, so those are left out of
     * the call and their results set to none. */
    std::vector<WSAPOLLFD> used;
    std::vector<std::size_t> where;
    used.reserve(n);
    where.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        entries[i].revents = 0;
        if (entries[i].fd != NONE) {
            used.push_back(entries[i]);
            where.push_back(i);
        }
    }
    if (used.empty()) {
        Sleep(timeout_ms < 0 ? INFINITE : static_cast<DWORD>(timeout_ms));
        return 0;
    }
    const int r = WSAPoll(used.data(), static_cast<ULONG>(used.size()), timeout_ms);
    if (r == SOCKET_ERROR)
        return WSAGetLastError() == WSAEINTR ? 0 : -1;
    for (std::size_t k = 0; k < used.size(); ++k)
        entries[where[k]].revents = used[k].revents;
    return r;
}

void Close(Socket s) { ::closesocket(s); }

void ShutdownWrite(Socket s) { ::shutdown(s, SD_SEND); }

Socket Accept(Socket s)
{
    for (;;) {
        const Socket c = ::accept(s, nullptr, nullptr);
        if (c != INVALID_SOCKET) {
            /* A socket accepted from a non-blocking one is non-blocking. */
            NotInherited(c);
            SetNonBlocking(c);
            return c;
        }
        const int e = WSAGetLastError();
        if (e != WSAEINTR && e != WSAECONNRESET)
            return NONE;
    }
}

void SetNonBlocking(Socket s)
{
    u_long on = 1;
    ::ioctlsocket(s, FIONBIO, &on);
}

Socket Listen(const char* address, int backlog)
{
    if (!Start())
        return NONE;
    const char* colon = std::strrchr(address, ':');
    if (!colon)
        return NONE;
    sockaddr_storage at;
    int at_len = 0;
    if (!TcpAddress(address, colon, at, at_len))
        return NONE;
    const Socket s = ::socket(at.ss_family, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET)
        return NONE;
    NotInherited(s);
    /* SO_REUSEADDR on Windows lets a second process take a port in use;
     * SO_EXCLUSIVEADDRUSE keeps the port this responder's alone. */
    const BOOL one = TRUE;
    ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one),
                 sizeof one);
    if (::bind(s, reinterpret_cast<sockaddr*>(&at), at_len) != 0 || ::listen(s, backlog) != 0) {
        ::closesocket(s);
        return NONE;
    }
    SetNonBlocking(s);
    return s;
}

Socket InheritedListener() { return NONE; }

} // namespace net
} // namespace formgate_fcgi
