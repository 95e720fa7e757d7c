/*
 * The multipart/form-data reader. A body is a preamble, then parts, each
 * introduced by a delimiter line "--boundary" and ended by the CR LF before
 * the next one; "--boundary--" closes the body. A part is a block of header
 * lines, a blank line, and its bytes, which may hold any byte value.
 *
 * Delimiters are found with memchr on their first byte and a comparison of
 * the rest, so a file's bytes are passed over by the C library's search, not
 * one at a time here; a part's bytes are never copied, only pointed at.
 */
#include "multipart/multipart.h"

#include <cstring>

#include "text/sjis.h"

namespace formgate {

namespace {

/* A byte range [p, end). */
struct Range {
    const char* p;
    const char* end;
    std::size_t size() const { return static_cast<std::size_t>(end - p); }
};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

/* `r` equals the lower-case text `word`, ASCII letters compared without case. */
bool EqualsNoCase(Range r, const char* word)
{
    std::size_t n = std::strlen(word);
    if (r.size() != n)
        return false;
    for (std::size_t i = 0; i < n; ++i) {
        if (Lower(r.p[i]) != word[i])
            return false;
    }
    return true;
}

Range Trim(Range r)
{
    while (r.p < r.end && IsBlank(*r.p))
        ++r.p;
    while (r.end > r.p && IsBlank(r.end[-1]))
        --r.end;
    return r;
}

/* The first occurrence of the `n` bytes of `needle` in [p, end), or null. */
const char* Find(const char* p, const char* end, const char* needle, std::size_t n)
{
    const auto first = static_cast<unsigned char>(needle[0]);
    while (static_cast<std::size_t>(end - p) >= n) {
        std::size_t span = static_cast<std::size_t>(end - p) - n + 1;
        const auto* hit = static_cast<const char*>(std::memchr(p, first, span));
        if (!hit)
            return nullptr;
        if (std::memcmp(hit + 1, needle + 1, n - 1) == 0)
            return hit;
        p = hit + 1;
    }
    return nullptr;
}

/* The first token of a header value: up to ';' or white space. */
Range FirstToken(Range v)
{
    const char* q = v.p;
    while (q < v.end && *q != ';' && !IsBlank(*q))
        ++q;
    return {v.p, q};
}

/*
 * Calls f(name, value) for each parameter after the first token of a header
 * value: each starts after a ';' (bytes before it that belong to no
 * parameter are passed over), its name runs to '=', ';' or white space, and
 * its value is either quoted, running to the next '"' (or the end: nothing in
 * it is an escape), or a token running to ';' or white space. A parameter
 * without '=' is passed over.
 */
template <typename F> void ForEachParameter(Range v, F f)
{
    const char* p = FirstToken(v).end;
    for (;;) {
        p = static_cast<const char*>(std::memchr(p, ';', static_cast<std::size_t>(v.end - p)));
        if (!p)
            return;
        ++p;
        while (p < v.end && IsBlank(*p))
            ++p;
        const char* name = p;
        while (p < v.end && *p != '=' && *p != ';' && !IsBlank(*p))
            ++p;
        Range key{name, p};
        while (p < v.end && IsBlank(*p))
            ++p;
        if (p == v.end || *p != '=')
            continue;
        ++p;
        while (p < v.end && IsBlank(*p))
            ++p;
        Range value{p, p};
        if (p < v.end && *p == '"') {
            ++p;
            const void* close = std::memchr(p, '"', static_cast<std::size_t>(v.end - p));
            value = {p, close ? static_cast<const char*>(close) : v.end};
            p = close ? value.end + 1 : v.end;
        } else {
            value = FirstToken({p, v.end});
            p = value.end;
        }
        f(key, value);
    }
}

/* A text up to its first zero byte. */
std::string UpToZero(const std::string& s) { return s.substr(0, s.find('\0')); }

/* A name or file name as browsers send it: '"', CR and LF arrive as "%22",
 * "%0D" and "%0A", which are turned back; no other escape is decoded. */
std::string Unescape(const std::string& s)
{
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            const char a = s[i + 1];
            const char b = s[i + 2];
            char c = '\0';
            if (a == '2' && b == '2')
                c = '"';
            else if (a == '0' && b == 'D')
                c = '\r';
            else if (a == '0' && b == 'A')
                c = '\n';
            if (c != '\0') {
                out += c;
                i += 2;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

/* A field's text: name=value up to its first zero byte, at most as long as a
 * field may be; the rest of a longer value is dropped. */
std::string FieldText(const std::string& name, Range value)
{
    std::string text = name;
    text += '=';
    std::size_t room = static_cast<std::size_t>(CgiBase::MAX_FIELD_BYTES);
    if (text.size() >= room) {
        text.resize(room);
    } else {
        std::size_t n = value.size() < room - text.size() ? value.size() : room - text.size();
        text.append(value.p, n);
    }
    std::size_t zero = text.find('\0');
    if (zero != std::string::npos)
        text.resize(zero);
    return text;
}

/* What follows a boundary string found in the body. */
enum class Delimiter {
    NEXT,  /* a delimiter line: another part follows */
    CLOSE, /* the closing delimiter */
    NONE,  /* no delimiter: the bytes belong to the part */
    CUT,   /* the body ends before it can tell */
};

/* Looks at the bytes after "--boundary": "--" closes the body; blanks and
 * CR LF end a delimiter line, and `next` is where the part after it begins. */
Delimiter Classify(const char* p, const char* end, const char*& next)
{
    if (end - p >= 2 && p[0] == '-' && p[1] == '-')
        return Delimiter::CLOSE;
    if (p < end && *p == '-')
        return end - p == 1 ? Delimiter::CUT : Delimiter::NONE;
    while (p < end && IsBlank(*p))
        ++p;
    if (p == end)
        return Delimiter::CUT;
    if (*p != '\r')
        return Delimiter::NONE;
    if (p + 1 == end)
        return Delimiter::CUT;
    if (p[1] != '\n')
        return Delimiter::NONE;
    next = p + 2;
    return Delimiter::NEXT;
}

/* One part's header fields that the reader uses, zero bytes included. */
struct PartHeader {
    bool form_data = false;
    bool has_name = false;
    bool has_filename = false;
    std::string name;
    std::string filename;
    std::string type;
};

/* Reads the header lines in `block` (each ends in CR LF). The first
 * Content-Disposition and the first Content-Type count; header names are
 * compared without case, and a line without ':' is passed over. */
PartHeader ReadHeader(Range block)
{
    PartHeader h;
    bool seen_disposition = false;
    bool seen_type = false;
    for (const char* line = block.p; line < block.end;) {
        const char* eol = Find(line, block.end, "\r\n", 2);
        const char* next = eol + 2;
        const auto* colon =
            static_cast<const char*>(std::memchr(line, ':', static_cast<std::size_t>(eol - line)));
        if (colon) {
            Range key = Trim({line, colon});
            Range value = Trim({colon + 1, eol});
            if (!seen_disposition && EqualsNoCase(key, "content-disposition")) {
                seen_disposition = true;
                h.form_data = EqualsNoCase(FirstToken(value), "form-data");
                ForEachParameter(value, [&h](Range k, Range v) {
                    if (!h.has_name && EqualsNoCase(k, "name")) {
                        h.has_name = true;
                        h.name = Unescape(std::string(v.p, v.end));
                    } else if (!h.has_filename && EqualsNoCase(k, "filename")) {
                        h.has_filename = true;
                        h.filename = Unescape(std::string(v.p, v.end));
                    }
                });
            } else if (!seen_type && EqualsNoCase(key, "content-type")) {
                seen_type = true;
                h.type = UpToZero(std::string(value.p, value.end));
            }
        }
        line = next;
    }
    return h;
}

/* The bytes that begin every delimiter after the first: CR LF "--" boundary. */
std::string DelimiterText(const std::string& boundary) { return "\r\n--" + boundary; }

} // namespace

ContentType ReadContentType(const char* value)
{
    ContentType t;
    if (!value)
        return t;
    Range v = Trim({value, value + std::strlen(value)});
    t.multipart = EqualsNoCase(FirstToken(v), "multipart/form-data");
    if (!t.multipart)
        return t;
    bool seen = false;
    ForEachParameter(v, [&](Range k, Range b) {
        if (seen || !EqualsNoCase(k, "boundary"))
            return;
        seen = true;
        if (b.size() >= 1 && b.size() <= MAX_BOUNDARY_BYTES)
            t.boundary.assign(b.p, b.end);
    });
    return t;
}

std::string LastPathComponent(const std::string& name)
{
    std::size_t start = 0;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto b = static_cast<uint8_t>(name[i]);
        if (IsLeadByte(b) && i + 1 < name.size() && IsTrailByte(static_cast<uint8_t>(name[i + 1])))
            ++i; /* a double-byte character: its trail byte is no separator */
        else if (b == '/' || b == '\\')
            start = i + 1;
    }
    return name.substr(start);
}

/*
 * The first delimiter may open the body or follow a preamble; every later
 * one follows the CR LF that ends a part. A part is read when its delimiter
 * line, its header block and the delimiter after its bytes are all there;
 * a fault stops the reading where it is met.
 */
MultipartBody ReadMultipart(const char* body, std::size_t size, const std::string& boundary,
                            const MultipartLimits& limits)
{
    MultipartBody out;
    constexpr auto most = static_cast<std::size_t>(CgiBase::FIELD_COUNT);
    const std::size_t field_limit = limits.fields < most ? limits.fields : most;
    const std::size_t upload_limit = limits.uploads < most ? limits.uploads : most;
    const std::string delimiter = DelimiterText(boundary);
    const std::size_t n = delimiter.size();
    const char* end = body + size;

    /* The first delimiter line. */
    const char* next = nullptr;
    Delimiter kind = Delimiter::NONE;
    if (size >= n - 2 && std::memcmp(body, delimiter.data() + 2, n - 2) == 0)
        kind = Classify(body + n - 2, end, next);
    for (const char* from = body; kind == Delimiter::NONE;) {
        const char* hit = Find(from, end, delimiter.data(), n);
        if (!hit) {
            out.status = CgiUpload::NO_DELIMITER;
            return out;
        }
        kind = Classify(hit + n, end, next);
        from = hit + 1;
    }

    while (kind == Delimiter::NEXT) {
        const char* part = next;
        if (out.field_count >= field_limit) {
            out.status = CgiUpload::TOO_MANY_PARTS;
            return out;
        }

        /* The header block ends at the first empty line, within the limit. */
        const std::size_t rest = static_cast<std::size_t>(end - part);
        const std::size_t window = rest < limits.header_bytes ? rest : limits.header_bytes;
        const char* block_end = nullptr; /* after the CR LF of the last header line */
        const char* data = nullptr;
        if (window >= 2 && part[0] == '\r' && part[1] == '\n') {
            block_end = part;
            data = part + 2;
        } else if (const char* blank = Find(part, part + window, "\r\n\r\n", 4)) {
            block_end = blank + 2;
            data = blank + 4;
        } else {
            out.status =
                rest >= limits.header_bytes ? CgiUpload::HEADER_TOO_LONG : CgiUpload::TRUNCATED;
            return out;
        }
        PartHeader h = ReadHeader({part, block_end});
        if (!h.form_data || !h.has_name) {
            out.status = CgiUpload::BAD_PART;
            return out;
        }
        if (h.has_filename && out.upload_count >= upload_limit) {
            out.status = CgiUpload::TOO_MANY_PARTS;
            return out;
        }

        /* The part's bytes run to the next delimiter. */
        const char* stop = nullptr;
        kind = Delimiter::NONE;
        for (const char* from = data; kind == Delimiter::NONE;) {
            stop = Find(from, end, delimiter.data(), n);
            if (!stop) {
                out.status = CgiUpload::TRUNCATED;
                return out;
            }
            kind = Classify(stop + n, end, next);
            from = stop + 1;
        }

        Range bytes{data, stop};
        std::string& field = out.fields[out.field_count++];
        if (h.has_filename) {
            UploadPart& u = out.uploads[out.upload_count++];
            u.name = UpToZero(h.name);
            u.sent_filename = UpToZero(h.filename);
            u.filename = LastPathComponent(u.sent_filename);
            u.type = h.type;
            u.data = data;
            u.size = bytes.size();
            field = FieldText(h.name, {u.filename.data(), u.filename.data() + u.filename.size()});
        } else {
            field = FieldText(h.name, bytes);
        }
    }
    if (kind == Delimiter::CUT)
        out.status = CgiUpload::TRUNCATED;
    return out;
}

} // namespace formgate
