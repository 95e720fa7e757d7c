/*
 * echo_form: a CGI program that answers with an HTML page listing the form
 * fields it received, the value of each by name and by position, the files
 * of a multipart form, the cookie "formgate" when the request holds one, and
 * some of the CGI environment. The page is in Shift_JIS, the text of the
 * fields.
 *
 * Where the FastCGI adapter is built (FORMGATE_EXAMPLE_FASTCGI), the same
 * program is a FastCGI responder too: started by a FastCGI server it answers
 * one request after another, started by a CGI server its one request. As a
 * responder it can open its socket itself (--listen ADDRESS) and run as N
 * worker processes under a supervisor that starts again one that dies
 * (--workers N):
 *
 *     echo_form --listen 127.0.0.1:9000 --workers 4
 *
 * Install it as cgi-bin/echo_form beside examples/form.html, or try it from
 * the command line with scripts/try-request.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <formgate.h>
#include <formgate_answer.h>
#include <formgate_cookie.h>
#include <formgate_upload.h>
#ifdef FORMGATE_EXAMPLE_FASTCGI
#include <formgate_fcgi.h>
#endif

namespace {

/* One table row of cells; each cell's text is escaped. */
void PutRow(CgiAnswer& out, std::initializer_list<const char*> cells)
{
    out.Verbatim("<tr>");
    for (const char* cell : cells) {
        out.Verbatim("<td>");
        out.Text(cell);
        out.Verbatim("</td>");
    }
    out.Verbatim("</tr>\n");
}

/* The name of a reading's outcome. */
const char* StatusName(CgiUpload::Status status)
{
    switch (status) {
    case CgiUpload::OK:
        return "OK";
    case CgiUpload::TOO_LARGE:
        return "TOO_LARGE";
    case CgiUpload::NO_BOUNDARY:
        return "NO_BOUNDARY";
    case CgiUpload::NO_DELIMITER:
        return "NO_DELIMITER";
    case CgiUpload::TRUNCATED:
        return "TRUNCATED";
    case CgiUpload::TOO_MANY_PARTS:
        return "TOO_MANY_PARTS";
    case CgiUpload::HEADER_TOO_LONG:
        return "HEADER_TOO_LONG";
    case CgiUpload::BAD_PART:
        return "BAD_PART";
    case CgiUpload::BARE_LF:
        return "BARE_LF";
    case CgiUpload::SPOOL_FULL:
        return "SPOOL_FULL";
    case CgiUpload::SPOOL_FAILED:
        return "SPOOL_FAILED";
    }
    return "?";
}

/* The first 32 bytes of an upload in hexadecimal, "..." after them when the
 * file holds more. */
std::string FirstBytes(const CgiUpload& u)
{
    constexpr int32_t shown = 32;
    std::string hex;
    char two[4];
    for (int32_t i = 0; i < u.size && i < shown; ++i) {
        std::snprintf(two, sizeof two, "%02x", static_cast<unsigned char>(u.data[i]));
        if (i)
            hex += ' ';
        hex += two;
    }
    if (u.size > shown)
        hex += " ...";
    return hex;
}

/* The files of a multipart form, and how reading its body ended; nothing
 * for a request that brought no file and read without a fault. */
void PutUploads(CgiAnswer& out)
{
    if (CgiUpload::Count() == 0 && CgiUpload::Outcome() == CgiUpload::OK)
        return;
    /* "Files" */
    out.Verbatim("<h2>\x83\x74\x83\x40\x83\x43\x83\x8B</h2>\n<p id=\"upload-status\">status: ");
    out.Verbatim(StatusName(CgiUpload::Outcome()));
    out.Verbatim("</p>\n<table id=\"uploads\">\n<tr><th>#</th><th>name</th><th>file name</th>"
                 "<th>sent file name</th><th>type</th><th>size</th><th>first bytes</th></tr>\n");
    for (int i = 0; i < CgiUpload::Count(); ++i) {
        const CgiUpload& u = CgiUpload::Get(i);
        std::string index = std::to_string(i);
        std::string size = std::to_string(u.size);
        std::string bytes = FirstBytes(u);
        PutRow(out, {index.c_str(), u.name, u.filename, u.sent_filename, u.type, size.c_str(),
                     bytes.c_str()});
    }
    out.Verbatim("</table>\n");
}

/* The cookie "formgate", when the request holds one. */
void PutCookie(CgiAnswer& out)
{
    std::string value = CgiCookie::Get("formgate");
    if (value.empty())
        return;
    out.Verbatim("<h2>Cookie</h2>\n<table id=\"cookies\">\n");
    PutRow(out, {"formgate", value.c_str()});
    out.Verbatim("</table>\n");
}

