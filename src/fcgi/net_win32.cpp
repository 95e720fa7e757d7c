/*
 * The adapter's socket calls on Windows (net.h), with Winsock 2: WSAPoll in
 * place of poll, ioctlsocket for non-blocking sockets, closesocket. Sockets
 * are made without inheritance, so that a child process the program starts
 * holds none of them. TCP, and the named pipe a Windows FastCGI server
 * passes as standard input: Windows has no unix socket a web server would
 * use.
 *
 * The pipe is served with overlapped calls, so that every wait on it has a
 * time limit and can be woken as a socket's can: Poll waits on the events of
 * the pipe's pending connect, read and write (and of Wake) where it would
 * poll a socket. A pipe has one client at a time, so the pipe and its
 * connection are two fixed values that no socket can have.
 */
#include "fcgi/net.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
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

/* The pipe and its connection: socket values are handles, multiples of 4,
 * and INVALID_SOCKET is all ones, so these two are never a socket. */
constexpr Socket PIPE = ~static_cast<Socket>(1);
constexpr Socket PIPE_CLIENT = ~static_cast<Socket>(2);

/* Bytes the pipe reads at a time. */
constexpr DWORD PIPE_CHUNK = 64 * 1024;

/* What NtQueryInformationFile says of a pipe (FilePipeLocalInformation) and
 * of a handle's mode (FileModeInformation); declared here, since the
 * compiler's headers do not declare them for programs. */
struct PipeLocalInformation {
    ULONG type, configuration, most_instances, instances, inbound_quota, readable, outbound_quota,
        write_quota, state, end;
};
struct IoStatus {
    union {
        LONG status;
        void* pointer;
    };
    ULONG_PTR information;
};
using QueryInformationFile = LONG(NTAPI*)(HANDLE, IoStatus*, void*, ULONG, int);
constexpr int PIPE_LOCAL_INFORMATION = 24;
constexpr int MODE_INFORMATION = 16;
constexpr ULONG FULL_DUPLEX = 2;
constexpr ULONG SERVER_END = 1;
constexpr ULONG SYNCHRONOUS_IO = 0x30; /* FILE_SYNCHRONOUS_IO_ALERT | _NONALERT */

struct Pipe {
    HANDLE handle = INVALID_HANDLE_VALUE;
    /* IDLE: no client and no connect pending; CONNECTING: a connect pending;
     * CONNECTED: a client the adapter has not taken; TAKEN: the adapter's
     * connection; ENDED: the adapter's connection, disconnected, until the
     * adapter closes it; BROKEN: the pipe failed. */
    enum class State { IDLE, CONNECTING, CONNECTED, TAKEN, ENDED, BROKEN } state = State::IDLE;
    OVERLAPPED connect = {};
    OVERLAPPED read = {};
    bool reading = false;
    bool read_end = false; /* the client closed its end, or the pipe failed */
    std::unique_ptr<char[]> inbox;
    DWORD in_pos = 0, in_end = 0;
    OVERLAPPED write = {};
    bool writing = false;
    bool write_failed = false;
    std::vector<char> outbox;
    DWORD end_limit_ms = 5000;
};

Pipe pipe;

/* Wake: a datagram a socket sends itself, for WSAPoll, and an event, for the
 * waits on the pipe. */
Socket wake_socket = INVALID_SOCKET;
sockaddr_in wake_address = {};
HANDLE wake_event = nullptr;

bool IsPipe(Socket s) { return s == PIPE || s == PIPE_CLIENT; }

HANDLE NewEvent() { return CreateEventW(nullptr, TRUE, FALSE, nullptr); }

/* Starts an overlapped call's turn: its event unset. */
void Arm(OVERLAPPED& o)
{
    const HANDLE e = o.hEvent;
    o = {};
    o.hEvent = e;
    ResetEvent(e);
}

/* Whether an overlapped call has ended; `done` says how it ended and `n`
 * how many bytes it moved. */
bool Ended(OVERLAPPED& o, bool& done, DWORD& n)
{
    n = 0;
    if (GetOverlappedResult(pipe.handle, &o, &n, FALSE)) {
        done = true;
        return true;
    }
    const DWORD e = GetLastError();
    if (e == ERROR_IO_INCOMPLETE)
        return false;
    done = e == ERROR_MORE_DATA; /* a message longer than the read: bytes came */
    return true;
}

