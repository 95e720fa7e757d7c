/*
 * Running a program as a web server runs a CGI program: a fresh environment,
 * the request body on standard input (a pipe, which the server may keep
 * open), and standard output collected. POSIX only.
 */
#ifndef FORMGATE_TESTS_CHILD_PROCESS_H
#define FORMGATE_TESTS_CHILD_PROCESS_H

#ifndef _WIN32

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

namespace testing_cgi {

struct ChildOptions {
    /* Keep the write end of standard input open until the child ends. */
    bool keep_stdin_open = false;
    /* Limit of the child's address space in bytes; 0 for none. */
    rlim_t address_space = 0;
    /* A child that runs longer is killed and reported as hung. */
    int timeout_seconds = 60;
};

struct ChildResult {
    bool hung = false;
    int exit_code = -1; /* -1 when the child did not exit normally */
    std::string out;
};

/* The variables a sanitizer or the loader needs, passed on to the child. */
inline std::vector<std::string> PassedEnvironment()
{
    std::vector<std::string> env;
    for (const char* name :
         {"PATH", "LD_LIBRARY_PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TMPDIR"}) {
        if (const char* v = std::getenv(name))
            env.push_back(std::string(name) + "=" + v);
    }
    return env;
}

/* Runs argv[0] with exactly `env` (plus PassedEnvironment) and `input` on
 * standard input, and collects its standard output. */
inline ChildResult RunChild(const std::vector<std::string>& argv, std::vector<std::string> env,
                            const std::string& input, const ChildOptions& options = {})
{
    ChildResult result;
    for (std::string& v : PassedEnvironment())
        env.push_back(v);
    int in[2];
    int out[2];
    if (pipe(in) != 0)
        return result;
    if (pipe(out) != 0) {
        close(in[0]);
        close(in[1]);
        return result;
    }
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        close(in[0]);
        close(in[1]);
        close(out[0]);
        close(out[1]);
        if (options.address_space) {
            rlimit limit{options.address_space, options.address_space};
            if (setrlimit(RLIMIT_AS, &limit) != 0)
                _exit(126);
        }
        execve(args[0], args.data(), envp.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    if (pid < 0) {
        close(in[1]);
        close(out[0]);
        return result;
    }

    void (*old_pipe)(int) = signal(SIGPIPE, SIG_IGN);
    std::size_t written = 0;
    int in_fd = in[1];
    if (input.empty() && !options.keep_stdin_open) {
        close(in_fd);
        in_fd = -1;
    }
    auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(options.timeout_seconds);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.hung = true;
            kill(pid, SIGKILL);
            break;
        }
        pollfd fds[2] = {{out[0], POLLIN, 0}, {-1, POLLOUT, 0}};
        bool writing = in_fd != -1 && written < input.size();
        if (writing)
            fds[1].fd = in_fd;
        int ready = poll(fds, 2, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (writing && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t n = write(in_fd, input.data() + written, input.size() - written);
            if (n > 0)
                written += static_cast<std::size_t>(n);
            if (n < 0 || written == input.size()) {
                if (n < 0 || !options.keep_stdin_open) {
                    close(in_fd);
                    in_fd = -1;
                }
            }
        }
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            char chunk[4096];
            ssize_t n = read(out[0], chunk, sizeof chunk);
            if (n <= 0)
                break;
            result.out.append(chunk, static_cast<std::size_t>(n));
        }
    }
    if (in_fd != -1)
        close(in_fd);
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    signal(SIGPIPE, old_pipe);
    if (!result.hung && WIFEXITED(status))
        result.exit_code = WEXITSTATUS(status);
    return result;
}

} // namespace testing_cgi

#endif
#endif
