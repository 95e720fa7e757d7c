/*
 * The responder's side of FastCGI 1.0: records taken apart as their bytes
 * arrive, requests followed from BEGIN_REQUEST to the end of their body, and
 * the answers to management records and refusals.
 */
#include "fcgi/protocol.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace formgate_fcgi {

// The two 16-bit fields go out high byte first: id 258 becomes 1 then 2. The caller must have 8
// writable bytes at the address, since nothing is checked here.
void PutHeader(uint8_t* at, uint8_t type, uint16_t id, uint16_t content_length,
               uint8_t padding_length)
{
    at[0] = VERSION_1;
    at[1] = type;
    at[2] = static_cast<uint8_t>(id >> 8);
    at[3] = static_cast<uint8_t>(id);
    at[4] = static_cast<uint8_t>(content_length >> 8);
    at[5] = static_cast<uint8_t>(content_length);
    at[6] = padding_length;
    at[7] = 0;
}

void AppendEndRequest(std::vector<uint8_t>& out, uint16_t id, uint32_t app_status,
                      uint8_t protocol_status)
{
    const std::size_t at = out.size();
    // The vector grows before the pointer is taken, because growing may move the storage. The
    // record is the header and an 8-byte body: four bytes of application status, the protocol
    // status and three zero bytes.
    out.resize(at + HEADER_SIZE + 8);
    uint8_t* p = out.data() + at;
    PutHeader(p, END_REQUEST, id, 8);
    p[8] = static_cast<uint8_t>(app_status >> 24);
    p[9] = static_cast<uint8_t>(app_status >> 16);
    p[10] = static_cast<uint8_t>(app_status >> 8);
    p[11] = static_cast<uint8_t>(app_status);
    p[12] = protocol_status;
    p[13] = p[14] = p[15] = 0;
}

