/*
 * The tests' FastCGI client (fcgi_client.h).
 */
#include "fcgi_client.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <thread>

#ifndef _WIN32
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fcgi_test {

// Writes the id and the length high byte first: a length of 1000 becomes the bytes 03 E8. The
// eighth byte stays zero. The length is only a claim, so a caller can send fewer bytes after it to
// make a record that stalls.
Bytes Header(uint8_t type, uint16_t id, uint16_t length, uint8_t padding)
{
    Bytes h(8, '\0');
    h[0] = 1;
    h[1] = static_cast<char>(type);
    h[2] = static_cast<char>(id >> 8);
    h[3] = static_cast<char>(id);
    h[4] = static_cast<char>(length >> 8);
    h[5] = static_cast<char>(length);
    h[6] = static_cast<char>(padding);
    return h;
}

// The header's length field has 16 bits, so content must be at most 65535 bytes for the record to
// be consistent. The version byte is overwritten afterwards because Header() writes 1.
Bytes Record(uint8_t type, uint16_t id, const Bytes& content, uint8_t padding, uint8_t version)
{
    Bytes r = Header(type, id, static_cast<uint16_t>(content.size()), padding);
    r[0] = static_cast<char>(version);
    return r + content + Bytes(padding, '\0');
}

Bytes Begin(uint16_t id, uint16_t role, bool keep)
{
    // Two bytes of role, high byte first, then the flags byte whose lowest bit asks for the
    // connection to be kept; the other five bytes stay zero.
    Bytes body(8, '\0');
    body[0] = static_cast<char>(role >> 8);
    body[1] = static_cast<char>(role);
    body[2] = keep ? 1 : 0;
    return Record(BEGIN, id, body);
}

namespace {

Bytes Length(uint32_t n, bool long_form)
{
    // Lengths below 128 fit in one byte. Larger ones take four, marked by the top bit of the
    // first: 300 becomes 80 00 01 2C, and 5 with long_form becomes 80 00 00 05.
    if (n < 0x80 && !long_form)
        return Bytes(1, static_cast<char>(n));
    Bytes b(4, '\0');
    b[0] = static_cast<char>(0x80 | (n >> 24));
    b[1] = static_cast<char>(n >> 16);
    b[2] = static_cast<char>(n >> 8);
    b[3] = static_cast<char>(n);
    return b;
}

} // namespace

Bytes Lengths(uint32_t name, uint32_t value, bool long_form)
{
    return Length(name, long_form) + Length(value, long_form);
}

Bytes Pairs(const std::vector<std::pair<Bytes, Bytes>>& pairs)
{
    Bytes out;
    // Both lengths come before both texts, so the pair A=1 becomes 01 01 41 31.
    for (const auto& [name, value] : pairs)
        out += Lengths(static_cast<uint32_t>(name.size()), static_cast<uint32_t>(value.size())) +
               name + value;
    return out;
}

Bytes Stream(uint8_t type, uint16_t id, const Bytes& content, std::size_t piece, uint8_t padding)
{
    Bytes out;
    // With the default piece, 70000 bytes make records of 65535 and 4465 bytes, then the empty
    // one. Empty content skips the loop and gives the end record alone. The piece must be above
    // zero for the loop to advance.
    for (std::size_t at = 0; at < content.size(); at += piece)
        out += Record(type, id, content.substr(at, piece), padding);
    return out + Record(type, id, "", padding);
}

Bytes Request(uint16_t id, const std::vector<std::pair<Bytes, Bytes>>& params, const Bytes& body,
              bool keep, uint8_t padding)
{
    // The method follows from the body: GET when it is empty, POST otherwise.
    std::vector<std::pair<Bytes, Bytes>> all = {{"REQUEST_METHOD", body.empty() ? "GET" : "POST"}};
    all.insert(all.end(), params.begin(), params.end());
    return Begin(id, 1, keep) + Stream(PARAMS, id, Pairs(all), 65535, padding) +
           Stream(STDIN, id, body, 65535, padding);
}

Bytes Reply::Out(uint16_t id) const
{
    Bytes out;
    for (const Rec& r : records) {
        if (r.type == STDOUT && r.id == id)
            out += r.content;
    }
    return out;
}

std::pair<long, int> Reply::End(uint16_t id) const
{
    for (const Rec& r : records) {
        // An END record whose body is not exactly 8 bytes is passed over, so the bytes read below
        // exist. The body 00 00 00 01 00 and three more bytes gives {1, 0}.
        if (r.type == END && r.id == id && r.content.size() == 8) {
            const auto* c = reinterpret_cast<const unsigned char*>(r.content.data());
            const long app = (static_cast<long>(c[0]) << 24) | (c[1] << 16) | (c[2] << 8) | c[3];
            return {app, c[4]};
        }
    }
    return {-1, -1};
}

std::size_t Reply::Count(uint8_t type) const
{
    std::size_t n = 0;
    for (const Rec& r : records)
        n += r.type == type;
    return n;
}

std::map<std::string, std::string> Lines(const Bytes& out)
{
    std::map<std::string, std::string> lines;
    const std::size_t start = out.find("\r\n\r\n");
    // Skips the header block; text without a blank line is read from its start.
    std::size_t at = start == Bytes::npos ? 0 : start + 4;
    while (at < out.size()) {
        std::size_t nl = out.find('\n', at);
        if (nl == Bytes::npos)
            nl = out.size();
        const Bytes line = out.substr(at, nl - at);
        const std::size_t sp = line.find(' ');
        // A line without a space, such as "end", becomes a key with an empty value. emplace keeps
        // the first value when a key comes twice.
        lines.emplace(line.substr(0, sp), sp == Bytes::npos ? "" : line.substr(sp + 1));
        at = nl + 1;
    }
    return lines;
}

/* The connection calls and the responder's process, on POSIX systems; the
 * Windows tests (pipe_host_test.cpp) speak over a named pipe with their own. */
#ifndef _WIN32
bool SendAll(int fd, const Bytes& bytes)
{
    std::size_t at = 0;
    while (at < bytes.size()) {
        // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a
        // closed connection into an error, where SIGPIPE would end the test process.
        const ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        at += static_cast<std::size_t>(n);
    }
    return true;
}

Reply ReadReply(int fd, uint16_t id, int ms, bool until_close)
{
    Reply reply;
    Bytes got;
    // One deadline covers the whole read, so a peer that sends a little at a time cannot extend
    // it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    bool ended = false;
    while (!(ended && !until_close)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        pollfd p = {fd, POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) {
            reply.timeout = true;
            break;
        }
        char buf[65536];
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        // An error such as a reset counts as closed, just as an orderly end does.
        if (n <= 0) {
            reply.closed = true;
            break;
        }
        got.append(buf, static_cast<std::size_t>(n));
        // One recv can bring several records or a part of one; an incomplete record stays in got
        // until more arrives.
        while (got.size() >= 8) {
            const auto* h = reinterpret_cast<const unsigned char*>(got.data());
            const std::size_t length = (h[4] << 8) | h[5];
            // Padding counts towards the record's size but is left out of its content: length
            // bytes 03 E8 with padding 8 make 8 + 1000 + 8 = 1016 bytes.
            const std::size_t whole = 8 + length + h[6];
            if (got.size() < whole)
                break;
            Rec r = {h[1], static_cast<uint16_t>((h[2] << 8) | h[3]), got.substr(8, length)};
            ended = ended || (r.type == END && r.id == id);
            reply.records.push_back(std::move(r));
            got.erase(0, whole);
        }
    }
    return reply;
}

bool ClosedWithin(int fd, int ms)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        pollfd p = {fd, POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0)
            return false;
        char buf[65536];
        // Whatever arrives is thrown away; only the close matters.
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            return true;
    }
}

