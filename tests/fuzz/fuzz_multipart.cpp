/*
 * Fuzzes the multipart reader: a CONTENT_TYPE read for its boundary, then a
 * body split into fields and uploads under fuzzed limits. Both are compared
 * with a model of the rules written here with std::string searches, one
 * line and one parameter at a time: the fields, every upload (its texts, its
 * bytes and where they lie in the body) and the status.
 *
 * Input: the CONTENT_TYPE text comes first, then the body; the choice of
 * boundary, the limits, whether the body's tokens are expanded, the size of
 * the blocks the reader is given and a spool threshold are taken from the
 * end. With a threshold, uploads past it go to temporary files of the
 * platform layer, whose bytes are read back and compared too. Expanded, the bytes 0xF5, 0xF6, 0xF7
 * and 0xF8 of the body stand for a delimiter, the start of a part's Content-Disposition, the start
 * of its file name and of the first piece of an extended one, so that the
 * fuzzer reaches deep parts quickly.
 */
#include <cctype>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_input.h"
#include "fuzz_support.h"
#include "multipart/multipart.h"
#include "multipart/spool_sink.h"

namespace {

using Status = CgiUpload::Status;

bool Blank(char c) { return c == ' ' || c == '\t'; }

std::string Lower(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::string Trim(const std::string& s)
{
    std::size_t a = 0;
    std::size_t b = s.size();
    while (a < b && Blank(s[a]))
        ++a;
    while (b > a && Blank(s[b - 1]))
        --b;
    return s.substr(a, b - a);
}

/* The first token of a (trimmed) header value and its parameters, in order:
 * after each ';', a name up to '=', ';' or a blank, blanks, '=', blanks, then
 * a quoted value or a token to ';' or a blank. In a quoted value a backslash
 * and the byte after it are a pair, which "\"" and "\\" turn into their
 * second byte and any other pair keeps whole; the value ends at the first
 * '"' outside a pair. */
struct Parameter {
    std::string name;
    std::string value;
};

std::string Token(const std::string& s, std::size_t from)
{
    std::size_t end = s.find_first_of("; \t", from);
    return s.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

std::vector<Parameter> Parameters(const std::string& v)
{
    std::vector<Parameter> out;
    std::size_t p = Token(v, 0).size();
    while ((p = v.find(';', p)) != std::string::npos) {
        ++p;
        while (p < v.size() && Blank(v[p]))
            ++p;
        std::size_t name_end = v.find_first_of("=; \t", p);
        if (name_end == std::string::npos)
            name_end = v.size();
        std::string name = v.substr(p, name_end - p);
        p = name_end;
        while (p < v.size() && Blank(v[p]))
            ++p;
        if (p == v.size() || v[p] != '=')
            continue;
        ++p;
        while (p < v.size() && Blank(v[p]))
            ++p;
        std::string value;
        if (p < v.size() && v[p] == '"') {
            for (++p; p < v.size() && v[p] != '"'; ++p) {
                if (v[p] == '\\' && p + 1 < v.size()) {
                    const std::string pair = v.substr(p, 2);
                    value += pair == "\\\"" || pair == "\\\\" ? pair.substr(1) : pair;
                    ++p;
                } else {
                    value += v[p];
                }
            }
            if (p < v.size())
                ++p;
        } else {
            value = Token(v, p);
            p += value.size();
        }
        out.push_back({name, value});
    }
    return out;
}

formgate::ContentType ModelContentType(const std::string& text)
{
    formgate::ContentType t;
    const std::string v = Trim(text);
    t.multipart = Lower(Token(v, 0)) == "multipart/form-data";
    if (!t.multipart)
        return t;
    for (const Parameter& p : Parameters(v)) {
        if (Lower(p.name) == "boundary") {
            if (!p.value.empty() && p.value.size() <= 70)
                t.boundary = p.value;
            break;
        }
    }
    return t;
}

std::string Unescape(const std::string& s)
{
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const std::string three = s.substr(i, 3);
        if (three == "%22" || three == "%0D" || three == "%0A") {
            out += three == "%22" ? '"' : (three == "%0D" ? '\r' : '\n');
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

std::string CutAtZero(const std::string& s) { return s.substr(0, s.find('\0')); }

std::string LastComponent(const std::string& s)
{
    std::size_t start = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (fuzz::IsLead(static_cast<uint8_t>(s[i])) && i + 1 < s.size() &&
            fuzz::IsTrail(static_cast<uint8_t>(s[i + 1])))
            ++i;
        else if (s[i] == '/' || s[i] == '\\')
            start = i + 1;
    }
    return s.substr(start);
}

std::string Field(const std::string& name, const std::string& value)
{
    return CutAtZero(name + "=" + value).substr(0, fuzz::MAX_SEGMENT);
}

struct ModelUpload {
    std::string name, filename, sent_filename, type;
    std::size_t offset, size;
};

struct Model {
    std::vector<std::string> fields;
    std::vector<ModelUpload> uploads;
    Status status = CgiUpload::OK;
};

enum class After { NEXT, CLOSE, BARE_LF, LONG, NONE, CUT };

/* What follows the boundary at `at`: "--"; blanks and CR LF (or LF alone);
 * or a prefix of one of those that the end of the body cuts; more blanks
 * than the padding may hold. Only the two bytes at `at` and the two after
 * the blanks are looked at. */
After Look(const std::string& v, std::size_t at, std::size_t& next)
{
    const std::string head = v.substr(at, 2);
    if (head == "--")
        return After::CLOSE;
    if (head == "-")
        return After::CUT;
    if (!head.empty() && head[0] == '-')
        return After::NONE;
    const std::size_t p = v.find_first_not_of(" \t", at);
    if ((p == std::string::npos ? v.size() : p) - at > formgate::MAX_PADDING_BYTES)
        return After::LONG;
    const std::string line_end = p == std::string::npos ? "" : v.substr(p, 2);
    if (line_end == "\r\n") {
        next = p + 2;
        return After::NEXT;
    }
    if (!line_end.empty() && line_end[0] == '\n')
        return After::BARE_LF;
    if (std::string("\r\n").compare(0, line_end.size(), line_end) == 0)
        return After::CUT;
    return After::NONE;
}

/* The next delimiter at or after `from`: LF "--" boundary and what Look
 * takes for a delimiter; without a CR before the LF, any such is BARE_LF,
 * and one that the body's end cuts is none. `stop` is where the CR is. */
After Search(const std::string& v, const std::string& boundary, std::size_t from, std::size_t& stop,
             std::size_t& next)
{
    const std::string d = "\n--" + boundary;
    for (std::size_t hit; (hit = v.find(d, from)) != std::string::npos; from = hit + 1) {
        const After after = Look(v, hit + d.size(), next);
        if (after == After::CUT && v[hit - 1] != '\r')
            return After::NONE;
        if (after != After::NONE) {
            stop = hit - 1;
            return v[hit - 1] == '\r' ? after : After::BARE_LF;
        }
    }
    return After::NONE;
}

/* "%XX" turned into its byte; other bytes as they are. */
std::string PercentDecoded(const std::string& s)
{
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const std::string hex = s.substr(i + 1, 2);
        if (s[i] == '%' && hex.size() == 2 && std::isxdigit(static_cast<uint8_t>(hex[0])) &&
            std::isxdigit(static_cast<uint8_t>(hex[1]))) {
            out += static_cast<char>(std::stoi(hex, nullptr, 16));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

/* charset'language'bytes, or false without both quotes. */
bool Extended(const std::string& s, std::string& out)
{
    const std::size_t q = s.find('\'');
    if (q == std::string::npos || s.find('\'', q + 1) == std::string::npos)
        return false;
    out = PercentDecoded(s.substr(s.find('\'', q + 1) + 1));
    return true;
}

/* The file name of a Content-Disposition's parameters: filename* where it
 * decodes; else the numbered pieces filename*0, filename*1*, ... (numbers
 * below 64 without a leading zero, the first of each number, at most 64
 * pieces kept) from 0 while they follow on, a '*' piece percent-decoded
 * and the first one's charset'language' dropped; else filename with its
 * three escapes turned back. `file` tells whether any of them was there. */
std::string FileName(const std::vector<Parameter>& params, bool& file)
{
    file = false;
    const std::string star = "filename*";
    bool plain_seen = false, star_seen = false;
    std::string plain, extended;
    std::map<unsigned, std::pair<bool, std::string>> pieces;
    std::size_t kept = 0;
    for (const Parameter& p : params) {
        const std::string k = Lower(p.name);
        if (k == "filename") {
            file = true;
            if (!plain_seen)
                plain = p.value;
            plain_seen = true;
        } else if (k == star) {
            file = true;
            if (!star_seen)
                extended = p.value;
            star_seen = true;
        } else if (k.compare(0, star.size(), star) == 0) {
            file = true;
            std::string number = k.substr(star.size());
            const bool ext = !number.empty() && number.back() == '*';
            if (ext)
                number.pop_back();
            if (number.empty() || number.size() > 2 ||
                number.find_first_not_of("0123456789") != std::string::npos ||
                (number.size() > 1 && number[0] == '0') || std::stoul(number) >= 64 || kept >= 64)
                continue;
            ++kept;
            pieces.emplace(static_cast<unsigned>(std::stoul(number)), std::make_pair(ext, p.value));
        }
    }
    std::string out;
    if (star_seen && Extended(extended, out))
        return out;
    if (pieces.count(0) != 0) {
        out.clear();
        bool ok = true;
        for (unsigned i = 0; pieces.count(i) != 0 && ok; ++i) {
            const auto& piece = pieces.at(i);
            std::string part;
            if (!piece.first)
                out += piece.second;
            else if (i > 0)
                out += PercentDecoded(piece.second);
            else if ((ok = Extended(piece.second, part)))
                out += part;
        }
        if (ok)
            return out;
    }
    return plain_seen ? Unescape(plain) : "";
}

/* The body is read as CR LF followed by itself, so that every delimiter,
 * the first included, is CR LF "--" boundary; offsets are then 2 ahead. */
Model ModelRead(const std::string& body, const std::string& boundary,
                const formgate::MultipartLimits& limits)
{
    Model m;
    const std::string v = "\r\n" + body;
    const std::string dash = "--" + boundary;
    const std::size_t fields = std::min<std::size_t>(limits.fields, 32);
    const std::size_t uploads = std::min<std::size_t>(limits.uploads, 32);
    std::size_t next = 0;
    std::size_t stop = 0;
    After after = Search(v, boundary, 0, stop, next);
    if (after == After::NONE) {
        m.status = CgiUpload::NO_DELIMITER;
        return m;
    }
    while (after == After::NEXT) {
        const std::size_t part = next;
        if (m.fields.size() >= fields) {
            m.status = CgiUpload::TOO_MANY_PARTS;
            return m;
        }
        /* Lines end in CR LF; the block, up to the LF of its empty line, is
         * within the limit. */
        std::vector<std::string> lines;
        std::size_t data = std::string::npos;
        for (std::size_t line = part; data == std::string::npos;) {
            const std::size_t eol = v.find('\n', line);
            if (eol == std::string::npos || eol - part >= limits.header_bytes) {
                m.status = v.size() - part >= limits.header_bytes ? CgiUpload::HEADER_TOO_LONG
                                                                  : CgiUpload::TRUNCATED;
                return m;
            }
            if (eol == line || v[eol - 1] != '\r') {
                m.status = CgiUpload::BARE_LF;
                return m;
            }
            const std::string text = v.substr(line, eol - 1 - line);
            if (text.empty()) {
                data = eol + 1;
            } else if (Blank(text[0]) || text.compare(0, dash.size(), dash) == 0) {
                m.status = CgiUpload::BAD_PART;
                return m;
            } else {
                lines.push_back(text);
            }
            line = eol + 1;
        }
        bool disposition = false, type_seen = false, form_data = false, named = false, file = false;
        std::string name, filename, type;
        for (const std::string& line : lines) {
            std::size_t colon = line.find(':');
            if (colon == std::string::npos)
                continue;
            const std::string key = Lower(Trim(line.substr(0, colon)));
            const std::string value = Trim(line.substr(colon + 1));
            if (key == "content-disposition" && !disposition) {
                disposition = true;
                form_data = Lower(Token(value, 0)) == "form-data";
                const std::vector<Parameter> params = Parameters(value);
                for (const Parameter& p : params) {
                    if (Lower(p.name) == "name" && !named) {
                        named = true;
                        name = Unescape(p.value);
                    }
                }
                filename = FileName(params, file);
            } else if (key == "content-type" && !type_seen) {
                type_seen = true;
                type = CutAtZero(value);
            }
        }
        if (!form_data || !named) {
            m.status = CgiUpload::BAD_PART;
            return m;
        }
        if (file && m.uploads.size() >= uploads) {
            m.status = CgiUpload::TOO_MANY_PARTS;
            return m;
        }
        /* A delimiter right after the blank line shares its CR LF. */
        after = After::NONE;
        if (v.compare(data, dash.size(), dash) == 0) {
            after = Look(v, data + dash.size(), next);
            stop = data;
        }
        if (after == After::NONE)
            after = Search(v, boundary, data, stop, next);
        if (after == After::NONE) {
            m.status = CgiUpload::TRUNCATED;
            return m;
        }
        if (after == After::BARE_LF || after == After::LONG)
            break;
        if (file) {
            const std::string sent = CutAtZero(filename);
            m.uploads.push_back(
                {CutAtZero(name), LastComponent(sent), sent, type, data - 2, stop - data});
            m.fields.push_back(Field(name, LastComponent(sent)));
        } else {
            m.fields.push_back(Field(name, v.substr(data, stop - data)));
        }
    }
    if (after == After::CUT)
        m.status = CgiUpload::TRUNCATED;
    else if (after == After::BARE_LF)
        m.status = CgiUpload::BARE_LF;
    else if (after == After::LONG)
        m.status = CgiUpload::BAD_PART;
    return m;
}

std::string Expand(const std::string& raw, const std::string& boundary)
{
    std::string out;
    for (char c : raw) {
        switch (static_cast<uint8_t>(c)) {
        case 0xF5:
            out += "\r\n--" + boundary;
            break;
        case 0xF6:
            out += "\r\nContent-Disposition: form-data; name=\"";
            break;
        case 0xF7:
            out += "\"; filename=\"";
            break;
        case 0xF8:
            out += "; filename*0*=UTF-8''";
            break;
        default:
            out += c;
        }
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Input in(data, size);
    const auto pick = in.Integral<uint8_t>();
    const auto header_pick = in.Integral<uint8_t>();
    const auto upload_pick = in.Integral<uint8_t>();
    const auto field_pick = in.Integral<uint8_t>();
    const bool expand = in.Bool();

    std::string content_type = in.Text(300);
    content_type = CutAtZero(content_type);
    const formgate::ContentType got_type = formgate::ReadContentType(content_type.c_str());
    const formgate::ContentType want_type = ModelContentType(content_type);
    FUZZ_CHECK(got_type.multipart == want_type.multipart);
    FUZZ_CHECK(got_type.boundary == want_type.boundary);

    static const char* const usual[] = {"XyZ", "----WebKitFormBoundary7MA4YWxkTrZu0gW", "-", "a b"};
    std::string boundary = got_type.boundary;
    if (boundary.empty() || pick % 8 != 0)
        boundary = usual[pick % 4];

    formgate::MultipartLimits limits;
    if (header_pick & 0x80)
        limits.header_bytes = (header_pick & 0x7F) * 3u;
    if (upload_pick & 0x80)
        limits.uploads = (upload_pick & 0x7F) % 6u;
    if (field_pick & 0x80)
        limits.fields = (field_pick & 0x7F) % 40u;

    /* The reader is given the body whole or in blocks of 1 to 97 bytes, and
     * with a small spool threshold uploads past it go to temporary files. */
    const auto chunk_pick = in.Integral<uint8_t>();
    const auto spool_pick = in.Integral<uint8_t>();
    const std::size_t chunk = (chunk_pick & 0x80) ? 0 : chunk_pick % 97u + 1;
    const bool spool = (spool_pick & 0x80) != 0;
    const uint64_t threshold = spool_pick & 0x3F;

    std::string body = in.Rest();
    if (expand)
        body = Expand(body, boundary);
    /* A buffer of exactly the body's size, so that a read past it is seen. */
    std::vector<char> bytes(body.begin(), body.end());
    const char* start = bytes.empty() ? nullptr : bytes.data();
    formgate::SpoolingSink sink(threshold, nullptr);
    formgate::MultipartBody got = formgate::ReadMultipart(start, bytes.size(), boundary, limits,
                                                          chunk, spool ? &sink : nullptr);
    const Model want = ModelRead(body, boundary, limits);

    FUZZ_CHECK(got.status == want.status);
    FUZZ_CHECK(got.field_count == want.fields.size());
    for (std::size_t i = 0; i < got.field_count; ++i) {
        FUZZ_CHECK(got.fields[i] == want.fields[i]);
        FUZZ_CHECK(got.fields[i].size() <= static_cast<std::size_t>(CgiBase::MAX_FIELD_BYTES));
    }
    FUZZ_CHECK(got.upload_count == want.uploads.size());
    for (std::size_t i = 0; i < got.upload_count; ++i) {
        formgate::UploadPart& u = got.uploads[i];
        const ModelUpload& w = want.uploads[i];
        FUZZ_CHECK(u.name == w.name);
        FUZZ_CHECK(u.filename == w.filename);
        FUZZ_CHECK(u.sent_filename == w.sent_filename);
        FUZZ_CHECK(u.type == w.type);
        FUZZ_CHECK(u.size == w.size);
        const std::string sent = body.substr(w.offset, w.size);
        if (!spool) {
            FUZZ_CHECK(u.bytes == sent);
            continue;
        }
        /* Spooled past the threshold, in memory up to it; read back through
         * the file and through its mapping alike. */
        formgate::UploadBytes kept = sink.Take(i, u);
        FUZZ_CHECK(static_cast<bool>(kept.file) == (u.size > threshold));
        if (!kept.file) {
            FUZZ_CHECK(kept.memory == sent);
            continue;
        }
        FUZZ_CHECK(kept.file->size() == u.size);
        std::string back(sent.size(), '\0');
        std::size_t at = 0;
        while (at < back.size()) {
            const int64_t r = kept.file->ReadAt(at, &back[at], back.size() - at);
            FUZZ_CHECK(r > 0);
            at += static_cast<std::size_t>(r);
        }
        FUZZ_CHECK(back == sent);
        const char* map = kept.file->Map();
        FUZZ_CHECK(map != nullptr && std::memcmp(map, sent.data(), sent.size()) == 0);
    }
    return 0;
}
