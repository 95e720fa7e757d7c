/*
 * Nothing is left in the temporary folder, however a CGI program that
 * spools an upload ends: killed with SIGKILL in the middle of a 1 GiB
 * upload, at its ordinary end, or by an exception it does not catch. Each
 * program is a child process reading its body from a pipe, with TMPDIR a
 * folder of the test's own.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "formgate.h"
#include "formgate_upload.h"

namespace {

const std::string head = "--k\r\nContent-Disposition: form-data; name=\"f\"; filename=\"v.bin\"\r\n"
                         "Content-Type: application/octet-stream\r\n\r\n";
const std::string tail = "\r\n--k--\r\n";
constexpr uint64_t GIB = uint64_t{1} << 30;

std::vector<std::string> Names(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* e = readdir(dir)) {
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                names.push_back(e->d_name);
        }
        closedir(dir);
    }
    return names;
}

/* The files the process `pid` holds open in `folder`, as /proc shows them
 * (an unnamed file shows as the folder and a made-up name, "(deleted)"). */
std::vector<std::string> OpenIn(pid_t pid, const std::string& folder)
{
    std::vector<std::string> held;
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    for (const std::string& fd : Names(fds)) {
        char target[4096];
        ssize_t n = readlink((fds + "/" + fd).c_str(), target, sizeof target - 1);
        if (n > 0 && std::string(target, static_cast<std::size_t>(n)).rfind(folder + "/", 0) == 0)
            held.emplace_back(target, static_cast<std::size_t>(n));
    }
    return held;
}

enum class End { KILLED, NORMAL, EXCEPTION };

/* What a program's own code may do: fail with an exception. */
void Fail() { throw std::runtime_error("the program fails"); }

/* A CGI program that reads an upload of `length` bytes claimed from the pipe
 * `in`, spooling it in `folder`, then ends as `end` says. An exception that
 * leaves it ends the process (std::terminate), as one that leaves a
 * program's main does. */
[[noreturn]] void Program(int in, const std::string& folder, uint64_t length, End end) noexcept
{
    dup2(in, 0);
    setenv("TMPDIR", folder.c_str(), 1);
    setenv("REQUEST_METHOD", "POST", 1);
    setenv("CONTENT_TYPE", "multipart/form-data; boundary=k", 1);
    setenv("CONTENT_LENGTH", std::to_string(length).c_str(), 1);
    CgiUpload::SetBodyLimit64(int64_t{4} << 30);
    {
        CgiInterface cgi;
        if (CgiUpload::Count() != 1 || !CgiUpload::Get(0).Spooled())
            _exit(3);
        if (end == End::EXCEPTION)
            Fail();
    }
    std::exit(0);
}

class Folder {
public:
    Folder()
    {
        char templ[] = "/tmp/fgkillXXXXXX";
        if (mkdtemp(templ))
            path_ = templ;
    }
    ~Folder()
    {
        for (const std::string& name : Names(path_))
            unlink((path_ + "/" + name).c_str());
        rmdir(path_.c_str());
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

bool WriteAll(int fd, const char* p, std::size_t n)
{
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w <= 0)
            return false;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

} // namespace

TEST(SpoolProcess, NothingLeftWhateverTheEnd)
{
    signal(SIGPIPE, SIG_IGN);
    const std::string block(1 << 20, 'x');
    for (End end : {End::KILLED, End::NORMAL, End::EXCEPTION}) {
        SCOPED_TRACE(end == End::KILLED ? "kill -9" : end == End::NORMAL ? "exit" : "exception");
        Folder folder;
        ASSERT_FALSE(folder.path().empty());
        /* The killed program is told of 1 GiB and given 64 MiB of it; the
         * others are given the whole of a 4 MiB upload. */
        const uint64_t file = end == End::KILLED ? GIB : uint64_t{4} << 20;
        const uint64_t length = head.size() + file + tail.size();
        int pipe_fds[2];
        ASSERT_EQ(pipe(pipe_fds), 0);
        const pid_t pid = fork();
        ASSERT_NE(pid, -1);
        if (pid == 0) {
            close(pipe_fds[1]);
            Program(pipe_fds[0], folder.path(), length, end);
        }
        close(pipe_fds[0]);
        ASSERT_TRUE(WriteAll(pipe_fds[1], head.data(), head.size()));
        const uint64_t send = end == End::KILLED ? uint64_t{64} << 20 : file;
        for (uint64_t sent = 0; sent < send; sent += block.size())
            ASSERT_TRUE(WriteAll(pipe_fds[1], block.data(), block.size()));
        int status = 0;
        if (end == End::KILLED) {
            /* In the middle of the upload the program holds its file open,
             * and the folder shows no name for it. */
            std::vector<std::string> held;
            for (int i = 0; i < 500 && held.empty(); ++i) {
                held = OpenIn(pid, folder.path());
                if (held.empty())
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            EXPECT_EQ(held.size(), 1u);
            EXPECT_EQ(Names(folder.path()), std::vector<std::string>{});
            kill(pid, SIGKILL);
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        } else {
            ASSERT_TRUE(WriteAll(pipe_fds[1], tail.data(), tail.size()));
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
            if (end == End::NORMAL)
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
            else
                EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) << status;
        }
        close(pipe_fds[1]);
        EXPECT_EQ(Names(folder.path()), std::vector<std::string>{});
    }
}
