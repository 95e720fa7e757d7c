/*
 * Internal declarations that complete KString (declared in the public
 * header): its insertion into an output stream.
 */
#ifndef FORMGATE_TEXT_KSTRING_H
#define FORMGATE_TEXT_KSTRING_H

#include <iosfwd>

#include "formgate.h"

/* Inserts the string as a zero-terminated text is inserted: field width, fill
 * and adjustment apply. A string without a buffer inserts nothing and leaves
 * the stream, its field width included, untouched. */
std::ostream& operator<<(std::ostream& os, const KString& s);

#endif
