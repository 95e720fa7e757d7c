/*
 * The CGI program of consumer.cpp as a FastCGI responder of one's own,
 * built against the installed package: it includes <formgate_fcgi.h>, and
 * started as a plain CGI program it answers its one request alike, through
 * the adapter's stream.
 */
#include <formgate_fcgi.h>

#include <cstdio>

int main()
{
    int requests = 0;
    int gotdata = 0;
    while (FcgiRequest::Accept()) {
        ++requests;
        CgiInterface cgi;
        std::FILE* out = FcgiRequest::Out();
        std::fprintf(out, "gotdata %d\n", cgi.gotdata);
        for (int i = 0; cgi.Get(i); ++i) {
            std::fprintf(out, "%d:", i);
            for (const char* p = cgi[i]; *p; ++p) {
                unsigned char c = static_cast<unsigned char>(*p);
                if (c >= 0x20 && c < 0x7F)
                    std::fputc(c, out);
                else
                    std::fprintf(out, "<%02X>", c);
            }
            std::fputc('\n', out);
        }
        std::fprintf(out, "name by name:%s\n", cgi.Property("name")[0] ? "found" : "missing");
        gotdata = cgi.gotdata;
    }
    /* A CGI program has exactly one request. */
    return requests == 1 && FcgiRequest::IsCgi() && gotdata ? 0 : 1;
}
