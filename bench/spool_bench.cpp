/*
 * A large upload from a pipe into a spooled temporary file, beside `cat`
 * copying the same bytes from a pipe into a file of the same file system,
 * in one run: the median throughput of each, their ratio, the peak
 * anonymous memory of the formgate program (sampled from /proc while it
 * reads; file pages of the page cache are not counted), and the time that
 * Save() takes to give the spooled file a name in a folder of the same file
 * system (a link, no copy).
 *
 *   spool_bench [MIB [ROUNDS [FOLDER]]]    (defaults: 1024 MiB, 3 rounds, /dev/shm)
 *
 * The body is one file part of random bytes (a video, as far as the reader
 * can tell: line feeds and dashes at random) framed as a browser frames it.
 * Each reader is a child process whose standard input is a pipe, filled by
 * another child from a buffer made before the clock starts; the clock runs
 * from the first byte there is to read to the reader's end.
 */
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <formgate.h>
#include <formgate_upload.h>

namespace {

using Clock = std::chrono::steady_clock;

const char boundary[] = "----WebKitFormBoundaryS9pQ2vXr7TmLk4Wd";

std::string Head()
{
    return std::string("--") + boundary +
           "\r\nContent-Disposition: form-data; name=\"title\"\r\n\r\nholiday\r\n--" + boundary +
           "\r\nContent-Disposition: form-data; name=\"video\"; filename=\"IMG_0421.MOV\"\r\n"
           "Content-Type: video/quicktime\r\n\r\n";
}
std::string Tail() { return std::string("\r\n--") + boundary + "--\r\n"; }

/* 8 MiB of random bytes, written again and again: irregular within, and
 * cheap to send. */
std::vector<char> RandomBlock()
{
    std::vector<char> b(8u << 20);
    uint64_t x = 0x9E3779B97F4A7C15u;
    for (char& c : b) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        c = static_cast<char>(x >> 32);
    }
    return b;
}

void WriteAll(int fd, const char* p, std::size_t n)
{
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w <= 0)
            _exit(2);
        p += w;
        n -= static_cast<std::size_t>(w);
    }
}

/* A child that writes `head`, `file` bytes of a random block and `tail`
 * into `fd`. The block is made in the child, so that the readers, forked
 * from the same parent, hold no page of it. */
pid_t Writer(int fd, const std::string& head, uint64_t file, const std::string& tail)
{
    pid_t pid = fork();
    if (pid == 0) {
        const std::vector<char> block = RandomBlock();
        WriteAll(fd, head.data(), head.size());
        for (uint64_t sent = 0; sent < file;) {
            const std::size_t n =
                static_cast<std::size_t>(std::min<uint64_t>(block.size(), file - sent));
            WriteAll(fd, block.data(), n);
            sent += n;
        }
        WriteAll(fd, tail.data(), tail.size());
        _exit(0);
    }
    return pid;
}

/* The kB of one line of /proc/PID/status ("RssAnon:"), or -1. */
long StatusKb(pid_t pid, const char* key)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key, 0) == 0)
            return std::atol(line.c_str() + std::strlen(key));
    }
    return -1;
}

struct Run {
    double seconds = 0;
    long peak_anon_kb = 0;
    double save_ms = -1;
};

/* Runs `child` with standard input a pipe that the writer fills; the clock
 * starts when the first byte is there. The child reports through `report`
 * (a pipe) what it measured itself. */
