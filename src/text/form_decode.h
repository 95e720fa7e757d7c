/*
 * Decoding of URL-encoded form text: '+' stands for a space and '%' followed
 * by two hexadecimal digits for any byte. Malformed escapes are no error: a
 * '%' that is not followed by two hexadecimal digits stands for itself.
 */
#ifndef FORMGATE_TEXT_FORM_DECODE_H
#define FORMGATE_TEXT_FORM_DECODE_H

#include <cstddef>
#include <cstdint>

#include "formgate.h"

namespace formgate {

/* 0-9 for '0'-'9', 10-15 for 'A'-'F' and 'a'-'f', -1 for any other byte. */
int HexValue(unsigned char c);

/* Decode one byte at the cursor, a '%' escape or a plain byte, and advance the
 * cursor past it. The cursor must not stand at the terminating zero. */
unsigned char DecodeEscape(const char*& cursor);
/* As DecodeEscape, with '+' decoded as a space. */
unsigned char DecodeChar(const char*& cursor);

/* The decoded text of `source`: a new string whose capacity is the source's
 * text length and whose text runs to the first decoded zero byte. */
KString Decode(const KString& source);
/* At most `count` decoded bytes of `source`, in a string of capacity `count`;
 * empty when `count` lies outside 1..32766 or the source is empty. */
KString Decode(const KString& source, int16_t count);

/* Decodes the `n` bytes at `src` (a byte past them counts as the end of the
 * text) into `out` and returns the number of bytes written, at most `n`. A
 * decoded %00 ends the text there; the field store cuts its segments at their
 * first raw zero byte before it calls this, and any other byte, a raw zero
 * included, is copied as it stands. No terminator is written. */
std::size_t DecodeSpan(const char* src, std::size_t n, char* out);

} // namespace formgate

#endif
