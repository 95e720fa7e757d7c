/*
 * Shift-JIS <-> UTF-8 conversion by table: cp932_tables.h for Windows' code
 * page 932, whatwg_sjis_tables.h for the browsers' Shift_JIS. Both directions
 * copy runs of ASCII whole, eight bytes at a time, and look every other
 * character up in one or two table reads.
 *
 * Each conversion runs one of two loops: when the output buffer holds the
 * bound for the whole input (the usual case) no character checks for room;
 * otherwise every character checks before it writes and the loop stops at the
 * first one that does not fit.
 */
#include <cstdint>
#include <cstring>

#include "cp932_tables.h"
#include "formgate_convert.h"
#include "sjis.h"
#include "whatwg_sjis_tables.h"

namespace formgate {
namespace {

using Result = SjisUtf8::Result;

struct DecodeTables {
    const uint16_t* single; /* 256 entries */
    const uint16_t* pairs;  /* 60 rows of 192 */
    bool whatwg;
};

struct EncodeTables {
    const uint8_t* page;   /* 256 entries */
    const uint16_t* codes; /* pages of 256 */
};

constexpr DecodeTables decode_tables[2] = {
    {cp932_single, cp932_pairs, false},
    {whatwg_sjis_single, whatwg_sjis_pairs, true},
};
constexpr EncodeTables encode_tables[2] = {
    {cp932_enc_page, cp932_enc_codes},
    {whatwg_sjis_enc_page, whatwg_sjis_enc_codes},
};

constexpr uint64_t HIGH_BITS = 0x8080808080808080ull;

/* The number of bytes from `p` (at most n) before the first byte of 0x80 or
 * above. */
inline std::size_t AsciiRun(const unsigned char* p, std::size_t n)
{
    std::size_t k = 0;
    while (n - k >= 8) {
        uint64_t w;
        std::memcpy(&w, p + k, 8);
        if ((w & HIGH_BITS) != 0)
            break;
        k += 8;
    }
    while (k < n && p[k] < 0x80)
        ++k;
    return k;
}

/* Copies the run of ASCII bytes at in + *i to out + *w and moves both on.
 * Unchecked, the output has room for the whole input, so whole words are
 * copied and checked after the copy; checked, the copy stops where the room
 * ends, and false says that it ended before the run did. */
template <bool Checked>
inline bool CopyAscii(const unsigned char* in, std::size_t n, std::size_t* i, unsigned char* out,
                      std::size_t room, std::size_t* w)
{
    if (!Checked) {
        std::size_t r = *i;
        std::size_t o = *w;
        while (n - r >= 8) {
            uint64_t word;
            std::memcpy(&word, in + r, 8);
            if ((word & HIGH_BITS) != 0)
                break;
            std::memcpy(out + o, &word, 8);
            r += 8;
            o += 8;
        }
        while (r < n && in[r] < 0x80)
            out[o++] = in[r++];
        *i = r;
        *w = o;
        return true;
    }
    std::size_t k = AsciiRun(in + *i, n - *i);
    const bool fits = k <= room - *w;
    if (!fits)
        k = room - *w;
    if (k != 0)
        std::memcpy(out + *w, in + *i, k);
    *i += k;
    *w += k;
    return fits;
}

/* Writes the UTF-8 form of u (below U+10000) at o; returns its length. */
inline std::size_t PutUtf8(unsigned char* o, uint32_t u)
{
    if (u < 0x80) {
        o[0] = static_cast<unsigned char>(u);
        return 1;
    }
    if (u < 0x800) {
        o[0] = static_cast<unsigned char>(0xC0 | (u >> 6));
        o[1] = static_cast<unsigned char>(0x80 | (u & 0x3F));
        return 2;
    }
    o[0] = static_cast<unsigned char>(0xE0 | (u >> 12));
    o[1] = static_cast<unsigned char>(0x80 | ((u >> 6) & 0x3F));
    o[2] = static_cast<unsigned char>(0x80 | (u & 0x3F));
    return 3;
}

constexpr std::size_t Utf8Length(uint32_t u) { return u < 0x80 ? 1 : u < 0x800 ? 2 : 3; }

/*
 * Shift-JIS to UTF-8. One character is a single byte or a lead byte with the
 * byte after it. What a lead byte does that starts no character:
 *   - code page 932: a lead byte with a trail byte is one pair, so an
 *     unassigned pair is one U+FFFD; a lead byte followed by no trail byte (or
 *     by nothing) is one U+FFFD, and the next byte starts the next character,
 *     as the library's own character reading takes it;
 *   - Shift_JIS: a lead byte followed by an ASCII byte that does not complete
 *     a character is one U+FFFD and the ASCII byte is read again; followed by
 *     any other byte without a character, the two are one U+FFFD; at the end
 *     of input one U+FFFD.
 */
template <bool Checked>
Result ToUtf8Loop(const DecodeTables& t, const unsigned char* in, std::size_t n, unsigned char* out,
                  std::size_t room)
{
    std::size_t i = 0;
    std::size_t w = 0;
    std::size_t replaced = 0;
    while (i < n) {
        unsigned b = in[i];
        if (b < 0x80) {
            if (!CopyAscii<Checked>(in, n, &i, out, room, &w))
                break;
            continue;
        }
        uint32_t u = t.single[b];
        std::size_t used = 1;
        if (u == LEAD) {
            unsigned trail = i + 1 < n ? in[i + 1] : 0;
            u = trail >= 0x40 ? t.pairs[SjisRow(static_cast<uint8_t>(b)) * 192 + trail - 0x40] : 0;
            if (u != 0) {
                used = 2;
            } else {
                u = REPL;
                ++replaced;
                if (i + 1 < n && (t.whatwg ? trail >= 0x80 : IsTrailByte(trail)))
                    used = 2;
            }
        } else if (u == REPL) {
            ++replaced;
        }
        if (Checked && Utf8Length(u) > room - w) {
            if (u == REPL)
                --replaced;
            break;
        }
        w += PutUtf8(out + w, u);
        i += used;
    }
    return {i, w, replaced};
}

/* Writes "&#N;" for the code point u at o; returns its length (at most 10). */
inline std::size_t PutReference(unsigned char* o, uint32_t u)
{
    unsigned char digits[7];
    std::size_t k = 0;
    do {
        digits[k++] = static_cast<unsigned char>('0' + u % 10);
        u /= 10;
    } while (u != 0);
    std::size_t len = 0;
    o[len++] = '&';
    o[len++] = '#';
    while (k > 0)
        o[len++] = digits[--k];
    o[len++] = ';';
    return len;
}

constexpr std::size_t ReferenceLength(uint32_t u)
{
    std::size_t digits = 1;
    while (u >= 10) {
        u /= 10;
        ++digits;
    }
    return digits + 3;
}

/* The code point of the well-formed UTF-8 sequence at p (at most n bytes), with
 * its length in *len; or, for an ill-formed one, NOT_UTF8 with the length of
 * its maximal ill-formed part (at least 1) in *len. */
constexpr uint32_t NOT_UTF8 = 0xFFFFFFFF;

inline uint32_t NextCodePoint(const unsigned char* p, std::size_t n, std::size_t* len)
{
    unsigned b0 = p[0];
    unsigned need;
    unsigned lo = 0x80;
    unsigned hi = 0xBF;
    uint32_t cp;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        cp = b0 & 0x0F;
        if (b0 == 0xE0)
            lo = 0xA0; /* below: an overlong form */
        else if (b0 == 0xED)
            hi = 0x9F; /* above: a surrogate */
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        cp = b0 & 0x07;
        if (b0 == 0xF0)
            lo = 0x90; /* below: an overlong form */
        else if (b0 == 0xF4)
            hi = 0x8F; /* above: past U+10FFFF */
    } else {
        *len = 1; /* a continuation byte, 0xC0, 0xC1 or 0xF5-0xFF */
        return NOT_UTF8;
    }
    std::size_t k = 1;
    for (; k <= need; ++k) {
        if (k >= n) {
            *len = k;
            return NOT_UTF8;
        }
        unsigned c = p[k];
        if (c < lo || c > hi) {
            *len = k;
            return NOT_UTF8;
        }
        lo = 0x80;
        hi = 0xBF;
        cp = (cp << 6) | (c & 0x3F);
    }
    *len = k;
    return cp;
}

/*
 * UTF-8 to Shift-JIS. Every character below U+0080 is its own byte; any other
 * is looked up in the mapping's pages; what has no code, and every ill-formed
 * part, is replaced.
 */
template <bool Checked>
Result FromUtf8Loop(const EncodeTables& t, const unsigned char* in, std::size_t n,
                    unsigned char* out, std::size_t room, int replacement)
{
    std::size_t i = 0;
    std::size_t w = 0;
    std::size_t replaced = 0;
    while (i < n) {
        unsigned b = in[i];
        if (b < 0x80) {
            if (!CopyAscii<Checked>(in, n, &i, out, room, &w))
                break;
            continue;
        }
        std::size_t len;
        uint32_t cp = NextCodePoint(in + i, n - i, &len);
        unsigned code = 0;
        if (cp < 0x10000)
            code = t.codes[t.page[cp >> 8] * 256u + (cp & 0xFF)];
        if (code != 0) {
            if (code < 0x100) {
                if (Checked && room - w < 1)
                    break;
                out[w++] = static_cast<unsigned char>(code);
            } else {
                if (Checked && room - w < 2)
                    break;
                out[w++] = static_cast<unsigned char>(code >> 8);
                out[w++] = static_cast<unsigned char>(code & 0xFF);
            }
        } else {
            if (replacement == SjisUtf8::FORM_REFERENCE) {
                uint32_t shown = cp == NOT_UTF8 ? 0xFFFD : cp;
                if (Checked && room - w < ReferenceLength(shown))
                    break;
                w += PutReference(out + w, shown);
            } else {
                if (Checked && room - w < 1)
                    break;
                out[w++] = static_cast<unsigned char>(replacement);
            }
            ++replaced;
        }
        i += len;
    }
    return {i, w, replaced};
}

} // namespace
} // namespace formgate

