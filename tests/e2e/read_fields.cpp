/*
 * A CGI program that reads a field file: the file is the one the request's
 * extra path names (PATH_TRANSLATED, as /cgi-bin/read_fields/fields.txt
 * gives it), split at line feeds. It answers in plain text: whether data
 * was found, then each field's position, name and value. It serves tests on
 * the loopback interface only: it reads any file the web server can name.
 */
#include <formgate.h>

#include <cstdio>
#include <cstring>
#include <string>

int main()
{
    /* Pathtrans answers in the shared lookup buffer; keep a copy. */
    const std::string file = CgiInterface::Pathtrans();
    CgiInterface cgi(file.c_str(), '\n');
    std::fputs("Content-Type: text/plain; charset=Shift_JIS\r\n\r\n", stdout);
    std::printf("gotdata %d\n", cgi.gotdata);
    for (int i = 0; i < CgiBase::FIELD_COUNT; ++i) {
        const char* field = cgi.Get(i);
        if (!field)
            continue;
        const char* eq = std::strchr(field, '=');
        int name_len = eq ? static_cast<int>(eq - field) : static_cast<int>(std::strlen(field));
        std::printf("%d [%.*s] [%s]\n", i, name_len, field, cgi.Property(i));
    }
    return 0;
}
