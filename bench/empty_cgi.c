/*
 * The floor of a C CGI program: it answers every request with an empty page
 * and reads nothing. fcgi_bench.py serves it beside the example.
 */
#include <stdio.h>

int main(void)
{
    fputs("Content-Type: text/plain\r\n\r\n", stdout);
    return 0;
}
