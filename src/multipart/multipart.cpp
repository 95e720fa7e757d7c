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

/* How reading ends at a delimiter `kind` other than NEXT, where no part is
 * open. */
CgiUpload::Status EndStatus(Delimiter kind)
{
    return kind == Delimiter::CLOSE     ? CgiUpload::OK
           : kind == Delimiter::BARE_LF ? CgiUpload::BARE_LF
           : kind == Delimiter::LONG    ? CgiUpload::BAD_PART
                                        : CgiUpload::TRUNCATED;
}

/* Looks at the bytes after "--boundary": "--" closes the body; blanks and
 * CR LF end a delimiter line, and `next` is where the part after it begins. */
Delimiter Classify(const char* p, const char* end, const char*& next)
{
    if (end - p >= 2 && p[0] == '-' && p[1] == '-')
        return Delimiter::CLOSE;
    if (p < end && *p == '-')
        return end - p == 1 ? Delimiter::CUT : Delimiter::NONE;
    const char* const blanks = p;
    while (p < end && IsBlank(*p) && static_cast<std::size_t>(p - blanks) <= MAX_PADDING_BYTES)
        ++p;
    if (static_cast<std::size_t>(p - blanks) > MAX_PADDING_BYTES)
        return Delimiter::LONG;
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
 * line and its header block are there, and kept when the delimiter after
 * its bytes is; a fault stops the reading where it is met.
 *
 * A header block is read one line at a time, each ending in CR LF, to the
 * empty line. Where another reader could find other parts than this one
 * does, reading stops: a line that ends in LF alone (BARE_LF), and a folded
 * line (one that begins with a blank) or a line that begins with the
 * delimiter inside a header block (BAD_PART); a reader that splits the body
 * at its delimiters first would find the part without its blank line.
 */
MultipartReader::MultipartReader(const std::string& boundary, const MultipartLimits& limits,
                                 UploadSink& sink)
    : dash_("--" + boundary), delimiter_("\n--" + boundary), sink_(sink)
{
    constexpr auto most = static_cast<std::size_t>(CgiBase::FIELD_COUNT);
    field_limit_ = limits.fields < most ? limits.fields : most;
    upload_limit_ = limits.uploads < most ? limits.uploads : most;
    header_limit_ = limits.header_bytes;
}

char* MultipartReader::Space(std::size_t n)
{
    if (state_ == State::DONE)
        size_ = 0;
    if (capacity_ < size_ + n) {
        /* Room for the bytes held past a block too (the few that may begin
         * a delimiter, a header block), so that a reader handed blocks of
         * one size takes its room once. */
        const std::size_t want = size_ + n;
        const std::size_t capacity = want + (want / 16 < 16384 ? want / 16 : 16384);
        std::unique_ptr<char[]> grown(new char[capacity]);
        if (size_ > 0)
            std::memcpy(grown.get(), buf_.get(), size_);
        buf_ = std::move(grown);
        capacity_ = capacity;
    }
    return buf_.get() + size_;
}

void MultipartReader::Took(std::size_t n)
{
    size_ += n;
    Run(false);
}

void MultipartReader::Feed(const char* bytes, std::size_t n)
{
    if (n == 0)
        return;
    std::memcpy(Space(n), bytes, n);
    Took(n);
}

void MultipartReader::Finish() { Run(true); }

/* Passes over the first `n` bytes, remembering whether the last was a CR. */
void MultipartReader::Consume(std::size_t n)
{
    if (n == 0)
        return;
    prev_cr_ = buf_[n - 1] == '\r';
    std::memmove(buf_.get(), buf_.get() + n, size_ - n);
    size_ -= n;
}

void MultipartReader::Stop(CgiUpload::Status status)
{
    out_.status = status;
    state_ = State::DONE;
    size_ = 0;
}

/*
 * Looks for the next delimiter in the bytes held: LF "--" boundary and what
 * Classify takes for a delimiter after it. The search looks for the LF, so
 * that the same text after a lone LF is seen too: a reader that takes LF for
 * a line end finds a delimiter there, and such a body is told apart
 * (BARE_LF) instead of being read another way. Gives where the delimiter's
 * CR lies (`stop`) and where the part after it begins (`next`).
 *
 * NONE: none, and `stop` is where the bytes that may still begin one start.
 * CUT: the bytes end before they can tell; `stop` is where the possible
 * delimiter starts. At the body's end, CR LF and the boundary end the part
 * before them all the same; after a lone LF they end nothing.
 */
Delimiter MultipartReader::Scan(bool final, std::size_t& stop, std::size_t& next) const
{
    const char* const b = buf_.get();
    const char* const e = b + size_;
    const std::size_t n = delimiter_.size();
    for (const char* from = b; const char* hit = Find(from, e, delimiter_.data(), n);
         from = hit + 1) {
        const bool crlf = hit > b ? hit[-1] == '\r' : prev_cr_;
        const char* after = nullptr;
        const Delimiter kind = Classify(hit + n, e, after);
        if (kind == Delimiter::NONE)
            continue;
        stop = static_cast<std::size_t>(hit - b) - (crlf && hit > b ? 1 : 0);
        if (kind == Delimiter::CUT) {
            if (!final)
                return kind;
            if (crlf)
                return kind;
            continue; /* the body ends there, and not after a part */
        }
        if (after)
            next = static_cast<std::size_t>(after - b);
        return crlf ? kind : Delimiter::BARE_LF;
    }
    /* A delimiter that begins in the last n bytes (its CR before them) may
     * still come. */
    stop = size_ > n ? size_ - n : 0;
    return Delimiter::NONE;
}

/* A delimiter line begins the first part's header block. */
void MultipartReader::BeginHeader()
{
    if (out_.field_count >= field_limit_) {
        Stop(CgiUpload::TOO_MANY_PARTS);
        return;
    }
    state_ = State::HEADER;
    line_ = 0;
}

/* The header block ended before `data`: the part begins, or a fault. */
bool MultipartReader::BeginPart(std::size_t data)
{
    HeaderReader reader;
    const char* b = buf_.get();
    for (std::size_t line = 0; line < data;) {
        const auto* lf = static_cast<const char*>(std::memchr(b + line, '\n', data - line));
        reader.Line({b + line, lf - 1});
        line = static_cast<std::size_t>(lf - b) + 1;
    }
    const PartHeader h = reader.Finish();
    if (!h.form_data || !h.has_name) {
        Stop(CgiUpload::BAD_PART);
        return false;
    }
    if (h.has_filename && out_.upload_count >= upload_limit_) {
        Stop(CgiUpload::TOO_MANY_PARTS);
        return false;
    }
    file_ = h.has_filename;
    full_ = h.name.size() + 1;
    room_ = static_cast<std::size_t>(CgiBase::MAX_FIELD_BYTES);
    field_ = h.name + '=';
    if (field_.size() > room_)
        field_.resize(room_);
    if (file_) {
        UploadPart& u = out_.uploads[out_.upload_count];
        u = UploadPart();
        u.name = UpToZero(h.name);
        u.sent_filename = UpToZero(h.filename);
        u.filename = LastPathComponent(u.sent_filename);
        u.type = h.type;
        full_ += u.filename.size();
        if (field_.size() < room_)
            field_.append(u.filename, 0, room_ - field_.size());
    }
    return true;
}

/* The first `n` bytes held belong to the part being read. */
bool MultipartReader::Emit(std::size_t n)
{
    if (n == 0)
        return true;
    if (file_) {
        UploadPart& u = out_.uploads[out_.upload_count];
        if (!sink_.Write(out_.upload_count, u, buf_.get(), n)) {
            sink_.Drop(out_.upload_count, u);
            Stop(sink_.Fault());
            return false;
        }
        u.size += n;
    } else {
        full_ += n;
        if (field_.size() < room_)
            field_.append(buf_.get(), n < room_ - field_.size() ? n : room_ - field_.size());
    }
    Consume(n);
    return true;
}

/* The part being read is whole: its field and its upload are kept. */
void MultipartReader::EndPart()
{
    if (full_ > static_cast<uint64_t>(CgiBase::MAX_FIELD_BYTES))
        out_.field_cut = true;
    const std::size_t zero = field_.find('\0');
    if (zero != std::string::npos)
        field_.resize(zero);
    out_.fields[out_.field_count++] = std::move(field_);
    field_.clear();
    if (file_)
        ++out_.upload_count;
}

void MultipartReader::DropPart()
{
    if (file_)
        sink_.Drop(out_.upload_count, out_.uploads[out_.upload_count]);
}

/* A delimiter `kind` found after the part being read, its CR at `stop`:
 * the part ends there, or is dropped. False when reading stopped. */
bool MultipartReader::Delimited(Delimiter kind, std::size_t stop, std::size_t next)
{
    switch (kind) {
    case Delimiter::BARE_LF:
        DropPart();
        Stop(CgiUpload::BARE_LF);
        return false;
    case Delimiter::LONG:
        DropPart();
        Stop(CgiUpload::BAD_PART);
        return false;
    case Delimiter::NONE:
        DropPart();
        Stop(CgiUpload::TRUNCATED);
        return false;
    default:
        break;
    }
    if (file_)
        out_.uploads[out_.upload_count].last = true;
    if (!Emit(stop))
        return false;
    if (file_ && !sink_.End(out_.upload_count, out_.uploads[out_.upload_count])) {
        sink_.Drop(out_.upload_count, out_.uploads[out_.upload_count]);
        Stop(sink_.Fault());
        return false;
    }
    EndPart();
    if (kind == Delimiter::CUT) {
        Stop(CgiUpload::TRUNCATED);
        return false;
    }
    if (kind == Delimiter::CLOSE) {
        Stop(CgiUpload::OK);
        return false;
    }
    Consume(next - stop);
    BeginHeader();
    return state_ != State::DONE;
}

/* Reads what the bytes held allow; with `final`, the body ends with them. */
void MultipartReader::Run(bool final)
{
    const std::size_t dash = dash_.size();
    for (;;) {
        const char* b = buf_.get();
        const char* e = b + size_;
        const char* after = nullptr;
        switch (state_) {
        case State::DONE:
            size_ = 0;
            return;

        case State::START:
        case State::DATA_START: {
            /* A delimiter may open the body without a line end before it;
             * one right after a part's blank line shares its CR LF, and the
             * part is empty, as a reader that splits the body at its
             * delimiters first finds it. */
            const bool start = state_ == State::START;
            if (size_ < dash && !final && (size_ == 0 || std::memcmp(b, dash_.data(), size_) == 0))
                return;
            Delimiter kind = Delimiter::NONE;
            if (size_ >= dash && std::memcmp(b, dash_.data(), dash) == 0)
                kind = Classify(b + dash, e, after);
            if (kind == Delimiter::CUT && !final)
                return;
            prev_cr_ = false;
            if (kind == Delimiter::NONE) {
                state_ = start ? State::PREAMBLE : State::DATA;
                break;
            }
            if (!start) {
                if (!Delimited(kind, 0, after ? static_cast<std::size_t>(after - b) : 0))
                    return;
                break;
            }
            if (kind == Delimiter::NEXT) {
                Consume(static_cast<std::size_t>(after - b));
                BeginHeader();
            } else {
                Stop(EndStatus(kind));
            }
            break;
        }

        case State::PREAMBLE: {
            std::size_t stop = 0;
            std::size_t next = 0;
            const Delimiter kind = Scan(final, stop, next);
            if (kind == Delimiter::NONE || (kind == Delimiter::CUT && !final)) {
                if (kind == Delimiter::NONE && final) {
                    Stop(CgiUpload::NO_DELIMITER);
                    return;
                }
                Consume(stop);
                return;
            }
            if (kind == Delimiter::NEXT) {
                Consume(next);
                BeginHeader();
            } else {
                Stop(EndStatus(kind));
            }
            break;
        }

        case State::HEADER: {
            const std::size_t window = size_ < header_limit_ ? size_ : header_limit_;
            for (;;) {
                const char* line = b + line_;
                const auto* lf =
                    line_ < window
                        ? static_cast<const char*>(std::memchr(line, '\n', window - line_))
                        : nullptr;
                if (!lf) {
                    if (size_ >= header_limit_)
                        Stop(CgiUpload::HEADER_TOO_LONG);
                    else if (final)
                        Stop(CgiUpload::TRUNCATED);
                    else
                        return;
                    break;
                }
                if (lf == line || lf[-1] != '\r') {
                    Stop(CgiUpload::BARE_LF);
                    break;
                }
                const std::size_t text = static_cast<std::size_t>(lf - 1 - line);
                if (text == 0) {
                    const auto data = static_cast<std::size_t>(lf + 1 - b);
                    if (BeginPart(line_)) {
                        Consume(data);
                        state_ = State::DATA_START;
                    }
                    break;
                }
                if (IsBlank(*line) ||
                    (text >= dash && std::memcmp(line, dash_.data(), dash) == 0)) {
                    Stop(CgiUpload::BAD_PART);
                    break;
                }
                line_ = static_cast<std::size_t>(lf + 1 - b);
            }
            break;
        }

        case State::DATA: {
            std::size_t stop = 0;
            std::size_t next = 0;
            const Delimiter kind = Scan(final, stop, next);
            if ((kind == Delimiter::NONE && !final) || (kind == Delimiter::CUT && !final)) {
                Emit(stop);
                return;
            }
            if (!Delimited(kind, stop, next))
                return;
            break;
        }
        }
    }
}

MultipartBody ReadMultipart(const char* body, std::size_t size, const std::string& boundary,
                            const MultipartLimits& limits, std::size_t chunk, UploadSink* sink)
{
    UploadSink memory;
    MultipartReader reader(boundary, limits, sink ? *sink : memory);
    if (chunk == 0)
        chunk = size;
    for (std::size_t at = 0; at < size && !reader.done(); at += chunk)
        reader.Feed(body + at, size - at < chunk ? size - at : chunk);
    reader.Finish();
    return std::move(reader.body());
}

} // namespace formgate
