/*
 * The answer writer: what each header, redirect, cookie and error page
 * writes, and that every refusal writes nothing at all.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "formgate_answer.h"

#ifdef _WIN32
#include <process.h>
#endif

namespace {

/* An answer written to a temporary file, read back whole. */
class Answer : public ::testing::Test {
protected:
    // A fatal assertion here makes the test framework skip the test body and go on to TearDown, so
    // no test runs with a null stream.
    void SetUp() override
    {
        file_ = NewFile();
        ASSERT_NE(file_, nullptr);
    }
    void TearDown() override
    {
        // The stream can be null here: the read-only stream test closes it early and clears the
        // pointer, and closing a null stream is undefined.
        if (file_)
            std::fclose(file_);
        // Removal comes after the close because Windows does not delete a file that is still open.
        // The tests that replace file_ have closed the earlier streams themselves by then.
        for (const std::string& name : names_)
            std::remove(name.c_str());
    }

    /* A new file to write and read. On Windows a file of its own name in the
     * working folder: the runtime's tmpfile names its files in the root
     * folder by a counter of the process, which test programs run side by
     * side share. */
    std::FILE* NewFile()
    {
#ifdef _WIN32
        // The counter is static because each test gets a fixture of its own, and a member would
        // start again at 0 in every test. The process id keeps programs running side by side
        // apart, the counter keeps files within one process apart: process 4242 makes
        // formgate_answer_4242_0.tmp, then formgate_answer_4242_1.tmp.
        static int count = 0;
        names_.push_back("formgate_answer_" + std::to_string(_getpid()) + "_" +
                         std::to_string(count++) + ".tmp");
        // Binary mode matters: in text mode the Windows runtime would turn each "\n" into "\r\n",
        // and the exact comparisons of header lines would fail.
        return std::fopen(names_.back().c_str(), "w+b");
#else
        // tmpfile opens in binary update mode and deletes its file when it is closed, so names_
        // stays empty on this branch.
        return std::tmpfile();
#endif
    }

    // Returns every byte written so far and leaves the stream ready for more writing, so a test
    // can call it repeatedly between writes. It takes the length from the current position, which
    // holds only while the stream stands at its end, as it does after a write and after an earlier
    // call of this method.
    std::string Written()
    {
        std::fflush(file_);
        long end = std::ftell(file_);
        // With nothing written the length is 0; &bytes[0] is still a valid address then, and the
        // read below returns 0, giving an empty string.
        std::string bytes(static_cast<std::size_t>(end), '\0');
        std::rewind(file_);
        std::size_t got = std::fread(&bytes[0], 1, bytes.size(), file_);
        // Cuts the string to what was really read, so a short read shows up as a mismatch and not
        // as padding zero bytes.
        bytes.resize(got);
        // The move to the end does two things: the next write appends instead of overwriting, and
        // C requires a positioning call between reading and writing on an update stream.
        std::fseek(file_, 0, SEEK_END);
        return bytes;
    }

    // Owned by the fixture. A test that puts another stream here must close the one it takes out,
    // and must not close the new one, since TearDown does that.
    std::FILE* file_ = nullptr;
    // Files to delete in TearDown, filled by NewFile on Windows only.
    std::vector<std::string> names_;
};

using S = CgiAnswer::Status;

// Header writes its line at once, before the body begins, so the file holds the three lines in
// call order with no blank line after them.
TEST_F(Answer, HeaderWritesNameAndValueOnOneLine)
{
    CgiAnswer a(file_);
    EXPECT_EQ(a.Header("X-Frame-Options", "DENY"), CgiAnswer::OK);
    EXPECT_EQ(a.Header("Cache-Control", "no-store, max-age=0"), CgiAnswer::OK);
    /* a tab and bytes past 0x7F are field bytes too */
    EXPECT_EQ(a.Header("X-Note", "a\tb \x82\xA0"), CgiAnswer::OK);
    EXPECT_EQ(Written(), "X-Frame-Options: DENY\r\nCache-Control: no-store, max-age=0\r\n"
                         "X-Note: a\tb \x82\xA0\r\n");
    EXPECT_EQ(a.Outcome(), CgiAnswer::OK);
}

/* Every way a header could smuggle a line of its own, or break the one it
 * is on, is refused, writes nothing, and leaves the answer usable. */
