#!/usr/bin/env python3
"""Writes the two Shift-JIS <-> Unicode mappings of the library as C++ data,
in src/convert/sjis_tables.h:

  cp932        Windows code page 932, as MultiByteToWideChar and
               WideCharToMultiByte (no best fit) convert
  whatwg_sjis  the Shift_JIS of the WHATWG Encoding Standard, as browsers
               decode pages and encode forms

The two agree on almost every character, so the file holds what they share
once (the sjis_ tables: the single bytes, the pairs, the encoder's pages) and
each mapping's differences apart, as runs (the _more lists); the converters
put each mapping's tables together when the library is compiled.

The source is Python's cp932 codec, which is Microsoft's table for every
assigned code. Both mappings are built from it by the rules below, and the
script checks those rules on the way (an assertion fails if the codec ever
disagrees with them).

Code page 932 (Windows):
  - single bytes: 0x00-0x80 as themselves (0x5C and 0x7E are ASCII), 0xA1-0xDF
    half-width katakana U+FF61-U+FF9F, 0xA0 U+F8F0, 0xFD-0xFF U+F8F1-U+F8F3
  - two bytes: JIS X 0208 rows, NEC row 13 (0x8740-0x879C), NEC-selected IBM
    extensions (0xED40-0xEEFC), IBM extensions (0xFA40-0xFC4B) and the
    user-defined area 0xF040-0xF9FC <-> U+E000-U+E757
  - back from Unicode only the characters a code decodes to (no best fit);
    where several codes decode to one character Windows gives the JIS row's
    code first, then NEC row 13's, then the IBM extension's, never the
    NEC-selected one. Python's encoder departs from Windows here (it prefers
    the NEC-selected rows and adds JIS fallbacks such as U+301C -> 0x8160),
    so the encoder is made from the decoder, not from Python's encoder.

Shift_JIS (WHATWG):
  - index jis0208 holds, for each pointer (lead, trail) outside the
    user-defined range, the same character as code page 932: the standard's
    index is JIS X 0208 with the NEC and IBM extensions as Windows maps them.
  - decoder: bytes 0x00-0x80 as themselves, 0xA1-0xDF half-width katakana,
    0xA0 and 0xFD-0xFF errors; a pointer 8836-10715 (0xF040-0xF9FC) gives
    U+E000 + pointer - 8836; any other pair its index entry or an error
  - encoder: U+0000-U+0080 as themselves, U+00A5 -> 0x5C, U+203E -> 0x7E,
    U+FF61-U+FF9F -> 0xA1-0xDF, U+2212 as U+FF0D; otherwise the first pointer
    of the character in the index without pointers 8272-8835 (lead bytes
    0xED-0xEF: the NEC-selected rows, whose characters all come again in the
    IBM rows); the user-defined area and U+F8F0-U+F8F3 have none.

Run it once from the top of the tree and commit its output:
    python3 scripts/make_sjis_tables.py
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "src", "convert")

LEADS = list(range(0x81, 0xA0)) + list(range(0xE0, 0xFD))
ROW = 192  # trail bytes 0x40-0xFF, so that each row of 8 starts at a round code


def lead_index(lead):
    return lead - 0x81 if lead < 0xA0 else lead - 0xC1


def pointer(lead, trail):
    return lead_index(lead) * 188 + trail - (0x40 if trail < 0x7F else 0x41)


def is_trail(b):
    return 0x40 <= b <= 0x7E or 0x80 <= b <= 0xFC


def cp932_single(b):
    try:
        s = bytes([b]).decode("cp932")
    except UnicodeDecodeError:
        return None
    return ord(s) if len(s) == 1 else None


def cp932_pair(lead, trail):
    try:
        s = bytes([lead, trail]).decode("cp932")
    except UnicodeDecodeError:
        return None
    return ord(s) if len(s) == 1 else None


def kind(code):
    lead = code >> 8
    if lead == 0x87:
        return 1  # NEC row 13
    if 0xFA <= lead <= 0xFC:
        return 2  # IBM extensions
    if lead in (0xED, 0xEE):
        return 3  # NEC-selected IBM extensions
    return 0  # JIS X 0208 rows and the user-defined area


def build():
    single = {}
    for b in range(256):
        u = cp932_single(b)
        if u is not None:
            single[b] = u
    pairs = {}
    for lead in LEADS:
        for trail in range(0x40, 0x100):
            u = cp932_pair(lead, trail)
            if u is not None:
                assert is_trail(trail), (lead, trail)
                pairs[(lead << 8) | trail] = u

    # The rules above, checked on the source.
    for b in range(0x80):
        assert single[b] == b
    assert single[0x80] == 0x80 and single[0xA0] == 0xF8F0
    assert [single[b] for b in (0xFD, 0xFE, 0xFF)] == [0xF8F1, 0xF8F2, 0xF8F3]
    for b in range(0xA1, 0xE0):
        assert single[b] == 0xFF61 + b - 0xA1
    assert sorted(single) == list(range(0x81)) + list(range(0xA0, 0xE0)) + [0xFD, 0xFE, 0xFF]
    for lead in range(0xF0, 0xFA):
        for trail in range(0x40, 0xFD):
            if trail != 0x7F:
                p = pointer(lead, trail)
                assert pairs[(lead << 8) | trail] == 0xE000 + p - 8836
    assert pointer(0xF0, 0x40) == 8836 and pointer(0xF9, 0xFC) == 10715
    assert pointer(0xED, 0x40) == 8272 and pointer(0xEF, 0xFC) == 8835

    # Windows' encoder: the inverse of the decoder, by the priority of kind().
    cp932_enc = {}
    for b, u in single.items():
        cp932_enc[u] = b
    by_char = {}
    for code, u in pairs.items():
        by_char.setdefault(u, []).append(code)
    for u, codes in by_char.items():
        assert u not in cp932_enc, hex(u)
        codes.sort(key=lambda c: (kind(c), c))
        if len(codes) > 1:
            assert kind(codes[0]) != kind(codes[1]), [hex(c) for c in codes]
        cp932_enc[u] = codes[0]

    # WHATWG Shift_JIS.
    wsingle = {b: b for b in range(0x81)}
    for b in range(0xA1, 0xE0):
        wsingle[b] = 0xFF61 + b - 0xA1
    wpairs = {}
    for code, u in pairs.items():
        wpairs[code] = u  # index jis0208, or the user-defined formula
    wenc = {}
    for b in range(0x81):
        wenc[b] = b
    wenc[0xA5] = 0x5C
    wenc[0x203E] = 0x7E
    for b in range(0xA1, 0xE0):
        wenc[0xFF61 + b - 0xA1] = b
    for code in sorted(pairs):
        lead, trail = code >> 8, code & 0xFF
        p = pointer(lead, trail)
        if 8272 <= p <= 10715:
            continue  # excluded rows and the user-defined area
        wenc.setdefault(pairs[code], code)
    assert 0x2212 not in wenc
    wenc[0x2212] = wenc[0xFF0D]
    return single, pairs, cp932_enc, wsingle, wpairs, wenc


def row_comment(v):
    return "/* 0x%04X */" % v


def shared(a, b, none):
    """What two tables of the same keys agree on; `none` where they differ."""
    return {k: (a.get(k, none) if a.get(k, none) == b.get(k, none) else none)
            for k in set(a) | set(b)}


def runs(table, base, none):
    """Where `table` differs from `base`, as runs (first key, last key, first
    value) of consecutive keys whose values rise by one."""
    keys = sorted(k for k in set(table) | set(base) if table.get(k, none) != base.get(k, none))
    out = []
    for k in keys:
        v = table.get(k, none)
        if out and out[-1][1] == k - 1 and out[-1][2] + (k - out[-1][0]) == v:
            out[-1][1] = k
        else:
            out.append([k, k, v])
    return out


def emit_runs(out, name, rs, what, key, value):
    out.append("/* %s */" % what)
    out.append("inline constexpr std::array<SjisRun, %d> %s = {{" % (len(rs), name))
    for first, last, v in rs:
        out.append("    {0x%04X, 0x%04X, 0x%04X}, /* %s -> %s */" %
                   (first, last, v, key(first, last), value(v, v + last - first)))
    out.append("}};")
    out.append("")


def emit_single(out, single):
    out.append("/* The character of each single byte in both mappings; LEAD for a lead")
    out.append(" * byte, REPL for a byte that is no character (in either, or in one of")
    out.append(" * them: the other's _single_more gives its character). */")
    out.append("inline constexpr uint16_t sjis_single[256] = {")
    for start in range(0, 256, 8):
        vals = []
        for b in range(start, start + 8):
            if 0x81 <= b <= 0x9F or 0xE0 <= b <= 0xFC:
                vals.append("LEAD")
            elif single.get(b) is not None:
                vals.append("0x%04X" % single[b])
            else:
                vals.append("REPL")
        out.append("    " + ", ".join("%6s" % v for v in vals) + ", /* 0x%02X */" % start)
    out.append("};")
    out.append("static_assert(sizeof(sjis_single) / sizeof(sjis_single[0]) == 256);")
    out.append("")


def emit_pairs(out, pairs):
    out.append("/* The character of each pair in both mappings: lead byte L (0x81-0x9F,")
    out.append(" * 0xE0-0xFC, rows of %d entries in that order) and trail byte 0x40-0xFF;" % ROW)
    out.append(" * 0 where the pair is no character. Index: SjisRow(L) * %d + trail - 0x40. */" %
               ROW)
    out.append("inline constexpr uint16_t sjis_pairs[%d] = {" % (len(LEADS) * ROW))
    for lead in LEADS:
        for start in range(0x40, 0x100, 8):
            vals = []
            for t in range(start, start + 8):
                u = pairs.get((lead << 8) | t)
                vals.append("0x%04X" % u if u is not None else "0")
            out.append("    " + ", ".join("%6s" % v for v in vals) + ", " +
                       row_comment((lead << 8) | start))
    out.append("};")
    out.append("static_assert(sizeof(sjis_pairs) / sizeof(sjis_pairs[0]) == %d);" %
               (len(LEADS) * ROW))
    out.append("")


def emit_encode(out, enc):
    pages = sorted({u >> 8 for u, c in enc.items() if u >= 0x80 and c})
    assert len(pages) < 255
    page_of = {p: i + 1 for i, p in enumerate(pages)}
    out.append("/* The bytes of each character of the Basic Multilingual Plane from U+0080")
    out.append(" * on that both mappings give the same bytes, in pages of 256 characters.")
    out.append(" * sjis_enc_page gives each page's number in sjis_enc_codes, 0 for a page")
    out.append(" * without any; an entry is the code (a single byte below 0x100, else lead")
    out.append(" * byte * 256 + trail byte), 0 for a character without one (in either")
    out.append(" * mapping, or in one of them: the other's _enc_more gives its code).")
    out.append(" * Characters below U+0080 are their bytes. */")
    out.append("inline constexpr uint8_t sjis_enc_page[256] = {")
    for start in range(0, 256, 16):
        vals = ["%3d" % page_of.get(p, 0) for p in range(start, start + 16)]
        out.append("    " + ", ".join(vals) + ", /* U+%04X */" % (start << 8))
    out.append("};")
    out.append("static_assert(sizeof(sjis_enc_page) / sizeof(sjis_enc_page[0]) == 256);")
    n = (len(pages) + 1) * 256
    out.append("inline constexpr uint16_t sjis_enc_codes[%d] = {" % n)
    for p in [None] + pages:
        for start in range(0, 256, 8):
            vals = []
            for lo in range(start, start + 8):
                u = None if p is None else (p << 8) | lo
                c = enc.get(u) if u is not None and u >= 0x80 else None
                vals.append("0x%04X" % c if c else "0")
            label = "no page" if p is None else "U+%04X" % ((p << 8) | start)
            out.append("    " + ", ".join("%6s" % v for v in vals) + ", /* %s */" % label)
    out.append("};")
    out.append("static_assert(sizeof(sjis_enc_codes) / sizeof(sjis_enc_codes[0]) == %d);" % n)
    out.append("")


def hex_byte(first, last):
    return "0x%02X" % first if first == last else "0x%02X-0x%02X" % (first, last)


def code_point(first, last):
    return "U+%04X" % first if first == last else "U+%04X-U+%04X" % (first, last)


def code(first, last):
    width = "0x%02X" if last < 0x100 else "0x%04X"
    return width % first if first == last else (width + "-" + width) % (first, last)


def single_value(first, last):
    return code_point(first, last) if first != REPL_MARK else "no character"


REPL_MARK = 0xFFFD  # REPL of sjis_table_marks.h


HEAD = """/*
 * Windows code page 932 (cp932_: the characters of MultiByteToWideChar and
 * WideCharToMultiByte without best fit) and the Shift_JIS of the WHATWG
 * Encoding Standard (whatwg_sjis_: what browsers decode pages with and encode
 * forms with), both directions, against Unicode.
 *
 * The two mappings decode every pair alike and encode most characters alike:
 * the sjis_ tables hold what they share, and each mapping's _more runs what
 * it has apart (a run {first, last, value} gives first the value, and each
 * key after it the next value). The converters in sjis_utf8.cpp put each
 * mapping's tables together when the library is compiled.
 *
 * Generated by scripts/make_sjis_tables.py from Python's cp932 codec; do not
 * edit by hand.
 */
