/*
 * A responder as a library user writes one: it reads request after request
 * through a request source (formgate_source.h), with the public headers and
 * the shared library only, and prints what each request gave as "key: value"
 * lines, bytes outside printable ASCII as \xHH.
 *
 * Its standard input describes the requests, one after another:
 *
 *   REQUEST
 *   NAME=value        a variable of the request, any number of them
 *   BODY n            then n bytes of body, then a line end
 *   FILL n            the body goes on with n bytes 'x' made as they are read
 *   GET name          after the request is read, look the field up by name
 *   COOKIE name       look a cookie up; all of them before any is printed
 *   END
 *
 * Usage: responder [BODY_LIMIT [SPOOL_THRESHOLD]]
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <formgate.h>
#include <formgate_cookie.h>
#include <formgate_source.h>
#include <formgate_status.h>
#include <formgate_upload.h>

namespace {

struct Request {
    std::map<std::string, std::string> vars;
    std::string body;
    std::size_t fill = 0;
    std::vector<std::string> fields;  /* field names to look up */
    std::vector<std::string> cookies; /* cookie names to look up */
    std::size_t at = 0;               /* the body bytes handed out */

    static const char* Variable(void* context, const char* name)
    {
        auto* self = static_cast<Request*>(context);
        auto it = self->vars.find(name);
        return it == self->vars.end() ? nullptr : it->second.c_str();
    }

    static std::size_t Read(void* context, char* bytes, std::size_t size)
    {
        auto* self = static_cast<Request*>(context);
        std::size_t total = self->body.size() + self->fill;
        std::size_t n = total - self->at < size ? total - self->at : size;
        for (std::size_t i = 0; i < n; ++i, ++self->at)
            bytes[i] = self->at < self->body.size() ? self->body[self->at] : 'x';
        return n;
    }
};

bool ReadLine(std::string& line)
{
    line.clear();
    int c;
    while ((c = std::getchar()) != EOF && c != '\n')
        line += static_cast<char>(c);
    return c != EOF || !line.empty();
}

/* The next request of standard input; false when there is none. */
bool ReadRequest(Request& r)
{
    std::string line;
    while (ReadLine(line) && line != "REQUEST") {
    }
    if (line != "REQUEST")
        return false;
    while (ReadLine(line) && line != "END") {
        if (line.rfind("BODY ", 0) == 0) {
            std::size_t n = std::strtoul(line.c_str() + 5, nullptr, 10);
            r.body.resize(n);
            if (std::fread(&r.body[0], 1, n, stdin) != n)
                return false;
            ReadLine(line);
        } else if (line.rfind("FILL ", 0) == 0) {
            r.fill = std::strtoul(line.c_str() + 5, nullptr, 10);
        } else if (line.rfind("GET ", 0) == 0) {
            r.fields.push_back(line.substr(4));
        } else if (line.rfind("COOKIE ", 0) == 0) {
            r.cookies.push_back(line.substr(7));
        } else if (std::size_t eq = line.find('='); eq != std::string::npos) {
            r.vars[line.substr(0, eq)] = line.substr(eq + 1);
        }
    }
    return true;
}

void Print(int request, const char* key, const char* value)
{
    std::printf("%d %s: ", request, key);
    for (const char* p = value; *p; ++p) {
        auto c = static_cast<unsigned char>(*p);
        if (c >= 0x20 && c < 0x7F && c != '\\')
            std::putchar(c);
        else
            std::printf("\\x%02X", c);
    }
    std::putchar('\n');
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1)
        CgiUpload::SetBodyLimit(static_cast<int32_t>(std::strtol(argv[1], nullptr, 10)));
    if (argc > 2)
        CgiUpload::SetSpoolThreshold(std::strtoll(argv[2], nullptr, 10));
    for (int n = 0;; ++n) {
        Request r;
        if (!ReadRequest(r))
            break;
        const CgiSource source = {&Request::Variable, &Request::Read, &r};
        CgiSource::Use(&source);
        {
            CgiInterface cgi;
            std::printf("%d gotdata: %d\n", n, cgi.gotdata);
            char key[64];
            for (int i = 0; i < CgiBase::FIELD_COUNT && cgi.Get(i); ++i) {
                std::snprintf(key, sizeof key, "field %d", i);
                Print(n, key, cgi[i]);
            }
            for (const std::string& name : r.fields) {
                std::snprintf(key, sizeof key, "name %s", name.c_str());
                Print(n, key, cgi.Property(name.c_str()));
            }
        }
        std::printf("%d faults: %u\n", n, static_cast<unsigned>(CgiStatus::Faults()));
        std::printf("%d upload status: %d\n", n, static_cast<int>(CgiUpload::Outcome()));
        std::printf("%d uploads: %d\n", n, static_cast<int>(CgiUpload::Count()));
        for (int i = 0; i < CgiUpload::Count(); ++i)
            std::printf("%d upload %d size: %d\n", n, i, static_cast<int>(CgiUpload::Get(i).size));
        /* Every cookie is looked up before any is printed: each result must
         * stay valid while the request lasts. */
        std::vector<char*> values;
        for (const std::string& name : r.cookies)
            values.push_back(CgiCookie::Get(name.c_str()));
        for (std::size_t i = 0; i < values.size(); ++i) {
            char key[64];
            std::snprintf(key, sizeof key, "cookie %s", r.cookies[i].c_str());
            Print(n, key, values[i]);
        }
        std::fflush(stdout);
    }
    CgiSource::Use(nullptr);
    return 0;
}
