/** @file
 * formgate_fcgi.h: the same CGI program as a FastCGI responder.
 *
 * A CGI program starts a process for every request. A FastCGI responder is
 * started once and answers one request after another, handed over by the
 * web server through a socket. With this header a program of the library
 * becomes one by putting its work in an accept loop and writing its answer
 * to FcgiRequest::Out() instead of standard output:
 *
 *     while (FcgiRequest::Accept()) {
 *         CgiInterface cgi;                       // reads this request
 *         std::FILE* out = FcgiRequest::Out();
 *         std::fputs("Content-Type: text/plain\r\n\r\n", out);
 *         std::fprintf(out, "name: %s\n", cgi.Property("name"));
 *     }
 *
 * The same program still runs as a plain CGI program: started by a CGI
 * server, Accept gives it its one request (the process environment and
 * standard input, as always), Out() is standard output, and the second
 * Accept ends the loop. It runs as a responder when its standard input is
 * the listening socket a FastCGI server (lighttpd's mod_fastcgi, spawn-fcgi)
 * started it with, when a service manager passed it a socket (LISTEN_FDS and
 * LISTEN_PID naming this process, the socket at descriptor 3; POSIX), when
 * its standard input is the server end of a duplex named pipe opened for
 * overlapped calls (Windows: the pipe's clients are served one connection at
 * a time), or after Listen.
 *
 * During a request everything the library reads comes from that request: its
 * variables (getenv, the fields, uploads and cookies) and its body, never
 * the process's standard input. The process environment (std::getenv,
 * environ, child processes) holds the request's variables first and then the
 * process's own ones that the request does not name: std::getenv("TZ") and
 * localtime keep the zone the program set before its loop unless the web
 * server passed a TZ of its own. setenv, putenv and unsetenv during a
 * request last until it ends: then the process has the environment it had
 * when the request began. A request begins as a CGI
 * process does: the shared buffer CgiBase::buf all zero, no lookup value, no
 * uploads or cookie of the request before, and the text classes' settings
 * (Moji's mode, Moji::skip_set, MojiArray::stop_set) as they were before the
 * first Accept.
 *
 * The adapter speaks FastCGI itself and holds every connection the web
 * server keeps open (nginx's fastcgi_keep_conn), serving their requests one
 * at a time: the library's shared storage is one for the process. A site that
 * needs more at once runs more responder processes. Every length a peer
 * sends is checked before anything is kept, and every wait on a peer is
 * bounded (FcgiLimits). SIGUSR1, unless the program handles it itself,
 * finishes the request in force and ends the loop; an interrupted read is
 * resumed. Link formgate::formgate_fcgi (CMake) or formgate-fcgi
 * (pkg-config); it needs nothing but the library and the system.
 *
 * On Windows (formgate_fcgi.dll, or the static library) the responder
 * listens on TCP after Listen ("127.0.0.1:9000"), or takes its connections
 * on the named pipe of its standard input; otherwise the program answers as
 * a CGI program. There the process environment stays the process's own
 * during a request (the library still reads the request's variables), a
 * console control event (Ctrl+C, Ctrl+Break, the console closed, the system
 * shutting down) takes SIGUSR1's place, the answer is sent when the request
 * ends (its error records after its output), and Supervise is not declared.
 */
#ifndef FORMGATE_FCGI_H
#define FORMGATE_FCGI_H

#include <cstddef>
#include <cstdio>

#include "formgate.h"

/** Marks the adapter's exported members, in libformgate_fcgi.so or
 * formgate_fcgi.dll: exported while the adapter is built
 * (FORMGATE_FCGI_BUILDING), imported from the DLL by a program, and neither
 * in a static build (FORMGATE_STATIC). */
#ifdef _WIN32
#if defined(FORMGATE_STATIC)
#define FORMGATE_FCGI_API
#elif defined(FORMGATE_FCGI_BUILDING)
#define FORMGATE_FCGI_API __declspec(dllexport)
#else
#define FORMGATE_FCGI_API __declspec(dllimport)
#endif
#else
#define FORMGATE_FCGI_API __attribute__((visibility("default")))
#endif

/**
 * The bounds a responder holds its peers to; FcgiRequest::SetLimits puts
 * them in force, and a member of 0 (or less) stands for its default.
 */
struct FcgiLimits {
    /// The default bound of a request's parameter block: 1 MiB.
    static constexpr std::size_t DEFAULT_PARAMS = 1u << 20;
    /// The default time a peer may stay silent in the middle of a record,
    /// a request or an answer: 30 seconds.
    static constexpr int DEFAULT_SILENCE_MS = 30000;
    /// The default bound on the body bytes skipped after a request ends.
    static constexpr std::size_t DEFAULT_DRAIN = 8u << 20;
    /// The default time allowed for skipping them: 5 seconds.
    static constexpr int DEFAULT_DRAIN_MS = 5000;
    /// The default number of connections held open at once.
    static constexpr int DEFAULT_CONNECTIONS = 256;