#ifndef FORMGATE_CONVERT_SJIS_TABLES_H
#define FORMGATE_CONVERT_SJIS_TABLES_H

#include <array>
#include <cstdint>

#include "sjis_table_marks.h"

namespace formgate {

// clang-format off

"""

TAIL = """// clang-format on

} // namespace formgate

#endif
"""


def main():
    single, pairs, cp932_enc, wsingle, wpairs, wenc = build()
    # Both decode every pair alike, so one pair table serves both.
    assert wpairs == pairs
    both_single = shared(single, wsingle, None)
    both_enc = shared({u: c for u, c in cp932_enc.items() if u >= 0x80},
                      {u: c for u, c in wenc.items() if u >= 0x80}, 0)
    body = []
    emit_single(body, both_single)
    for name, table, what in (("cp932", single, "Code page 932"),
                              ("whatwg_sjis", wsingle, "Shift_JIS")):
        full = {b: table.get(b, REPL_MARK) for b in range(256)
                if not (0x81 <= b <= 0x9F or 0xE0 <= b <= 0xFC)}
        base = {b: (both_single.get(b) if both_single.get(b) is not None else REPL_MARK)
                for b in full}
        emit_runs(body, name + "_single_more", runs(full, base, REPL_MARK),
                  "%s: the single bytes whose character differs from sjis_single's." % what,
                  hex_byte, single_value)
    emit_pairs(body, pairs)
    emit_encode(body, both_enc)
    for name, enc, what in (("cp932", cp932_enc, "Code page 932"),
                            ("whatwg_sjis", wenc, "Shift_JIS")):
        mine = {u: c for u, c in enc.items() if u >= 0x80}
        emit_runs(body, name + "_enc_more", runs(mine, both_enc, 0),
                  "%s: the characters whose code differs from sjis_enc_codes'." % what,
                  code_point, code)
    with open(os.path.join(OUT, "sjis_tables.h"), "w", newline="\n") as f:
        f.write(HEAD)
        f.write("\n".join(body))
        f.write(TAIL)
    print("single %d, pairs %d, cp932 encodes %d, Shift_JIS encodes %d, shared %d" %
          (len(single), len(pairs), len(cp932_enc), len(wenc),
           sum(1 for c in both_enc.values() if c)), file=sys.stderr)


if __name__ == "__main__":
    main()
