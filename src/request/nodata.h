/*
 * The library's empty text: what the CgiInterface members return where a
 * lookup finds nothing, so that a program can print or compare any result
 * without testing it for null.
 */
#ifndef FORMGATE_REQUEST_NODATA_H
#define FORMGATE_REQUEST_NODATA_H

namespace formgate {

/* Writable, not constant data: a program that writes a terminator into an
 * empty result it was given must not fault. The library never writes it. */
extern char nodata[1];

} // namespace formgate

#endif
