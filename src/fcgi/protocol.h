/*
 * The FastCGI 1.0 protocol as the responder speaks it, over byte buffers
 * only: no socket, no clock, no allocation that a peer's claimed length
 * decides. The adapter (fcgi_request.cpp) reads bytes from a connection,
 * hands them to a Conversation, sends what the conversation answers and acts
 * on the events it reports; the fuzz harness drives the same class.
 *
 * A record is an 8-byte header (version, type, request id, content length,
 * padding length) and then its content and padding. Every length is checked
 * against what arrived and against the limits before anything is kept: the
 * parameters of a request go into one block, bounded by
 * Bounds::params, that is reused by the connection's next request.
 */
#ifndef FORMGATE_FCGI_PROTOCOL_H
#define FORMGATE_FCGI_PROTOCOL_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace formgate_fcgi {

constexpr uint8_t VERSION_1 = 1;
constexpr std::size_t HEADER_SIZE = 8;
/* The most content one record carries. */
constexpr std::size_t MAX_CONTENT = 0xFFFF;

/* Record types. */
constexpr uint8_t BEGIN_REQUEST = 1;
constexpr uint8_t ABORT_REQUEST = 2;
constexpr uint8_t END_REQUEST = 3;
constexpr uint8_t PARAMS = 4;
constexpr uint8_t STDIN = 5;
constexpr uint8_t STDOUT = 6;
constexpr uint8_t STDERR = 7;
constexpr uint8_t DATA = 8;
constexpr uint8_t GET_VALUES = 9;
constexpr uint8_t GET_VALUES_RESULT = 10;
constexpr uint8_t UNKNOWN_TYPE = 11;

/* Roles of BEGIN_REQUEST, and its one flag. */
constexpr uint16_t RESPONDER = 1;
constexpr uint16_t AUTHORIZER = 2;
constexpr uint16_t FILTER = 3;
constexpr uint8_t KEEP_CONN = 1;

/* Protocol statuses of END_REQUEST. */
constexpr uint8_t REQUEST_COMPLETE = 0;
constexpr uint8_t CANT_MPX_CONN = 1;
constexpr uint8_t OVERLOADED = 2;
constexpr uint8_t UNKNOWN_ROLE = 3;

/* Writes a record header at `at` (8 bytes). */
void PutHeader(uint8_t* at, uint8_t type, uint16_t id, uint16_t content_length,
               uint8_t padding_length = 0);
/* Appends an END_REQUEST record for request `id`. */
void AppendEndRequest(std::vector<uint8_t>& out, uint16_t id, uint32_t app_status,
                      uint8_t protocol_status);

/*
 * Reads one length of a name-value pair at `p`: one byte below 0x80, or four
 * bytes with the high bit set, 31 bits of length. Returns false when the
 * bytes before `end` do not hold it; else moves `p` past it.
 */
bool ReadLength(const uint8_t*& p, const uint8_t* end, uint32_t& length);

/*
 * True when the records in `in` (n bytes, beginning at a record's start)
 * hold, whole, the end of request `id`'s body (an empty STDIN record) or its
 * abort, or a record no conversation could read (a wrong version), which the
 * conversation then reports: the request can be read without a wait.
 * Nothing is taken.
 */
bool BodyEndIn(const uint8_t* in, std::size_t n, uint16_t id);

/* What a responder answers to FCGI_GET_VALUES and how much one request may
 * bring. */
struct Bounds {
    std::size_t params = 1u << 20; /* bytes of parameter records of one request */
    unsigned connections = 256;    /* FCGI_MAX_CONNS and FCGI_MAX_REQS */
};

/*
 * One connection's side of the protocol: it takes the bytes the peer sent,
 * in pieces of any size, and reports what they mean, one event at a time.
 * Management records (request id 0) and refusals are answered by appending
 * records to answers(), which the caller sends before it acts on the event
 * (and before it closes the connection on CLOSE).
 *
 * A connection carries one request at a time: from BEGIN_REQUEST through its
 * parameters (REQUEST once they are complete) and its body (BODY pieces,
 * then BODY_END) until the caller ends it with Finished(). A BEGIN_REQUEST
 * for another id meanwhile is refused with FCGI_CANT_MPX_CONN.
 */