/* The answer to the request `cgi` read: its header and the page. */
void PutPage(CgiAnswer& out, CgiInterface& cgi)
{
    std::string method = CgiBase::buf; /* the constructor left the method there */

    out.Type(); /* text/html; charset=Shift_JIS */
    out.Verbatim("<!DOCTYPE html>\n<html lang=\"ja\">\n<head>\n"
                 "<meta charset=\"Shift_JIS\">\n"
                 /* "Received form" in Japanese */
                 "<title>\x8E\xF3\x90\x4D\x82\xB5\x82\xBD\x83\x74\x83\x48\x81\x5B\x83\x80</title>\n"
                 "</head>\n<body>\n"
                 "<h1>\x8E\xF3\x90\x4D\x82\xB5\x82\xBD\x83\x74\x83\x48\x81\x5B\x83\x80</h1>\n");

    out.Verbatim("<p>method: ");
    out.Text(method.c_str());
    out.Verbatim(", data received: ");
    out.Verbatim(cgi.gotdata ? "yes" : "no");
    out.Verbatim("</p>\n");

    /* "Fields": position, name, value by name, value by position, field text */
    out.Verbatim("<h2>\x83\x74\x83\x42\x81\x5B\x83\x8B\x83\x68</h2>\n<table id=\"fields\">\n"
                 "<tr><th>#</th><th>name</th><th>by name</th><th>by position</th>"
                 "<th>field</th></tr>\n");
    for (int i = 0; i < CgiBase::FIELD_COUNT; ++i) {
        const char* field = cgi.Get(i);
        if (!field)
            continue;
        const char* eq = std::strchr(field, '='); /* '=' is never a trail byte */
        std::string name(field, eq ? static_cast<std::size_t>(eq - field) : std::strlen(field));
        std::string by_name = eq ? cgi.Property(name.c_str()) : "";
        std::string by_position = cgi.Property(i);
        std::string index = std::to_string(i);
        PutRow(out, {index.c_str(), name.c_str(), by_name.c_str(), by_position.c_str(), cgi[i]});
    }
    out.Verbatim("</table>\n");
    PutUploads(out);
    PutCookie(out);

    /* "Environment variables" */
    out.Verbatim("<h2>\x8A\xC2\x8B\xAB\x95\xCF\x90\x94</h2>\n<table id=\"environment\">\n");
    for (int i : {0, 1, 3, 5, 6, 10, 11, 12}) {
        std::string value = CgiInterface::getenv(i);
        PutRow(out, {CgiInterface::env_name[i], value.c_str()});
    }
    PutRow(out, {"HTTP_USER_AGENT", CgiInterface::Agent()});
    std::string length = std::to_string(CgiBase::Lenght());
    PutRow(out, {"content length", length.c_str()});
    out.Verbatim("</table>\n<pre>");
    out.Text(CgiInterface::Version());
    out.Verbatim("</pre>\n</body>\n</html>\n");
}

} // namespace

#ifdef FORMGATE_EXAMPLE_FASTCGI
/*
 * The responder's options, read only when no CGI server started the program
 * (GATEWAY_INTERFACE unset): a CGI server may pass words of the query as
 * arguments, and a request must not choose where the program listens.
 *   --listen ADDRESS  listen on ADDRESS (":9000", "127.0.0.1:9000" or the
 *                     path of a unix socket) instead of standard input
 *   --workers N       N worker processes under a supervisor that starts
 *                     again one that ends; 0 for one per processor
 * Returns false, after saying why, for an option it does not know.
 */
bool Options(int argc, char** argv, const char** listen, int* workers)
{
    if (std::getenv("GATEWAY_INTERFACE"))
        return true;
    for (int i = 1; i < argc; ++i) {
        bool has_value = i + 1 < argc;
        if (std::strcmp(argv[i], "--listen") == 0 && has_value) {
            *listen = argv[++i];
        } else if (std::strcmp(argv[i], "--workers") == 0 && has_value) {
            char* end = nullptr;
            long n = std::strtol(argv[++i], &end, 10);
            if (*end != '\0' || n < 0 || n > 1024) {
                std::fprintf(stderr, "echo_form: --workers takes 0 to 1024, not %s\n", argv[i]);
                return false;
            }
            *workers = static_cast<int>(n);
        } else {
            std::fprintf(stderr, "usage: echo_form [--listen ADDRESS] [--workers N]\n");
            return false;
        }
    }
    return true;
}
#endif

int main(int argc, char** argv)
{
#ifdef FORMGATE_EXAMPLE_FASTCGI
    const char* listen = nullptr;
    int workers = -1; /* no supervisor */
    if (!Options(argc, argv, &listen, &workers))
        return 2;
    if (listen && !FcgiRequest::Listen(listen)) {
        std::fprintf(stderr, "echo_form: cannot listen on %s\n", listen);
        return 1;
    }
#ifdef _WIN32
    if (workers >= 0) {
        std::fprintf(stderr, "echo_form: --workers needs a POSIX system\n");
        return 2;
    }
#else
    if (workers >= 0 && FcgiRequest::Supervise(workers) == FcgiRequest::STOPPED)
        return 0; /* the supervisor, after its workers stopped */
#endif
    /* One request after another, or the one of a CGI program. */
    while (FcgiRequest::Accept()) {
        CgiInterface cgi;
        CgiAnswer answer(FcgiRequest::Out());
        PutPage(answer, cgi);
    }
#else
    (void)argc;
    (void)argv;
    CgiInterface cgi;
    CgiAnswer answer; /* standard output, byte for byte on every platform */
    PutPage(answer, cgi);
#endif
    return 0;
}
