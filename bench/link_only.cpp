/*
 * The floor plus the library: a program that loads libformgate and makes no
 * call into it (the call below is never taken). Beside empty_main and
 * echo_form it shows how much of a request's cost is loading the library and
 * how much is the work.
 */
#include <formgate.h>

int main(int argc, char**)
{
    if (argc > 1000) {
        CgiInterface cgi;
        return cgi.gotdata;
    }
    return 0;
}
