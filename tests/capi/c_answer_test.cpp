/*
 * The answer through the C interface: what it writes to standard output is
 * what CgiAnswer writes for the same calls, and what it refuses it refuses
 * unwritten.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "formgate_answer.h"
#include "formgate_c.h"
#include "request/cgi_request.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

using testing_cgi::TempFile;

namespace {

// Runs the same series of calls through the fg_answer functions and through CgiAnswer and compares
// the bytes each produces. The C functions write to the process's standard output, so Stdout
// redirects that descriptor to a temporary file for the length of one callback, while Cpp hands
// CgiAnswer a file stream directly. ReadFile then loads either result for a byte comparison. The
// later tests check returned codes, null handling and the buffer-based escaping functions, which
// need no redirection.
std::string ReadFile(const std::string& path)
{
    // Binary mode keeps the CR LF pairs of the header lines as they were written. A file that
    // cannot be opened gives an empty string.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/* What `write` puts on standard output: the descriptor is pointed at a file
 * for the call and put back after. */
std::string Stdout(const std::function<void()>& write)
{
    TempFile file("");
    // Text already buffered in stdout must leave before the switch, or it would end up in the
    // captured file.
    std::fflush(stdout);
#ifdef _WIN32
    const int saved = _dup(_fileno(stdout));
    std::FILE* f = std::fopen(file.path().c_str(), "wb");
    _dup2(_fileno(f), _fileno(stdout));
#else
    // The duplicate keeps the real standard output open, since dup2 below closes what the
    // descriptor referred to.
    const int saved = dup(fileno(stdout));
    std::FILE* f = std::fopen(file.path().c_str(), "wb");
    dup2(fileno(f), fileno(stdout));
#endif
    // This closes only the stream's own descriptor. The copy made on standard output keeps the
    // file open for the callback.
    std::fclose(f);
    // A failed ASSERT inside the callback returns from the callback alone, so the restoring steps
    // below still run.
    write();
    // Flushed while the descriptor still points at the file. After the switch back, the remaining
    // bytes would go to the real output and be missing from the result.
    std::fflush(stdout);
#ifdef _WIN32
    _dup2(saved, _fileno(stdout));
    _close(saved);
#else
    dup2(saved, fileno(stdout));
    close(saved);
#endif
    return ReadFile(file.path());
}

/* What CgiAnswer writes into a file of its own for the same calls. */
std::string Cpp(SjisUtf8::Charset charset, const std::function<void(CgiAnswer&)>& write)
{
    TempFile file("");
    std::FILE* f = std::fopen(file.path().c_str(), "wb");
    {
        // The inner scope destroys the answer before its stream is closed, so it never outlives
        // the file it writes to.
        CgiAnswer answer(f, charset);
        write(answer);
    }
    std::fclose(f);
    return ReadFile(file.path());
}

} // namespace

/* A page with a cookie, escaped text, a URL part and a JSON string, in
 * either charset, byte for byte as CgiAnswer writes it. */
TEST(CAnswer, PageAsCgiAnswerWritesIt)
{
    for (int charset : {FG_CHARSET_SHIFT_JIS, FG_CHARSET_UTF8}) {
        SCOPED_TRACE(charset);
        // The text holds each character that HTML escaping has to deal with, around a two-byte
        // Shift-JIS character.
        const char* text = "<b>\x93\xfa & \"'</b>";
        std::string c = Stdout([&] {
            fg_answer* answer = nullptr;
            ASSERT_EQ(fg_answer_new(charset, &answer), FG_OK);
            EXPECT_EQ(fg_answer_code(answer, 201), FG_ANSWER_OK);
            EXPECT_EQ(fg_answer_set_cookie(answer, "member", "a1", "/", nullptr, 3600,
                                           FG_COOKIE_NOT_SET, 1, 1, FG_SAME_SITE_STRICT),
                      FG_ANSWER_OK);
            EXPECT_EQ(fg_answer_delete_cookie(answer, "old", "/", nullptr, 0), FG_ANSWER_OK);
            EXPECT_EQ(fg_answer_header(answer, "X-Frame-Options", "DENY"), FG_ANSWER_OK);
            EXPECT_EQ(fg_answer_type(answer, nullptr), FG_ANSWER_OK);
            // The status, cookies, headers and type so far have not begun the body. The first text
            // below does, and from then on a header is refused, as RefusalsWriteNothing shows.
            EXPECT_EQ(fg_answer_is_begun(answer), 0);
            EXPECT_EQ(fg_answer_text(answer, text), FG_ANSWER_OK);
            EXPECT_EQ(fg_answer_is_begun(answer), 1);
            // The length cuts the string: 2 passes "a<" and leaves out the "b".
            EXPECT_EQ(fg_answer_text_n(answer, "a<b", 2), FG_ANSWER_OK);
            EXPECT_EQ(fg_answer_url(answer, "a b&c"), FG_ANSWER_OK);
            EXPECT_EQ(fg_answer_json(answer, "\x93\xfa</script>"), FG_ANSWER_OK);
            EXPECT_EQ(fg_answer_verbatim(answer, "<hr>\n", 5), FG_ANSWER_OK);
            EXPECT_EQ(fg_answer_flush(answer), FG_ANSWER_OK);
            EXPECT_EQ(fg_answer_outcome(answer), FG_ANSWER_OK);
            fg_answer_free(answer);
        });
        std::string cpp = Cpp(static_cast<SjisUtf8::Charset>(charset), [&](CgiAnswer& a) {
            a.Code(201);
            // Only path, max_age, secure and same_site are set here, so equal output also means
            // that the other arguments of the C call agree with the defaults of
            // CgiCookieAttributes.
            CgiCookieAttributes with;
            with.path = "/";
            with.max_age = 3600;
            with.secure = true;
            with.same_site = CgiCookieAttributes::STRICT;
            a.SetCookie("member", "a1", with);
            CgiCookieAttributes old;
            old.path = "/";
            a.DeleteCookie("old", old);
            a.Header("X-Frame-Options", "DENY");
            a.Type();
            a.Text(text);
            a.Text("a<b", 2);
            a.Url("a b&c");
            a.Json("\x93\xfa</script>");
            a.Verbatim("<hr>\n", 5);
        });
        EXPECT_EQ(c, cpp);
        // Equality alone would also hold if both sides wrote nothing, so two known pieces are
        // looked for as well.
        EXPECT_NE(c.find("Set-Cookie: member=a1"), std::string::npos) << c;
        EXPECT_NE(c.find("&lt;b&gt;"), std::string::npos) << c;
    }
}