    /// Bytes of parameter records one request may send; a request past it
    /// is refused (FCGI_END_REQUEST, FCGI_OVERLOADED) and its connection
    /// closed.
    std::size_t params = DEFAULT_PARAMS;
    /// Milliseconds a peer may send nothing while a record, a request's
    /// parameters or its body are unfinished, or take nothing of an answer;
    /// past it the connection is dropped (a body then reads as ended).
    int silence_ms = DEFAULT_SILENCE_MS;
    /// Body bytes a request did not read that are skipped when it ends, so
    /// that a kept connection serves its next request; past it, or past
    /// drain_ms, the connection is closed.
    std::size_t drain = DEFAULT_DRAIN;
    /// Milliseconds allowed for skipping them.
    int drain_ms = DEFAULT_DRAIN_MS;
    /// Connections held at once (also the FCGI_MAX_CONNS and FCGI_MAX_REQS
    /// a web server is told); when all are taken, the one idle longest
    /// makes way for a new one.
    int connections = DEFAULT_CONNECTIONS;
};

/**
 * FcgiRequest: the request in force and its answer. Every member is static;
 * there is one request at a time per process.
 */
class FcgiRequest {
public:
    /**
     * Ends the request before, if any (as Finish does), waits for the next
     * one and puts it in force. Returns true with a request to answer, false
     * when there is none: the listening socket was closed or failed, the
     * process was sent SIGUSR1 (the signal to stop; on Windows, a console
     * control event), or, in a process
     * started as a CGI program, at the second call.
     */
    FORMGATE_FCGI_API static bool Accept();
    /**
     * Ends the request in force: the answer is flushed and sent with the
     * request's end, in one write when it fits 64 KiB; the connection is
     * kept for the next request when the web server asked so (the rest of
     * an unread body skipped, within FcgiLimits::drain), else closed; the
     * process environment is the process's own again, and the library
     * forgets the request (CgiSource::Use(nullptr)).
     * Nothing happens without a request in force, or for a CGI program. A
     * program calls it to answer at once and do more work afterwards;
     * otherwise the next Accept, or the program's end, does it.
     */
    FORMGATE_FCGI_API static void Finish();
    /** true when the process answers as a plain CGI program: it was started
     * with no listening socket (on Windows, no duplex named pipe) as its
     * standard input and Listen was not called. */
    FORMGATE_FCGI_API static bool IsCgi();
    /**
     * Listens on `address` instead of standard input: ":9000" or
     * "127.0.0.1:9000" for TCP (a numeric IPv4 address, an IPv6 address in
     * brackets, "localhost", or none for every interface: no name is
     * looked up), or the path of a unix socket (a socket left there is
     * replaced; not on Windows), with a queue of `backlog` connections,
     * for a responder that starts itself rather
     * than being started by spawn-fcgi or the web server. Call it before the
     * first Accept, IsCgi, Out or Err. Returns false when the socket cannot
     * be opened, or when it comes too late.
     */
    FORMGATE_FCGI_API static bool Listen(const char* address, int backlog = 128);
    /**
     * The answer: a stream whose bytes go to the request's output (standard
     * output for a CGI program), headers first as a CGI program writes them.
     * The same stream serves every request; what is written to it with no
     * request in force is lost, and a write fails once the client is gone.
     */
    FORMGATE_FCGI_API static std::FILE* Out();
    /** The request's error stream, which the web server writes to its error
     * log (standard error for a CGI program). */
    FORMGATE_FCGI_API static std::FILE* Err();
#ifndef _WIN32
    /// What Supervise returns in the supervisor once it has stopped its workers.
    static constexpr int STOPPED = -1;
    /**
     * Makes the process a supervisor of `workers` worker processes that share
     * its listening socket, and returns in each worker, which then runs its
     * accept loop as a single responder does.
     *
     * The socket is the one Accept would use: the one Listen opened, the
     * standard input a FastCGI server or spawn-fcgi started the process with,
     * or the one a service manager passed (LISTEN_FDS and LISTEN_PID naming
     * this process, the socket at descriptor 3, which is moved to standard
     * input). `workers` 0 or less means one worker per processor the process
     * may run on. Call it once, before the first Accept, IsCgi, Out or Err,
     * and before the program starts threads.
     *
     * In the supervisor the call returns only after SIGTERM or SIGINT: every
     * worker is sent SIGUSR1 (it finishes the request in hand and Accept
     * returns false), one still running 10 seconds later, or at a second
     * SIGTERM, is killed, and the call returns STOPPED once all have ended;
     * the program should then end. Until then a worker that ends, crashed or
     * not, is started again at once, or after a pause (0.1 s doubling up to
     * 5 s) when it ended within a second of its start; a worker that ended
     * abnormally is reported on standard error. A worker ends with its
     * supervisor (Linux).
     *
     * Returns the worker's number, 0 to workers - 1, in a worker, and 0
     * without starting any worker in a process that answers as a CGI
     * program, which then answers its one request itself; a second call
     * returns the first call's number again.
     */
    FORMGATE_FCGI_API static int Supervise(int workers = 0);
#endif
    /**
     * Puts `limits` in force for every connection and request from now on;
     * members of 0 or less take their defaults. Nothing for a CGI program.
     */
    FORMGATE_FCGI_API static void SetLimits(const FcgiLimits& limits);
    /// The limits in force: the defaults until SetLimits.
    FORMGATE_FCGI_API static FcgiLimits Limits();
};

#endif /* FORMGATE_FCGI_H */
