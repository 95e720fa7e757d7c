/** @file
 * formgate_answer.h: writing the answer of a CGI program or FastCGI
 * responder, so that nothing a form sent can break it.
 *
 * @code
 *     CgiInterface cgi;
 *     CgiAnswer answer;                       // standard output, Shift_JIS
 *     answer.Type();                          // text/html; charset=Shift_JIS
 *     answer.Verbatim("<p>");
 *     answer.Text(cgi.Property("name"));      // escaped for HTML
 *     answer.Verbatim("</p>\n");
 * @endcode
 *
 * A CgiAnswer writes to one stream (standard output, or FcgiRequest::Out()
 * for a FastCGI responder), in binary on Windows: the same bytes on every
 * platform. Headers come first, then the body; the first body write ends
 * the headers. Every member that writes returns a CgiAnswer::Status: OK, or
 * why it wrote nothing at all. A header that could carry a line break, a
 * name that is no token, a redirect to another site where only a local path
 * is allowed, a cookie that a browser would refuse, a header after the body
 * began: each is refused whole, so header injection and broken headers
 * cannot happen through this interface. Outcome() gives the first refusal
 * of the answer, so a program can also check once at the end.
 *
 * Body text goes through the escapers: Text for HTML text and quoted
 * attribute values (`&`, `<`, `>`, `"` and `'` as entities), with every byte sequence that
 * is not valid in the page's encoding replaced, so that no decoder can join
 * a stray lead byte with the quote or `<` after it; Url for a query
 * component as a browser encodes a form; Json for a JavaScript string that
 * is safe inside a `<script>` block. Verbatim, the longer way, writes bytes
 * as they are. The escapers are also plain functions on buffers (EscapeHtml,
 * EncodeUrl, EncodeJson), which keep no state and may be called from any
 * thread.
 */
#ifndef FORMGATE_ANSWER_H
#define FORMGATE_ANSWER_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "formgate.h"
#include "formgate_convert.h"

/**
 * The attributes of a cookie that CgiAnswer::SetCookie sets.
 *
 * The defaults are the safe ones: HttpOnly and SameSite=Lax, no Secure
 * (set it on a site served over HTTPS), no Path (the browser takes the
 * request's folder), no Domain (the cookie goes back to this host alone),
 * and no lifetime (the cookie lasts as long as the browser session).
 */
struct CgiCookieAttributes {
    /** The SameSite attribute's values. */
    enum SameSite : int {
        LAX = 0,    /**< sent with top-level navigations from other sites */
        STRICT = 1, /**< never sent with a request from another site */
        NONE = 2,   /**< sent with every request; browsers require Secure with it */
        UNSET = 3,  /**< no SameSite attribute: the browser's own default applies */
    };
    /** The value of max_age and expires that leaves the attribute out. */
    static constexpr int64_t NOT_SET = INT64_MIN;

    /** Path, or null for none; a byte 0x20-0x7E except ';'. */
    const char* path = nullptr;
    /** Domain, or null for none: letters, digits, '-' and '.', an optional leading '.'. */
    const char* domain = nullptr;
    /** Max-Age in seconds (0 or less: the cookie expires at once), or NOT_SET. */
    int64_t max_age = NOT_SET;
    /** Expires, as seconds since 1970-01-01 00:00:00 UTC (years 1601-9999), or NOT_SET. */
    int64_t expires = NOT_SET;
    /** Secure: the browser sends the cookie over HTTPS only. */
    bool secure = false;
    /** HttpOnly: scripts of the page cannot read the cookie. */
    bool http_only = true;
    /** SameSite. */
    SameSite same_site = LAX;
};

/**
 * The answer of one request: headers, then the body, written to one stream.
 *
 * A CgiAnswer holds no buffer of its own: each header line is written whole
 * with one write, and body text goes out as it is escaped. It never closes
 * or flushes its stream except in Flush. One answer per request: a FastCGI
 * responder makes a new one in each turn of its accept loop.
 */