/* What cannot be written safely is refused and nothing of it goes out; a
 * redirect and an error page are CgiAnswer's. */
TEST(CAnswer, RefusalsWriteNothing)
{
    std::string c = Stdout([] {
        fg_answer* answer = nullptr;
        ASSERT_EQ(fg_answer_new(FG_CHARSET_UTF8, &answer), FG_OK);
        // The CR LF inside the value would end this header and start a second one.
        EXPECT_EQ(fg_answer_header(answer, "X-A", "1\r\nSet-Cookie: evil=1"), FG_ANSWER_BAD_VALUE);
        EXPECT_EQ(fg_answer_header(answer, "Bad Name", "1"), FG_ANSWER_BAD_NAME);
        // A target with two leading slashes names another host, although it begins like a local
        // path.
        EXPECT_EQ(fg_answer_redirect_local(answer, "//evil.example/", 0), FG_ANSWER_NOT_LOCAL);
        EXPECT_EQ(fg_answer_set_cookie(answer, "a", "b", nullptr, nullptr, FG_COOKIE_NOT_SET,
                                       FG_COOKIE_NOT_SET, 0, 1, 9),
                  FG_ANSWER_BAD_ATTRIBUTE);
        // SameSite=None is refused because the secure argument is 0. The call above fails earlier,
        // on 9, which is no same-site value.
        EXPECT_EQ(fg_answer_set_cookie(answer, "a", "b", nullptr, nullptr, FG_COOKIE_NOT_SET,
                                       FG_COOKIE_NOT_SET, 0, 1, FG_SAME_SITE_NONE),
                  FG_ANSWER_NEEDS_SECURE);
        EXPECT_EQ(fg_answer_code(answer, 99), FG_ANSWER_BAD_STATUS);
        // The outcome keeps the first refusal, the BAD_VALUE of X-A, and not the BAD_STATUS of the
        // call just before. The refusals do not stop the redirect that follows.
        EXPECT_EQ(fg_answer_outcome(answer), FG_ANSWER_BAD_VALUE);
        EXPECT_EQ(fg_answer_redirect_local(answer, "/done?x=1", 0), FG_ANSWER_OK);
        EXPECT_EQ(fg_answer_begin(answer), FG_ANSWER_OK);
        EXPECT_EQ(fg_answer_header(answer, "X-Late", "1"), FG_ANSWER_BODY_BEGUN);
        fg_answer_free(answer);
    });
    // Only the accepted calls are repeated here, so equality shows that the refused ones left no
    // bytes behind.
    std::string cpp = Cpp(SjisUtf8::UTF8, [](CgiAnswer& a) {
        a.RedirectLocal("/done?x=1");
        a.Begin();
    });
    EXPECT_EQ(c, cpp);
    EXPECT_EQ(c.find("evil"), std::string::npos) << c;

    std::string error = Stdout([] {
        fg_answer* answer = nullptr;
        ASSERT_EQ(fg_answer_new(FG_CHARSET_SHIFT_JIS, &answer), FG_OK);
        // A refused status leaves the answer usable: the 404 on the same handle still goes out
        // whole.
        EXPECT_EQ(fg_answer_error(answer, 700), FG_ANSWER_BAD_STATUS);
        EXPECT_EQ(fg_answer_error(answer, 404), FG_ANSWER_OK);
        fg_answer_free(answer);
    });
    EXPECT_EQ(error, Cpp(SjisUtf8::SHIFT_JIS, [](CgiAnswer& a) { a.Error(404); }));
    // Searching backwards from position 0 can match only at the start, so the status line must
    // come first.
    EXPECT_EQ(error.rfind("Status: 404 Not Found\r\n", 0), 0u) << error;
}

