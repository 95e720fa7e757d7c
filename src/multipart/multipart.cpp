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
#include <utility>
#include <vector>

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
 * The value of a quoted string that opens at `p` (just after its '"'),
 * read to its closing '"' or the end: a backslash takes the byte after it
 * into the value, so that "\"" never closes the string and "\\" is one
 * backslash, as every reader of quoted strings finds the string's end. Of
 * the pairs, only "\"" and "\\" lose their backslash; a backslash before any
 * other byte stays, so that a path "C:\dir\a.txt" and a Shift-JIS name whose
 * trail byte is 0x5C keep their bytes. `p` is left after the string.
 */
std::string QuotedValue(const char*& p, const char* end)
{
    std::string value;
    while (p < end && *p != '"') {
        if (*p == '\\' && end - p >= 2) {
            if (p[1] != '"' && p[1] != '\\')
                value += '\\';
            value += p[1];
            p += 2;
        } else {
            value += *p++;
        }
    }
    if (p < end)
        ++p;
    return value;
}

/*
 * Calls f(name, value) for each parameter after the first token of a header
 * value: each starts after a ';' (bytes before it that belong to no
 * parameter are passed over), its name runs to '=', ';' or white space, and
 * its value is either a quoted string (QuotedValue) or a token running to
 * ';' or white space. A parameter without '=' is passed over.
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
        if (p < v.end && *p == '"') {
            ++p;
            f(key, QuotedValue(p, v.end));
        } else {
            Range value = FirstToken({p, v.end});
            p = value.end;
            f(key, std::string(value.p, value.end));
        }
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

/* A hexadecimal digit's value, or -1. */
int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

/* Appends `s` with every "%XX" turned into its byte; a '%' without two hex
 * digits after it stays as it is. */
void AppendPercentDecoded(std::string& out, const std::string& s, std::size_t from)
{
    for (std::size_t i = from; i < s.size(); ++i) {
        int hi = 0;
        int lo = 0;
        if (s[i] == '%' && i + 2 < s.size() && (hi = HexValue(s[i + 1])) >= 0 &&
            (lo = HexValue(s[i + 2])) >= 0) {
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
        } else {
            out += s[i];
        }
    }
}

/* An extended value, charset'language'bytes with the bytes percent-encoded:
 * its bytes, in the charset it names, which is not looked at. False when the
 * two quotes are missing. */
bool DecodeExtended(const std::string& s, std::string& out)
{
    const std::size_t q1 = s.find('\'');
    const std::size_t q2 = q1 == std::string::npos ? q1 : s.find('\'', q1 + 1);
    if (q2 == std::string::npos)
        return false;
    out.clear();
    AppendPercentDecoded(out, s, q2 + 1);
    return true;
}

/* One piece of a file name given in numbered parameters: filename*0,
 * filename*1*, ... */
struct NamePiece {
    unsigned index;
    bool extended; /* named with a closing '*': percent-encoded, and the first
                    * piece begins with charset'language' */
    std::string value;
};

/* The most numbered pieces of a file name that are put together; a header
 * block is at most a few KiB, so a real name has a handful. */
constexpr unsigned MAX_NAME_PIECES = 64;

/* For a parameter name "filename*..." (the key without "filename*"), reads
 * the number and the closing '*' of a numbered piece: digits without a
 * leading zero (the number 0 itself aside), then an optional '*'. */
bool ReadPieceKey(Range rest, unsigned& index, bool& extended)
{
    const char* p = rest.p;
    if (p == rest.end || *p < '0' || *p > '9' || (*p == '0' && rest.size() > 1 && p[1] != '*'))
        return false;
    index = 0;
    while (p < rest.end && *p >= '0' && *p <= '9') {
        index = index * 10 + static_cast<unsigned>(*p - '0');
        if (index >= MAX_NAME_PIECES)
            return false;
        ++p;
    }
    extended = p < rest.end && *p == '*';
    if (extended)
        ++p;
    return p == rest.end;
}

/* The file name of numbered pieces: pieces 0, 1, ... as long as they follow
 * on; false without a piece 0 or when the first extended piece does not
 * decode. */
bool JoinPieces(const std::vector<NamePiece>& pieces, std::string& out)
{
    out.clear();
    for (unsigned i = 0;; ++i) {
        const NamePiece* piece = nullptr;
        for (const NamePiece& p : pieces) {
            if (p.index == i) {
                piece = &p;
                break;
            }
        }
        if (!piece)
            return i > 0;
        if (!piece->extended) {
            out += piece->value;
        } else if (i == 0) {
            std::string first;
            if (!DecodeExtended(piece->value, first))
                return false;
            out += first;
        } else {
            AppendPercentDecoded(out, piece->value, 0);
        }
    }
}