SjisUtf8::Result SjisUtf8::ToUtf8(const char* in, std::size_t n, char* out, std::size_t room,
                                  Map map)
{
    using namespace formgate;
    if (in == nullptr || n == 0)
        return {0, 0, 0};
    if (out == nullptr)
        room = 0;
    const DecodeTables& t = decode_tables[map == WHATWG ? 1 : 0];
    auto src = reinterpret_cast<const unsigned char*>(in);
    auto dst = reinterpret_cast<unsigned char*>(out);
    if (n <= room / 3)
        return ToUtf8Loop<false>(t, src, n, dst, room);
    return ToUtf8Loop<true>(t, src, n, dst, room);
}

SjisUtf8::Result SjisUtf8::FromUtf8(const char* in, std::size_t n, char* out, std::size_t room,
                                    Map map, int replacement)
{
    using namespace formgate;
    if (in == nullptr || n == 0)
        return {0, 0, 0};
    if (out == nullptr)
        room = 0;
    if (replacement != FORM_REFERENCE)
        replacement &= 0xFF;
    const EncodeTables& t = encode_tables[map == WHATWG ? 1 : 0];
    auto src = reinterpret_cast<const unsigned char*>(in);
    auto dst = reinterpret_cast<unsigned char*>(out);
    std::size_t per_byte = replacement == FORM_REFERENCE ? 8 : 1;
    if (n <= room / per_byte)
        return FromUtf8Loop<false>(t, src, n, dst, room, replacement);
    return FromUtf8Loop<true>(t, src, n, dst, room, replacement);
}