// On failure the pointer stays where it was. Success says that the length itself was read, not
// that so many bytes follow, so each caller compares it with what remains.
bool ReadLength(const uint8_t*& p, const uint8_t* end, uint32_t& length)
{
    if (p == end)
        return false;
    if (*p < 0x80) {
        length = *p++;
        return true;
    }
    if (end - p < 4)
        return false;
    // The top bit marks the long form and is masked off: 80 00 01 2C gives 0x12C, that is 300.
    length = (static_cast<uint32_t>(p[0] & 0x7F) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
             (static_cast<uint32_t>(p[2]) << 8) | p[3];
    p += 4;
    return true;
}

bool BodyEndIn(const uint8_t* in, std::size_t n, uint16_t id)
{
    std::size_t at = 0;
    // The subtraction cannot wrap, because the position moves on by a whole record after that
    // record was found to fit.
    while (n - at >= HEADER_SIZE) {
        const uint8_t* h = in + at;
        if (h[0] != VERSION_1)
            return true;
        const std::size_t length = static_cast<std::size_t>((h[4] << 8) | h[5]);
        const std::size_t whole = HEADER_SIZE + length + h[6];
        // Padding counts too: 5 bytes of content with 3 of padding need 16 bytes here. An empty
        // STDIN record whose padding is still on its way gives false, just as Take reports the
        // body's end after the padding has been read.
        if (n - at < whole)
            return false;
        const bool mine = ((h[2] << 8) | h[3]) == id;
        if (mine && ((h[1] == STDIN && length == 0) || h[1] == ABORT_REQUEST))
            return true;
        at += whole;
    }
    return false;
}

namespace {

// The writing side of ReadLength: 127 takes one byte, 128 takes four (80 00 00 80). The length
// must fit in 31 bits, as the top bit is the marker.
void AppendLength(std::vector<uint8_t>& out, std::size_t n)
{
    if (n < 0x80) {
        out.push_back(static_cast<uint8_t>(n));
        return;
    }
    out.push_back(static_cast<uint8_t>(0x80 | (n >> 24)));
    out.push_back(static_cast<uint8_t>(n >> 16));
    out.push_back(static_cast<uint8_t>(n >> 8));
    out.push_back(static_cast<uint8_t>(n));
}

void AppendPair(std::vector<uint8_t>& out, const std::string& name, const std::string& value)
{
    // Both lengths come before either text, the order in which the pair loops of EndParams and
    // AnswerValues read them.
    AppendLength(out, name.size());
    AppendLength(out, value.size());
    out.insert(out.end(), name.begin(), name.end());
    out.insert(out.end(), value.begin(), value.end());
}

/* A management record's answer: UNKNOWN_TYPE with the type it did not know. */
void AppendUnknownType(std::vector<uint8_t>& out, uint8_t type)
{
    const std::size_t at = out.size();
    out.resize(at + HEADER_SIZE + 8, 0);
    PutHeader(out.data() + at, UNKNOWN_TYPE, 0, 8);
    out[at + HEADER_SIZE] = type;
}

} // namespace

const char* Conversation::Param(const char* name) const
{
    const std::size_t n = std::strlen(name);
    // The last entry is the closing null pointer, which must not be compared. Adding one to the
    // index, rather than taking one from the size, keeps an empty list from wrapping around.
    for (std::size_t i = 0; i + 1 < entries_.size(); ++i) {
        const char* e = entries_[i];
        // The '=' test rejects a mere prefix: "HOST" does not match "HOSTNAME=x". It reads within
        // the entry, since n characters before it have already matched.
        if (std::strncmp(e, name, n) == 0 && e[n] == '=')
            return e + n + 1;
    }
    return nullptr;
}

// The id, role and keep-connection flag are left as they were: EndRecord still reads the flag
// after calling this. The old id can therefore match a late record, which is why the tests for it
// also look at the phase.
void Conversation::Reset()
{
    phase_ = Phase::IDLE;
    block_.clear();
    entries_.clear();
    drain_left_ = 0;
}

void Conversation::Restart()
{
    answers_.clear();
    fill_ = 0;
    in_record_ = false;
    type_ = 0;
    rec_id_ = 0;
    content_ = 0;
    padding_ = 0;
    into_ = Into::DISCARD;
    collected_.clear();
    id_ = 0;
    role_ = 0;
    keep_conn_ = false;
    Reset();
}

void Conversation::Trim(std::size_t keep)
{
    // Clearing a vector does not give up its capacity, so it is swapped with an empty one. The
    // block is let go only when idle, because the parameter entries point into it.
    if (block_.capacity() > keep && phase_ == Phase::IDLE)
        std::vector<char>().swap(block_);
    if (collected_.capacity() > keep)
        std::vector<uint8_t>().swap(collected_);
}

void Conversation::Finished(std::size_t drain_max)
{
    if (phase_ != Phase::BODY) {
        Reset();
        return;
    }
    /* The body has not ended: what is left of it is skipped, the part of
     * the record being read included. */
    phase_ = Phase::DRAIN;
    block_.clear();
    entries_.clear();
    drain_left_ = drain_max;
    if (in_record_ && type_ == STDIN && rec_id_ == id_) {
        into_ = Into::DISCARD;
        // The rest of the current record is charged at once, as StartRecord charged nothing for it
        // in the BODY phase. With 500 bytes left and 200 allowed, the count becomes SIZE_MAX, the
        // mark that makes the next Take report CLOSE.
        drain_left_ = content_ > drain_left_ ? SIZE_MAX : drain_left_ - content_;
    }
}

/* The header is complete: where the content goes. Only sizes already bounded
 * are kept: a small record's content (at most MAX_CONTENT bytes) and the
 * parameters, within their limit. */
Conversation::Event Conversation::StartRecord()
{
    in_record_ = true;
    type_ = header_[1];
    rec_id_ = static_cast<uint16_t>((header_[2] << 8) | header_[3]);
    content_ = static_cast<std::size_t>((header_[4] << 8) | header_[5]);
    padding_ = header_[6];
    into_ = Into::DISCARD;
    collected_.clear();
    const bool mine = rec_id_ != 0 && rec_id_ == id_;
    if (rec_id_ == 0) {
        if (type_ == GET_VALUES)
            into_ = Into::COLLECT;
        return Event::MORE;
    }
    switch (type_) {
    case BEGIN_REQUEST:
        // Collected in any phase and for any id, since Begin needs the content to choose between
        // accepting, refusing and closing.
        into_ = Into::COLLECT;
        break;
    case PARAMS:
        if (mine && phase_ == Phase::VARIABLES) {
            // The claimed length is tested before any content is stored: with a limit of 100 and
            // 60 held, a record of 50 is refused. Earlier records passed the same test, so the
            // subtraction does not wrap unless the limit is lowered during a request.
            if (content_ > limits_.params - block_.size()) {
                Refuse(id_, OVERLOADED);
                return Event::CLOSE;
            }
            into_ = Into::BLOCK;
        }
        break;
    case STDIN:
        if (mine && phase_ == Phase::VARIABLES)
            return Event::CLOSE; /* a body before the parameters' end */
        if (mine && phase_ == Phase::BODY)
            into_ = Into::BODY;
        if (mine && phase_ == Phase::DRAIN) {
            // The whole record is charged from its header: with 100 bytes allowed, a first record
            // of 60 leaves 40 and a second of 60 closes the connection.
            if (content_ > drain_left_)
                return Event::CLOSE;
            drain_left_ -= content_;
        }
        break;
    default:
        break;
    }
    return Event::MORE;
}

Conversation::Event Conversation::EndRecord()
{
    in_record_ = false;
    const bool mine = rec_id_ != 0 && rec_id_ == id_;
    // Emptiness is read from the header because the content count has reached zero by now for
    // every record. The header bytes stay intact until Take starts on the next one.
    const bool empty = header_[4] == 0 && header_[5] == 0;
    if (rec_id_ == 0) {
        if (type_ == GET_VALUES)
            AnswerValues();
        else
            AppendUnknownType(answers_, type_);
        return Event::MORE;
    }
    switch (type_) {
    case BEGIN_REQUEST:
        return Begin();
    case ABORT_REQUEST:
        if (!mine)
            return Event::MORE;
        if (phase_ == Phase::VARIABLES) {
            /* Not yet handed to the program: answered here. */
            AppendEndRequest(answers_, id_, 0, REQUEST_COMPLETE);
            Reset();
            return keep_conn_ ? Event::MORE : Event::CLOSE;
        }
        // The phase is left alone: the caller still has to end the request with Finished. With no
        // request, or while draining, an abort needs no answer.
        return phase_ == Phase::BODY || phase_ == Phase::ENDED ? Event::ABORT : Event::MORE;
    case PARAMS:
        return mine && phase_ == Phase::VARIABLES && empty ? EndParams() : Event::MORE;
    case STDIN:
        if (mine && empty && phase_ == Phase::BODY) {
            phase_ = Phase::ENDED;
            return Event::BODY_END;
        }
        // The skipped body has ended, so the connection is idle and can accept the next
        // BEGIN_REQUEST.
        if (mine && empty && phase_ == Phase::DRAIN)
            Reset();
        return Event::MORE;
    case DATA:
        return Event::MORE;
    default:
        /* A type a responder is never sent, or none of FastCGI's. */
        AppendUnknownType(answers_, type_);
        return Event::MORE;
    }
}

Conversation::Event Conversation::Begin()
{
    if (collected_.size() < 8)
        return Event::CLOSE;
    const uint16_t role = static_cast<uint16_t>((collected_[0] << 8) | collected_[1]);
    const bool keep = (collected_[2] & KEEP_CONN) != 0;
    if (phase_ == Phase::DRAIN)
        return Event::CLOSE; /* a new request before the last one's body ended */
    // Neither this refusal nor the one for an unknown role touches the stored id, role or flag, so
    // a request in force goes on undisturbed.
    if (phase_ != Phase::IDLE) {
        if (rec_id_ == id_)
            return Event::CLOSE; /* the same request begun twice */
        Refuse(rec_id_, CANT_MPX_CONN);
        return Event::MORE;
    }
    if (role != RESPONDER) {
        Refuse(rec_id_, UNKNOWN_ROLE);
        // The refused request's own flag decides, as nothing of it has been stored.
        return keep ? Event::MORE : Event::CLOSE;
    }
    id_ = rec_id_;
    role_ = role;
    keep_conn_ = keep;
    phase_ = Phase::VARIABLES;
    block_.clear();
    entries_.clear();
    return Event::MORE;
}

/* The parameter block is complete: its pairs become "NAME=VALUE" entries in
 * the same block. Each pair's text takes two bytes more than its name and
 * value and at least two fewer than its lengths, so the entries are written
 * in place, never past the pair being read. A pair whose name cannot be a
 * variable (empty, or holding '=' or a zero byte) is left out. */
Conversation::Event Conversation::EndParams()
{
    // The entries point into the block, which must not grow while they are in use. It does not,
    // since parameter records are stored only in the VARIABLES phase, which ends here.
    char* base = block_.data();
    char* w = base;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(base);
    const uint8_t* end = p + block_.size();
    entries_.clear();
    while (p < end) {
        uint32_t name_len = 0;
        uint32_t value_len = 0;
        // The value is compared with what remains after the name, which avoids a sum that could
        // overflow. A pair that does not fit ends the request with application status 1.
        if (!ReadLength(p, end, name_len) || !ReadLength(p, end, value_len) ||
            name_len > static_cast<std::size_t>(end - p) ||
            value_len > static_cast<std::size_t>(end - p) - name_len) {
            AppendEndRequest(answers_, id_, 1, REQUEST_COMPLETE);
            Reset();
            return Event::CLOSE;
        }
        const char* name = reinterpret_cast<const char*>(p);
        const char* value = name + name_len;
        p += name_len + value_len;
        if (name_len == 0 || std::memchr(name, '=', name_len) || std::memchr(name, 0, name_len))
            continue;
        char* entry = w;
        // Source and target may overlap, hence memmove. With one-byte lengths, the pair 4, 1,
        // "HOST", "x" takes 7 bytes and "HOST=x" with its zero byte takes 7 as well, so the writer
        // just keeps pace with the reader.
        std::memmove(w, name, name_len);
        w += name_len;
        *w++ = '=';
        std::memmove(w, value, value_len);
        w += value_len;
        *w++ = '\0';
        entries_.push_back(entry);
    }
    entries_.push_back(nullptr);
    phase_ = Phase::BODY;
    return Event::REQUEST;
}

void Conversation::AnswerValues()
{
    const std::size_t at = answers_.size();
    // Room for the header is set aside now and filled in last, when the content length is known.
    // An offset is kept, not a pointer, because appending may move the storage.
    answers_.resize(at + HEADER_SIZE);
    const std::string names[] = {"FCGI_MAX_CONNS", "FCGI_MAX_REQS", "FCGI_MPXS_CONNS"};
    const std::string values[] = {std::to_string(limits_.connections),
                                  std::to_string(limits_.connections), "0"};
    bool done[3] = {false, false, false};
    const uint8_t* p = collected_.data();
    const uint8_t* end = p + collected_.size();
    while (p < end) {
        uint32_t name_len = 0;
        uint32_t value_len = 0;
        if (!ReadLength(p, end, name_len) || !ReadLength(p, end, value_len) ||
            name_len > static_cast<std::size_t>(end - p) ||
            value_len > static_cast<std::size_t>(end - p) - name_len)
            break;
        const std::string name(reinterpret_cast<const char*>(p), name_len);
        p += name_len + value_len;
        for (int i = 0; i < 3; ++i) {
            // Each name is answered once however often it is asked, which keeps the content far
            // below the 16-bit length limit.
            if (!done[i] && name == names[i]) {
                AppendPair(answers_, names[i], values[i]);
                done[i] = true;
            }
        }
    }
    PutHeader(answers_.data() + at, GET_VALUES_RESULT, 0,
              static_cast<uint16_t>(answers_.size() - at - HEADER_SIZE));
}

Conversation::Step Conversation::Take(const uint8_t* in, std::size_t n, std::size_t body_max)
{
    std::size_t used = 0;
    if (phase_ == Phase::DRAIN && drain_left_ == SIZE_MAX)
        return {0, Event::CLOSE, nullptr, 0};
    for (;;) {
        if (!in_record_) {
            if (used == n)
                break;
            // A header may arrive in pieces: with 3 bytes held from an earlier call, at most 5 are
            // taken now.
            const std::size_t k = std::min(HEADER_SIZE - fill_, n - used);
            std::memcpy(header_ + fill_, in + used, k);
            fill_ += k;
            used += k;
            if (fill_ < HEADER_SIZE)
                break;
            fill_ = 0;
            if (header_[0] != VERSION_1)
                return {used, Event::CLOSE, nullptr, 0};
            const Event e = StartRecord();
            if (e != Event::MORE)
                return {used, e, nullptr, 0};
            // Used-up input is tested only where more bytes are needed, so a record with neither
            // content nor padding is still ended in this same call.
            continue;
        }
        if (content_ > 0) {
            if (used == n)
                break;
            std::size_t k = std::min(content_, n - used);
            const uint8_t* at = in + used;
            switch (into_) {
            case Into::BODY:
                // The piece points into the caller's input and is not copied. Ten bytes of content
                // with a maximum of 4 come out as pieces of 4, 4 and 2 over three calls, the
                // remaining count carrying the place between them.
                k = std::min(k, body_max);
                content_ -= k;
                return {used + k, Event::BODY, at, k};
            case Into::COLLECT:
                collected_.insert(collected_.end(), at, at + k);
                break;
            case Into::BLOCK:
                block_.insert(block_.end(), reinterpret_cast<const char*>(at),
                              reinterpret_cast<const char*>(at) + k);
                break;
            case Into::DISCARD:
                break;
            }
            content_ -= k;
            used += k;
            continue;
        }
        if (padding_ > 0) {
            if (used == n)
                break;
            const std::size_t k = std::min(padding_, n - used);
            padding_ -= k;
            used += k;
            continue;
        }
        // Content and padding are both used up here, so an event from the record's end leaves the
        // next call at the start of a new header.
        const Event e = EndRecord();
        if (e != Event::MORE)
            return {used, e, nullptr, 0};
    }
    return {used, Event::MORE, nullptr, 0};
}

} // namespace formgate_fcgi