/* What follows a boundary string found in the body. */
enum class Delimiter {
    NEXT,    /* a delimiter line: another part follows */
    CLOSE,   /* the closing delimiter */
    BARE_LF, /* a delimiter line that ends in LF without CR */
    NONE,    /* no delimiter: the bytes belong to the part */
    CUT,     /* the body ends before it can tell */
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
    if (*p == '\n')
        return Delimiter::BARE_LF;
    if (*p != '\r')
        return Delimiter::NONE;
    if (p + 1 == end)
        return Delimiter::CUT;
    if (p[1] != '\n')
        return Delimiter::NONE;
    next = p + 2;
    return Delimiter::NEXT;
}

/*
 * Finds the next delimiter in [from, end): CR LF "--" boundary followed by
 * what Classify takes for a delimiter. `nl_delimiter` is LF "--" boundary;
 * the search looks for it, so that the same text after a lone LF is seen
 * too: a reader that takes LF for a line end finds a delimiter there, and
 * such a body is told apart (BARE_LF) instead of being read another way.
 * Returns the kind of what was found (NONE when nothing was), `at` where its
 * CR LF begins and `next` where the part after it begins. CUT is the CR LF
 * and boundary at the body's end, which end the part before them all the
 * same; after a lone LF they end nothing.
 */
Delimiter FindDelimiter(const char* from, const char* end, const std::string& nl_delimiter,
                        const char*& at, const char*& next)
{
    const char* const start = from;
    const std::size_t n = nl_delimiter.size();
    while (const char* hit = Find(from, end, nl_delimiter.data(), n)) {
        const bool crlf = hit > start && hit[-1] == '\r';
        const Delimiter kind = Classify(hit + n, end, next);
        if (kind == Delimiter::CUT && !crlf)
            return Delimiter::NONE; /* the body ends there, and not after a part */
        if (kind != Delimiter::NONE) {
            at = hit - 1;
            return crlf ? kind : Delimiter::BARE_LF;
        }
        from = hit + 1;
    }
    return Delimiter::NONE;
}

/* One part's header fields that the reader uses, zero bytes included. */
struct PartHeader {
    bool form_data = false;
    bool has_name = false;
    bool has_filename = false; /* a filename or filename* parameter */
    std::string name;
    std::string filename;
    std::string type;
};

/*
 * Reads the header lines of one part (each without its CR LF). The first
 * Content-Disposition and the first Content-Type count; header names are
 * compared without case, and a line without ':' is passed over.
 *
 * A part with a filename parameter, or with filename* or its numbered
 * pieces, is a file part, as every reader takes it. Its name is that of
 * filename* where it decodes, else that of the pieces, else filename's.
 */
class HeaderReader {
public:
    void Line(Range line)
    {
        const auto* colon = static_cast<const char*>(std::memchr(line.p, ':', line.size()));
        if (!colon)
            return;
        Range key = Trim({line.p, colon});
        Range value = Trim({colon + 1, line.end});
        if (!seen_disposition_ && EqualsNoCase(key, "content-disposition")) {
            seen_disposition_ = true;
            h_.form_data = EqualsNoCase(FirstToken(value), "form-data");
            ForEachParameter(value, [this](Range k, const std::string& v) { Parameter(k, v); });
        } else if (!seen_type_ && EqualsNoCase(key, "content-type")) {
            seen_type_ = true;
            h_.type = UpToZero(std::string(value.p, value.end));
        }
    }

    PartHeader Finish()
    {
        std::string joined;
        if (has_extended_ && DecodeExtended(extended_, joined))
            h_.filename = joined;
        else if (!pieces_.empty() && JoinPieces(pieces_, joined))
            h_.filename = joined;
        else if (has_plain_)
            h_.filename = Unescape(plain_);
        return std::move(h_);
    }

private:
    void Parameter(Range k, const std::string& v)
    {
        static constexpr char star[] = "filename*";
        constexpr std::size_t star_size = sizeof star - 1;
        if (EqualsNoCase(k, "name")) {
            if (!h_.has_name) {
                h_.has_name = true;
                h_.name = Unescape(v);
            }
        } else if (EqualsNoCase(k, "filename")) {
            h_.has_filename = true;
            if (!has_plain_) {
                has_plain_ = true;
                plain_ = v;
            }
        } else if (k.size() >= star_size && EqualsNoCase({k.p, k.p + star_size}, star)) {
            h_.has_filename = true;
            unsigned index = 0;
            bool extended = false;
            if (k.size() == star_size) {
                if (!has_extended_) {
                    has_extended_ = true;
                    extended_ = v;
                }
            } else if (ReadPieceKey({k.p + star_size, k.end}, index, extended) &&
                       pieces_.size() < MAX_NAME_PIECES) {
                pieces_.push_back({index, extended, v});
            }
        }
    }

    PartHeader h_;
    bool seen_disposition_ = false;
    bool seen_type_ = false;
    bool has_plain_ = false;
    bool has_extended_ = false;
    std::string plain_;
    std::string extended_;
    std::vector<NamePiece> pieces_;
};