class CgiAnswer {
public:
    /** What a write did: OK, or why nothing was written. */
    enum Status {
        OK = 0,           /**< written */
        BODY_BEGUN,       /**< a header after the body began */
        DUPLICATE,        /**< a second Status, Content-Type or Location header */
        BAD_STATUS,       /**< a status code outside 200-599, or no redirect or error code */
        BAD_NAME,         /**< a header or cookie name that is no token (or is "Status") */
        BAD_VALUE,        /**< a header value holding CR, LF, a zero byte or another control */
        BAD_URL,          /**< a redirect target that is empty or no valid header value */
        NOT_LOCAL,        /**< a redirect target that is not a local path */
        BAD_COOKIE_VALUE, /**< a cookie value of bytes outside RFC 6265's cookie-octets */
        BAD_ATTRIBUTE,    /**< a cookie's Path, Domain or Expires that cannot be written */
        NEEDS_SECURE,     /**< SameSite=None, or a __Secure- or __Host- name, without Secure */
        WRITE_FAILED,     /**< the stream refused bytes (the client went away) */
    };

    /**
     * Makes the answer that writes to `out`, or to standard output when
     * `out` is null, for pages in `charset`.
     *
     * The stream is put in binary mode on Windows (line ends go out as
     * written); nothing is written yet.
     */
    FORMGATE_API explicit CgiAnswer(std::FILE* out = nullptr,
                                    SjisUtf8::Charset charset = SjisUtf8::SHIFT_JIS);

    /**
     * Writes the Status header of `code` with its standard reason phrase
     * ("Status: 404 Not Found").
     *
     * A code of 200-599 that has no registered phrase gets its class's name
     * ("Client Error"). Returns BAD_STATUS for any other code (a CGI program
     * cannot send an interim 1xx answer), DUPLICATE after another Status.
     */
    FORMGATE_API Status Code(int code);

    /**
     * Writes the Content-Type header: `type` with "; charset=" and the
     * answer's charset (Shift_JIS or UTF-8) for a text/ type without
     * parameters; a type with parameters, and any other type, as given.
     *
     * Returns BAD_VALUE for an empty type or one that is no valid header
     * value, DUPLICATE after another Content-Type.
     */
    FORMGATE_API Status Type(const char* type = "text/html");

    /**
     * Writes the header `name: value`.
     *
     * The name must be an RFC 9110 token and not "Status" (Code writes that
     * one); the value may hold no control byte but the tab (no CR, LF or
     * zero byte, so no obs-fold either). Returns BAD_NAME or BAD_VALUE and
     * writes nothing otherwise; DUPLICATE for a second Content-Type or
     * Location.
     */
    FORMGATE_API Status Header(const char* name, const char* value);

    /**
     * Answers with a redirect to `url`: the Status header of `code` and the
     * Location header.
     *
     * 303 (See Other) by default, the answer to a POST that the browser
     * follows with a GET; 301, 302, 307 or 308 on request. Returns
     * BAD_STATUS for another code, BAD_URL for an empty url or one that is
     * no valid header value, DUPLICATE when a Status or Location was
     * written; nothing is written then.
     */
    FORMGATE_API Status Redirect(const char* url, int code = 303);

    /**
     * As Redirect, but only to a local path (isLocal): the safe way to
     * honour a "return to" parameter of the request.
     *
     * Returns NOT_LOCAL and writes nothing for any other target, so that the
     * program can answer with a redirect of its own choosing instead.
     */
    FORMGATE_API Status RedirectLocal(const char* path, int code = 303);

    /**
     * Whether `path` is a local path: it begins with one '/' not followed by
     * another '/', and holds no backslash and no byte below 0x21 or 0x7F.
     *
     * Such a path names a page of this site in every browser: it has no
     * scheme and no host ("//host", "/\host", or "/<tab>/host", which
     * browsers read as another site, are refused). Null gives false.
     */
    FORMGATE_API static bool isLocal(const char* path);

