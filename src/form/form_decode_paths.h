/*
 * The paths behind DecodeSpan and DecodeFields: the scalar one
 * (form_decode.cpp) and the vector ones (form_decode_simd.cpp), which hand the
 * bytes they cannot decide to the scalar one's exact decoder.
 */
#ifndef FORMGATE_TEXT_FORM_DECODE_PATHS_H
#define FORMGATE_TEXT_FORM_DECODE_PATHS_H

#include <cstddef>

#include "form_decode.h"

namespace formgate {

/* The length of the leading run of the `n` bytes at `src` that holds no '%',
 * no '+' and no zero byte. */
std::size_t PlainRun(const char* src, std::size_t n);

/* The exact decoder, byte by byte: decodes the bytes from `p` on of the `n`
 * bytes at `src` into `out` from `o` on, up to the end of the span or the
 * first zero byte, raw or decoded, and returns the new output length. An
 * escape's two digits must lie before the end of the span. */
std::size_t DecodeRest(const char* src, std::size_t n, std::size_t p, char* out, std::size_t o);

/* DecodeSpan on each path. A vector path may only be called where
 * ProcessorOffers says that the processor has its instructions. */
DecodedSpan DecodeSpanScalar(const char* src, std::size_t n, char* out);
DecodedSpan DecodeSpanSse41(const char* src, std::size_t n, char* out);
DecodedSpan DecodeSpanAvx2(const char* src, std::size_t n, char* out);

/* Where DecodeFields stands in its block: the next byte to read, the length
 * of the decoded text, the fields found, where the current one starts in the
 * text and in the block. */
struct FieldsProgress {
    std::size_t p;
    std::size_t o;
    std::size_t count;
    std::size_t start;
    std::size_t segment;
};

/* DecodeFields byte by byte from `at` on: the scalar path from the block's
 * start, and the vector paths from a block they cannot decide, which holds
 * a zero byte (they have read none before it). */
std::size_t DecodeFieldsRest(const char* src, std::size_t n, char sep, char* out,
                             DecodedField* fields, std::size_t max_fields, FieldsProgress at);

/* DecodeFields on each path. */
std::size_t DecodeFieldsScalar(const char* src, std::size_t n, char sep, char* out,
                               DecodedField* fields, std::size_t max_fields);
std::size_t DecodeFieldsSse41(const char* src, std::size_t n, char sep, char* out,
                              DecodedField* fields, std::size_t max_fields);
std::size_t DecodeFieldsAvx2(const char* src, std::size_t n, char sep, char* out,
                             DecodedField* fields, std::size_t max_fields);

/* Whether this processor has the instructions of the vector path `path`;
 * false for the scalar path and wherever this build has no vector code. */
bool ProcessorOffers(DecodePath path);

} // namespace formgate

#endif
