/*
 * Responders that come back: FcgiRequest::Supervise makes the process a
 * supervisor of worker processes that share its listening socket, starts a
 * worker again when it ends, and stops them all when the supervisor is told
 * to stop. Socket activation (a listening socket handed over as LISTEN_FDS
 * says) is here too, since a supervisor started by a service manager is its
 * commonest user.
 */
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include <sched.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include "activation.h"
#include "formgate_fcgi.h"

namespace {

/* A service manager passes its sockets from descriptor 3 on. */
constexpr int FIRST_ACTIVATED_FD = 3;

/* More workers than this is a mistake in the count, not a site's need: each
 * is a whole process. */
constexpr int MOST_WORKERS = 1024;

/* A worker that ends within STEADY_SECONDS of its start is taken to fail at
 * starting (a missing file, a bad setting) and is started again after a
 * pause that doubles from FIRST_PAUSE up to LAST_PAUSE, so that it does not
 * spin; one that ran longer (a crash under traffic) is started again at
 * once. */
constexpr double STEADY_SECONDS = 1.0;
constexpr double FIRST_PAUSE = 0.1;
constexpr double LAST_PAUSE = 5.0;

/* After SIGTERM the workers get SIGUSR1, the adapter's signal to finish the
 * request in hand and leave the accept loop, and this long to do so before
 * SIGKILL ends the rest: long enough for any page, short against a service
 * manager's own stop timeout. */
constexpr double GRACE_SECONDS = 10.0;

double Now()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

/* `text` as a whole decimal number; false for anything else. */
bool ParseNumber(const char* text, long* value)
{
    if (!text || *text == '\0')
        return false;
    char* end = nullptr;
    errno = 0;
    long n = std::strtol(text, &end, 10);
    if (errno != 0 || *end != '\0')
        return false;
    *value = n;
    return true;
}

bool IsListeningSocket(int fd)
{
    int accepting = 0;
    socklen_t len = sizeof accepting;
    return getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &accepting, &len) == 0 && accepting != 0;
}

/* The processors this process may run on. */
int Cores()
{
#ifdef __linux__
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return CPU_COUNT(&set);
#endif
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<int>(n) : 1;
}

struct Worker {
    pid_t pid = 0;       /* 0 while it is not running */
    double started = 0;  /* when it was started */
    double start_at = 0; /* when to start it (again) */
    double pause = 0;    /* the pause before the last start */
};

/* What the supervisor changed in its own process, put back in each worker
 * and when the supervisor returns. */
struct Saved {
    sigset_t mask;
    struct sigaction child;
};

/* Set in a worker, and in a process that answers as a CGI program: the
 * number Supervise returned there, which a second call returns again. */
bool supervised = false;
int own_number = 0;

/* Starts worker `number`. Returns the new process's id in the supervisor,
 * 0 in the worker (which is then set up as the program had the process),
 * or -1 when fork failed. */
pid_t StartWorker(int number, const Saved& saved, pid_t supervisor)
{
    pid_t pid = fork();
    if (pid != 0)
        return pid;
    sigaction(SIGCHLD, &saved.child, nullptr);
    sigprocmask(SIG_SETMASK, &saved.mask, nullptr);
#ifdef __linux__
    /* A worker whose supervisor is gone (killed itself) ends too, rather
     * than holding the socket with nobody to start it again. */
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != supervisor)
        _exit(0);
#else
    (void)supervisor;
#endif
    own_number = number;
    return 0;
}

/* Says on standard error, which the web server or service manager logs,
 * why a worker ended when it did not end of itself. */
void ReportEnd(int number, pid_t pid, int status, double pause)
{
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return;
    char why[64];
    if (WIFSIGNALED(status))
        std::snprintf(why, sizeof why, "was killed by signal %d", WTERMSIG(status));
    else
        std::snprintf(why, sizeof why, "exited with status %d", WEXITSTATUS(status));
    std::fprintf(stderr, "formgate_fcgi: worker %d (process %ld) %s; starting it again in %.1f s\n",
                 number, static_cast<long>(pid), why, pause);
}

void SignalAll(const std::vector<Worker>& workers, int sig)
{
    for (const Worker& w : workers)
        if (w.pid > 0)
            kill(w.pid, sig);
}

} // namespace