Responder::Responder(bool tcp, std::vector<std::string> args) : tcp_(tcp)
{
    std::string address;
    if (tcp) {
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in in = {};
        in.sin_family = AF_INET;
        in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port is still zero here, so bind picks a free one and getsockname tells which. The
        // socket is closed again so that the responder can listen on that port.
        socklen_t len = sizeof in;
        ::bind(s, reinterpret_cast<sockaddr*>(&in), sizeof in);
        ::getsockname(s, reinterpret_cast<sockaddr*>(&in), &len);
        port_ = ntohs(in.sin_port);
        ::close(s);
        address = "127.0.0.1:" + std::to_string(port_);
    } else {
        char dir[] = "/tmp/formgate-fcgi.XXXXXX";
        if (::mkdtemp(dir))
            path_ = std::string(dir) + "/responder.sock";
        address = path_;
    }
    // Inserted at the front in reverse order, giving the program, the address, then the caller's
    // arguments.
    args.insert(args.begin(), address);
    args.insert(args.begin(), FCGI_RESPONDER);
    pid_ = ::fork();
    // The child points argv into its own copy of args and ends with _exit if execv fails, so it
    // never returns into the test.
    if (pid_ == 0) {
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    // Tries for about 10 s (400 times 25 ms) until a connection succeeds, and stops early if the
    // child exits. The constructor returns in either case, so tests check Alive().
    for (int i = 0; i < 400 && Alive(); ++i) {
        const int fd = Connect();
        if (fd >= 0) {
            ::close(fd);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
}

Responder::~Responder()
{
    if (Alive()) {
        ::kill(pid_, SIGKILL);
        // Collects the killed child, so that no zombie remains. The socket is then removed before
        // its folder, since rmdir needs an empty one.
        Wait(5000);
    }
    if (!path_.empty()) {
        ::unlink(path_.c_str());
        ::rmdir(path_.substr(0, path_.rfind('/')).c_str());
    }
}

bool Responder::Alive()
{
    // waitpid hands over an exit status only once, so the result is kept and later calls answer
    // from it. This also keeps kill from being called with a pid of -1 after a failed fork.
    if (pid_ <= 0 || exited_)
        return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) != pid_)
        return true;
    exited_ = true;
    // Death by a signal has no exit status and is stored as -1.
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return false;
}

int Responder::Wait(int ms)
{
    // Alive() does the collecting, so each turn both tests for the exit and records it.
    for (int waited = 0; Alive() && waited < ms; waited += 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return exited_ ? status_ : -1;
}

int Responder::Stop()
{
    if (Alive())
        ::kill(pid_, SIGUSR1);
    return Wait(10000);
}

int Responder::Connect() const
{
    int fd = -1;
    if (tcp_) {
        // Close-on-exec keeps a responder started later from inheriting this connection; its copy
        // would hold the connection open after the test closes it.
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in in = {};
        in.sin_family = AF_INET;
        in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        in.sin_port = htons(static_cast<uint16_t>(port_));
        if (::connect(fd, reinterpret_cast<sockaddr*>(&in), sizeof in) != 0) {
            ::close(fd);
            return -1;
        }
    } else {
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un un = {};
        un.sun_family = AF_UNIX;
        // Copies at most one byte less than the array holds; the zeroed structure supplies the
        // terminator.
        std::strncpy(un.sun_path, path_.c_str(), sizeof un.sun_path - 1);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&un), sizeof un) != 0) {
            ::close(fd);
            return -1;
        }
    }
    return fd;
}

#endif

} // namespace fcgi_test