TEST_F(Answer, RefusedHeadersWriteNothing)
{
    // Both pointers may be null, which is itself a case to refuse.
    struct Case {
        const char* name;
        const char* value;
        S expected;
    };
    // Each case breaks one side only: the bad values go with the valid name "X-A" and the bad
    // names with the harmless value "v", so the expected status can come from one check alone. The
    // two spellings of "Status" show that the reserved name is matched without regard to letter
    // case.
    const Case cases[] = {
        {"X-A", "a\rSet-Cookie: s=1", CgiAnswer::BAD_VALUE},
        {"X-A", "a\nSet-Cookie: s=1", CgiAnswer::BAD_VALUE},
        {"X-A", "a\r\nSet-Cookie: s=1", CgiAnswer::BAD_VALUE},
        {"X-A", "a\r\n\r\n<script>", CgiAnswer::BAD_VALUE},
        {"X-A", "folded\r\n more", CgiAnswer::BAD_VALUE}, /* obs-fold */
        {"X-A", "folded\r\n\tmore", CgiAnswer::BAD_VALUE},
        {"X-A", "\x01", CgiAnswer::BAD_VALUE},
        {"X-A", "del\x7F", CgiAnswer::BAD_VALUE},
        {"X-A", nullptr, CgiAnswer::BAD_VALUE},
        {"X A", "v", CgiAnswer::BAD_NAME},
        {"X-A:", "v", CgiAnswer::BAD_NAME},
        {"X:A", "v", CgiAnswer::BAD_NAME},
        {"", "v", CgiAnswer::BAD_NAME},
        {nullptr, "v", CgiAnswer::BAD_NAME},
        {"X\rA", "v", CgiAnswer::BAD_NAME},
        {"X\nA", "v", CgiAnswer::BAD_NAME},
        {"X(A)", "v", CgiAnswer::BAD_NAME},
        {"X\x82\xA0", "v", CgiAnswer::BAD_NAME},
        {"Status", "200 OK", CgiAnswer::BAD_NAME}, /* Code writes that one */
        {"status", "200 OK", CgiAnswer::BAD_NAME},
    };
    for (const Case& c : cases) {
        // Building a std::string from a null pointer is undefined, so null names and values get a
        // printable substitute.
        SCOPED_TRACE(std::string(c.name ? c.name : "(null)") + " / " +
                     (c.value ? c.value : "(null)"));
        // A new answer for each case keeps the outcome of one refusal out of the next. They all
        // share one file, so an empty file also shows that no earlier case, nor the destruction of
        // its answer, left a byte behind.
        CgiAnswer a(file_);
        EXPECT_EQ(a.Header(c.name, c.value), c.expected);
        EXPECT_EQ(a.Outcome(), c.expected);
        EXPECT_EQ(Written(), "");
        EXPECT_FALSE(a.isBegun());
    }
    /* a value with a zero byte ends there: the byte never reaches the line */
    const char with_zero[] = "ok\0\r\nX-B: 1";
    // This answer writes to the same file as the refused ones, so the exact comparison below
    // covers them as well.
    CgiAnswer a(file_);
    EXPECT_EQ(a.Header("X-A", with_zero), CgiAnswer::OK);
    EXPECT_EQ(Written(), "X-A: ok\r\n");
}

// Checks the name rule from both sides: one name made of the permitted marks with samples of
// digits and letters, then every single byte on its own against a rule computed here.
TEST_F(Answer, TokenNamesOfEveryAllowedByte)
{
    CgiAnswer a(file_);
    EXPECT_EQ(a.Header("!#$%&'*+-.^_`|~09azAZ", "v"), CgiAnswer::OK);
    EXPECT_EQ(Written(), "!#$%&'*+-.^_`|~09azAZ: v\r\n");
    // Starts at 1 because a zero byte would end the name and leave just "X". The leading X keeps
    // each name from being empty, so the byte under test alone decides.
    for (int b = 1; b < 256; ++b) {
        const char name[] = {'X', static_cast<char>(b), '\0'};
        // The rule is 10 digits, 52 letters and 15 marks, so 77 of the 255 bytes pass. For example
        // 0x2D gives "X-", which passes, and 0x3A gives "X:", which does not. Letters are compared
        // by range, so the locale has no part in it.
        const bool token =
            (b >= '0' && b <= '9') || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') ||
            std::string("!#$%&'*+-.^_`|~").find(static_cast<char>(b)) != std::string::npos;
        SCOPED_TRACE(b);
        // One answer per byte, so that a refused name cannot influence the result for the
        // following one.
        CgiAnswer t(file_);
        EXPECT_EQ(t.Header(name, "v") == CgiAnswer::OK, token);
    }
}

// The first body call ends the header block, after which every call that would write a header must
// fail without touching the output.
TEST_F(Answer, HeaderAfterTheBodyIsRefused)
{
    CgiAnswer a(file_);
    EXPECT_EQ(a.Verbatim("<p>"), CgiAnswer::OK);
    EXPECT_TRUE(a.isBegun());
    // Taken after the body began; the later comparisons with it prove that neither the refused
    // calls nor the second Begin added a byte.
    const std::string before = Written();
    // Verbatim alone produced the Content-Type line and the blank line, because no type had been
    // set and the body cannot start without a closed header block.
    EXPECT_EQ(before, "Content-Type: text/html; charset=Shift_JIS\r\n\r\n<p>");
    CgiCookieAttributes attributes;
    EXPECT_EQ(a.Header("X-A", "1"), CgiAnswer::BODY_BEGUN);
    EXPECT_EQ(a.Code(404), CgiAnswer::BODY_BEGUN);
    EXPECT_EQ(a.Type(), CgiAnswer::BODY_BEGUN);
    EXPECT_EQ(a.Redirect("/x"), CgiAnswer::BODY_BEGUN);
    EXPECT_EQ(a.RedirectLocal("/x"), CgiAnswer::BODY_BEGUN);
    EXPECT_EQ(a.SetCookie("a", "b", attributes), CgiAnswer::BODY_BEGUN);
    EXPECT_EQ(a.DeleteCookie("a"), CgiAnswer::BODY_BEGUN);
    EXPECT_EQ(a.Error(500), CgiAnswer::BODY_BEGUN);
    EXPECT_EQ(Written(), before);
    // The refusals remain visible in the outcome even though the body itself was written without
    // error.
    EXPECT_EQ(a.Outcome(), CgiAnswer::BODY_BEGUN);
    EXPECT_EQ(a.Begin(), CgiAnswer::OK); /* again: nothing */
    EXPECT_EQ(Written(), before);
}