bool formgate_fcgi::AdoptActivatedSocket()
{
    long pid = 0;
    long count = 0;
    if (!ParseNumber(std::getenv("LISTEN_PID"), &pid) || pid != static_cast<long>(getpid()) ||
        !ParseNumber(std::getenv("LISTEN_FDS"), &count) || count < 1)
        return false;
    if (!IsListeningSocket(FIRST_ACTIVATED_FD) || dup2(FIRST_ACTIVATED_FD, STDIN_FILENO) < 0)
        return false;
    close(FIRST_ACTIVATED_FD);
    unsetenv("LISTEN_PID");
    unsetenv("LISTEN_FDS");
    unsetenv("LISTEN_FDNAMES");
    return true;
}

int FcgiRequest::Supervise(int workers)
{
    if (supervised)
        return own_number;
    formgate_fcgi::AdoptActivatedSocket();
    supervised = true;
    if (IsCgi())
        return 0; /* no socket: the process answers its one request itself */
    if (workers <= 0)
        workers = Cores();
    if (workers > MOST_WORKERS)
        workers = MOST_WORKERS;

    /* The supervisor takes its signals one at a time with sigtimedwait, so
     * they are blocked; SIGCHLD must not be ignored, or the workers would
     * leave no status to wait for. */
    sigset_t watched;
    sigemptyset(&watched);
    sigaddset(&watched, SIGCHLD);
    sigaddset(&watched, SIGTERM);
    sigaddset(&watched, SIGINT);
    Saved saved;
    sigprocmask(SIG_BLOCK, &watched, &saved.mask);
    struct sigaction child = {};
    child.sa_handler = SIG_DFL;
    sigemptyset(&child.sa_mask);
    sigaction(SIGCHLD, &child, &saved.child);

    const pid_t self = getpid();
    std::vector<Worker> pool(static_cast<std::size_t>(workers));
    bool stopping = false;
    double kill_at = 0;
    for (;;) {
        double now = Now();
        double next = 0; /* the next moment to act on without a signal; 0: none */
        int running = 0;
        for (std::size_t i = 0; i < pool.size(); ++i) {
            Worker& w = pool[i];
            if (w.pid == 0 && !stopping) {
                if (w.start_at <= now) {
                    pid_t pid = StartWorker(static_cast<int>(i), saved, self);
                    if (pid == 0)
                        return static_cast<int>(i);
                    if (pid > 0) {
                        w.pid = pid;
                        w.started = now;
                    } else {
                        w.pause = w.pause > 0 ? std::min(w.pause * 2, LAST_PAUSE) : FIRST_PAUSE;
                        w.start_at = now + w.pause;
                    }
                }
                if (w.pid == 0 && (next == 0 || w.start_at < next))
                    next = w.start_at;
            }
            if (w.pid > 0)
                ++running;
        }
        if (stopping) {
            if (running == 0)
                break;
            next = kill_at;
        }

        siginfo_t info;
        int sig;
        if (next > 0) {
            double wait = next - Now();
            if (wait < 0)
                wait = 0;
            timespec ts;
            ts.tv_sec = static_cast<time_t>(wait);
            ts.tv_nsec = static_cast<long>((wait - static_cast<double>(ts.tv_sec)) * 1e9);
            sig = sigtimedwait(&watched, &info, &ts);
        } else {
            sig = sigwaitinfo(&watched, &info);
        }

        now = Now();
        if (sig == SIGTERM || sig == SIGINT) {
            if (!stopping) {
                stopping = true;
                kill_at = now + GRACE_SECONDS;
                SignalAll(pool, SIGUSR1);
            } else {
                SignalAll(pool, SIGKILL); /* told twice: at once */
            }
        }
        if (stopping && now >= kill_at)
            SignalAll(pool, SIGKILL);

        /* Signals of ended children merge; every wake collects them all. */
        int status = 0;
        pid_t pid;
        while ((pid = waitpid(-1, &status, WNOHANG)) > 0) {
            for (std::size_t i = 0; i < pool.size(); ++i) {
                Worker& w = pool[i];
                if (w.pid != pid)
                    continue;
                w.pid = 0;
                if (stopping)
                    break;
                if (now - w.started >= STEADY_SECONDS)
                    w.pause = 0;
                else
                    w.pause = w.pause > 0 ? std::min(w.pause * 2, LAST_PAUSE) : FIRST_PAUSE;
                w.start_at = now + w.pause;
                ReportEnd(static_cast<int>(i), pid, status, w.pause);
                break;
            }
        }
    }

    sigaction(SIGCHLD, &saved.child, nullptr);
    /* A stop signal that came again after the last worker ended is taken
     * here, not left pending for the program's own handling. */
    timespec none = {0, 0};
    while (sigtimedwait(&watched, nullptr, &none) > 0) {
    }
    sigprocmask(SIG_SETMASK, &saved.mask, nullptr);
    return STOPPED;
}
