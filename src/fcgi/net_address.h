/*
 * The TCP address of Listen, read the same way by both socket layers: a
 * numeric address (IPv4, or IPv6 in brackets), "localhost" or none (every
 * interface), and a port; no name service, which a program linked statically
 * could not load. The including file brings the socket headers.
 */
#ifndef FORMGATE_FCGI_NET_ADDRESS_H
#define FORMGATE_FCGI_NET_ADDRESS_H

#include <cstdlib>
#include <cstring>
#include <string>

namespace formgate_fcgi {
namespace net {

/* Fills `at` from "HOST:PORT" (`colon` at its last colon); false when the
 * text is no such address. */
inline bool TcpAddress(const char* address, const char* colon, sockaddr_storage& at, int& at_len)
{
    std::string host(address, colon);
    char* end = nullptr;
    const long port = std::strtol(colon + 1, &end, 10);
    if (port <= 0 || port > 65535)
        return false;
    std::memset(&at, 0, sizeof at);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&at);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(static_cast<unsigned short>(port));
        if (inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &in6->sin6_addr) != 1)
            return false;
        at_len = static_cast<int>(sizeof *in6);
        return true;
    }
    auto* in = reinterpret_cast<sockaddr_in*>(&at);
    in->sin_family = AF_INET;
    in->sin_port = htons(static_cast<unsigned short>(port));
    if (host == "localhost")
        host = "127.0.0.1";
    if (host.empty())
        in->sin_addr.s_addr = htonl(INADDR_ANY);
    else if (inet_pton(AF_INET, host.c_str(), &in->sin_addr) != 1)
        return false;
    at_len = static_cast<int>(sizeof *in);
    return true;
}

} // namespace net
} // namespace formgate_fcgi

#endif