/* Begins waiting for a client, or takes one that is already there. */
void BeginConnect()
{
    if (pipe.state != Pipe::State::IDLE)
        return;
    Arm(pipe.connect);
    if (ConnectNamedPipe(pipe.handle, &pipe.connect)) {
        pipe.state = Pipe::State::CONNECTED;
        return;
    }
    switch (GetLastError()) {
    case ERROR_IO_PENDING:
        pipe.state = Pipe::State::CONNECTING;
        break;
    case ERROR_PIPE_CONNECTED: /* it connected before the call */
        pipe.state = Pipe::State::CONNECTED;
        break;
    case ERROR_NO_DATA: /* it connected and closed its end again */
        DisconnectNamedPipe(pipe.handle);
        break;
    default:
        pipe.state = Pipe::State::BROKEN;
        break;
    }
}

/* A pending connect that ended: a client, or none (the next wait begins). */
void CheckConnect()
{
    bool done;
    DWORD n;
    if (pipe.state != Pipe::State::CONNECTING || !Ended(pipe.connect, done, n))
        return;
    if (done) {
        pipe.state = Pipe::State::CONNECTED;
    } else {
        DisconnectNamedPipe(pipe.handle);
        pipe.state = Pipe::State::IDLE;
    }
}

/* Takes the end of a pending read. */
void CheckRead()
{
    bool done;
    DWORD n;
    if (!pipe.reading || !Ended(pipe.read, done, n))
        return;
    pipe.reading = false;
    pipe.in_pos = 0;
    pipe.in_end = done ? n : 0;
    if (!done)
        pipe.read_end = true;
}

/* Begins a read when none is pending and nothing read is left. */
void BeginRead()
{
    if (pipe.reading || pipe.read_end || pipe.in_pos < pipe.in_end)
        return;
    if (!pipe.inbox)
        pipe.inbox.reset(new char[PIPE_CHUNK]);
    Arm(pipe.read);
    if (ReadFile(pipe.handle, pipe.inbox.get(), PIPE_CHUNK, nullptr, &pipe.read) ||
        GetLastError() == ERROR_IO_PENDING || GetLastError() == ERROR_MORE_DATA) {
        pipe.reading = true;
        CheckRead();
    } else {
        pipe.read_end = true;
    }
}

/* Takes the end of a pending write. */
void CheckWrite()
{
    bool done;
    DWORD n;
    if (!pipe.writing || !Ended(pipe.write, done, n))
        return;
    pipe.writing = false;
    if (!done || n != pipe.outbox.size())
        pipe.write_failed = true;
}

DWORD WINAPI FlushPipe(void*)
{
    FlushFileBuffers(pipe.handle);
    return 0;
}

/* Reads what the client sends and drops it, until a read is pending or the
 * client is gone. */
void DropInput()
{
    for (;;) {
        CheckRead();
        pipe.in_pos = pipe.in_end = 0;
        if (pipe.reading || pipe.read_end)
            return;
        BeginRead();
    }
}

/* Waits up to `ms` for `h` (the end of a pending write, or of a flush),
 * reading and dropping what the client sends meanwhile, so that a client
 * that writes all of its request before it reads gets to its read. True
 * when `h` came; false when the time passed or the client is gone. */
bool AwaitDropping(HANDLE h, DWORD start, DWORD limit)
{
    for (;;) {
        DropInput();
        if (pipe.read_end)
            return WaitForSingleObject(h, 0) == WAIT_OBJECT_0;
        const DWORD spent = GetTickCount() - start;
        if (spent >= limit)
            return false;
        const HANDLE both[2] = {h, pipe.read.hEvent};
        const DWORD r = WaitForMultipleObjects(2, both, FALSE, limit - spent);
        if (r == WAIT_OBJECT_0)
            return true;
        if (r != WAIT_OBJECT_0 + 1)
            return false;
    }
}

/* Ends a flush that did not end in time: the thread may not have begun its
 * wait yet, so it is cancelled until it ends, and if it will not, the client
 * is disconnected, which ends the wait. */
void StopFlush(HANDLE thread)
{
    for (int i = 0; i < 20; ++i) {
        CancelSynchronousIo(thread);
        if (WaitForSingleObject(thread, 50) == WAIT_OBJECT_0)
            return;
    }
    DisconnectNamedPipe(pipe.handle);
    WaitForSingleObject(thread, INFINITE);
}

/* Ends the client's connection: what was sent is read by the client (within
 * the limit), what it sent and was not read is dropped, and the pipe is
 * disconnected. DisconnectNamedPipe drops what the client has not read, and
 * FlushFileBuffers, which waits until it has, has no time limit of its own:
 * it runs on a thread of its own, stopped when the limit passes. */
