/*
 * HTML escaping of Shift-JIS and UTF-8 text, and the ways the Shift-JIS
 * escaping runs: byte by byte, and 64 bytes at a time where the processor
 * offers SSE2, AVX2 or AVX-512BW. All give exactly the same bytes; the tests and the
 * fuzz harness hold them to that.
 */
#ifndef FORMGATE_ANSWER_ESCAPE_H
#define FORMGATE_ANSWER_ESCAPE_H

#include <cstddef>

#include "formgate_convert.h"

namespace formgate {

/* What "&#xFFFD;" replaces in a Shift-JIS page: a character reference
 * shows U+FFFD in a page of any charset. */
inline constexpr char SJIS_REPLACEMENT[] = "&#xFFFD;";
/* U+FFFD in UTF-8. */
inline constexpr char UTF8_REPLACEMENT[] = "\xEF\xBF\xBD";

/* Escapes Shift-JIS text one character at a time, as CgiAnswer::EscapeHtml
 * describes. */
SjisUtf8::Result EscapeSjisScalar(const char* in, std::size_t n, char* out, std::size_t room);

/* The ways the Shift-JIS escaping runs: one character at a time, or 64
 * bytes at a time, classified with SSE2 (any x86-64 processor), AVX2 or
 * AVX-512BW. */
enum class EscapePath { SCALAR, SSE2, AVX2, AVX512 };
/* Whether this build and this processor can run `path`. */
bool EscapePathAvailable(EscapePath path);
/* The fastest path available. */
EscapePath BestEscapePath();
/* Escapes on `path`; a path that is not available runs the scalar one. */
SjisUtf8::Result EscapeSjisOn(EscapePath path, const char* in, std::size_t n, char* out,
                              std::size_t room);
/* Escapes on the fastest path, as CgiAnswer::EscapeHtml does. */
SjisUtf8::Result EscapeSjisBlocks(const char* in, std::size_t n, char* out, std::size_t room);

/* Escapes UTF-8 text, each maximal ill-formed part replaced by U+FFFD. */
SjisUtf8::Result EscapeUtf8(const char* in, std::size_t n, char* out, std::size_t room);

} // namespace formgate

#endif
