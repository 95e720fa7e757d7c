/*
 * A FastCGI responder for the tests: it answers every request in plain text
 * with what the library read of it, and with what the process looked like
 * before the request and when it began, so that a test can tell that each
 * answer holds its own request's data and nothing of another one. Started as
 * a CGI program, it answers its one request alike.
 *
 * One "key value" line per item; bytes outside printable ASCII, and the
 * backslash, as \xHH:
 *   pid P, served N             the process and how many requests it began
 *   between ...                 before Accept: buf all zero, a source in
 *                               force, the uploads kept, the process's own
 *                               variable FORMGATE_OWN
 *   begin ...                   after Accept: buf all zero, a source in force,
 *                               FORMGATE_OWN and QUERY_STRING in the process
 *                               environment
 *   method, gotdata, lenght     as the library read them
 *   field I TEXT                each field
 *   upload I name|filename|type TEXT, upload I data SIZE FNV
 *                               each upload: its texts, its size and hash
 *   outcome N                   how reading a multipart body ended
 *   cookie TEXT                 the cookie "formgate"
 *   header NAME LENGTH FNV      each HTTP_X_* variable: its length and hash
 *   rss KIB                     the process's resident memory
 */
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include <unistd.h>

#include <formgate.h>
#include <formgate_cookie.h>
#include <formgate_fcgi.h>
#include <formgate_source.h>
#include <formgate_upload.h>

namespace {

void PutText(std::FILE* out, const char* text)
{
    for (const char* p = text; *p != '\0'; ++p) {
        auto c = static_cast<unsigned char>(*p);
        if (c >= 0x20 && c < 0x7F && c != '\\')
            std::fputc(c, out);
        else
            std::fprintf(out, "\\x%02X", c);
    }
}

/* 64-bit FNV-1a, to compare long values without sending them back. */
uint64_t Fnv(const char* bytes, std::size_t n)
{
    uint64_t h = 0xcbf29ce484222325u;
    for (std::size_t i = 0; i < n; ++i) {
        h ^= static_cast<unsigned char>(bytes[i]);
        h *= 0x100000001b3u;
    }
    return h;
}

bool BufIsZero()
{
    for (char c : CgiBase::buf) {
        if (c != '\0')
            return false;
    }
    return true;
}

const char* Own()
{
    const char* own = std::getenv("FORMGATE_OWN");
    return own ? own : "<unset>";
}

long RssKib()
{
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (!f)
        return -1;
    char line[256];
    long kib = -1;
    while (std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, "VmRSS:", 6) == 0)
            kib = std::strtol(line + 6, nullptr, 10);
    }
    std::fclose(f);
    return kib;
}

} // namespace

/* With an address, the probe listens there itself (FcgiRequest::Listen)
 * instead of on the socket it was started with. */
int main(int argc, char** argv)
{
    if (argc > 1 && !FcgiRequest::Listen(argv[1])) {
        std::fprintf(stderr, "fcgi_probe: cannot listen on %s\n", argv[1]);
        return 2;
    }
    long served = 0;
    for (;;) {
        const bool between_zero = BufIsZero();
        const bool between_source = CgiSource::Current() != nullptr;
        const int between_uploads = CgiUpload::Count();
        const std::string between_own = Own();
        if (!FcgiRequest::Accept())
            break;
        ++served;
        const bool begin_zero = BufIsZero();
        const bool begin_source = CgiSource::Current() != nullptr;
        const std::string begin_own = Own();
        const char* query = std::getenv("QUERY_STRING");
        const std::string begin_query = query ? query : "<unset>";

        CgiInterface cgi;
        std::FILE* out = FcgiRequest::Out();
        std::fputs("Content-Type: text/plain\r\n\r\n", out);
        std::fprintf(out, "pid %ld\nserved %ld\n", static_cast<long>(getpid()), served);
        std::fprintf(out, "between buf-zero=%d source=%d uploads=%d own=%s\n", between_zero,
                     between_source, between_uploads, between_own.c_str());
        std::fprintf(out, "begin buf-zero=%d source=%d own=%s query=", begin_zero, begin_source,
                     begin_own.c_str());
        PutText(out, begin_query.c_str());
        std::fputs("\nmethod ", out);
        PutText(out, CgiBase::buf);
        std::fprintf(out, "\ngotdata %d\nlenght %d\n", cgi.gotdata, CgiBase::Lenght());
        for (int i = 0; i < CgiBase::FIELD_COUNT; ++i) {
            const char* field = cgi.Get(i);
            if (!field)
                continue;
            std::fprintf(out, "field %d ", i);
            PutText(out, field);
            std::fputc('\n', out);
        }
        for (int i = 0; i < CgiUpload::Count(); ++i) {
            const CgiUpload& u = CgiUpload::Get(i);
            const std::pair<const char*, const char*> texts[] = {
                {"name", u.name}, {"filename", u.filename}, {"type", u.type}};
            for (const auto& [what, text] : texts) {
                std::fprintf(out, "upload %d %s ", i, what);
                PutText(out, text);
                std::fputc('\n', out);
            }
            std::fprintf(
                out, "upload %d data %ld %016llx\n", i, static_cast<long>(u.size),
                static_cast<unsigned long long>(Fnv(u.data, static_cast<std::size_t>(u.size))));
        }
        std::fprintf(out, "outcome %d\ncookie ", static_cast<int>(CgiUpload::Outcome()));
        PutText(out, CgiCookie::Get("formgate"));
        std::fputc('\n', out);
        for (char** e = environ; *e; ++e) {
            if (std::strncmp(*e, "HTTP_X_", 7) != 0)
                continue;
            const char* eq = std::strchr(*e, '=');
            if (!eq)
                continue;
            std::fprintf(out, "header %.*s %zu %016llx\n", static_cast<int>(eq - *e), *e,
                         std::strlen(eq + 1),
                         static_cast<unsigned long long>(Fnv(eq + 1, std::strlen(eq + 1))));
        }
        std::fprintf(out, "rss %ld\n", RssKib());
        FcgiRequest::Finish();
    }
    return 0;
}