// A text type without a charset gets the one the answer was constructed with; a type that already
// names a charset keeps its own, and the JSON and PNG types get none.
TEST_F(Answer, ContentTypeCarriesTheCharset)
{
    struct Case {
        SjisUtf8::Charset charset;
        const char* type;
        const char* line;
    };
    // The CSV row is the one where the two disagree: the answer is Shift_JIS but the type says
    // UTF-8, and the type's own word stands with no second charset added.
    const Case cases[] = {
        {SjisUtf8::SHIFT_JIS, "text/html", "Content-Type: text/html; charset=Shift_JIS\r\n"},
        {SjisUtf8::UTF8, "text/html", "Content-Type: text/html; charset=UTF-8\r\n"},
        {SjisUtf8::SHIFT_JIS, "text/plain", "Content-Type: text/plain; charset=Shift_JIS\r\n"},
        {SjisUtf8::SHIFT_JIS, "text/csv; charset=UTF-8",
         "Content-Type: text/csv; charset=UTF-8\r\n"},
        {SjisUtf8::SHIFT_JIS, "application/json", "Content-Type: application/json\r\n"},
        {SjisUtf8::SHIFT_JIS, "image/png", "Content-Type: image/png\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        std::FILE* f = NewFile();
        ASSERT_NE(f, nullptr);
        CgiAnswer a(f, c.charset);
        EXPECT_EQ(a.Type(c.type), CgiAnswer::OK);
        // The second call and the lower-case Header call are both refused as repeats, so Type and
        // Header share one record of Content-Type, and names are compared without regard to case.
        EXPECT_EQ(a.Type(c.type), CgiAnswer::DUPLICATE);
        EXPECT_EQ(a.Header("content-type", "text/plain"), CgiAnswer::DUPLICATE);
        // The old stream is closed and the new one takes its place so that Written can read it.
        // The answer still refers to that stream, but it is destroyed at the end of this round,
        // before the next round closes the stream.
        std::fclose(file_);
        file_ = f;
        EXPECT_EQ(Written(), c.line);
    }
    CgiAnswer a(file_);
    // The result is BAD_VALUE and not DUPLICATE although the file already holds a Content-Type
    // line: what has been set is remembered by the answer, not read from the stream.
    EXPECT_EQ(a.Type("text/html\r\nX: 1"), CgiAnswer::BAD_VALUE);
    EXPECT_EQ(a.Type(""), CgiAnswer::BAD_VALUE);
}

/* Every code: 200-599 carry their reason phrase, anything else is refused. */
TEST_F(Answer, StatusOfEveryCode)
{
    const std::vector<std::pair<int, const char*>> registered = {
        {200, "OK"},
        {201, "Created"},
        {204, "No Content"},
        {206, "Partial Content"},
        {301, "Moved Permanently"},
        {302, "Found"},
        {303, "See Other"},
        {304, "Not Modified"},
        {307, "Temporary Redirect"},
        {308, "Permanent Redirect"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {409, "Conflict"},
        {410, "Gone"},
        {413, "Content Too Large"},
        {414, "URI Too Long"},
        {415, "Unsupported Media Type"},
        {422, "Unprocessable Content"},
        {429, "Too Many Requests"},
        {431, "Request Header Fields Too Large"},
        {500, "Internal Server Error"},
        {501, "Not Implemented"},
        {502, "Bad Gateway"},
        {503, "Service Unavailable"},
        {504, "Gateway Timeout"},
    };
    for (const auto& r : registered)
        EXPECT_STREQ(CgiAnswer::Reason(r.first), r.second) << r.first;
    // A code without a phrase of its own falls back to one for its hundred, so Reason has text for
    // 299 just as for 200.
    EXPECT_STREQ(CgiAnswer::Reason(299), "Success");
    EXPECT_STREQ(CgiAnswer::Reason(399), "Redirection");
    EXPECT_STREQ(CgiAnswer::Reason(499), "Client Error");
    EXPECT_STREQ(CgiAnswer::Reason(599), "Server Error");

    // Runs well past both ends of the valid range, covering -1, 0, 199 and 600 among the codes to
    // refuse. Each code needs its own file, since the whole content is compared.
    for (int code = -1; code <= 1000; ++code) {
        SCOPED_TRACE(code);
        std::FILE* f = NewFile();
        ASSERT_NE(f, nullptr);
        {
            // The inner block destroys the answer before its stream is read, so anything written
            // at destruction would show up in the comparison.
            CgiAnswer a(f);
            const bool valid = code >= 200 && code <= 599;
            EXPECT_EQ(a.Code(code), valid ? CgiAnswer::OK : CgiAnswer::BAD_STATUS);
            if (valid) {
                // The status can be given once: repeating the same code is refused just like
                // giving another one.
                EXPECT_EQ(a.Code(code), CgiAnswer::DUPLICATE);
                EXPECT_EQ(a.Code(200), CgiAnswer::DUPLICATE);
            }
        }
        // After the swap f holds the previous stream, which is closed here, and file_ holds the
        // new one, which the fixture will close. The same exchange serves the later tests that use
        // a file per case.
        std::swap(f, file_);
        std::fclose(f);
        const std::string written = Written();
        if (code >= 200 && code <= 599) {
            EXPECT_EQ(written,
                      "Status: " + std::to_string(code) + " " + CgiAnswer::Reason(code) + "\r\n");
        } else {
            EXPECT_EQ(written, "");
        }
    }
}

// Covers the accepted codes, the refused codes and the refused addresses, each time comparing the
// whole file, so that a refusal cannot leave a lone Status line.
TEST_F(Answer, RedirectWritesStatusAndLocation)
{
    struct Case {
        const char* url;
        int code;
        S expected;
        const char* lines;
    };
    // Being in the 300s is not enough: 301, 302, 303, 307 and 308 pass, while 300 and 304 are
    // refused like 200 and 404. The bad addresses all go with the valid code 303, so that BAD_URL
    // can only be due to the address.
    const Case cases[] = {
        {"/done", 303, CgiAnswer::OK, "Status: 303 See Other\r\nLocation: /done\r\n"},
        {"https://example.jp/a?b=c", 301, CgiAnswer::OK,
         "Status: 301 Moved Permanently\r\nLocation: https://example.jp/a?b=c\r\n"},
        {"/a", 302, CgiAnswer::OK, "Status: 302 Found\r\nLocation: /a\r\n"},
        {"/a", 307, CgiAnswer::OK, "Status: 307 Temporary Redirect\r\nLocation: /a\r\n"},
        {"/a", 308, CgiAnswer::OK, "Status: 308 Permanent Redirect\r\nLocation: /a\r\n"},
        {"/a", 200, CgiAnswer::BAD_STATUS, ""},
        {"/a", 300, CgiAnswer::BAD_STATUS, ""},
        {"/a", 304, CgiAnswer::BAD_STATUS, ""},
        {"/a", 404, CgiAnswer::BAD_STATUS, ""},
        {"", 303, CgiAnswer::BAD_URL, ""},
        {nullptr, 303, CgiAnswer::BAD_URL, ""},
        {"/a\r\nSet-Cookie: s=1", 303, CgiAnswer::BAD_URL, ""},
        {"/a\nb", 303, CgiAnswer::BAD_URL, ""},
        {"/a\x01", 303, CgiAnswer::BAD_URL, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url ? c.url : "(null)");
        std::FILE* f = NewFile();
        ASSERT_NE(f, nullptr);
        {
            CgiAnswer a(f);
            EXPECT_EQ(a.Redirect(c.url, c.code), c.expected);
            if (c.expected == CgiAnswer::OK) {
                // Redirect sets both the status and the Location, so a second Redirect and a
                // Location given through Header count as repeats.
                EXPECT_EQ(a.Redirect(c.url, c.code), CgiAnswer::DUPLICATE);
                EXPECT_EQ(a.Header("Location", "/b"), CgiAnswer::DUPLICATE);
                EXPECT_EQ(a.Begin(), CgiAnswer::OK); /* no Content-Type with a Location */
            }
        }
        std::swap(f, file_);
        std::fclose(f);
        // The extra line break is the blank line from Begin. For "/done" the file is the Status
        // line, the Location line and an empty line; a refused redirect never reached Begin and
        // left nothing.
        EXPECT_EQ(Written(), std::string(c.lines) + (c.expected == CgiAnswer::OK ? "\r\n" : ""));
    }
}

/* The local paths a "return to" parameter may name, and what browsers would
 * read as another site. */
TEST_F(Answer, OnlyLocalPathsAreLocal)
{
    // The accepted paths start with exactly one slash and hold no backslash, space or control
    // byte. Two slashes later on, as in "?next=//evil", are harmless, and so are encoded ones,
    // which a browser does not decode into separators. The tab and newline rows matter because
    // browsers drop those bytes before parsing: "/\t/evil.example" would become "//evil.example",
    // another host.
    const std::vector<std::pair<const char*, bool>> cases = {
        {"/", true},
        {"/done", true},
        {"/a/b?c=d&e=%2F%2F#f", true},
        {"/cgi-bin/register?next=//evil", true},
        {"/%2F%2Fevil.example", true},
        {"//evil.example", false},
        {"//evil.example/path", false},
        {"///evil.example", false},
        {"/\\evil.example", false},
        {"/a\\b", false},
        {"\\\\evil.example", false},
        {"https://evil.example", false},
        {"http:/evil.example", false},
        {"javascript:alert(1)", false},
        {"data:text/html,<script>", false},
        {"evil.example", false},
        {"done", false},
        {"./done", false},
        {"", false},
        {nullptr, false},
        {"/\t/evil.example", false},
        {"/\n/evil.example", false},
        {"/\r\nSet-Cookie: a=b", false},
        {"/ /evil.example", false},
        {"/a b", false},
        {"/a\x7F", false},
        {" /done", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first ? c.first : "(null)");
        // The question and the redirect are tested with the same input, since a program may call
        // either and both must give the same verdict.
        EXPECT_EQ(CgiAnswer::isLocal(c.first), c.second);
        std::FILE* f = NewFile();
        ASSERT_NE(f, nullptr);
        {
            CgiAnswer a(f);
            EXPECT_EQ(a.RedirectLocal(c.first), c.second ? CgiAnswer::OK : CgiAnswer::NOT_LOCAL);
        }
        std::swap(f, file_);
        std::fclose(f);
        // The status is 303 without one being asked for. There is no blank line, as Begin was not
        // called. The pointer is used only in the branch for local paths, so the null case never
        // reaches the concatenation.
        EXPECT_EQ(Written(),
                  c.second ? std::string("Status: 303 See Other\r\nLocation: ") + c.first + "\r\n"
                           : std::string());
    }
}

// Starts from the default attributes, lets the function change them and returns the result, so a
// table row can state just what differs. The parameter is a plain function pointer, so the lambdas
// passed in cannot capture anything.
CgiCookieAttributes With(void (*change)(CgiCookieAttributes&))
{
    CgiCookieAttributes a;
    change(a);
    return a;
}

/* Each attribute as it is written, and the defaults: HttpOnly and
 * SameSite=Lax. */
TEST_F(Answer, CookieAttributes)
{
    struct Case {
        const char* what;
        const char* name;
        const char* value;
        CgiCookieAttributes with;
        const char* line;
    };
    // The attributes come out in a fixed order whatever order they were set in: Path, Domain,
    // Max-Age, Expires, Secure, HttpOnly, SameSite, as the row "all" shows. Zero is a real value
    // for max_age and expires and is written out; only a field left at its default leaves its
    // attribute out.
    const Case cases[] = {
        {"defaults", "id", "abc", CgiCookieAttributes(),
         "Set-Cookie: id=abc; HttpOnly; SameSite=Lax"},
        {"path", "id", "abc", With([](CgiCookieAttributes& a) { a.path = "/cgi-bin"; }),
         "Set-Cookie: id=abc; Path=/cgi-bin; HttpOnly; SameSite=Lax"},
        {"domain", "id", "abc", With([](CgiCookieAttributes& a) { a.domain = "example.jp"; }),
         "Set-Cookie: id=abc; Domain=example.jp; HttpOnly; SameSite=Lax"},
        {"leading dot", "id", "abc", With([](CgiCookieAttributes& a) { a.domain = ".example.jp"; }),
         "Set-Cookie: id=abc; Domain=.example.jp; HttpOnly; SameSite=Lax"},
        {"max-age", "id", "abc", With([](CgiCookieAttributes& a) { a.max_age = 3600; }),
         "Set-Cookie: id=abc; Max-Age=3600; HttpOnly; SameSite=Lax"},
        {"max-age 0", "id", "abc", With([](CgiCookieAttributes& a) { a.max_age = 0; }),
         "Set-Cookie: id=abc; Max-Age=0; HttpOnly; SameSite=Lax"},
        {"expires", "id", "abc", With([](CgiCookieAttributes& a) { a.expires = 784111777; }),
         "Set-Cookie: id=abc; Expires=Sun, 06 Nov 1994 08:49:37 GMT; HttpOnly; SameSite=Lax"},
        {"secure", "id", "abc", With([](CgiCookieAttributes& a) { a.secure = true; }),
         "Set-Cookie: id=abc; Secure; HttpOnly; SameSite=Lax"},
        {"script may read", "id", "abc", With([](CgiCookieAttributes& a) { a.http_only = false; }),
         "Set-Cookie: id=abc; SameSite=Lax"},
        {"strict", "id", "abc",
         With([](CgiCookieAttributes& a) { a.same_site = CgiCookieAttributes::STRICT; }),
         "Set-Cookie: id=abc; HttpOnly; SameSite=Strict"},
        {"none with secure", "id", "abc", With([](CgiCookieAttributes& a) {
             a.same_site = CgiCookieAttributes::NONE;
             // SameSite=None is accepted only together with Secure; the refusal without it is
             // among the refused cookies.
             a.secure = true;
         }),
         "Set-Cookie: id=abc; Secure; HttpOnly; SameSite=None"},
        {"unset", "id", "abc",
         With([](CgiCookieAttributes& a) { a.same_site = CgiCookieAttributes::UNSET; }),
         "Set-Cookie: id=abc; HttpOnly"},
        {"all", "id", "abc", With([](CgiCookieAttributes& a) {
             a.path = "/";
             a.domain = "example.jp";
             a.max_age = 60;
             a.expires = 0;
             a.secure = true;
             a.same_site = CgiCookieAttributes::STRICT;
         }),
         "Set-Cookie: id=abc; Path=/; Domain=example.jp; Max-Age=60; Expires=Thu, 01 Jan 1970 "
         "00:00:00 GMT; Secure; HttpOnly; SameSite=Strict"},
        {"empty value", "id", "", CgiCookieAttributes(), "Set-Cookie: id=; HttpOnly; SameSite=Lax"},
        {"quoted value", "id", "\"abc\"", CgiCookieAttributes(),
         "Set-Cookie: id=\"abc\"; HttpOnly; SameSite=Lax"},
        {"every cookie-octet", "id", "!#$%&'()*+-./09:<=>?@AZ[]^_`az{|}~", CgiCookieAttributes(),
         "Set-Cookie: id=!#$%&'()*+-./09:<=>?@AZ[]^_`az{|}~; HttpOnly; SameSite=Lax"},
        {"secure prefix", "__Secure-id", "1", With([](CgiCookieAttributes& a) { a.secure = true; }),
         "Set-Cookie: __Secure-id=1; Secure; HttpOnly; SameSite=Lax"},
        {"host prefix", "__Host-id", "1", With([](CgiCookieAttributes& a) {
             a.secure = true;
             // The __Host- prefix asks for Secure, the path "/" and no domain, so both fields are
             // needed for this row to be accepted.
             a.path = "/";
         }),
         "Set-Cookie: __Host-id=1; Path=/; Secure; HttpOnly; SameSite=Lax"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::FILE* f = NewFile();
        ASSERT_NE(f, nullptr);
        {
            CgiAnswer a(f);
            EXPECT_EQ(a.SetCookie(c.name, c.value, c.with), CgiAnswer::OK);
        }
        std::swap(f, file_);
        std::fclose(f);
        // The whole file is compared, so an attribute that was not asked for would fail the row as
        // surely as one left out.
        EXPECT_EQ(Written(), std::string(c.line) + "\r\n");
    }
}

TEST_F(Answer, RefusedCookiesWriteNothing)
{
    struct Case {
        const char* what;
        const char* name;
        const char* value;
        CgiCookieAttributes with;
        S expected;
    };
    // Each row spoils one thing in an otherwise valid cookie. The two times lie one second outside
    // the permitted span: -11644473601 is the last second of 1600 and 253402300800 the first of
    // the year 10000, while their neighbours inside it are accepted in the date test.
    const Case cases[] = {
        {"space in name", "a b", "1", CgiCookieAttributes(), CgiAnswer::BAD_NAME},
        {"equals in name", "a=b", "1", CgiCookieAttributes(), CgiAnswer::BAD_NAME},
        {"semicolon in name", "a;b", "1", CgiCookieAttributes(), CgiAnswer::BAD_NAME},
        {"empty name", "", "1", CgiCookieAttributes(), CgiAnswer::BAD_NAME},
        {"null name", nullptr, "1", CgiCookieAttributes(), CgiAnswer::BAD_NAME},
        {"CR LF in value", "a", "1\r\nSet-Cookie: b=2", CgiCookieAttributes(),
         CgiAnswer::BAD_COOKIE_VALUE},
        {"semicolon in value", "a", "1; Domain=evil.example", CgiCookieAttributes(),
         CgiAnswer::BAD_COOKIE_VALUE},
        {"comma in value", "a", "1,2", CgiCookieAttributes(), CgiAnswer::BAD_COOKIE_VALUE},
        {"space in value", "a", "1 2", CgiCookieAttributes(), CgiAnswer::BAD_COOKIE_VALUE},
        {"quote in value", "a", "1\"2", CgiCookieAttributes(), CgiAnswer::BAD_COOKIE_VALUE},
        {"backslash in value", "a", "1\\2", CgiCookieAttributes(), CgiAnswer::BAD_COOKIE_VALUE},
        {"one quote", "a", "\"", CgiCookieAttributes(), CgiAnswer::BAD_COOKIE_VALUE},
        {"Shift-JIS value", "a", "\x82\xA0", CgiCookieAttributes(), CgiAnswer::BAD_COOKIE_VALUE},
        {"null value", "a", nullptr, CgiCookieAttributes(), CgiAnswer::BAD_COOKIE_VALUE},
        {"path with semicolon", "a", "1",
         With([](CgiCookieAttributes& a) { a.path = "/; Domain=evil.example"; }),
         CgiAnswer::BAD_ATTRIBUTE},
        {"path with CR LF", "a", "1", With([](CgiCookieAttributes& a) { a.path = "/\r\nX: 1"; }),
         CgiAnswer::BAD_ATTRIBUTE},
        {"path with Shift-JIS", "a", "1",
         With([](CgiCookieAttributes& a) { a.path = "/\x82\xA0"; }), CgiAnswer::BAD_ATTRIBUTE},
        {"domain with space", "a", "1",
         With([](CgiCookieAttributes& a) { a.domain = "example.jp; Secure"; }),
         CgiAnswer::BAD_ATTRIBUTE},
        {"empty domain", "a", "1", With([](CgiCookieAttributes& a) { a.domain = ""; }),
         CgiAnswer::BAD_ATTRIBUTE},
        {"dot domain", "a", "1", With([](CgiCookieAttributes& a) { a.domain = "."; }),
         CgiAnswer::BAD_ATTRIBUTE},
        {"expires before 1601", "a", "1",
         With([](CgiCookieAttributes& a) { a.expires = -11644473601LL; }),
         CgiAnswer::BAD_ATTRIBUTE},
        {"expires after 9999", "a", "1",
         With([](CgiCookieAttributes& a) { a.expires = 253402300800LL; }),
         CgiAnswer::BAD_ATTRIBUTE},
        {"none without secure", "a", "1",
         With([](CgiCookieAttributes& a) { a.same_site = CgiCookieAttributes::NONE; }),
         CgiAnswer::NEEDS_SECURE},
        {"secure prefix without secure", "__Secure-a", "1", CgiCookieAttributes(),
         CgiAnswer::NEEDS_SECURE},
        {"host prefix without secure", "__Host-a", "1",
         With([](CgiCookieAttributes& a) { a.path = "/"; }), CgiAnswer::NEEDS_SECURE},
        {"host prefix with domain", "__Host-a", "1", With([](CgiCookieAttributes& a) {
             a.secure = true;
             a.path = "/";
             // With Secure and the path "/" in place, the domain is the only thing left for the
             // prefix rule to object to.
             a.domain = "example.jp";
         }),
         CgiAnswer::BAD_ATTRIBUTE},
        {"host prefix without path", "__Host-a", "1",
         With([](CgiCookieAttributes& a) { a.secure = true; }), CgiAnswer::BAD_ATTRIBUTE},
        {"unknown same-site", "a", "1", With([](CgiCookieAttributes& a) {
             a.same_site = static_cast<CgiCookieAttributes::SameSite>(7);
         }),
         CgiAnswer::BAD_ATTRIBUTE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CgiAnswer a(file_);
        EXPECT_EQ(a.SetCookie(c.name, c.value, c.with), c.expected);
        EXPECT_EQ(a.Outcome(), c.expected);
        // All the rows share this file, so a byte from any earlier row would be noticed here too.
        EXPECT_EQ(Written(), "");
    }
    /* Deleting checks the name and the attributes it writes alike. */
    CgiAnswer a(file_);
    EXPECT_EQ(a.DeleteCookie("a;b"), CgiAnswer::BAD_NAME);
    EXPECT_EQ(a.DeleteCookie("a", With([](CgiCookieAttributes& w) { w.path = "/;x"; })),
              CgiAnswer::BAD_ATTRIBUTE);
    // The default attributes have neither Secure nor a path, both of which the prefix demands;
    // Secure is the one reported.
    EXPECT_EQ(a.DeleteCookie("__Host-a"), CgiAnswer::NEEDS_SECURE);
    EXPECT_EQ(Written(), "");
}

// A browser removes a cookie only if the name, path and domain match the stored ones, so these are
// kept from the attributes given, while the lifetime is overridden.
TEST_F(Answer, DeleteCookieExpiresItAtOnceWithItsPathAndDomain)
{
    CgiCookieAttributes with;
    with.path = "/app";
    with.domain = "example.jp";
    with.max_age = 3600; /* replaced */
    CgiAnswer a(file_);
    EXPECT_EQ(a.DeleteCookie("id", with), CgiAnswer::OK);
    // The 3600 seconds give way to Max-Age=0, and Expires is set to time 0 as well, which also
    // ends the cookie in a client that knows only Expires.
    EXPECT_EQ(Written(), "Set-Cookie: id=; Path=/app; Domain=example.jp; Max-Age=0; "
                         "Expires=Thu, 01 Jan 1970 00:00:00 GMT; HttpOnly; SameSite=Lax\r\n");
}

/* IMF-fixdates across the calendar: leap days, centuries, both ends, and
 * times before 1970. */
TEST_F(Answer, ExpiresIsAnImfFixdate)
{
    // Time -1 needs division that rounds down: it is second 86399 of day -1, not second -1 of day
    // 0. The year 2000 is a leap year and 2100 is not, so 1 March 2100 comes 59 days after its 1
    // January. 2147483648 is one more than a signed 32-bit number holds. The first second of 1601
    // and the last of 9999 are both still accepted.
    const std::vector<std::pair<int64_t, const char*>> cases = {
        {0, "Thu, 01 Jan 1970 00:00:00 GMT"},
        {-1, "Wed, 31 Dec 1969 23:59:59 GMT"},
        {784111777, "Sun, 06 Nov 1994 08:49:37 GMT"},
        {951782400, "Tue, 29 Feb 2000 00:00:00 GMT"},
        {951868800, "Wed, 01 Mar 2000 00:00:00 GMT"},
        {4107542400LL, "Mon, 01 Mar 2100 00:00:00 GMT"},
        {2147483648LL, "Tue, 19 Jan 2038 03:14:08 GMT"},
        {-2208988800LL, "Mon, 01 Jan 1900 00:00:00 GMT"},
        {-11644473600LL, "Mon, 01 Jan 1601 00:00:00 GMT"},
        {253402300799LL, "Fri, 31 Dec 9999 23:59:59 GMT"},
        {1798761600LL, "Fri, 01 Jan 2027 00:00:00 GMT"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.second);
        std::FILE* f = NewFile();
        ASSERT_NE(f, nullptr);
        {
            CgiCookieAttributes with;
            with.expires = c.first;
            // HttpOnly and SameSite are switched off so that the line consists of the cookie and
            // its date alone.
            with.http_only = false;
            with.same_site = CgiCookieAttributes::UNSET;
            CgiAnswer a(f);
            EXPECT_EQ(a.SetCookie("a", "1", with), CgiAnswer::OK);
        }
        std::swap(f, file_);
        std::fclose(f);
        EXPECT_EQ(Written(), std::string("Set-Cookie: a=1; Expires=") + c.second + "\r\n");
    }
}

// Follows one page through all the body writers in turn and compares the complete output, so each
// escaping is seen in the place where a page would use it.
TEST_F(Answer, BodyEscapesTextAndBeginsWithTheDefaultType)
{
    CgiAnswer a(file_);
    EXPECT_EQ(a.Code(200), CgiAnswer::OK);
    // The first body call: it adds the default Content-Type and the blank line after the Status
    // line already written.
    EXPECT_EQ(a.Verbatim("<input value=\""), CgiAnswer::OK);
    EXPECT_EQ(a.Text("\"><script>alert('x')</script>&"), CgiAnswer::OK);
    EXPECT_EQ(a.Verbatim("\">"), CgiAnswer::OK);
    // 0x22 cannot be a trail byte, so 0x82 alone becomes U+FFFD and the quote is read as a
    // character of its own and escaped. Taken as a pair, the two would let a raw quote through and
    // end the attribute.
    EXPECT_EQ(a.Text("\x82\x22"), CgiAnswer::OK); /* a lead byte before a quote */
    EXPECT_EQ(a.Verbatim("<a href=\"?q="), CgiAnswer::OK);
    // Url encodes the page's bytes as they are: the space becomes "+", and the Shift-JIS character
    // becomes %93%FA, without a conversion to UTF-8.
    EXPECT_EQ(a.Url("a b&c=\x93\xFA"), CgiAnswer::OK);
    EXPECT_EQ(a.Verbatim("\"></a><script>var s = "), CgiAnswer::OK);
    EXPECT_EQ(a.Json("</script>\x93\xFA"), CgiAnswer::OK);
    // Null text writes nothing and counts as success, so a field without a value needs no test by
    // the caller.
    EXPECT_EQ(a.Text(nullptr), CgiAnswer::OK);
    EXPECT_EQ(Written(),
              "Status: 200 OK\r\nContent-Type: text/html; charset=Shift_JIS\r\n\r\n"
              "<input value=\"&quot;&gt;&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;"
              "&amp;\">&#xFFFD;&quot;<a href=\"?q=a+b%26c%3D%93%FA\"></a><script>var s = "
              "\"\\u003c/script\\u003e\\u65e5\"");
    EXPECT_EQ(a.Outcome(), CgiAnswer::OK);
}

/* A long text goes out through the writer's buffer in parts; each part ends
 * at a character's end, so the bytes equal one escaping of the whole. */
TEST_F(Answer, LongTextEscapesAsOneWhole)
{
    std::string text;
    // Every seventh round, beginning with the first, adds "<" and a bare lead byte; the others add
    // two double-byte characters and "&", 13713 bytes in all. The bare 0x82 pairs with the 0x93
    // that follows, which shifts the reading until the next "&", so a part cut in the middle of a
    // character would change the output.
    for (int i = 0; i < 3000; ++i)
        text += i % 7 == 0 ? "<\x82" : "\x93\xFA\x96\x7B&";
    CgiAnswer a(file_);
    a.Begin();
    // The header block is taken off first, so that what follows it is purely the escaped text.
    const std::string head = Written();
    EXPECT_EQ(a.Text(text.data(), text.size()), CgiAnswer::OK);
    // HtmlBound gives the room to reserve for this input length; the string is cut to the bytes
    // really written once EscapeHtml has run.
    std::string expected(CgiAnswer::HtmlBound(text.size()), '\0');
    SjisUtf8::Result r =
        CgiAnswer::EscapeHtml(text.data(), text.size(), &expected[0], expected.size());
    expected.resize(r.written);
    EXPECT_EQ(Written(), head + expected);
}

TEST_F(Answer, ErrorPagesInThePagesCharset)
{
    // Each code is tried in both charsets, since the page is written in the charset of its answer
    // and declares it twice, in the header and in the meta element.
    for (int code : {400, 403, 404, 405, 413, 422, 500}) {
        for (SjisUtf8::Charset charset : {SjisUtf8::SHIFT_JIS, SjisUtf8::UTF8}) {
            SCOPED_TRACE(std::to_string(code) + (charset == SjisUtf8::UTF8 ? " UTF-8" : " SJIS"));
            std::FILE* f = NewFile();
            ASSERT_NE(f, nullptr);
            {
                CgiAnswer a(f, charset);
                if (code == 405) {
                    // HTTP requires an Allow header with 405. It has to be given before Error,
                    // which writes the rest of the headers and begins the body.
                    EXPECT_EQ(a.Header("Allow", "GET, POST"), CgiAnswer::OK);
                }
                EXPECT_EQ(a.Error(code), CgiAnswer::OK);
                EXPECT_TRUE(a.isBegun());
            }
            std::swap(f, file_);
            std::fclose(f);
            const std::string page = Written();
            const std::string name = charset == SjisUtf8::UTF8 ? "UTF-8" : "Shift_JIS";
            const std::string title = std::to_string(code) + " " + CgiAnswer::Reason(code);
            const std::string head = std::string(code == 405 ? "Allow: GET, POST\r\n" : "") +
                                     "Status: " + title +
                                     "\r\nContent-Type: text/html; charset=" + name + "\r\n\r\n";
            // The head is compared from the first byte, which also fixes its order: the caller's
            // own header, then Status, then Content-Type and the blank line.
            EXPECT_EQ(page.substr(0, head.size()), head);
            EXPECT_NE(page.find("<meta charset=\"" + name + "\">"), std::string::npos);
            EXPECT_NE(page.find("<h1>" + title + "</h1>"), std::string::npos);
            /* the sentence ends with the ideographic full stop, in the page's bytes */
            const std::string stop =
                charset == SjisUtf8::UTF8 ? "\xE3\x80\x82</p>" : "\x81\x42</p>";
            EXPECT_NE(page.find(stop), std::string::npos);
        }
    }
    /* "The page was not found." in UTF-8 */
    CgiAnswer a(file_, SjisUtf8::UTF8);
    EXPECT_EQ(a.Error(404), CgiAnswer::OK);
    EXPECT_NE(Written().find("<p>\xE3\x83\x9A\xE3\x83\xBC\xE3\x82\xB8\xE3\x81\x8C\xE8\xA6\x8B\xE3"
                             "\x81\xA4\xE3\x81\x8B\xE3\x82\x8A\xE3\x81\xBE\xE3\x81\x9B\xE3\x82\x93"
                             "\xE3\x80\x82</p>"),
              std::string::npos);
}

TEST_F(Answer, ErrorIsRefusedAfterAStatusOrForANonErrorCode)
{
    // Error takes codes from the 400s and 500s only: 200 and 303 are valid for Code but refused
    // here, and 399 and 600 lie just outside the range.
    for (int code : {0, 200, 303, 399, 600}) {
        CgiAnswer a(file_);
        EXPECT_EQ(a.Error(code), CgiAnswer::BAD_STATUS) << code;
    }
    EXPECT_EQ(Written(), "");
    CgiAnswer a(file_);
    EXPECT_EQ(a.Code(200), CgiAnswer::OK);
    const std::string before = Written();
    // Error needs to write its own status, so one already given rules it out; the comparison below
    // shows that no part of the page was written either.
    EXPECT_EQ(a.Error(500), CgiAnswer::DUPLICATE);
    EXPECT_EQ(Written(), before);
    CgiAnswer b(file_);
    EXPECT_EQ(b.Type("text/plain"), CgiAnswer::OK);
    const std::string typed = Written();
    // A type already given rules Error out too, as the page brings its own Content-Type. The check
    // comes before any output, so no Status line is left behind.
    EXPECT_EQ(b.Error(413), CgiAnswer::DUPLICATE);
    EXPECT_EQ(Written(), typed);
}

TEST_F(Answer, AStreamThatRefusesBytesIsReported)
{
    std::fclose(file_);
    // Cleared so that TearDown does not close the same stream a second time.
    file_ = nullptr;
    /* A stream open for reading only takes no byte. */
    std::string name;
    {
        char path[] = "formgate_answer_readonly.txt";
        // Creates the file empty, since opening it for reading requires it to exist. The name is
        // not entered in names_, so the test deletes it itself at the end.
        std::FILE* w = std::fopen(path, "wb");
        ASSERT_NE(w, nullptr);
        std::fclose(w);
        name = path;
    }
    std::FILE* r = std::fopen(name.c_str(), "rb");
    ASSERT_NE(r, nullptr);
    {
        CgiAnswer a(r);
        // The failure is reported by the very call that wrote, not later at a flush, and it stays
        // in the outcome.
        EXPECT_EQ(a.Header("X-A", "1"), CgiAnswer::WRITE_FAILED);
        EXPECT_EQ(a.Outcome(), CgiAnswer::WRITE_FAILED);
        // Body calls report the failure as well, so a program that checks only its last call still
        // learns of it.
        EXPECT_EQ(a.Text("abc"), CgiAnswer::WRITE_FAILED);
    }
    // Closed only after the block above has destroyed the answer that refers to the stream, and
    // before the removal, which Windows would refuse for an open file.
    std::fclose(r);
    std::remove(name.c_str());
}

} // namespace
