/*
 * Fuzzes the FastCGI record reader (src/fcgi/protocol.h). The input's first
 * byte chooses how the rest, the bytes a peer sent, is cut into pieces and
 * how much of each request's body the program reads before it finishes; the
 * rest is fed to a Conversation piece by piece, as a connection delivers it.
 *
 * What it reports is compared with a model of the protocol that reads the
 * whole input at once: the same requests with the same parameters, the same
 * body bytes, aborts and closes, and byte for byte the same answers. Besides,
 * the parameter block never holds more than its bound, and every answer is a
 * well-formed record of a type a responder sends. With FUZZ_FCGI_SHOW set,
 * both transcripts are printed before the answers are compared.
 */
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fcgi/protocol.h"

/* The wants Run drew, in order, for the model to use alike. */
std::vector<std::size_t> g_wants;

namespace {

using namespace formgate_fcgi;

// Run hands these three values to the Conversation and the model applies the same ones, so a
// change here moves both sides together. A literal used on one side only would make the
// transcripts differ.
constexpr std::size_t PARAMS_LIMIT = 4096;
constexpr std::size_t DRAIN_LIMIT = 1000;
constexpr unsigned CONNECTIONS = 5;

void Check(bool ok, const char* what)
{
    // Aborting is what makes the fuzzer count the input as a failure and keep it. The text on
    // stderr tells which rule broke.
    if (!ok) {
        std::fprintf(stderr, "fuzz_fcgi: %s\n", what);
        std::abort();
    }
}

/* A small generator for the piece sizes and the program's reads. */
struct Chooser {
    // The only source of choice in a run, seeded from one input byte, so that a saved input
    // replays with the same cuts and the same reads.
    uint32_t state;
    uint32_t Next()
    {
        // The unsigned product wraps modulo 2^32. The upper half is returned because the low bits
        // of such a generator repeat after very few steps.
        state = state * 1103515245u + 12345u;
        return state >> 16;
    }
    // Between 1 and 7 bytes or between 1 and 300. A piece is never empty, so the feeding loop
    // moves on with each one.
    std::size_t Piece() { return 1 + Next() % (Next() % 2 ? 7 : 300); }
    /* How many body bytes the program reads: all, none or a few. */
    std::size_t Want()
    {
        // SIZE_MAX stands for the whole body and is listed twice to come up more often. 70000 is
        // more than one record can carry (a 16-bit length, at most 65535), so reaching it takes
        // several records.
        static const std::size_t wants[] = {SIZE_MAX, 0, 1, 5, 300, SIZE_MAX, 70000};
        return wants[Next() % 7];
    }
};

/* The events as text, one line each. */
struct Transcript {
    std::vector<std::string> lines;
    // The answer records' bytes end to end. They are kept apart from the lines, so the order of an
    // answer relative to an event is not compared.
    std::string answers;
};

std::string RequestLine(uint16_t id, bool keep, const std::vector<std::string>& params)
{
    // Run and Model both build their line here, so equal requests give equal text: id 1 with keep
    // and one entry A=b becomes "REQ 1 keep|A=b".
    std::string line = "REQ " + std::to_string(id) + (keep ? " keep" : "");
    for (const std::string& p : params)
        line += "|" + p;
    return line;
}

/* The implementation, fed in pieces. */
Transcript Run(const uint8_t* data, std::size_t size, uint8_t seed)
{
    Bounds bounds;
    bounds.params = PARAMS_LIMIT;
    bounds.connections = CONNECTIONS;
    // One Conversation lives through the whole input, so what an earlier request leaves behind can
    // show in a later one.
    Conversation talk(bounds);
    Chooser choose{seed};
    Transcript t;
    std::size_t want = 0;
    std::size_t got = 0;
    std::string body;
    bool reading = false;
    std::size_t pos = 0;
    bool closed = false;
    while (pos < size && !closed) {
        const std::size_t end = std::min(size, pos + choose.Piece());
        while (pos < end && !closed) {
            // Take is told how much of the body the program still wants, so a piece cannot run
            // past the point where it finishes: with want 5 and got 3, max is 2. While reading,
            // got stays below want, so max is at least 1.
            const std::size_t max = reading && want != SIZE_MAX ? want - got : SIZE_MAX;
            const Conversation::Step s = talk.Take(data + pos, end - pos, max);
            Check(s.used <= end - pos, "took more than it was given");
            pos += s.used;
            Check(talk.block_size() <= PARAMS_LIMIT, "the parameter block passed its bound");
            t.answers += std::string(talk.answers().begin(), talk.answers().end());
            // The answers were just copied out. Left in place, they would be appended again after
            // the next step.
            talk.answers().clear();
            switch (s.event) {
            case Conversation::Event::MORE:
                // MORE is right only when the piece is used up. If it came earlier, bytes already
                // delivered would be left waiting.
                Check(pos == end, "MORE before the input was used up");
                break;
            case Conversation::Event::REQUEST: {
                std::vector<std::string> params;
                for (std::size_t i = 0; i < talk.param_count(); ++i) {
                    const char* e = talk.params()[i];
                    const char* eq = std::strchr(e, '=');
                    Check(eq && eq != e, "an entry without a name");
                    const std::string name(e, eq);
                    const char* first = talk.Param(name.c_str());
                    Check(first != nullptr, "Param misses an entry");
                    /* The first entry of that name is found. */
                    bool earlier = false;
                    // The compared length takes in the '=', so "AB=" does not match "ABC=". When
                    // an earlier entry has the same name, Param may rightly return that one's
                    // value, and the comparison below is skipped.
                    for (std::size_t j = 0; j < i && !earlier; ++j)
                        earlier = std::strncmp(talk.params()[j], e, name.size() + 1) == 0;
                    Check(earlier || std::strcmp(first, eq + 1) == 0, "Param finds another value");
                    params.push_back(e);
                }
                Check(talk.params()[talk.param_count()] == nullptr, "entries not null-terminated");
                t.lines.push_back(RequestLine(talk.id(), talk.keep_conn(), params));
                want = choose.Want();
                // Recorded in the order of the requests, which is how Model later pairs each want
                // with its request.
                g_wants.push_back(want);
                got = 0;
                body.clear();
                reading = true;
                // This case has to finish here: a body piece holds at least one byte, so got could
                // never equal a want of 0 in the BODY case.
                if (want == 0) {
                    t.lines.push_back("FIN " + body);
                    talk.Finished(DRAIN_LIMIT);
                    reading = false;
                }
                break;
            }
            case Conversation::Event::BODY:
                Check(reading, "a body piece outside a request");
                Check(s.size > 0 && s.size <= max, "a body piece of the wrong size");
                // A piece has to point into the input given to Take, not into a copy.
                Check(s.data >= data && s.data + s.size <= data + size,
                      "a piece outside the input");
                body.append(reinterpret_cast<const char*>(s.data), s.size);
                got += s.size;
                if (got == want) {
                    t.lines.push_back("FIN " + body);
                    talk.Finished(DRAIN_LIMIT);
                    reading = false;
                }
                break;
            case Conversation::Event::BODY_END:
            case Conversation::Event::ABORT:
                Check(reading, "an end outside a request");
                t.lines.push_back((s.event == Conversation::Event::ABORT ? "ABORT " : "END ") +
                                  body);
                // After an end or an abort the program still reports that it is finished, just as
                // it does when it stops reading by itself.
                talk.Finished(DRAIN_LIMIT);
                reading = false;
                break;
            case Conversation::Event::CLOSE:
                t.lines.push_back("CLOSE");
                closed = true;
                break;
            }
        }
    }
    return t;
}

/* The model: the whole input at once, record by record. */
void PutEnd(std::string& out, uint16_t id, uint32_t app, uint8_t status)
{
    // An end record: an 8-byte header announcing 8 bytes of content, then the application status
    // in four bytes, the protocol status in one and three zero bytes. Numbers go high byte first,
    // so id 258 is written as 1, 2.
    const char r[16] = {1,
                        3,
                        static_cast<char>(id >> 8),
                        static_cast<char>(id),
                        0,
                        8,
                        0,
                        0,
                        static_cast<char>(app >> 24),
                        static_cast<char>(app >> 16),
                        static_cast<char>(app >> 8),
                        static_cast<char>(app),
                        static_cast<char>(status),
                        0,
                        0,
                        0};
    out.append(r, 16);
}

bool Length(const std::string& s, std::size_t& at, std::size_t& n)
{
    // Reads one length and moves at past it. When the bytes run out it returns false and leaves at
    // where it was.
    if (at >= s.size())
        return false;
    const auto b = static_cast<unsigned char>(s[at]);
    if (b < 0x80) {
        n = b;
        ++at;
        return true;
    }
    if (s.size() - at < 4)
        return false;
    // A set top bit marks the four-byte form and is masked off: 80 00 01 00 gives 256. A length
    // therefore stays below 2^31, and the sum of two fits even in 32 bits.
    n = (static_cast<std::size_t>(b & 0x7F) << 24) |
        (static_cast<std::size_t>(static_cast<unsigned char>(s[at + 1])) << 16) |
        (static_cast<std::size_t>(static_cast<unsigned char>(s[at + 2])) << 8) |
        static_cast<unsigned char>(s[at + 3]);
    at += 4;
    return true;
}

/* Name-value pairs; false when one claims more than there is. */
bool Decode(const std::string& s, std::vector<std::pair<std::string, std::string>>& pairs)
{
    std::size_t at = 0;
    while (at < s.size()) {
        std::size_t n = 0;
        std::size_t v = 0;
        // Both lengths stand before the name, so they are read first and at is past them when the
        // remaining size is taken. The bytes 01 02 41 42 43 give the name "A" and the value "BC".
        if (!Length(s, at, n) || !Length(s, at, v) || n + v > s.size() - at)
            return false;
        pairs.push_back({s.substr(at, n), s.substr(at + n, v)});
        at += n + v;
    }
    return true;
}

std::string ValuesAnswer(const std::string& asked)
{
    std::vector<std::pair<std::string, std::string>> pairs;
    std::size_t at = 0;
    while (at < asked.size()) {
        std::size_t n = 0;
        std::size_t v = 0;
        // Unlike in Decode, a broken pair only ends the list: the names read before it are still
        // answered.
        if (!Length(asked, at, n) || !Length(asked, at, v) || n + v > asked.size() - at)
            break;
        pairs.push_back({asked.substr(at, n), ""});
        at += n + v;
    }
    const std::pair<std::string, std::string> known[] = {
        {"FCGI_MAX_CONNS", std::to_string(CONNECTIONS)},
        {"FCGI_MAX_REQS", std::to_string(CONNECTIONS)},
        {"FCGI_MPXS_CONNS", "0"}};
    std::string content;
    // A name asked for twice is answered once, at the place where it was first asked.
    bool done[3] = {};
    for (const auto& p : pairs) {
        for (int i = 0; i < 3; ++i) {
            if (!done[i] && p.first == known[i].first) {
                done[i] = true;
                // One byte is enough for each length, since the names have at most 15 characters
                // and the values one. FCGI_MAX_CONNS takes 14, 1, the name and "5", 17 bytes in
                // all.
                content += static_cast<char>(known[i].first.size());
                content += static_cast<char>(known[i].second.size());
                content += known[i].first + known[i].second;
            }
        }
    }
    const char h[8] = {
        1, 10, 0, 0, static_cast<char>(content.size() >> 8), static_cast<char>(content.size()),
        0, 0};
    return std::string(h, 8) + content;
}

std::string Unknown(uint8_t type)
{
    // The request id is 0 even when the record in question carried another one. The first content
    // byte repeats the type that was not understood.
    const char r[16] = {1, 11, 0, 0, 0, 8, 0, 0, static_cast<char>(type), 0, 0, 0, 0, 0, 0, 0};
    return std::string(r, 16);
}

/* The program reads as much of each request's body as Run's program did:
 * g_wants, one a request in order. */
Transcript Model(const std::string& s)
{
    Transcript t;
    // IDLE has no open request, VARIABLES collects the parameter block, BODY has the program
    // reading, and DRAIN discards what is left of the body after the program finished.
    enum { IDLE, VARIABLES, BODY, DRAIN } phase = IDLE;
    uint16_t id = 0;
    bool keep = false;
    std::string block;
    std::size_t drain_left = 0;
    bool drain_over = false;
    std::size_t want = 0;
    std::size_t got = 0;
    std::string body;
    std::size_t next_want = 0;
    std::size_t pos = 0;
    const std::size_t n = s.size();
    auto finish = [&](std::size_t left_in_record) {
        if (phase != BODY) {
            phase = IDLE;
            block.clear();
            return;
        }
        phase = DRAIN;
        block.clear();
        // The unread rest of the current record counts against the limit at once. If the program
        // stops after 5 bytes of a 900-byte record, 895 are charged and 105 remain. In a 1200-byte
        // record the rest, 1195, is already too much, and the next byte closes the connection.
        drain_left = DRAIN_LIMIT;
        drain_over = left_in_record > drain_left;
        if (!drain_over)
            drain_left -= left_in_record;
    };
    // Each turn handles one record: the header decides where the content goes and whether to close
    // at once, then content and padding are consumed, and only a complete record takes effect.
    // Input that ends inside a record adds no further event.
    while (pos < n) {
        if (drain_over && phase == DRAIN) {
            t.lines.push_back("CLOSE");
            return t;
        }
        if (n - pos < 8)
            return t;
        const auto* h = reinterpret_cast<const unsigned char*>(s.data() + pos);
        if (h[0] != 1) {
            t.lines.push_back("CLOSE");
            return t;
        }
        const uint8_t type = h[1];
        const uint16_t rid = static_cast<uint16_t>((h[2] << 8) | h[3]);
        const std::size_t clen = static_cast<std::size_t>((h[4] << 8) | h[5]);
        const std::size_t plen = h[6];
        pos += 8;
        // The id is kept after its request ends, so a match alone does not mean that a request is
        // open. The phase has to be tested as well.
        const bool mine = rid != 0 && rid == id;
        enum { DISCARD, COLLECT, BLOCK, TOBODY } into = DISCARD;
        if (rid == 0) {
            into = type == 9 ? COLLECT : DISCARD;
        } else if (type == 1) {
            into = COLLECT;
        } else if (type == 4 && mine && phase == VARIABLES) {
            // Judged from the header, before any content is read: with 4000 bytes collected, a
            // record of 97 is refused because 96 are left. The block never passes the limit, so
            // the subtraction cannot wrap.
            if (clen > PARAMS_LIMIT - block.size()) {
                PutEnd(t.answers, id, 0, 2);
                t.lines.push_back("CLOSE");
                return t;
            }
            into = BLOCK;
        } else if (type == 5 && mine) {
            if (phase == VARIABLES) {
                t.lines.push_back("CLOSE");
                return t;
            }
            if (phase == BODY)
                into = TOBODY;
            if (phase == DRAIN) {
                // Later body records are also judged by their announced length, so one that is too
                // long closes before its content arrives.
                if (clen > drain_left) {
                    t.lines.push_back("CLOSE");
                    return t;
                }
                drain_left -= clen;
            }
        }
        std::string collected;
        for (std::size_t i = 0; i < clen; ++i) {
            if (pos == n)
                return t;
            if (drain_over && phase == DRAIN) {
                t.lines.push_back("CLOSE");
                return t;
            }
            const char c = s[pos++];
            if (into == COLLECT)
                collected += c;
            else if (into == BLOCK)
                block += c;
            else if (into == TOBODY) {
                body += c;
                ++got;
                if (got == want) {
                    t.lines.push_back("FIN " + body);
                    // The bytes of this record after the current one: with clen 10 and i 4, five
                    // are left. They are charged to the drain and, with into reset, no longer
                    // added to the body.
                    finish(clen - i - 1);
                    into = DISCARD;
                }
            }
        }
        for (std::size_t i = 0; i < plen; ++i) {
            if (pos == n)
                return t;
            if (drain_over && phase == DRAIN) {
                t.lines.push_back("CLOSE");
                return t;
            }
            ++pos;
        }
        if (drain_over && phase == DRAIN && pos < n) {
            t.lines.push_back("CLOSE");
            return t;
        }
        /* The record is complete. */
        if (rid == 0) {
            // Records with id 0 concern the connection, not a request. Type 9 gets the values; any
            // other type, even one known for requests, is answered as unknown.
            t.answers += type == 9 ? ValuesAnswer(collected) : Unknown(type);
            continue;
        }
        switch (type) {
        case 1: {
            if (collected.size() < 8) {
                t.lines.push_back("CLOSE");
                return t;
            }
            const int role = (static_cast<unsigned char>(collected[0]) << 8) |
                             static_cast<unsigned char>(collected[1]);
            const bool k = (collected[2] & 1) != 0;
            // The order of these tests matters. A begin during the drain, or one repeating the
            // open id, closes; another id while a request is open is only refused with status 1,
            // and that request goes on. The role is looked at only when idle.
            if (phase == DRAIN || (phase != IDLE && rid == id)) {
                t.lines.push_back("CLOSE");
                return t;
            }
            if (phase != IDLE) {
                PutEnd(t.answers, rid, 0, 1);
                break;
            }
            if (role != 1) {
                PutEnd(t.answers, rid, 0, 3);
                if (!k) {
                    t.lines.push_back("CLOSE");
                    return t;
                }
                break;
            }
            id = rid;
            keep = k;
            phase = VARIABLES;
            block.clear();
            break;
        }
        case 2:
            if (!mine)
                break;
            // The program has not seen this request yet, so there is an answer but no ABORT line.
            // In the BODY phase it is the other way round, and the drain then waits for the body's
            // end.
            if (phase == VARIABLES) {
                PutEnd(t.answers, id, 0, 0);
                phase = IDLE;
                block.clear();
                if (!keep) {
                    t.lines.push_back("CLOSE");
                    return t;
                }
            } else if (phase == BODY) {
                t.lines.push_back("ABORT " + body);
                finish(0);
            }
            break;
        case 4: {
            if (!(mine && phase == VARIABLES && clen == 0))
                break;
            std::vector<std::pair<std::string, std::string>> pairs;
            if (!Decode(block, pairs)) {
                PutEnd(t.answers, id, 1, 0);
                t.lines.push_back("CLOSE");
                return t;
            }
            std::vector<std::string> params;
            for (const auto& [name, value] : pairs) {
                // Such a name cannot be told apart in a "name=value" C string, so the pair is left
                // out. For the same reason a value ends at its first zero byte.
                if (name.empty() || name.find('=') != std::string::npos ||
                    name.find('\0') != std::string::npos)
                    continue;
                params.push_back(name + "=" + value.substr(0, value.find('\0')));
            }
            t.lines.push_back(RequestLine(id, keep, params));
            phase = BODY;
            // If the model finds more requests than Run did, 0 keeps the index in range, and the
            // extra REQ line still makes the comparison fail.
            want = next_want < g_wants.size() ? g_wants[next_want] : 0;
            ++next_want;
            got = 0;
            body.clear();
            if (want == 0) {
                t.lines.push_back("FIN " + body);
                finish(0);
            }
            break;
        }
        case 5:
            if (mine && clen == 0 && phase == BODY) {
                /* The body ended: the program finishes with nothing left. */
                t.lines.push_back("END " + body);
                // The empty record has ended the body, so nothing is left to drain and the next
                // request may begin at once.
                phase = IDLE;
                block.clear();
            } else if (mine && clen == 0 && phase == DRAIN) {
                phase = IDLE;
                block.clear();
            }
            break;
        case 8:
            break;
        default:
            t.answers += Unknown(type);
            break;
        }
    }
    if (drain_over && phase == DRAIN && pos < n)
        t.lines.push_back("CLOSE");
    return t;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t seed = data[0];
    // The list is global and outlives an input, so it is emptied first. Run has to come before
    // Model, which reads the wants that Run drew.
    g_wants.clear();
    const Transcript got = Run(data + 1, size - 1, seed);
    const Transcript expected =
        Model(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
    Check(got.lines == expected.lines, "the events differ from the model's");
    if (std::getenv("FUZZ_FCGI_SHOW")) {
        for (const auto& l : got.lines)
            std::fprintf(stderr, "got %s\n", l.c_str());
        for (const auto& l : expected.lines)
            std::fprintf(stderr, "exp %s\n", l.c_str());
        std::fprintf(stderr, "answers %zu %zu\n", got.answers.size(), expected.answers.size());
    }
    Check(got.answers == expected.answers, "the answers differ from the model's");
    /* Every answer is a whole record a responder sends. */
    std::size_t at = 0;
    const std::string& a = got.answers;
    while (at < a.size()) {
        Check(a.size() - at >= 8, "an answer cut short");
        const auto* h = reinterpret_cast<const unsigned char*>(a.data() + at);
        const std::size_t length = (h[4] << 8) | h[5];
        Check(h[0] == 1 && (h[1] == 3 || h[1] == 10 || h[1] == 11), "an answer of a wrong type");
        Check((h[1] != 3 && h[1] != 11) || length == 8, "an answer of a wrong length");
        // Steps over header, content and padding; an end record moves at by 16. The check that
        // follows keeps at within the size, so the subtraction at the top of the loop cannot wrap.
        at += 8 + length + h[6];
        Check(at <= a.size(), "an answer cut short");
    }
    return 0;
}
