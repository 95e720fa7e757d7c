/** @file
 * formgate's conversion between Shift-JIS bytes and UTF-8, both directions,
 * by one of two exact mappings:
 *
 *   SjisUtf8::WINDOWS  code page 932 as Windows converts it (MultiByteToWideChar
 *                      and WideCharToMultiByte without best fit): the text of
 *                      Windows programs, files and databases. The NEC row 13
 *                      characters, the NEC-selected and IBM extensions, and the
 *                      user-defined area 0xF040-0xF9FC as U+E000-U+E757 convert
 *                      both ways; 0x5C and 0x7E are the ASCII backslash and
 *                      tilde. Where several codes are one character (NEC row 13
 *                      and JIS row 2, the NEC-selected and the IBM extensions),
 *                      converting back gives the code Windows gives.
 *   SjisUtf8::WHATWG   Shift_JIS as browsers decode pages and encode form data
 *                      (the WHATWG Encoding Standard). The same characters,
 *                      except: the bytes 0xA0 and 0xFD-0xFF are no characters;
 *                      the yen sign U+00A5 and the overline U+203E become 0x5C
 *                      and 0x7E, the minus sign U+2212 becomes 0x817C; nothing
 *                      becomes a user-defined code.
 *
 * These are plain functions on bytes. They never read or write outside the
 * buffers they are given, and they say how many characters they could not
 * convert:
 *   - to UTF-8, an invalid or unassigned Shift-JIS sequence becomes U+FFFD
 *     (the bytes one replacement stands for follow the mapping's decoder);
 *   - from UTF-8, an ill-formed sequence (a stray or missing continuation
 *     byte, an overlong form, an encoded surrogate, a code point past
 *     U+10FFFF; one replacement for each maximal ill-formed part, as browsers
 *     count them) and a character that the mapping does not have become the
 *     replacement byte of the caller's choice, or with FORM_REFERENCE what a
 *     browser sends for such a character in a Shift_JIS form: its decimal
 *     numeric character reference "&#N;" (U+FFFD, "&#65533;", for an
 *     ill-formed sequence).
 *
 * Output sizes: ToUtf8 writes at most ToUtf8Bound(n) = 3 n bytes for n bytes
 * (a half-width katakana byte is three UTF-8 bytes); FromUtf8 at most n bytes,
 * or 8 n with FORM_REFERENCE (one stray byte becomes "&#65533;"). With a
 * smaller output buffer a conversion stops before the first character that
 * does not fit, and `read` tells where.
 *
 * The functions keep no state and may be called from any thread.
 *
 * Form fields that say their encoding: browsers fill a hidden field named
 * _charset_ with the encoding they sent the form in ("Shift_JIS" from a
 * Shift_JIS page, "UTF-8" from a UTF-8 page). Fields brings a CgiBase's (or
 * CgiInterface's) fields into the encoding the program works in, converting
 * them when _charset_, or without one the encoding the program says its pages
 * use, names the other. From UTF-8 the fields become exactly the bytes the
 * same form on a Shift_JIS page sends (the browsers' mapping, "&#N;" for a
 * character Shift_JIS does not have); to UTF-8 the browsers' decoder applies.
 * Nothing changes unless the program calls it.
 */
#ifndef FORMGATE_CONVERT_H
#define FORMGATE_CONVERT_H

#include <cstddef>

#include "formgate.h"

/**
 * SjisUtf8: conversion between Shift-JIS and UTF-8 (static members only).
 * Each function writes into the caller's buffer and returns what it did; none
 * allocates, throws or keeps state, except Fields, which replaces the fields'
 * slots (and throws std::bad_alloc when memory runs out).
 */
class SjisUtf8 {
public:
    /** The mapping between Shift-JIS and Unicode that a conversion follows. */
    enum Map {
        WINDOWS = 0, /**< code page 932 as Windows converts it */
        WHATWG = 1,  /**< Shift_JIS as browsers decode pages and encode forms */
    };

    /** The replacement argument that asks FromUtf8 for "&#N;" instead of a byte. */
    static constexpr int FORM_REFERENCE = -1;

    /** What a conversion did. */
    struct Result {
        std::size_t read;     ///< input bytes converted: all of them unless the output was full
        std::size_t written;  ///< output bytes written
        std::size_t replaced; ///< replacements made
    };

    /** The most bytes a conversion of n bytes writes (n up to SIZE_MAX / 8). */
    static constexpr std::size_t ToUtf8Bound(std::size_t n) { return 3 * n; }
    /** The most bytes FromUtf8 writes for n input bytes with `replacement`:
     * n, or 8 n with FORM_REFERENCE (n up to SIZE_MAX / 8). */
    static constexpr std::size_t FromUtf8Bound(std::size_t n, int replacement = '?')
    {
        return replacement == FORM_REFERENCE ? 8 * n : n;
    }

    /** Converts the n Shift-JIS bytes at `in` into UTF-8 at `out`, which has room
     * for `room` bytes. A zero byte is a character like any other. */
    FORMGATE_API static Result ToUtf8(const char* in, std::size_t n, char* out, std::size_t room,
                                      Map map = WINDOWS);
    /** The encodings of form fields. */
    enum Charset {
        SHIFT_JIS = 0, /**< code page 932 bytes, as the library's text classes read them */
        UTF8 = 1,      /**< UTF-8, as the forms of a UTF-8 page send it */
    };

    /** What Fields did. */
    struct Recoded {
        Charset arrived; ///< the fields' encoding: by _charset_, else the default
        int converted;   ///< fields converted (0 when they arrived as wanted)
        int replaced;    ///< replacements made, over all fields
        int cut;         ///< fields cut at CgiBase::MAX_FIELD_BYTES, at a character's end
    };

    /** The encoding a _charset_ value names (a browser's label of UTF-8 or of
     * Shift_JIS, in any letter case, white space around it ignored), or
     * `otherwise` for any other text and for null. */
    FORMGATE_API static Charset CharsetOf(const char* label, Charset otherwise);

    /** Converts the fields of `cgi` into `want` when they arrived in the other
     * encoding: the first field named _charset_ says which, and without one
     * (or with a label of neither) `assumed` does, the encoding of the pages
     * whose forms the program reads. Each field, name and value, is converted
     * as a whole and keeps its slot; a converted field longer than
     * CgiBase::MAX_FIELD_BYTES is cut at the end of the last character that
     * fits. A field's text ends at its zero byte, as it always does. Results
     * of earlier Property calls stay as they were. */
    FORMGATE_API static Recoded Fields(CgiBase& cgi, Charset want, Charset assumed = SHIFT_JIS);

    /** Converts the n UTF-8 bytes at `in` into Shift-JIS at `out`. `replacement`
     * is the byte (0-255) written for what cannot be converted, or
     * FORM_REFERENCE. A byte order mark is a character like any other (it has
     * no Shift-JIS form). */
    FORMGATE_API static Result FromUtf8(const char* in, std::size_t n, char* out, std::size_t room,
                                        Map map = WINDOWS, int replacement = '?');
};

#endif /* FORMGATE_CONVERT_H */