class Conversation {
public:
    enum class Event {
        MORE,     /* every byte given was used; nothing to report */
        REQUEST,  /* the request's parameters are complete: params() */
        BODY,     /* a piece of the body: Step::data, Step::size */
        BODY_END, /* the body's end (an empty STDIN record) */
        ABORT,    /* the web server aborted the request in force */
        CLOSE,    /* the connection must be closed, after answers() are sent */
    };
    enum class Phase {
        IDLE,      /* no request */
        VARIABLES, /* a request begun, its parameters arriving */
        BODY,      /* parameters complete, the body arriving */
        ENDED,     /* the body ended; the request is still in force */
        DRAIN,     /* the request was finished; the rest of its body is skipped */
    };
    struct Step {
        std::size_t used; /* bytes of the input taken */
        Event event;
        const uint8_t* data; /* BODY: the piece, within the input */
        std::size_t size;
    };

    explicit Conversation(const Bounds& limits) : limits_(limits) {}

    /*
     * Takes bytes of `in` (n of them) until there is something to report or
     * the input is used up; a BODY piece holds at most `body_max` bytes.
     * Bytes after the event stay unused (Step::used tells how many were
     * taken): they belong to what comes next.
     */
    Step Take(const uint8_t* in, std::size_t n, std::size_t body_max = SIZE_MAX);

    /* Records to send to the peer; the caller empties it after sending. */
    std::vector<uint8_t>& answers() { return answers_; }

    Phase phase() const { return phase_; }
    /* True between records with no request begun or being drained: nothing
     * is owed to or awaited from the peer. */
    bool Quiet() const { return phase_ == Phase::IDLE && fill_ == 0 && !in_record_; }
    uint16_t id() const { return id_; }
    bool keep_conn() const { return keep_conn_; }
    uint16_t role() const { return role_; }

    /* The request's parameters, "NAME=VALUE" each, null-terminated, in the
     * order sent; valid from REQUEST until Finished(). */
    char** params() { return entries_.data(); }
    std::size_t param_count() const { return entries_.empty() ? 0 : entries_.size() - 1; }
    /* The value of the first parameter named `name`, or null. */
    const char* Param(const char* name) const;

    /*
     * The caller has answered the request (its END_REQUEST sent). The
     * connection takes the next request once the rest of the body, if any,
     * has been skipped: up to `drain_max` more body bytes, past which Take
     * reports CLOSE.
     */
    void Finished(std::size_t drain_max);

    /* Bytes of body content left in the record being read, which a caller
     * may read straight into its own buffer and report with BodyTaken. */
    std::size_t BodyLeftInRecord() const
    {
        return in_record_ && type_ == STDIN && phase_ == Phase::BODY && id_ == rec_id_ ? content_
                                                                                       : 0;
    }
    void BodyTaken(std::size_t n) { content_ -= n; }

    /* Back to the state of a new connection, the storage kept. */
    void Restart();

    /* Bytes the parameter block holds now (for the limit's checks). */
    std::size_t block_size() const { return block_.size(); }
    std::size_t block_capacity() const { return block_.capacity(); }
    /* Gives back the block's storage when it grew past `keep` bytes. */
    void Trim(std::size_t keep);

private:
    enum class Into { DISCARD, COLLECT, BLOCK, BODY };

    Event StartRecord();
    Event EndRecord();
    Event Begin();
    Event EndParams();
    void AnswerValues();
    void Refuse(uint16_t id, uint8_t status) { AppendEndRequest(answers_, id, 0, status); }
    void Reset();

    const Bounds& limits_;
    std::vector<uint8_t> answers_;

    /* The record being read. */
    uint8_t header_[HEADER_SIZE] = {};
    std::size_t fill_ = 0; /* header bytes so far */
    bool in_record_ = false;
    uint8_t type_ = 0;
    uint16_t rec_id_ = 0;
    std::size_t content_ = 0; /* content bytes left */
    std::size_t padding_ = 0; /* padding bytes left */
    Into into_ = Into::DISCARD;
    std::vector<uint8_t> collected_; /* a small record's content, kept whole */

    /* The request. */
    Phase phase_ = Phase::IDLE;
    uint16_t id_ = 0;
    uint16_t role_ = 0;
    bool keep_conn_ = false;
    std::size_t drain_left_ = 0;
    std::vector<char> block_;    /* raw parameter bytes, then the entries' text */
    std::vector<char*> entries_; /* into block_, null-terminated */
};

} // namespace formgate_fcgi

#endif
