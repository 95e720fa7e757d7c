/*
 * Reading a multipart upload from a pipe, as a CGI program meets it: an
 * 8 MiB file of random bytes and three text parts, the body a browser sends
 * for a form with a name, a textarea and a file field. formgate and cgicc
 * each read the same body in a process of their own, several rounds each;
 * the program prints the median time of the reading, the throughput in body
 * bytes, and the peak resident memory above that of a process that reads
 * nothing (the same program, forked the same way). Beside them, "bytes"
 * only reads the body into fresh memory: the floor that the pipe and the
 * first writes of new pages set for any reader.
 *
 *   multipart_bench [ROUNDS]
 *
 * Each reader is a child process whose standard input is a pipe; a
 * grandchild makes the body and writes it into the pipe. The clock starts
 * when the first bytes are there to read, so making the body is not timed.
 */
#include <poll.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <formgate.h>
#include <formgate_upload.h>

#ifdef FORMGATE_BENCH_CGICC
#include <cgicc/Cgicc.h>
#endif

namespace {

constexpr std::size_t FILE_BYTES = 8 * 1024 * 1024;
const char boundary[] = "----WebKitFormBoundaryQx7Rk2fT9aLmZ0pE";

std::string Part(const std::string& name, const std::string& value)
{
    return std::string("--") + boundary + "\r\nContent-Disposition: form-data; name=\"" + name +
           "\"\r\n\r\n" + value + "\r\n";
}

/* The body: a name in Shift-JIS, a textarea of CR LF lines, a hidden field
 * and the file, random bytes from a fixed seed. */
std::string Body()
{
    std::string memo;
    for (int i = 0; i < 40; ++i)
        memo += "line " + std::to_string(i) + " of the memo, \x93\xfa\x96\x7b\x8c\xea\r\n";
    std::string body = Part("name", "\x8e\x52\x93\x63 \x91\xbe\x98\x59") + Part("memo", memo) +
                       Part("form", "upload");
    body += std::string("--") + boundary +
            "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"photo.jpg\"\r\n"
            "Content-Type: image/jpeg\r\n\r\n";
    uint64_t x = 0x9E3779B97F4A7C15u;
    std::size_t start = body.size();
    body.resize(start + FILE_BYTES);
    for (std::size_t i = 0; i < FILE_BYTES; i += 8) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        std::memcpy(&body[start + i], &x, 8);
    }
    body += std::string("\r\n--") + boundary + "--\r\n";
    return body;
}

long PeakKiB()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

/* Each reader returns 1 when it read the file and the three text parts. */
int ReadFormgate()
{
    CgiUpload::SetBodyLimit(16 * 1024 * 1024);
    CgiInterface cgi;
    const CgiUpload& file = CgiUpload::Get("file");
    return file.size == static_cast<int32_t>(FILE_BYTES) && cgi.Get(2) && cgi.Get(3) &&
           std::strcmp(cgi.Property("form"), "upload") == 0 &&
           CgiUpload::Outcome() == CgiUpload::OK;
}

#ifdef FORMGATE_BENCH_CGICC
int ReadCgicc()
{
    cgicc::Cgicc cgi;
    auto file = cgi.getFile("file");
    auto form = cgi.getElement("form");
    return file != cgi.getFiles().end() && file->getDataLength() == FILE_BYTES &&
           form != cgi.getElements().end() && form->getValue() == "upload" &&
           cgi.getElements().size() == 3;
}
#endif

int ReadNothing() { return 1; }

/* The floor that the pipe and fresh memory set: the body's bytes read into
 * a new mapping of its size, in large reads, and nothing parsed. */
int ReadBytesOnly()
{
    const std::size_t n = std::strtoul(std::getenv("CONTENT_LENGTH"), nullptr, 10);
    void* p = mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        return 0;
    auto* bytes = static_cast<char*>(p);
    std::size_t got = 0;
    while (got < n) {
        ssize_t r = ::read(0, bytes + got, std::min<std::size_t>(n - got, 256 * 1024));
        if (r <= 0)
            break;
        got += static_cast<std::size_t>(r);
    }
    munmap(p, n);
    return got == n;
}