void EndClient()
{
    if (pipe.state != Pipe::State::TAKEN)
        return;
    const DWORD start = GetTickCount();
    const DWORD limit = pipe.end_limit_ms;
    if (pipe.writing) {
        if (!AwaitDropping(pipe.write.hEvent, start, limit))
            CancelIoEx(pipe.handle, &pipe.write);
        DWORD n;
        if (!GetOverlappedResult(pipe.handle, &pipe.write, &n, TRUE))
            pipe.write_failed = true;
        pipe.writing = false;
    }
    DWORD available;
    if (!pipe.write_failed && !pipe.read_end &&
        PeekNamedPipe(pipe.handle, nullptr, 0, nullptr, &available, nullptr)) {
        const HANDLE thread = CreateThread(nullptr, 64 * 1024, &FlushPipe, nullptr,
                                           STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
        if (thread) {
            if (!AwaitDropping(thread, start, limit))
                StopFlush(thread);
            CloseHandle(thread);
        }
    }
    if (pipe.reading) {
        CancelIoEx(pipe.handle, &pipe.read);
        DWORD n;
        GetOverlappedResult(pipe.handle, &pipe.read, &n, TRUE);
        pipe.reading = false;
    }
    DisconnectNamedPipe(pipe.handle);
    pipe.state = Pipe::State::ENDED;
}

long PipeReceive(void* bytes, std::size_t n)
{
    if (pipe.state != Pipe::State::TAKEN)
        return 0;
    CheckRead();
    BeginRead();
    if (pipe.in_pos < pipe.in_end) {
        const DWORD k = static_cast<DWORD>(std::min<std::size_t>(n, pipe.in_end - pipe.in_pos));
        std::memcpy(bytes, pipe.inbox.get() + pipe.in_pos, k);
        pipe.in_pos += k;
        return static_cast<long>(k);
    }
    return pipe.read_end ? 0 : AGAIN;
}

long PipeSend(const void* bytes, std::size_t n)
{
    if (pipe.state != Pipe::State::TAKEN)
        return FAILED;
    CheckWrite();
    if (pipe.write_failed)
        return FAILED;
    if (pipe.writing)
        return AGAIN;
    const std::size_t k = std::min<std::size_t>(n, 1024 * 1024);
    pipe.outbox.assign(static_cast<const char*>(bytes), static_cast<const char*>(bytes) + k);
    Arm(pipe.write);
    if (!WriteFile(pipe.handle, pipe.outbox.data(), static_cast<DWORD>(k), nullptr, &pipe.write) &&
        GetLastError() != ERROR_IO_PENDING) {
        pipe.write_failed = true;
        return FAILED;
    }
    pipe.writing = true;
    CheckWrite();
    return pipe.write_failed ? FAILED : static_cast<long>(k);
}

/* Poll over entries of which some are the pipe: the pipe's pending calls are
 * begun, and their events, Wake's and none of a socket's are waited on; the
 * sockets (Wake's) are polled without waiting before and after. */
int PollWithPipe(PollEntry* entries, std::size_t n, int timeout_ms)
{
    std::vector<HANDLE> events;
    const auto look = [&](bool wait_list) {
        int ready = 0;
        for (std::size_t i = 0; i < n; ++i) {
            PollEntry& p = entries[i];
            p.revents = 0;
            if (p.fd == NONE)
                continue;
            if (p.fd == PIPE) {
                if (!(p.events & POLLIN))
                    continue;
                BeginConnect();
                CheckConnect();
                if (pipe.state == Pipe::State::CONNECTED)
                    p.revents = POLLIN;
                else if (pipe.state == Pipe::State::BROKEN)
                    p.revents = POLLERR;
                else if (wait_list && pipe.state == Pipe::State::CONNECTING)
                    events.push_back(pipe.connect.hEvent);
            } else if (p.fd == PIPE_CLIENT) {
                if (pipe.state != Pipe::State::TAKEN) {
                    p.revents = POLLIN | POLLHUP;
                } else {
                    if (p.events & POLLIN) {
                        CheckRead();
                        BeginRead();
                        if (pipe.in_pos < pipe.in_end || pipe.read_end)
                            p.revents |= POLLIN;
                        else if (wait_list)
                            events.push_back(pipe.read.hEvent);
                    }
                    if (p.events & POLLOUT) {
                        CheckWrite();
                        if (!pipe.writing)
                            p.revents |= POLLOUT;
                        else if (wait_list)
                            events.push_back(pipe.write.hEvent);
                    }
                }
            } else {
                WSAPOLLFD one = p;
                if (WSAPoll(&one, 1, 0) > 0)
                    p.revents = one.revents;
            }
            if (p.revents)
                ++ready;
        }
        return ready;
    };
    if (look(true) > 0)
        return look(false);
    if (wake_event)
        events.push_back(wake_event);
    if (events.empty()) {
        Sleep(timeout_ms < 0 ? INFINITE : static_cast<DWORD>(timeout_ms));
    } else {
        const DWORD r = WaitForMultipleObjects(static_cast<DWORD>(events.size()), events.data(),
                                               FALSE, timeout_ms < 0 ? INFINITE : timeout_ms);
        if (r == WAIT_FAILED)
            return -1;
    }
    return look(false);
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
    if (IsPipe(s))
        return PipeSend(bytes, n);
    return Outcome(::send(s, static_cast<const char*>(bytes), Clamp(n), 0));
}

long Receive(Socket s, void* bytes, std::size_t n)
{
    if (IsPipe(s))
        return PipeReceive(bytes, n);
    return Outcome(::recv(s, static_cast<char*>(bytes), Clamp(n), 0));
}

int Poll(PollEntry* entries, std::size_t n, int timeout_ms)
{
    for (std::size_t i = 0; i < n; ++i) {
        if (IsPipe(entries[i].fd))
            return PollWithPipe(entries, n, timeout_ms);
    }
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

void Close(Socket s)
{
    if (s == PIPE_CLIENT) {
        EndClient();
        if (pipe.state == Pipe::State::ENDED)
            pipe.state = Pipe::State::IDLE;
        return;
    }
    if (s == PIPE)
        return; /* the process's standard input, kept */
    ::closesocket(s);
}

/* A pipe cannot be shut for writing alone: its client is disconnected once
 * it has read the answer, and the connection then reads as ended. */
void ShutdownWrite(Socket s)
{
    if (s == PIPE_CLIENT)
        EndClient();
    else if (s != PIPE)
        ::shutdown(s, SD_SEND);
}

Socket Accept(Socket s)
{
    if (s == PIPE) {
        BeginConnect();
        CheckConnect();
        if (pipe.state != Pipe::State::CONNECTED)
            return NONE;
        pipe.state = Pipe::State::TAKEN;
        pipe.in_pos = pipe.in_end = 0;
        pipe.read_end = false;
        pipe.write_failed = false;
        return PIPE_CLIENT;
    }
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
    if (IsPipe(s))
        return; /* overlapped calls never block */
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

/* Standard input is taken for the pipe when it is the server end of a duplex
 * named pipe opened for overlapped calls. An anonymous pipe (a CGI program's
 * standard input) is a named pipe too, but one way only and synchronous; a
 * synchronous duplex pipe could not be served with time limits, and is left
 * alone as well. */
Socket InheritedListener()
{
    const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    if (in == nullptr || in == INVALID_HANDLE_VALUE || GetFileType(in) != FILE_TYPE_PIPE)
        return NONE;
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    const auto query = ntdll ? reinterpret_cast<QueryInformationFile>(reinterpret_cast<void*>(
                                   GetProcAddress(ntdll, "NtQueryInformationFile")))
                             : nullptr;
    if (!query)
        return NONE;
    PipeLocalInformation info = {};
    ULONG mode = 0;
    IoStatus status = {};
    if (query(in, &status, &info, sizeof info, PIPE_LOCAL_INFORMATION) < 0 ||
        info.configuration != FULL_DUPLEX || info.end != SERVER_END ||
        query(in, &status, &mode, sizeof mode, MODE_INFORMATION) < 0 || (mode & SYNCHRONOUS_IO))
        return NONE;
    pipe.connect.hEvent = NewEvent();
    pipe.read.hEvent = NewEvent();
    pipe.write.hEvent = NewEvent();
    if (!pipe.connect.hEvent || !pipe.read.hEvent || !pipe.write.hEvent)
        return NONE;
    pipe.handle = in;
    /* A child process the program starts does not inherit it. */
    SetHandleInformation(in, HANDLE_FLAG_INHERIT, 0);
    return PIPE;
}

void SetPipeEndLimit(int ms) { pipe.end_limit_ms = ms > 0 ? static_cast<DWORD>(ms) : 0; }

Socket WakeSocket()
{
    if (wake_socket != INVALID_SOCKET || !Start())
        return wake_socket;
    const Socket s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET)
        return NONE;
    NotInherited(s);
    sockaddr_in at = {};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int at_len = sizeof at;
    if (::bind(s, reinterpret_cast<sockaddr*>(&at), at_len) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&at), &at_len) != 0) {
        ::closesocket(s);
        return NONE;
    }
    SetNonBlocking(s);
    wake_event = NewEvent();
    wake_address = at;
    wake_socket = s;
    return s;
}

void Wake()
{
    if (wake_event)
        SetEvent(wake_event);
    if (wake_socket != INVALID_SOCKET) {
        const char byte = 1;
        ::sendto(wake_socket, &byte, 1, 0, reinterpret_cast<const sockaddr*>(&wake_address),
                 sizeof wake_address);
    }
}

void DropWakes()
{
    if (wake_event)
        ResetEvent(wake_event);
    if (wake_socket == INVALID_SOCKET)
        return;
    char drop[64];
    while (::recv(wake_socket, drop, sizeof drop, 0) > 0) {
    }
}

} // namespace net
} // namespace formgate_fcgi
