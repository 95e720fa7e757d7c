/*
 * A FastCGI client for the adapter's tests: records made byte by byte (so
 * that a test can make any record, a hostile one included), a responder
 * started on a unix socket or a loopback port, and the records of its
 * answers read back with a time limit.
 */
#ifndef FORMGATE_TESTS_FCGI_CLIENT_H
#define FORMGATE_TESTS_FCGI_CLIENT_H

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace fcgi_test {

using Bytes = std::string;

enum : uint8_t {
    BEGIN = 1,
    ABORT = 2,
    END = 3,
    PARAMS = 4,
    STDIN = 5,
    STDOUT = 6,
    STDERR = 7,
    DATA = 8,
    GET_VALUES = 9,
    GET_VALUES_RESULT = 10,
    UNKNOWN_TYPE = 11,
};

/* One record: its header as given, then content and padding (zero bytes). */
Bytes Record(uint8_t type, uint16_t id, const Bytes& content, uint8_t padding = 0,
             uint8_t version = 1);
/* A record header that claims `length` bytes of content, alone. */
Bytes Header(uint8_t type, uint16_t id, uint16_t length, uint8_t padding = 0);
Bytes Begin(uint16_t id, uint16_t role = 1, bool keep = false);
/* A name-value pair's lengths, each in the form it needs (or the 4-byte form
 * when `long_form`). */
Bytes Lengths(uint32_t name, uint32_t value, bool long_form = false);
Bytes Pairs(const std::vector<std::pair<Bytes, Bytes>>& pairs);
/* A stream (PARAMS, STDIN) in records of at most `piece` bytes, each padded
 * by `padding`, and its empty end record. */
Bytes Stream(uint8_t type, uint16_t id, const Bytes& content, std::size_t piece = 65535,
             uint8_t padding = 0);
/* A whole request: BEGIN, the parameters (REQUEST_METHOD and `params`) and
 * the body. */
Bytes Request(uint16_t id, const std::vector<std::pair<Bytes, Bytes>>& params,
              const Bytes& body = "", bool keep = false, uint8_t padding = 0);

struct Rec {
    uint8_t type;
    uint16_t id;
    Bytes content;
};

/* What came back on a connection. */
struct Reply {
    std::vector<Rec> records;
    bool closed = false;  /* the responder closed the connection */
    bool timeout = false; /* nothing more came within the time */
    Bytes Out(uint16_t id = 1) const;
    /* The END_REQUEST of `id`: {app status, protocol status}, or {-1, -1}. */
    std::pair<long, int> End(uint16_t id = 1) const;
    std::size_t Count(uint8_t type) const;
};

/* The answer's "key value" lines. */
std::map<std::string, std::string> Lines(const Bytes& out);

class Responder {
public:
    /* Starts tests/fcgi/fcgi_responder on a unix socket (tcp false) or a
     * loopback port, with these arguments after the address. */
    Responder(bool tcp, std::vector<std::string> args = {});
    ~Responder();
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;

    int Connect() const;
    int pid() const { return pid_; }
    /* Sends SIGUSR1 and waits for the exit: the exit status, or -1. */
    int Stop();
    /* Waits up to `ms` for the exit: the exit status, or -1. */
    int Wait(int ms);
    bool Alive();

private:
    bool tcp_;
    int pid_ = -1;
    bool exited_ = false;
    int status_ = -1;
    int port_ = 0;
    std::string path_;
};

bool SendAll(int fd, const Bytes& bytes);
/* Reads records until END_REQUEST of `id` (and, with `until_close`, until
 * the connection closes) or `ms` pass. */
Reply ReadReply(int fd, uint16_t id = 1, int ms = 5000, bool until_close = false);
/* Reads until the responder closes the connection; true when it did within
 * `ms`. */
bool ClosedWithin(int fd, int ms);

} // namespace fcgi_test

#endif