struct Result {
    double ms = 0;
    long kib = 0; /* the peak above the reader's start */
    bool ok = false;
};

/* Runs `read` in a child whose standard input is a pipe that a grandchild
 * fills with the body. */
Result Run(int (*read)(), std::size_t body_size)
{
    int report[2];
    int body[2];
    if (pipe(report) != 0 || pipe(body) != 0)
        std::exit(2);
    pid_t child = fork();
    if (child == 0) {
        close(report[0]);
        pid_t writer = fork();
        if (writer == 0) {
            close(body[0]);
            const std::string bytes = Body();
            for (std::size_t at = 0; at < bytes.size();) {
                ssize_t n = write(body[1], bytes.data() + at, bytes.size() - at);
                if (n <= 0)
                    _exit(0); /* a reader that reads nothing closes the pipe */
                at += static_cast<std::size_t>(n);
            }
            _exit(0);
        }
        close(body[1]);
        dup2(body[0], 0);
        close(body[0]);
        setenv("REQUEST_METHOD", "POST", 1);
        setenv("CONTENT_TYPE", (std::string("multipart/form-data; boundary=") + boundary).c_str(),
               1);
        setenv("CONTENT_LENGTH", std::to_string(body_size).c_str(), 1);
        pollfd in{0, POLLIN, 0};
        poll(&in, 1, -1);
        const long start_kib = PeakKiB();
        auto t0 = std::chrono::steady_clock::now();
        int ok = read();
        auto t1 = std::chrono::steady_clock::now();
        Result r;
        r.ms = std::chrono::duration<double, std::milli>(t1 - t0).count();
        r.kib = PeakKiB() - start_kib;
        r.ok = ok == 1;
        if (write(report[1], &r, sizeof r) != sizeof r)
            _exit(3);
        close(0);
        waitpid(writer, nullptr, 0);
        _exit(0);
    }
    close(report[1]);
    close(body[0]);
    close(body[1]);
    Result r;
    if (::read(report[0], &r, sizeof r) != sizeof r)
        r.ok = false;
    close(report[0]);
    waitpid(child, nullptr, 0);
    return r;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    const std::size_t body_size = Body().size();
    struct Reader {
        const char* name;
        int (*read)();
        std::vector<double> ms, kib;
        bool ok = true;
    };
    std::vector<Reader> readers = {{"nothing", ReadNothing, {}, {}},
                                   {"bytes", ReadBytesOnly, {}, {}},
                                   {"formgate", ReadFormgate, {}, {}}};
#ifdef FORMGATE_BENCH_CGICC
    readers.push_back({"cgicc", ReadCgicc, {}, {}});
#endif
    /* The readers take turns, so that a slow phase of the machine falls on
     * all of them alike. */
    for (int round = 0; round < rounds; ++round) {
        for (Reader& reader : readers) {
            Result r = Run(reader.read, body_size);
            reader.ms.push_back(r.ms);
            reader.kib.push_back(static_cast<double>(r.kib));
            reader.ok = reader.ok && r.ok;
        }
    }
    std::printf("body: %zu bytes (an %zu-byte file and three text parts), %d rounds\n", body_size,
                FILE_BYTES, rounds);
    std::printf("%-9s %10s %12s %22s\n", "reader", "median ms", "GB/s",
                "peak RSS above a process that reads nothing");
    const double base_kib = Median(readers[0].kib);
    for (std::size_t i = 1; i < readers.size(); ++i) {
        const Reader& reader = readers[i];
        const double ms = Median(reader.ms);
        const double kib = Median(reader.kib) - base_kib;
        std::printf("%-9s %10.2f %12.2f %15.0f KiB (%+.0f KiB beside the body)%s\n", reader.name,
                    ms, ms > 0 ? static_cast<double>(body_size) / (ms * 1e6) : 0.0, kib,
                    kib - static_cast<double>(body_size) / 1024, reader.ok ? "" : "  WRONG RESULT");
    }
    for (const Reader& reader : readers)
        if (!reader.ok)
            return 1;
    return 0;
}
