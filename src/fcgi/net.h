/*
 * The socket calls of the FastCGI adapter, one set for POSIX systems
 * (net_posix.cpp) and one for Windows (net_win32.cpp, Winsock), so that both
 * builds share one adapter. Every socket this layer hands out is
 * non-blocking and not inherited by child processes; an interrupted call is
 * resumed here, never reported.
 */
#ifndef FORMGATE_FCGI_NET_H
#define FORMGATE_FCGI_NET_H

#include <cstddef>
#include <cstdint>

#ifdef _WIN32
#include <winsock2.h>
#else
#include <poll.h>
#endif

namespace formgate_fcgi {
namespace net {

#ifdef _WIN32
using Socket = SOCKET;
using PollEntry = WSAPOLLFD;
constexpr Socket NONE = INVALID_SOCKET;
#else
using Socket = int;
using PollEntry = pollfd;
constexpr Socket NONE = -1;
#endif

/* Makes the socket layer ready (WSAStartup on Windows); false when it cannot
 * be. Called once, before any other call here. */
bool Start();

/* What Send and Receive did besides moving bytes. */
constexpr long AGAIN = -1; /* nothing can move now without waiting */
constexpr long FAILED = -2;

/* Sends up to `n` bytes; the count sent, AGAIN or FAILED. `more` says that
 * more of the answer follows at once. A peer gone fails the call and raises
 * no signal. */
long Send(Socket s, const void* bytes, std::size_t n, bool more);
/* Receives up to `n` bytes; the count, 0 at the peer's end, AGAIN or
 * FAILED. */
long Receive(Socket s, void* bytes, std::size_t n);
/* poll over `n` entries; an entry whose socket is NONE is passed over.
 * Returns the number of entries with events, 0 when `timeout_ms` passed, -1
 * on a failure; an interrupted wait returns 0. */
int Poll(PollEntry* entries, std::size_t n, int timeout_ms);
void Close(Socket s);
void ShutdownWrite(Socket s);
/* Takes a connection from listening socket `s`: NONE when there is none
 * waiting or it failed. */
Socket Accept(Socket s);
/* Makes a socket that another process or the program opened non-blocking. */
void SetNonBlocking(Socket s);
/* Opens a listening socket on ":PORT", "HOST:PORT" (IPv4, IPv6 in brackets,
 * "localhost") or, on POSIX systems, the path of a unix socket; NONE when it
 * cannot. */
Socket Listen(const char* address, int backlog);
#if defined(__linux__)
/* A set of sockets waited on together (epoll), for a loop that holds many:
 * a wait costs nothing for the sockets that have nothing to say, and a
 * connection waiting on a listening socket that several processes share
 * (`shared`) wakes one of them, not all. */
struct Event {
    void* tag;   /* as given to Watch */
    bool failed; /* the socket failed or was shut down */
};
/* A new set; -1 when there can be none. */
int OpenWaitSet();
void CloseWaitSet(int set);
bool Watch(int set, Socket s, void* tag, bool shared = false);
/* Before the socket is closed: a descriptor another process still holds
 * would stay in the set. */
void Unwatch(int set, Socket s);
/* Waits for up to `max` events; their count, 0 when `timeout_ms` passed or
 * a signal came, -1 on a failure. */
int Wait(int set, Event* events, int max, int timeout_ms);
#endif

/* The process's standard input when it is what a FastCGI server started
 * the process with to take its connections on; NONE otherwise. On POSIX
 * systems that is a listening socket. On Windows it is the server end of a
 * duplex named pipe: the value returned then stands for the pipe, and the
 * one connection at a time that Accept takes on it stands for the pipe's
 * client, served by the calls above as a socket is (Poll, Receive, Send
 * with their time limits); closing that connection disconnects the client
 * once it has read what was sent, and the pipe waits for the next. */
Socket InheritedListener();

#ifdef _WIN32
/* How long closing a connection on the pipe waits for the client to read
 * what it was sent before it disconnects it anyway. */
void SetPipeEndLimit(int ms);
/* A socket that Wake makes ready for reading, for a poll set; NONE when it
 * cannot be made. Made once. */
Socket WakeSocket();
/* Ends a Poll that waits on WakeSocket(); callable from any thread. */
void Wake();
/* Takes the wake-ups, so that WakeSocket() is no longer ready. */
void DropWakes();
#endif

} // namespace net
} // namespace formgate_fcgi

#endif
