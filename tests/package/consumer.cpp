/*
 * A program of one's own, built against the installed package: it includes
 * only <formgate.h>, splits a query with a field store and prints each field
 * with its bytes outside printable ASCII in hex.
 */
#include <formgate.h>

#include <cstdio>

int main()
{
    CgiBase store;
    char query[] = "name=%93%fa%96%7b&x=a+b";
    int n = store.Devide(query, 0, '&');
    std::printf("fields %d\n", n);
    for (int i = 0; i < n; ++i) {
        const char* field = store.Get(i);
        std::printf("%d:", i);
        for (const char* p = field; p && *p; ++p) {
            unsigned char c = static_cast<unsigned char>(*p);
            if (c >= 0x20 && c < 0x7F)
                std::putchar(c);
            else
                std::printf("<%02X>", c);
        }
        std::putchar('\n');
    }
    return n == 2 ? 0 : 1;
}