template <typename Child> Run Measure(uint64_t file, Child child)
{
    int in[2];
    int report[2];
    if (pipe(in) != 0 || pipe(report) != 0)
        std::exit(1);
    fcntl(in[1], F_SETPIPE_SZ, 1 << 20);
    const std::string head = Head();
    const std::string tail = Tail();
    const uint64_t length = head.size() + file + tail.size();
    pid_t reader = fork();
    if (reader == 0) {
        close(in[1]);
        close(report[0]);
        dup2(in[0], 0);
        child(length, report[1]);
        _exit(0);
    }
    close(report[1]);
    close(in[0]);
    pid_t writer = Writer(in[1], head, file, tail);
    close(in[1]);
    /* The reader's clock: it waits for the first byte itself and reports
     * its own time; the parent samples its anonymous memory meanwhile. */
    Run run;
    for (;;) {
        const long anon = StatusKb(reader, "RssAnon:");
        run.peak_anon_kb = std::max(run.peak_anon_kb, anon);
        int status = 0;
        if (waitpid(reader, &status, WNOHANG) == reader)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    waitpid(writer, nullptr, 0);
    double got[2] = {0, -1};
    ssize_t n = read(report[0], got, sizeof got);
    close(report[0]);
    if (n < static_cast<ssize_t>(sizeof(double)))
        std::exit(1);
    run.seconds = got[0];
    run.save_ms = got[1];
    return run;
}

/* Waits until standard input has a byte, then starts the clock. */
Clock::time_point FirstByte()
{
    pollfd p = {0, POLLIN, 0};
    poll(&p, 1, -1);
    return Clock::now();
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    /* What the documentation's check asks of a benchmark: that it runs. */
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--benchmark_list_tests", 22) == 0) {
            std::printf("spool_bench\n");
            return 0;
        }
    }
    const uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    const std::string base = argc > 3 ? argv[3] : "/dev/shm";
    const uint64_t file = mib << 20;
    char templ[4096];
    std::snprintf(templ, sizeof templ, "%s/spool_bench.XXXXXX", base.c_str());
    if (!mkdtemp(templ)) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string folder = templ;
    const std::string saved = folder + "/saved";
    mkdir(saved.c_str(), 0700);

    std::vector<double> ours, cats, saves;
    long peak = 0;
    for (int r = 0; r < rounds; ++r) {
        Run f = Measure(file, [&](uint64_t length, int report) {
            setenv("REQUEST_METHOD", "POST", 1);
            setenv("CONTENT_TYPE",
                   (std::string("multipart/form-data; boundary=") + boundary).c_str(), 1);
            setenv("CONTENT_LENGTH", std::to_string(length).c_str(), 1);
            CgiUpload::SetBodyLimit64(int64_t{1} << 40);
            CgiUpload::SetSpoolFolder(folder.c_str());
            const Clock::time_point start = FirstByte();
            CgiInterface cgi;
            const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
            const CgiUpload& u = CgiUpload::Get("video");
            double out[2] = {seconds, -1};
            if (CgiUpload::Outcome() != CgiUpload::OK || !u.Spooled() ||
                u.Length() != static_cast<int64_t>(file)) {
                std::fprintf(stderr, "the upload was not read whole: status %d, %lld bytes\n",
                             CgiUpload::Outcome(), static_cast<long long>(u.Length()));
                _exit(1);
            }
            const std::string name = "video" + std::to_string(r) + ".mov";
            const Clock::time_point s0 = Clock::now();
            const CgiUpload::SaveStatus st = u.Save(saved.c_str(), name.c_str());
            out[1] = std::chrono::duration<double, std::milli>(Clock::now() - s0).count();
            if (st != CgiUpload::SAVED)
                out[1] = -1;
            if (write(report, out, sizeof out) != static_cast<ssize_t>(sizeof out))
                _exit(1);
        });
        Run c = Measure(file, [&](uint64_t, int report) {
            const std::string out = folder + "/cat.out";
            const Clock::time_point start = FirstByte();
            pid_t cat = fork();
            if (cat == 0) {
                int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                dup2(fd, 1);
                execlp("cat", "cat", static_cast<char*>(nullptr));
                _exit(127);
            }
            int status = 0;
            waitpid(cat, &status, 0);
            double result[2] = {std::chrono::duration<double>(Clock::now() - start).count(), -1};
            unlink(out.c_str());
            if (write(report, result, sizeof result) != static_cast<ssize_t>(sizeof result))
                _exit(1);
        });
        ours.push_back(f.seconds);
        cats.push_back(c.seconds);
        saves.push_back(f.save_ms);
        peak = std::max(peak, f.peak_anon_kb);
        const std::string name = saved + "/video" + std::to_string(r) + ".mov";
        struct stat st;
        if (stat(name.c_str(), &st) != 0 || static_cast<uint64_t>(st.st_size) != file) {
            std::fprintf(stderr, "the saved file is missing or short\n");
            return 1;
        }
        unlink(name.c_str());
    }
    rmdir(saved.c_str());
    rmdir(folder.c_str());

    const double bytes = static_cast<double>(file);
    const double f = Median(ours);
    const double c = Median(cats);
    std::printf("upload of %llu MiB from a pipe into %s, median of %d rounds\n",
                static_cast<unsigned long long>(mib), base.c_str(), rounds);
    std::printf("| reader | seconds | GB/s | ratio to cat |\n| --- | --- | --- | --- |\n");
    std::printf("| formgate, spooled | %.3f | %.2f | %.2f |\n", f, bytes / f / 1e9, c / f);
    std::printf("| cat | %.3f | %.2f | 1.00 |\n", c, bytes / c / 1e9);
    std::printf("formgate's peak anonymous memory while reading: %.1f MiB\n", peak / 1024.0);
    std::printf("Save() of the spooled file into a folder of the same file system: %.3f ms\n",
                Median(saves));
    return 0;
}
