/*
 * answer_probe: a CGI program and FastCGI responder whose answers show how
 * a web server passes on what CgiAnswer writes. The query's "case" field
 * chooses the answer:
 *   status     Status 404 with a text/plain body
 *   redirect   303 to a local path with a query
 *   moved      301 to an absolute URL
 *   local      a Location of a local path without a Status: for a CGI
 *              program the server fetches that path itself
 *   repeat     two X-Repeat headers and two cookies
 *   error      the 413 error page
 *   refused    a header with a line break in its value (refused), and the
 *              refusal named in the body
 * Started with an address ("127.0.0.1:9000") it listens there itself, as a
 * responder that no server starts.
 */
#include <cstring>
#include <string>

#include <formgate.h>
#include <formgate_answer.h>
#ifdef FORMGATE_PROBE_FASTCGI
#include <formgate_fcgi.h>
#endif

namespace {

void Answer(CgiAnswer& a, const std::string& which)
{
    if (which == "status") {
        a.Code(404);
        a.Type("text/plain");
        a.Verbatim("not here\n");
    } else if (which == "redirect") {
        a.Redirect("/elsewhere?a=1&b=%82%A0");
        a.Begin();
    } else if (which == "moved") {
        a.Redirect("http://example.jp/moved", 301);
        a.Begin();
    } else if (which == "local") {
        a.Header("Location", "/answer.txt");
        a.Begin();
    } else if (which == "repeat") {
        a.Header("X-Repeat", "one");
        a.Header("X-Repeat", "two");
        a.SetCookie("a", "1");
        CgiCookieAttributes with;
        with.path = "/";
        with.max_age = 60;
        a.SetCookie("b", "2", with);
        a.Type("text/plain");
        a.Verbatim("repeat\n");
    } else if (which == "error") {
        a.Error(413);
    } else {
        const CgiAnswer::Status s = a.Header("X-Bad", "a\r\nX-Injected: 1");
        a.Type("text/plain");
        a.Verbatim(s == CgiAnswer::BAD_VALUE ? "refused\n" : "written\n");
    }
}

} // namespace

int main(int argc, char** argv)
{
#ifdef FORMGATE_PROBE_FASTCGI
    /* A responder that listens itself: the address is its argument. */
    if (argc > 1 && !FcgiRequest::Listen(argv[1]))
        return 1;
    while (FcgiRequest::Accept()) {
        CgiInterface cgi;
        CgiAnswer answer(FcgiRequest::Out());
        Answer(answer, cgi.Property("case"));
    }
#else
    (void)argc;
    (void)argv;
    CgiInterface cgi;
    CgiAnswer answer;
    Answer(answer, cgi.Property("case"));
#endif
    return 0;
}
