/** @file
 * formgate_source.h: where the library reads a request from.
 *
 * A CGI program's request is its process environment and its standard input,
 * and that is where the library reads it unless a program names another
 * source: a gateway that hands a process one request after another (the
 * FastCGI adapter, formgate_fcgi.h, is one), or a test that runs a program's
 * own code on a request of its making. Include it beside formgate.h.
 *
 * With a source in force, every lookup of a variable (getenv, Lenght, the
 * request method, the query string, the content type, the cookies) asks the
 * source, and the body of a POST request is read from it, never from
 * standard input; the body is read as text or binary by the same rules as
 * standard input. Like the rest of the library, this is for one thread at a
 * time.
 */
#ifndef FORMGATE_SOURCE_H
#define FORMGATE_SOURCE_H

#include <cstddef>

#include "formgate.h"

/**
 * CgiSource: a request's variables and body, as two functions and the
 * context they are given.
 */
class CgiSource {
public:
    /** The value of the variable `name`, or null when the request has none.
     * The text must stay valid while the source is in force. A null
     * function gives a request without variables. */
    const char* (*variable)(void* context, const char* name);
    /** Reads up to `size` bytes of the body into `bytes` and returns how many
     * it read: 0 at the end of the body or when it cannot read, and it may
     * return fewer than asked before the end. The library never asks for
     * more than CONTENT_LENGTH bytes in all. A null function gives an empty
     * body. */
    std::size_t (*read)(void* context, char* bytes, std::size_t size);
    /** Handed to both functions as it is. */
    void* context;

    /**
     * Begins a new request, read from `source` (copied; the context it
     * points to must live while the source is in force), or with null from
     * the process environment and standard input again. Either way nothing
     * of the request before stays visible: the environment buffer
     * (CgiBase::buf) is all zero again, the last lookup's value is released,
     * and so are the uploads, the status, the cookies and the body's fields
     * of the request before (the next CgiInterface reads the new request's
     * body), and the text classes' settings (Moji's mode, Moji::skip_set,
     * MojiArray::stop_set) are what they were when the first source was put
     * in force. Objects that hold fields keep them.
     */
    FORMGATE_API static void Use(const CgiSource* source);
    /** The source in force, or null when the request is the process's own. */
    FORMGATE_API static const CgiSource* Current();
};

#endif /* FORMGATE_SOURCE_H */