    /**
     * Writes a Set-Cookie header for the cookie `name` with `value` and the
     * attributes `with`.
     *
     * The name must be a token; the value is written as given and must be
     * RFC 6265 cookie-octets (0x21-0x7E without '"', ',', ';' and '\'),
     * optionally within double quotes: text of any other bytes can be put
     * through EncodeUrl first, whose output always is. Returns BAD_NAME,
     * BAD_COOKIE_VALUE, BAD_ATTRIBUTE (a Path or Domain of other bytes, an
     * Expires outside the years 1601-9999), or NEEDS_SECURE (SameSite=None,
     * or a name beginning "__Secure-" or "__Host-", without Secure; a
     * "__Host-" cookie also needs Path=/ and no Domain, else BAD_ATTRIBUTE),
     * and writes nothing then.
     */
    FORMGATE_API Status SetCookie(const char* name, const char* value,
                                  const CgiCookieAttributes& with = CgiCookieAttributes());

    /**
     * Writes a Set-Cookie header that deletes the cookie `name`: an empty
     * value that expires at once (Max-Age=0 and an Expires in 1970).
     *
     * The Path and Domain of `with` must be those the cookie was set with,
     * or the browser keeps it. Refusals as for SetCookie.
     */
    FORMGATE_API Status DeleteCookie(const char* name,
                                     const CgiCookieAttributes& with = CgiCookieAttributes());

    /**
     * Ends the headers with the empty line; the body follows.
     *
     * When neither a Content-Type nor a Location was written, the
     * Content-Type of Type() goes first, as a CGI answer needs one. The
     * body writes call it themselves; calling it again does nothing.
     * Returns WRITE_FAILED when the stream refuses the bytes.
     */
    FORMGATE_API Status Begin();

    /**
     * Writes the zero-terminated `text` into the body, escaped for HTML
     * text and for attribute values within quotes (EscapeHtml).
     *
     * Null writes nothing. Returns WRITE_FAILED when the stream refuses the
     * bytes.
     */
    FORMGATE_API Status Text(const char* text);
    /** Writes `n` bytes of `text` into the body, escaped as Text does (a zero byte is kept). */
    FORMGATE_API Status Text(const char* text, std::size_t n);

    /**
     * Writes the zero-terminated `text` into the body URL-encoded as a
     * query component (EncodeUrl).
     *
     * The output holds no HTML special character, so it can go straight
     * into an href attribute. Returns WRITE_FAILED when the stream refuses
     * the bytes.
     */
    FORMGATE_API Status Url(const char* text);

    /**
     * Writes the zero-terminated Shift-JIS `text` into the body as a JSON
     * string, quotes included (EncodeJson).
     *
     * Returns WRITE_FAILED when the stream refuses the bytes.
     */
    FORMGATE_API Status Json(const char* text);

    /**
     * Writes the zero-terminated `bytes` into the body as they are, for the
     * program's own markup.
     *
     * Nothing is escaped: never pass text a request brought. Returns
     * WRITE_FAILED when the stream refuses the bytes.
     */
    FORMGATE_API Status Verbatim(const char* bytes);
    /** Writes `n` bytes into the body as they are. */
    FORMGATE_API Status Verbatim(const char* bytes, std::size_t n);

    /**
     * Answers with a short error page for `code` (400-599): its Status, its
     * Content-Type and a page in the answer's charset with the reason
     * phrase and, for 400, 403, 404, 405, 413, 422 and 500, a sentence in
     * Japanese.
     *
     * Other headers (Allow for a 405) may be written before it. Returns
     * BAD_STATUS for a code outside 400-599, BODY_BEGUN or DUPLICATE when
     * the body, a Status or a Content-Type was written; nothing is written
     * then.
     */
    FORMGATE_API Status Error(int code);

    /** Flushes the stream; returns WRITE_FAILED when it fails. */
    FORMGATE_API Status Flush();

    /** Whether the body has begun (no header can follow). */
    bool isBegun() const { return begun_; }
    /** The first refusal of this answer, or OK when every write was written. */
    Status Outcome() const { return outcome_; }
    /** The charset of the answer's pages. */
    SjisUtf8::Charset Charset() const { return charset_; }

    /**
     * The standard reason phrase of the status code `code` ("Not Found" for
     * 404), its class's name for an unregistered code of 200-599, or null
     * for a code outside 200-599.
     *
     * The text is static.
     */
    FORMGATE_API static const char* Reason(int code);

