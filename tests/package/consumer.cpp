/*
 * A CGI program of one's own, built against the installed package: it
 * includes only <formgate.h>, reads its GET request and prints each field
 * with the bytes outside printable ASCII in hex.
 */
#include <formgate.h>

#include <cstdio>

int main()
{
    CgiInterface cgi;
    std::printf("gotdata %d\n", cgi.gotdata);
    for (int i = 0; cgi.Get(i); ++i) {
        std::printf("%d:", i);
        for (const char* p = cgi[i]; *p; ++p) {
            unsigned char c = static_cast<unsigned char>(*p);
            if (c >= 0x20 && c < 0x7F)
                std::putchar(c);
            else
                std::printf("<%02X>", c);
        }
        std::putchar('\n');
    }
    std::printf("name by name:%s\n", cgi.Property("name")[0] ? "found" : "missing");
    return cgi.gotdata ? 0 : 1;
}