/* Null handles and arguments the answer cannot take. */
TEST(CAnswer, NullAndInvalidArguments)
{
    // Starting from a non-null pointer shows that a failed fg_answer_new resets it to null.
    fg_answer* answer = reinterpret_cast<fg_answer*>(&answer); /* any non-null value */
    EXPECT_EQ(fg_answer_new(5, &answer), FG_INVALID_ARGUMENT);
    EXPECT_EQ(answer, nullptr);
    EXPECT_EQ(fg_answer_new(FG_CHARSET_UTF8, nullptr), FG_INVALID_ARGUMENT);
    fg_answer_free(nullptr);
    EXPECT_EQ(fg_answer_code(nullptr, 200), FG_ANSWER_INVALID);
    EXPECT_EQ(fg_answer_text(nullptr, "a"), FG_ANSWER_INVALID);
    EXPECT_EQ(fg_answer_begin(nullptr), FG_ANSWER_INVALID);
    EXPECT_EQ(fg_answer_outcome(nullptr), FG_ANSWER_INVALID);
    EXPECT_EQ(fg_answer_is_begun(nullptr), 0);
    EXPECT_STREQ(fg_answer_reason(404), "Not Found");
    // An unknown status gives a null pointer, not empty text, so a caller must check before
    // printing it.
    EXPECT_EQ(fg_answer_reason(99), nullptr);
    EXPECT_EQ(fg_answer_is_local("/a"), 1);
    EXPECT_EQ(fg_answer_is_local("//a"), 0);
    EXPECT_EQ(fg_answer_is_local(nullptr), 0);
}

/* The escaping and encoding functions give CgiAnswer's bytes and counts,
 * and refuse what they cannot use. */
TEST(CAnswer, EscapeAndEncode)
{
    const std::string in = "<a href=\"x\">\x93\xfa\x80 & b</a>";
    char out[512], cpp[512];
    size_t read = 0, written = 0, replaced = 0;
    for (int charset : {FG_CHARSET_SHIFT_JIS, FG_CHARSET_UTF8}) {
        SCOPED_TRACE(charset);
        const auto cs = static_cast<SjisUtf8::Charset>(charset);
        ASSERT_EQ(fg_escape_html(in.data(), in.size(), out, sizeof out, charset, &read, &written,
                                 &replaced),
                  FG_OK);
        SjisUtf8::Result r = CgiAnswer::EscapeHtml(in.data(), in.size(), cpp, sizeof cpp, cs);
        EXPECT_EQ(std::string(out, written), std::string(cpp, r.written));
        EXPECT_EQ(read, r.read);
        EXPECT_EQ(replaced, r.replaced);
        // Without this, two counts of zero would also pass as equal.
        EXPECT_GE(replaced, 1u); /* the byte 0x80 */

        ASSERT_EQ(fg_encode_json(in.data(), in.size(), out, sizeof out, charset, FG_MAP_WINDOWS,
                                 &read, &written, &replaced),
                  FG_OK);
        r = CgiAnswer::EncodeJson(in.data(), in.size(), cpp, sizeof cpp, cs, SjisUtf8::WINDOWS);
        EXPECT_EQ(std::string(out, written), std::string(cpp, r.written));
        EXPECT_EQ(replaced, r.replaced);
    }
    ASSERT_EQ(fg_encode_url(in.data(), in.size(), out, sizeof out, &read, &written), FG_OK);
    SjisUtf8::Result r = CgiAnswer::EncodeUrl(in.data(), in.size(), cpp, sizeof cpp);
    EXPECT_EQ(std::string(out, written), std::string(cpp, r.written));
    EXPECT_EQ(read, in.size());

    // Non-zero starting values show that a refused call sets the counts to zero instead of leaving
    // them alone.
    read = written = replaced = 9;
    EXPECT_EQ(fg_escape_html(in.data(), in.size(), out, sizeof out, 2, &read, &written, &replaced),
              FG_INVALID_ARGUMENT);
    EXPECT_EQ(read + written + replaced, 0u);
    EXPECT_EQ(fg_encode_url(nullptr, 3, out, sizeof out, &read, &written), FG_INVALID_ARGUMENT);
    EXPECT_EQ(fg_encode_json(in.data(), in.size(), out, sizeof out, FG_CHARSET_UTF8, 7, &read,
                             &written, &replaced),
              FG_INVALID_ARGUMENT);
    /* Too small for JSON: nothing written. */
    ASSERT_EQ(
        fg_encode_json("ab", 2, out, 5, FG_CHARSET_UTF8, FG_MAP_WINDOWS, &read, &written, nullptr),
        FG_OK);
    // Too little room is no error: the call returns FG_OK, and only the zero counts tell the
    // caller that nothing was taken. The count of replacements may be null.
    EXPECT_EQ(read + written, 0u);
}
