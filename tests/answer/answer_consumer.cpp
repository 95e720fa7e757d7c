/*
 * A program of a library user that answers through the shared library (the
 * DLL on Windows): the fields of its request, hostile ones among them, go
 * back escaped in HTML text and attributes, URL-encoded in a link and as
 * JSON in a script block, after a status, headers and cookies, with the
 * refusals of hostile headers named in the page. Its answer is recorded
 * byte for byte, and the Windows build must give the same bytes.
 */
#include <formgate.h>
#include <formgate_answer.h>
#include <formgate_cookie.h>

#include <cstdio>
#include <string>

namespace {

const char* StatusName(CgiAnswer::Status s)
{
    static const char* const names[] = {
        "OK",           "BODY_BEGUN",  "DUPLICATE", "BAD_STATUS",       "BAD_NAME",
        "BAD_VALUE",    "BAD_URL",     "NOT_LOCAL", "BAD_COOKIE_VALUE", "BAD_ATTRIBUTE",
        "NEEDS_SECURE", "WRITE_FAILED"};
    return names[s];
}

} // namespace

int main(int argc, char** argv)
{
    CgiInterface cgi;
    CgiAnswer answer;
    std::string refusals;
    auto note = [&refusals](const char* what, CgiAnswer::Status s) {
        refusals += what;
        refusals += ": ";
        refusals += StatusName(s);
        refusals += "\n";
    };

    if (argc > 1 && std::string(argv[1]) == "error") {
        answer.Header("Allow", "GET, POST");
        answer.Error(405);
        return answer.Outcome() == CgiAnswer::OK ? 0 : 1;
    }
    if (argc > 1 && std::string(argv[1]) == "redirect") {
        if (answer.RedirectLocal(cgi.Property("next")) != CgiAnswer::OK)
            answer.Redirect("/cgi-bin/done");
        CgiCookieAttributes with;
        with.path = "/";
        with.max_age = 86400;
        answer.SetCookie("member", "1");
        answer.DeleteCookie("old", with);
        answer.Begin();
        return answer.Outcome() == CgiAnswer::NOT_LOCAL ? 0 : 1;
    }

    answer.Code(200);
    answer.Type();
    answer.Header("Cache-Control", "no-store");
    note("header with a line break", answer.Header("X-Name", cgi.Property("name")));
    note("header name with a colon", answer.Header("X-A:B", "1"));
    CgiCookieAttributes with;
    with.path = "/";
    with.expires = 1798761600; /* 2027-01-01 */
    note("cookie", answer.SetCookie("seen", "yes", with));
    note("cookie of the typed name", answer.SetCookie("name", cgi.Property("name")));
    with.same_site = CgiCookieAttributes::NONE;
    note("SameSite=None without Secure", answer.SetCookie("third", "party", with));

    answer.Verbatim("<!DOCTYPE html>\n<html>\n<body>\n<form><input name=\"name\" value=\"");
    answer.Text(cgi.Property("name"));
    answer.Verbatim("\"><textarea name=\"comment\">");
    answer.Text(cgi.Property("comment"));
    answer.Verbatim("</textarea></form>\n<p>");
    answer.Text(CgiCookie::Get("formgate"));
    answer.Verbatim("</p>\n<a href=\"/cgi-bin/again?name=");
    answer.Url(cgi.Property("name"));
    answer.Verbatim("\">again</a>\n<script>var name = ");
    answer.Json(cgi.Property("name"));
    answer.Verbatim(";</script>\n<pre>");
    note("header after the body", answer.Header("X-Late", "1"));
    answer.Text(refusals.c_str());
    answer.Verbatim("</pre>\n</body>\n</html>\n");
    return answer.Flush() == CgiAnswer::OK ? 0 : 1;
}
