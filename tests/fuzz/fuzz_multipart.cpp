/*
 * Fuzzes the multipart reader: a CONTENT_TYPE read for its boundary, then a
 * body split into fields and uploads under fuzzed limits. Both are compared
 * with a model of the rules written here with std::string searches, one
 * line and one parameter at a time: the fields, every upload (its texts, its
 * bytes and where they lie in the body) and the status.
 *
 * Input: the CONTENT_TYPE text comes first, then the body; the choice of
 * boundary, the limits and whether the body's tokens are expanded are taken
 * from the end. Expanded, the bytes 0xF5, 0xF6 and 0xF7 of the body stand for
 * a delimiter, the start of a part's Content-Disposition and the start of its
 * file name, so that the fuzzer reaches deep parts quickly.
 */
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "fuzz_support.h"
#include "multipart/multipart.h"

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
 * a quoted value to the next '"' or a token to ';' or a blank. */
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
            std::size_t q = v.find('"', p + 1);
            value = v.substr(p + 1, q == std::string::npos ? std::string::npos : q - p - 1);
            p = q == std::string::npos ? v.size() : q + 1;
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

enum class After { NEXT, CLOSE, NONE, CUT };

/* What follows the boundary at `at`: "--"; blanks and CR LF; or a prefix of
 * one of those that the end of the body cuts. Only the two bytes at `at` and
 * the two after the blanks are looked at. */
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
    const std::string line_end = p == std::string::npos ? "" : v.substr(p, 2);
    if (line_end == "\r\n") {
        next = p + 2;
        return After::NEXT;
    }
    if (std::string("\r\n").compare(0, line_end.size(), line_end) == 0)
        return After::CUT;
    return After::NONE;
}

/* The body is read as CR LF followed by itself, so that every delimiter,
 * the first included, is CR LF "--" boundary; offsets are then 2 ahead. */
Model ModelRead(const std::string& body, const std::string& boundary,
                const formgate::MultipartLimits& limits)
{
    Model m;
    const std::string v = "\r\n" + body;
    const std::string d = "\r\n--" + boundary;
    const std::size_t fields = std::min<std::size_t>(limits.fields, 32);
    const std::size_t uploads = std::min<std::size_t>(limits.uploads, 32);
    std::size_t next = 0;
    After after = After::NONE;
    for (std::size_t from = 0; after == After::NONE;) {
        std::size_t hit = v.find(d, from);
        if (hit == std::string::npos) {
            m.status = CgiUpload::NO_DELIMITER;
            return m;
        }
        after = Look(v, hit + d.size(), next);
        from = hit + 1;
    }
    while (after == After::NEXT) {
        const std::size_t part = next;
        if (m.fields.size() >= fields) {
            m.status = CgiUpload::TOO_MANY_PARTS;
            return m;
        }
        std::vector<std::string> lines;
        std::size_t data = std::string::npos;
        for (std::size_t line = part;;) {
            std::size_t eol = v.find("\r\n", line);
            if (eol == std::string::npos)
                break;
            if (eol == line) {
                data = eol + 2;
                break;
            }
            lines.push_back(v.substr(line, eol - line));
            line = eol + 2;
        }
        if (data == std::string::npos || data - part > limits.header_bytes) {
            m.status = v.size() - part >= limits.header_bytes ? CgiUpload::HEADER_TOO_LONG
                                                              : CgiUpload::TRUNCATED;
            return m;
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
                for (const Parameter& p : Parameters(value)) {
                    const std::string k = Lower(p.name);
                    if (k == "name" && !named) {
                        named = true;
                        name = Unescape(p.value);
                    } else if (k == "filename" && !file) {
                        file = true;
                        filename = Unescape(p.value);
                    }
                }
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
        std::size_t stop = 0;
        after = After::NONE;
        for (std::size_t from = data; after == After::NONE; from = stop + 1) {
            stop = v.find(d, from);
            if (stop == std::string::npos) {
                m.status = CgiUpload::TRUNCATED;
                return m;
            }
            after = Look(v, stop + d.size(), next);
        }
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

    std::string body = in.Rest();
    if (expand)
        body = Expand(body, boundary);
    /* A buffer of exactly the body's size, so that a read past it is seen. */
    std::vector<char> bytes(body.begin(), body.end());
    const char* start = bytes.empty() ? nullptr : bytes.data();
    const formgate::MultipartBody got =
        formgate::ReadMultipart(start, bytes.size(), boundary, limits);
    const Model want = ModelRead(body, boundary, limits);

    FUZZ_CHECK(got.status == want.status);
    FUZZ_CHECK(got.field_count == want.fields.size());
    for (std::size_t i = 0; i < got.field_count; ++i) {
        FUZZ_CHECK(got.fields[i] == want.fields[i]);
        FUZZ_CHECK(got.fields[i].size() <= static_cast<std::size_t>(CgiBase::MAX_FIELD_BYTES));
    }
    FUZZ_CHECK(got.upload_count == want.uploads.size());
    for (std::size_t i = 0; i < got.upload_count; ++i) {
        const formgate::UploadPart& u = got.uploads[i];
        const ModelUpload& w = want.uploads[i];
        FUZZ_CHECK(u.name == w.name);
        FUZZ_CHECK(u.filename == w.filename);
        FUZZ_CHECK(u.sent_filename == w.sent_filename);
        FUZZ_CHECK(u.type == w.type);
        FUZZ_CHECK(u.size == w.size);
        FUZZ_CHECK(u.data == start + w.offset);
    }
    return 0;
}
