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

/* The decoded text of a span: where it lies, and its length. */
struct DecodedSpan {
    const char* text;
    std::size_t size;
};

/* How many bytes past a span's length DecodeSpan may write: its vector
 * paths store whole groups of eight bytes, and the last block of a span may
 * store a few bytes of no meaning after the decoded text. */
constexpr std::size_t DECODE_SLACK = 8;

/* Decodes the `n` bytes at `src` (a byte past them counts as the end of the
 * text). The text ends at the first zero byte, raw or decoded (%00). When
 * the bytes before that end hold no '%' and no '+', decoding would change
 * none of them: nothing is written and the result is the span's own bytes.
 * Otherwise the decoded text is written to `out`, which has room for
 * n + DECODE_SLACK bytes (no more are ever written), and the result lies
 * there. No terminator is written. */
DecodedSpan DecodeSpan(const char* src, std::size_t n, char* out);

/* One field of a block split by DecodeFields: its decoded text starts at
 * `start` in the block's buffer and runs `size` bytes. `bytes` tells whether
 * its segment gave any bytes to decode at all: false for an empty segment
 * and for one that begins with a zero byte, true for one that decodes to the
 * empty text (%00). */
struct DecodedField {
    uint16_t start;
    uint16_t size;
    bool bytes;
};

/* The longest block that DecodeFields splits: a query string or a short POST
 * body; a longer block is split one segment at a time with DecodeSpan. */
constexpr std::size_t FIELDS_BLOCK = 2048;
/* The bytes past a block's length that DecodeFields may write in `out`. */
constexpr std::size_t FIELDS_PADDING = 64;

/* Splits the `n` bytes at `src` (n <= FIELDS_BLOCK) at the separator `sep`
 * and decodes every segment into `out`, in one pass: segment k's text, up to
 * its first zero byte, raw or decoded, is described by fields[k]. Splitting
 * comes first, so an encoded separator is decoded into the text and an
 * escape never takes its digits from beyond a separator. At most
 * `max_fields` segments are read; returns their number (an empty block is
 * one empty segment). `out` has room for n + FIELDS_PADDING bytes, which
 * may all be overwritten; `src` is only read, each byte once, before the
 * call returns. */
std::size_t DecodeFields(const char* src, std::size_t n, char sep, char* out, DecodedField* fields,
                         std::size_t max_fields);

/*
 * The ways DecodeSpan and DecodeFields can run. Each gives exactly the same results; they
 * differ in the instructions they use. The scalar path works on any
 * processor; the vector paths classify 16 bytes (SSSE3 and SSE4.1) or 32
 * bytes (AVX2) at a time and run only where the processor offers those
 * instructions.
 */
enum class DecodePath { SCALAR, SSE41, AVX2 };

/* Whether this processor and this build can run `path`. */
bool DecodePathAvailable(DecodePath path);
/* The fastest path this processor offers; decoding takes it unless told
 * otherwise. */
DecodePath BestDecodePath();
/* The path decoding takes now. */
DecodePath CurrentDecodePath();
/* Makes decoding take `path` from now on; returns false and changes
 * nothing when the processor lacks it. The tests and the fuzz harnesses run
 * every path this way; the library itself never calls it. */
bool SetDecodePath(DecodePath path);
/* "scalar", "sse4.1" or "avx2". */
const char* DecodePathName(DecodePath path);

} // namespace formgate

#endif
