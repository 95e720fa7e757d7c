/*
 * CgiAnswer: the headers and the body of an answer, written in that order to
 * one stream. Each header line is checked whole and written with one write,
 * or refused and not written at all.
 */
#include <cstring>
#include <string>

#include "escape.h"
#include "formgate_answer.h"
#include "request/platform.h"

namespace {

/* RFC 9110's tchar: the bytes of a token (a header or cookie name). */
bool IsTokenByte(unsigned char b)
{
    if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9'))
        return true;
    // strchr also finds the zero that ends its string, so without the b != 0 test a zero byte
    // would count as a token byte.
    return b != 0 && std::strchr("!#$%&'*+-.^_`|~", b) != nullptr;
}

bool IsToken(const char* s)
{
    if (!s || !*s)
        return false;
    for (const char* p = s; *p; ++p) {
        if (!IsTokenByte(static_cast<unsigned char>(*p)))
            return false;
    }
    return true;
}

/* A field value: visible bytes, bytes 0x80-0xFF, spaces and tabs; no other
 * control byte, so no CR, LF or zero byte, and no line a server could read
 * as a header of its own. */
bool IsFieldValue(const char* s)
{
    if (!s)
        return false;
    for (const char* p = s; *p; ++p) {
        // Where plain char is signed, a byte from 0x80 up is negative and would fall below 0x20;
        // the cast keeps such bytes, as in Shift-JIS or UTF-8 text, acceptable. An empty text
        // passes too, so callers that need a value test for it themselves.
        const auto b = static_cast<unsigned char>(*p);
        if ((b < 0x20 && b != '\t') || b == 0x7F)
            return false;
    }
    return true;
}

// Compares header names without regard to ASCII case, because HTTP field names ignore it. The
// folding is done by hand and so does not depend on the locale.
bool SameName(const char* a, const char* b)
{
    for (; *a && *b; ++a, ++b) {
        char x = *a, y = *b;
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    // The loop stops at the end of the shorter text; the names match only when both ended there.
    // "Status" and "Status-X" stop at zero and '-', so they differ.
    return *a == *b;
}

bool StartsWith(const char* s, const char* head)
{
    // An s shorter than head compares unequal at its own zero, so nothing past its end is read.
    // Case counts here.
    return std::strncmp(s, head, std::strlen(head)) == 0;
}

/* RFC 6265's cookie-value: cookie-octets, or cookie-octets within double
 * quotes. */
bool IsCookieOctet(unsigned char b)
{
    // The gaps between the ranges leave out '"' (0x22), ',' (0x2C), ';' (0x3B) and '\' (0x5C); the
    // outer bounds leave out controls, space, DEL and bytes from 0x80 up. A ';' would end the
    // value and start an attribute.
    return b == 0x21 || (b >= 0x23 && b <= 0x2B) || (b >= 0x2D && b <= 0x3A) ||
           (b >= 0x3C && b <= 0x5B) || (b >= 0x5D && b <= 0x7E);
}

// The empty value passes, which DeleteCookie relies on.
bool IsCookieValue(const char* s)
{
    if (!s)
        return false;
    std::size_t n = std::strlen(s);
    // The n >= 2 test keeps a lone '"' from serving as both opening and closing quote, which would
    // also wrap n - 2 round to a huge count. Such a value reaches the loop and is refused there.
    if (n >= 2 && s[0] == '"' && s[n - 1] == '"') {
        s += 1;
        n -= 2;
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (!IsCookieOctet(static_cast<unsigned char>(s[i])))
            return false;
    }
    return true;
}

/* A Path attribute's value: any visible byte or space but ';'. */
bool IsPathValue(const char* s)
{
    for (const char* p = s; *p; ++p) {
        const auto b = static_cast<unsigned char>(*p);
        // A ';' would let the path add attributes of its own to the cookie line. The loop accepts
        // an empty path; a null one must be kept out by the caller.
        if (b < 0x20 || b > 0x7E || b == ';')
            return false;
    }
    return true;
}

/* A Domain attribute's value: a host name of letters, digits, '-' and '.',
 * with an optional leading '.' (which browsers ignore). */
bool IsDomainValue(const char* s)
{
    if (*s == '.')
        ++s;
    // Tested after the leading dot is skipped, so both "" and "." are refused.
    if (!*s)
        return false;
    for (const char* p = s; *p; ++p) {
        const auto b = static_cast<unsigned char>(*p);
        if (!((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
              b == '-' || b == '.'))
            return false;
    }
    return true;
}

/* The seconds from 1601-01-01 to 9999-12-31 23:59:59, the dates an
 * IMF-fixdate can carry with a four-digit year. */
constexpr int64_t EARLIEST_DATE = -11644473600LL;
// One second more is the year 10000, which no longer fits the four-digit field.
constexpr int64_t LATEST_DATE = 253402300799LL;

/* `t` seconds since 1970-01-01 00:00:00 UTC as an IMF-fixdate
 * ("Thu, 01 Jan 1970 00:00:00 GMT"), by the proleptic Gregorian calendar.
 * `t` lies within EARLIEST_DATE..LATEST_DATE. */
std::string ImfFixdate(int64_t t)
{
    // The table begins with Thursday because day 0, 1970-01-01, was one.
    static const char* const weekdays[] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    int64_t days = t / 86400;
    int64_t secs = t % 86400;
    // Division truncates toward zero, so times before 1970 leave a negative remainder. For t = -1,
    // days is 0 and secs is -1; the step makes them -1 and 86399, that is 23:59:59 on the day
    // before.
    if (secs < 0) {
        secs += 86400;
        days -= 1;
    }
    // The added 7 keeps the index from being negative: day -1 gives -1 + 7 = 6, Wednesday.
    const int64_t weekday = ((days % 7) + 7) % 7;
    /* Days to a civil date, counting in eras of 400 years from 0000-03-01. */
    const int64_t z = days + 719468;
    // 400 Gregorian years have 146097 days. The adjustment for negative z makes the division round
    // down; within the permitted dates z stays positive.
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    // Takes out the leap days passed so far, so that division by 365 gives the year of the era, 0
    // to 399. For 1970-01-01, z is 719468, era 4 and doe 135080; (135080 - 92 + 3 - 0) / 365 is
    // 369.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    // The day within a year that starts on 1 March. A leap day then comes last and does not shift
    // the months before it. For 1970-01-01 this is 135080 - 134774 = 306.
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Counting from March, the month lengths repeat in runs of five months and 153 days, so a
    // linear formula finds the month: 0 is March, 11 is February. Day 306 gives 1532 / 153 = 10,
    // January.
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const int64_t month = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the March-based year before, hence the added 1: 369 + 4 * 400
    // + 1 = 1970.
    const int64_t year = yoe + era * 400 + (month <= 2);
    char text[32];
    // The names come from the tables above, not from strftime, whose names follow the locale; an
    // HTTP date needs the English ones. With a four-digit year the text is 29 bytes and fits the
    // buffer.
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", weekdays[weekday],
                  static_cast<int>(day), months[month - 1], static_cast<int>(year),
                  static_cast<int>(secs / 3600), static_cast<int>(secs / 60 % 60),
                  static_cast<int>(secs % 60));
    return text;
}

/* The sentence of an error page, Shift-JIS. */
const char* ErrorSentence(int code)
{
    switch (code) {
    case 400: /* "The request is not valid." */
        return "\x95\x73\x90\xB3\x82\xC8\x83\x8A\x83\x4E\x83\x47\x83\x58\x83\x67\x82\xC5\x82\xB7"
               "\x81\x42";
    case 403: /* "Access to this page is forbidden." */
        return "\x82\xB1\x82\xCC\x83\x79\x81\x5B\x83\x57\x82\xD6\x82\xCC\x83\x41\x83\x4E\x83\x5A"
               "\x83\x58\x82\xCD\x8B\xD6\x8E\x7E\x82\xB3\x82\xEA\x82\xC4\x82\xA2\x82\xDC\x82\xB7"
               "\x81\x42";
    case 404: /* "The page was not found." */
        return "\x83\x79\x81\x5B\x83\x57\x82\xAA\x8C\xA9\x82\xC2\x82\xA9\x82\xE8\x82\xDC\x82\xB9"
               "\x82\xF1\x81\x42";
    case 405: /* "This method cannot be used." */
        return "\x82\xB1\x82\xCC\x83\x81\x83\x5C\x83\x62\x83\x68\x82\xCD\x8E\x67\x82\xA6\x82\xDC"
               "\x82\xB9\x82\xF1\x81\x42";
    case 413: /* "The data sent is too large." */
        return "\x91\x97\x90\x4D\x82\xB3\x82\xEA\x82\xBD\x83\x66\x81\x5B\x83\x5E\x82\xAA\x91\xE5"
               "\x82\xAB\x82\xB7\x82\xAC\x82\xDC\x82\xB7\x81\x42";
    case 422: /* "Please check what you entered." */
        return "\x93\xFC\x97\xCD\x93\xE0\x97\x65\x82\xF0\x8A\x6D\x94\x46\x82\xB5\x82\xC4\x82\xAD"
               "\x82\xBE\x82\xB3\x82\xA2\x81\x42";
    case 500: /* "An error occurred on the server." */
        return "\x83\x54\x81\x5B\x83\x6F\x81\x5B\x82\xC5\x83\x47\x83\x89\x81\x5B\x82\xAA\x94\xAD"
               "\x90\xB6\x82\xB5\x82\xDC\x82\xB5\x82\xBD\x81\x42";
    default:
        // Null tells Error to leave the paragraph out; the page then has its heading alone.
        return nullptr;
    }
}

/* The status codes of HTTP's registry and their reason phrases. */
struct Phrase {
    int code;
    const char* text;
};
constexpr Phrase phrases[] = {
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Content Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Content"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};

const char* CharsetName(SjisUtf8::Charset charset)
{
    return charset == SjisUtf8::UTF8 ? "UTF-8" : "Shift_JIS";
}

} // namespace

// Also serves as the validity test for Code: null means the status cannot be sent. An unlisted
// code within 200 to 599 gets the phrase of its class, so 299 gives "Success", while 199 and 600
// give null.
const char* CgiAnswer::Reason(int code)
{
    for (const Phrase& p : phrases) {
        if (p.code == code)
            return p.text;
    }
    if (code >= 200 && code <= 299)
        return "Success";
    if (code >= 300 && code <= 399)
        return "Redirection";
    if (code >= 400 && code <= 499)
        return "Client Error";
    if (code >= 500 && code <= 599)
        return "Server Error";
    return nullptr;
}

// A null stream means stdout. Any charset other than UTF8 is stored as SHIFT_JIS, so charset_
// holds one of two values and later code need only test for UTF8.
CgiAnswer::CgiAnswer(std::FILE* out, SjisUtf8::Charset charset)
    : out_(out ? out : stdout),
      charset_(charset == SjisUtf8::UTF8 ? SjisUtf8::UTF8 : SjisUtf8::SHIFT_JIS)
{
    formgate::BinaryOutput(out_);
}

// Records a fault and hands it back, so that a method can fail in one statement. outcome_ keeps
// the first fault: after BAD_NAME and then DUPLICATE it still holds BAD_NAME, though the second
// call returned DUPLICATE.
CgiAnswer::Status CgiAnswer::Refuse(Status why)
{
    if (outcome_ == OK)
        outcome_ = why;
    return why;
}

// Header lines and body bytes both go out through here. Nothing in the bytes is checked at this
// point, so callers must have validated or escaped them.
CgiAnswer::Status CgiAnswer::Line(const char* line, std::size_t n)
{
    if (!formgate::WriteOutput(out_, line, n))
        return Refuse(WRITE_FAILED);
    return OK;
}

CgiAnswer::Status CgiAnswer::Code(int code)
{
    if (begun_)
        return Refuse(BODY_BEGUN);
    const char* reason = Reason(code);
    if (!reason)
        return Refuse(BAD_STATUS);
    if (status_)
        return Refuse(DUPLICATE);
    const std::string line = "Status: " + std::to_string(code) + " " + reason + "\r\n";
    // Set before the write, so that after a failed write, which may have put out part of the line,
    // a second Status line is still refused.
    status_ = true;
    return Line(line.data(), line.size());
}

CgiAnswer::Status CgiAnswer::Type(const char* type)
{
    if (begun_)
        return Refuse(BODY_BEGUN);
    // IsFieldValue refuses null first, which makes the dereference after it valid; it accepts the
    // empty text, so that is tested separately.
    if (!IsFieldValue(type) || !*type)
        return Refuse(BAD_VALUE);
    if (type_)
        return Refuse(DUPLICATE);
    std::string line = "Content-Type: ";
    line += type;
    // "text/plain" becomes "text/plain; charset=UTF-8" in a UTF-8 answer. A type with parameters,
    // or one such as "image/png", goes out as given.
    if (std::strncmp(type, "text/", 5) == 0 && !std::strchr(type, ';')) {
        line += "; charset=";
        line += CharsetName(charset_);
    }
    line += "\r\n";
    type_ = true;
    return Line(line.data(), line.size());
}

CgiAnswer::Status CgiAnswer::Header(const char* name, const char* value)
{
    if (begun_)
        return Refuse(BODY_BEGUN);
    // Status is refused under any letter case because Code and Redirect write that line and keep
    // status_ in step with it.
    if (!IsToken(name) || SameName(name, "Status"))
        return Refuse(BAD_NAME);
    if (!IsFieldValue(value))
        return Refuse(BAD_VALUE);
    // These two names share their flags with Type, Redirect and Begin, so a line written here
    // counts there too. Other names have no flag and may be repeated. A Content-Type given here
    // gets no charset added.
    bool* once = SameName(name, "Content-Type") ? &type_
                 : SameName(name, "Location")   ? &location_
                                                : nullptr;
    if (once && *once)
        return Refuse(DUPLICATE);
    std::string line = name;
    line += ": ";
    line += value;
    line += "\r\n";
    if (once)
        *once = true;
    return Line(line.data(), line.size());
}

CgiAnswer::Status CgiAnswer::Redirect(const char* url, int code)
{
    if (begun_)
        return Refuse(BODY_BEGUN);
    if (code != 301 && code != 302 && code != 303 && code != 307 && code != 308)
        return Refuse(BAD_STATUS);
    if (!url || !*url || !IsFieldValue(url))
        return Refuse(BAD_URL);
    // An earlier Code call blocks a redirect, since this method writes a Status line of its own. A
    // Content-Type already written does not.
    if (status_ || location_)
        return Refuse(DUPLICATE);
    /* Both lines in one write: a redirect is never half written. */
    std::string lines = "Status: " + std::to_string(code) + " " + Reason(code) + "\r\n";
    lines += "Location: ";
    lines += url;
    lines += "\r\n";
    status_ = true;
    location_ = true;
    return Line(lines.data(), lines.size());
}

bool CgiAnswer::isLocal(const char* path)
{
    // A second '/' would make "//host" a URL of another site. Reading path[1] is valid because
    // path[0] is known to be '/', so at worst it is the ending zero. Slashes later on, as in
    // "/a?b=//c", do no harm.
    if (!path || path[0] != '/' || path[1] == '/')
        return false;
    for (const char* p = path; *p; ++p) {
        const auto b = static_cast<unsigned char>(*p);
        /* Browsers drop tabs and line breaks from a URL and read '\' as '/':
         * "/\t/host" and "/\host" would name another site. */
        if (b <= 0x20 || b == 0x7F || b == '\\')
            return false;
    }
    return true;
}

CgiAnswer::Status CgiAnswer::RedirectLocal(const char* path, int code)
{
    if (begun_)
        return Refuse(BODY_BEGUN);
    // Only the target is checked here; the status code and duplicates are left to Redirect.
    if (!isLocal(path))
        return Refuse(NOT_LOCAL);
    return Redirect(path, code);
}

CgiAnswer::Status CgiAnswer::SetCookie(const char* name, const char* value,
                                       const CgiCookieAttributes& with)
{
    if (begun_)
        return Refuse(BODY_BEGUN);
    if (!IsToken(name))
        return Refuse(BAD_NAME);
    if (!IsCookieValue(value))
        return Refuse(BAD_COOKIE_VALUE);
    if ((with.path && !IsPathValue(with.path)) || (with.domain && !IsDomainValue(with.domain)))
        return Refuse(BAD_ATTRIBUTE);
    // Keeps ImfFixdate within the dates it can write; NOT_SET is exempt because no Expires is
    // written for it.
    if (with.expires != CgiCookieAttributes::NOT_SET &&
        (with.expires < EARLIEST_DATE || with.expires > LATEST_DATE))
        return Refuse(BAD_ATTRIBUTE);
    // Guards the index into the same_site table below, which has one text for each value from LAX
    // to UNSET.
    if (with.same_site < CgiCookieAttributes::LAX || with.same_site > CgiCookieAttributes::UNSET)
        return Refuse(BAD_ATTRIBUTE);
    /* Browsers drop these cookies; the program is told instead. */
    const bool host_prefix = StartsWith(name, "__Host-");
    // Browsers accept SameSite=None and both name prefixes only together with Secure.
    if (!with.secure && (with.same_site == CgiCookieAttributes::NONE || host_prefix ||
                         StartsWith(name, "__Secure-")))
        return Refuse(NEEDS_SECURE);
    // The __Host- prefix binds a cookie to one host: it permits no Domain and requires the Path to
    // be exactly "/".
    if (host_prefix && (with.domain || !with.path || std::strcmp(with.path, "/") != 0))
        return Refuse(BAD_ATTRIBUTE);

    std::string line = "Set-Cookie: ";
    line += name;
    line += '=';
    line += value;
    if (with.path) {
        line += "; Path=";
        line += with.path;
    }
    if (with.domain) {
        line += "; Domain=";
        line += with.domain;
    }
    if (with.max_age != CgiCookieAttributes::NOT_SET) {
        line += "; Max-Age=";
        line += std::to_string(with.max_age);
    }
    if (with.expires != CgiCookieAttributes::NOT_SET) {
        line += "; Expires=";
        line += ImfFixdate(with.expires);
    }
    if (with.secure)
        line += "; Secure";
    if (with.http_only)
        line += "; HttpOnly";
    // The order must match the enumeration's values, since same_site is used as the index. The
    // empty text for UNSET leaves the attribute out.
    static const char* const same_site[] = {"; SameSite=Lax", "; SameSite=Strict",
                                            "; SameSite=None", ""};
    line += same_site[with.same_site];
    line += "\r\n";
    return Line(line.data(), line.size());
}

// Browsers identify a cookie by name, domain and path, so `with` must carry the path and domain
// the cookie was set with. The copy changes only the two lifetimes: Max-Age=0, and an Expires at
// the start of 1970 for clients that ignore Max-Age. SetCookie's checks still apply, so a
// "__Secure-" name needs secure here as well.
CgiAnswer::Status CgiAnswer::DeleteCookie(const char* name, const CgiCookieAttributes& with)
{
    CgiCookieAttributes gone = with;
    gone.max_age = 0;
    gone.expires = 0;
    return SetCookie(name, "", gone);
}

// Ends the headers, once; the body methods call it first, so a program need not. Later calls
// return OK and write nothing.
CgiAnswer::Status CgiAnswer::Begin()
{
    if (begun_)
        return OK;
    std::string lines;
    // A default type is added only when the program gave none and the answer is no redirect.
    if (!type_ && !location_) {
        lines = "Content-Type: text/html; charset=";
        lines += CharsetName(charset_);
        lines += "\r\n";
        type_ = true;
    }
    // The blank line that ends the header block. Once begun_ is set, the header methods refuse
    // with BODY_BEGUN.
    lines += "\r\n";
    begun_ = true;
    return Line(lines.data(), lines.size());
}

CgiAnswer::Status CgiAnswer::Body(const char* bytes, std::size_t n)
{
    Status begin = Begin();
    if (begin != OK)
        return begin;
    return Line(bytes, n);
}

CgiAnswer::Status CgiAnswer::Verbatim(const char* bytes)
{
    // A null text still ends the headers, as an empty one would.
    return bytes ? Verbatim(bytes, std::strlen(bytes)) : Begin();
}

CgiAnswer::Status CgiAnswer::Verbatim(const char* bytes, std::size_t n) { return Body(bytes, n); }

/* The ways Escaped writes text. */
namespace {
enum How { HTML, URL, JSON };
}

// Begins the body even when n is 0. `how` takes one of the values above.
CgiAnswer::Status CgiAnswer::Escaped(const char* text, std::size_t n, int how)
{
    Status begin = Begin();
    if (begin != OK)
        return begin;
    if (how == JSON) {
        // JSON is encoded in one call into a buffer that JsonBound sizes from n, so its memory
        // grows with the text; the other two ways use a fixed buffer.
        std::string json(JsonBound(n), '\0');
        SjisUtf8::Result r = EncodeJson(text, n, &json[0], json.size(), charset_);
        return Line(json.data(), r.written);
    }
    /* A part of the text at a time through a buffer on the stack; each part
     * ends where its escaping stopped, at a character's end. */
    char buffer[4096];
    std::size_t done = 0;
    while (done < n) {
        SjisUtf8::Result r =
            how == HTML ? EscapeHtml(text + done, n - done, buffer, sizeof buffer, charset_)
                        : EncodeUrl(text + done, n - done, buffer, sizeof buffer);
        Status s = Line(buffer, r.written);
        if (s != OK)
            return s;
        // Advances by the input consumed, not the output written; the two differ where a byte is
        // escaped to several.
        done += r.read;
    }
    return OK;
}

CgiAnswer::Status CgiAnswer::Text(const char* text)
{
    return text ? Escaped(text, std::strlen(text), HTML) : Begin();
}

CgiAnswer::Status CgiAnswer::Text(const char* text, std::size_t n)
{
    // With an explicit length the text need not be zero-terminated.
    return text ? Escaped(text, n, HTML) : Begin();
}

CgiAnswer::Status CgiAnswer::Url(const char* text)
{
    return text ? Escaped(text, std::strlen(text), URL) : Begin();
}

CgiAnswer::Status CgiAnswer::Json(const char* text)
{
    // A null text is encoded as the empty one, unlike in Text and Url, which write nothing for
    // null.
    return Escaped(text ? text : "", text ? std::strlen(text) : 0, JSON);
}

CgiAnswer::Status CgiAnswer::Error(int code)
{
    if (begun_)
        return Refuse(BODY_BEGUN);
    if (code < 400 || code > 599)
        return Refuse(BAD_STATUS);
    // Checked before anything is written, so that a Status or Content-Type already sent cannot
    // stop the page halfway through its headers.
    if (status_ || type_)
        return Refuse(DUPLICATE);
    // The range test above ensures that Reason gives a phrase here, not null. The title needs no
    // escaping: digits and the fixed phrases hold no markup characters.
    const std::string title = std::to_string(code) + " " + Reason(code);
    std::string page = "<!DOCTYPE html>\n<html lang=\"ja\">\n<head>\n<meta charset=\"";
    page += CharsetName(charset_);
    page += "\">\n<title>" + title + "</title>\n</head>\n<body>\n<h1>" + title + "</h1>\n";
    if (const char* sentence = ErrorSentence(code)) {
        page += "<p>";
        if (charset_ == SjisUtf8::UTF8) {
            // Large enough for the sentences above: the longest has 42 bytes, and two-byte
            // characters that become three bytes each make 63.
            char utf8[256];
            SjisUtf8::Result r = SjisUtf8::ToUtf8(sentence, std::strlen(sentence), utf8,
                                                  sizeof utf8, SjisUtf8::WHATWG);
            page.append(utf8, r.written);
        } else {
            page += sentence;
        }
        page += "</p>\n";
    }
    page += "</body>\n</html>\n";
    // Each step runs only if the one before succeeded. Type adds the same charset name that the
    // page's meta element carries.
    Status s = Code(code);
    if (s == OK)
        s = Type("text/html");
    if (s == OK)
        s = Verbatim(page.data(), page.size());
    return s;
}

// Output may sit in the stream's buffer, so a write fault can first show here. This does not call
// Begin: an answer of headers alone needs that call for its blank line.
CgiAnswer::Status CgiAnswer::Flush()
{
    if (std::fflush(out_) != 0)
        return Refuse(WRITE_FAILED);
    return OK;
}