    /** The most bytes EscapeHtml writes for `n` bytes: a byte may become "&#xFFFD;". */
    static constexpr std::size_t HtmlBound(std::size_t n) { return 8 * n; }
    /** The most bytes EncodeUrl writes for `n` bytes ("%XX" a byte). */
    static constexpr std::size_t UrlBound(std::size_t n) { return 3 * n; }
    /** The most bytes EncodeJson writes for `n` bytes, quotes included ("\uXXXX" a byte). */
    static constexpr std::size_t JsonBound(std::size_t n) { return 6 * n + 2; }

    /**
     * Escapes the `n` bytes at `in` (text of `charset`) for HTML text and
     * quoted attribute values into `out`, which has room for `room` bytes.
     *
     * '&', '<', '>', '"' and '\'' become "&amp;", "&lt;", "&gt;", "&quot;"
     * and "&#39;". In Shift-JIS text a byte that begins no valid character
     * (0x80, 0xA0, 0xFD-0xFF, a lead byte 0x81-0x9F or 0xE0-0xFC whose next
     * byte is no trail byte 0x40-0x7E or 0x80-0xFC, or that ends the text)
     * becomes "&#xFFFD;", and the byte after a stray lead byte is read anew;
     * in UTF-8 text each maximal ill-formed part becomes U+FFFD (EF BF BD).
     * Every other byte, a zero byte included, is copied. With too small an
     * output the escaping stops before the first character that does not
     * fit (room HtmlBound(n) always suffices); `read` tells where, and
     * `replaced` counts the replacements.
     */
    FORMGATE_API static SjisUtf8::Result
    EscapeHtml(const char* in, std::size_t n, char* out, std::size_t room,
               SjisUtf8::Charset charset = SjisUtf8::SHIFT_JIS);

    /**
     * Encodes the `n` bytes at `in` as a query component, as a browser
     * encodes a form's field (application/x-www-form-urlencoded), into `out`
     * of `room` bytes.
     *
     * Letters, digits and "*-._" are copied, a space becomes '+', every
     * other byte "%XX" with capital digits: a Shift-JIS field becomes what a
     * Shift_JIS page's form sends, and the library's form decoding gives the
     * bytes back. With too small an output the encoding stops before the
     * first byte that does not fit (UrlBound(n) always suffices); `replaced`
     * is 0.
     */
    FORMGATE_API static SjisUtf8::Result EncodeUrl(const char* in, std::size_t n, char* out,
                                                   std::size_t room);

    /**
     * Writes the `n` bytes at `in` (text of `charset`) as a JSON string,
     * quotes included, into `out` of `room` bytes.
     *
     * Shift-JIS text is converted with SjisUtf8::ToUtf8 under `map`. The
     * string is ASCII, so it reads alike in a page of any charset: every
     * character past U+007F is written as "\uXXXX" (two for one past
     * U+FFFF), '"' and '\' with a backslash, the control characters as
     * "\n", "\r", "\t", "\b", "\f" or "\u00XX", and '<', '>' and '&' as
     * "\u003c", "\u003e" and "\u0026", so that "</script>" and "<!--"
     * cannot end a script block. An invalid sequence becomes "\ufffd" and
     * is counted in `replaced`. When the output is smaller than
     * JsonBound(n), nothing is written and `read` and `written` are 0.
     */
    FORMGATE_API static SjisUtf8::Result EncodeJson(const char* in, std::size_t n, char* out,
                                                    std::size_t room,
                                                    SjisUtf8::Charset charset = SjisUtf8::SHIFT_JIS,
                                                    SjisUtf8::Map map = SjisUtf8::WINDOWS);

private:
    Status Refuse(Status why);
    Status Line(const char* line, std::size_t n);
    Status Body(const char* bytes, std::size_t n);
    Status Escaped(const char* text, std::size_t n, int how);

    std::FILE* out_;
    SjisUtf8::Charset charset_;
    Status outcome_ = OK;
    bool begun_ = false;
    bool status_ = false;   /* a Status header was written */
    bool type_ = false;     /* a Content-Type header was written */
    bool location_ = false; /* a Location header was written */
};

#endif /* FORMGATE_ANSWER_H */
