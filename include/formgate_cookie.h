/** @file
 * formgate_cookie.h: the cookies a browser sends with a request, by name.
 * Include it beside formgate.h.
 */
#ifndef FORMGATE_COOKIE_H
#define FORMGATE_COOKIE_H

#include "formgate.h"

/**
 * CgiCookie: values of the cookies in HTTP_COOKIE. The text is
 * "name=value" pairs separated by ';' with optional white space; a value in
 * double quotes is given without them, and nothing else is decoded.
 */
class CgiCookie {
public:
    /** The value of the first cookie named `name`, or an empty text when there
     * is none (or no HTTP_COOKIE, or the value is empty). HTTP_COOKIE is
     * read once a request, at its first Get, into storage of the library:
     * every value returned stays valid until the next request begins (the
     * process's end for a CGI program, the next CgiSource::Use or FastCGI
     * request for a responder), whatever is looked up in between. A value
     * longer than 32766 bytes is cut there. */
    FORMGATE_API static char* Get(const char* name);
};

#endif /* FORMGATE_COOKIE_H */