/* The bytes that begin every delimiter after the first but its CR:
 * LF "--" boundary. */
std::string DelimiterText(const std::string& boundary) { return "\n--" + boundary; }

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
    ForEachParameter(v, [&](Range k, const std::string& b) {
        if (seen || !EqualsNoCase(k, "boundary"))
            return;
        seen = true;
        if (b.size() >= 1 && b.size() <= MAX_BOUNDARY_BYTES)
            t.boundary = b;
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
 *
 * A header block is read one line at a time, each ending in CR LF, to the
 * empty line. Where another reader could find other parts than this one
 * does, reading stops: a line that ends in LF alone (BARE_LF), and a folded
 * line (one that begins with a blank) or a line that begins with the
 * delimiter inside a header block (BAD_PART); a reader that splits the body
 * at its delimiters first would find the part without its blank line.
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
    const char* stop = nullptr;
    Delimiter kind = Delimiter::NONE;
    if (size >= n - 1 && std::memcmp(body, delimiter.data() + 1, n - 1) == 0)
        kind = Classify(body + n - 1, end, next);
    if (kind == Delimiter::NONE) {
        kind = FindDelimiter(body, end, delimiter, stop, next);
        if (kind == Delimiter::NONE) {
            out.status = CgiUpload::NO_DELIMITER;
            return out;
        }
    }

    while (kind == Delimiter::NEXT) {
        const char* part = next;
        if (out.field_count >= field_limit) {
            out.status = CgiUpload::TOO_MANY_PARTS;
            return out;
        }

        /* The header block ends at the first empty line, within the limit. */
        const std::size_t rest = static_cast<std::size_t>(end - part);
        const char* window = part + (rest < limits.header_bytes ? rest : limits.header_bytes);
        const char* data = nullptr;
        HeaderReader header;
        for (const char* line = part; !data;) {
            const auto* lf = static_cast<const char*>(
                std::memchr(line, '\n', static_cast<std::size_t>(window - line)));
            if (!lf) {
                out.status =
                    rest >= limits.header_bytes ? CgiUpload::HEADER_TOO_LONG : CgiUpload::TRUNCATED;
                return out;
            }
            if (lf == line || lf[-1] != '\r') {
                out.status = CgiUpload::BARE_LF;
                return out;
            }
            const Range text{line, lf - 1};
            if (text.size() == 0) {
                data = lf + 1;
            } else if (IsBlank(*line) || (text.size() >= n - 1 &&
                                          std::memcmp(line, delimiter.data() + 1, n - 1) == 0)) {
                out.status = CgiUpload::BAD_PART;
                return out;
            } else {
                header.Line(text);
            }
            line = lf + 1;
        }
        const PartHeader h = header.Finish();
        if (!h.form_data || !h.has_name) {
            out.status = CgiUpload::BAD_PART;
            return out;
        }
        if (h.has_filename && out.upload_count >= upload_limit) {
            out.status = CgiUpload::TOO_MANY_PARTS;
            return out;
        }

        /* The part's bytes run to the next delimiter. One that follows the
         * blank line at once shares its CR LF: the part is empty, as a
         * reader that splits the body at its delimiters first finds it. */
        kind = Delimiter::NONE;
        if (static_cast<std::size_t>(end - data) >= n - 1 &&
            std::memcmp(data, delimiter.data() + 1, n - 1) == 0) {
            kind = Classify(data + n - 1, end, next);
            stop = data;
        }
        if (kind == Delimiter::NONE)
            kind = FindDelimiter(data, end, delimiter, stop, next);
        if (kind == Delimiter::NONE) {
            out.status = CgiUpload::TRUNCATED;
            return out;
        }
        if (kind == Delimiter::BARE_LF)
            break; /* the part's own end is in doubt */

        Range bytes{data, stop};
        std::string& field = out.fields[out.field_count++];
        std::size_t value_size = 0;
        if (h.has_filename) {
            UploadPart& u = out.uploads[out.upload_count++];
            u.name = UpToZero(h.name);
            u.sent_filename = UpToZero(h.filename);
            u.filename = LastPathComponent(u.sent_filename);
            u.type = h.type;
            u.data = data;
            u.size = bytes.size();
            field = FieldText(h.name, {u.filename.data(), u.filename.data() + u.filename.size()});
            value_size = u.filename.size();
        } else {
            field = FieldText(h.name, bytes);
            value_size = bytes.size();
        }
        if (h.name.size() + 1 + value_size > static_cast<std::size_t>(CgiBase::MAX_FIELD_BYTES))
            out.field_cut = true;
    }
    if (kind == Delimiter::CUT)
        out.status = CgiUpload::TRUNCATED;
    else if (kind == Delimiter::BARE_LF)
        out.status = CgiUpload::BARE_LF;
    return out;
}

} // namespace formgate
