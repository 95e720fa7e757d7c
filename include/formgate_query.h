/** @file
 * formgate_query.h: the fields of the query string, whatever the request
 * method.
 *
 * A form that posts to "register?step=2" sends its fields in the body and
 * `step` in the query string. The constructor of CgiInterface fills its 32
 * slots from the body of a POST and from the query string of a GET, as
 * ever; CgiQuery reads QUERY_STRING's fields for any method, apart from the
 * slots. Include it beside formgate.h.
 *
 * The query string is split at '&' and each segment decoded as the field
 * store decodes it (percent escapes and '+' for a space; a field's text ends
 * at its first zero byte, raw or decoded); a segment that gives no text (an
 * empty one, one that decodes to the empty text) is no field. The slots'
 * limits do not apply: every field is kept, whole, however many there are
 * and however long. Like the rest of the library, this is for one thread at
 * a time.
 */
#ifndef FORMGATE_QUERY_H
#define FORMGATE_QUERY_H

#include <cstdint>

#include "formgate.h"

/**
 * CgiQuery: the query string's fields of the current request, read at the
 * first call of a request into storage of the library. Every text returned
 * stays valid until the next request begins (the process's end for a CGI
 * program, the next CgiSource::Use or FastCGI request for a responder), and
 * is never null: where there is nothing, the empty text.
 */
class CgiQuery {
public:
    /** The number of fields in QUERY_STRING; 0 when it is unset or empty. */
    FORMGATE_API static int32_t Count();
    /** The field at `index` (0 to Count() - 1), name=value as decoded; the
     * empty text for another index. */
    FORMGATE_API static char* Get(const int index);
    /** The value (after the first '=') of the first field whose name is
     * exactly `name`; the empty text when there is none, or the value is
     * empty, or `name` is null or empty. */
    FORMGATE_API static char* Property(const char* name);
};

#endif /* FORMGATE_QUERY_H */
