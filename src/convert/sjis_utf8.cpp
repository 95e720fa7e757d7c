/*
 * Shift-JIS <-> UTF-8 conversion by table: sjis_tables.h for Windows' code
 * page 932 and for the browsers' Shift_JIS. Both directions
 * copy runs of ASCII whole, eight bytes at a time, and look every other
 * character up in one or two table reads; from UTF-8, runs of Japanese
 * characters go four at a time.
 *
 * Each conversion runs one of two loops: when the output buffer holds the
 * bound for the whole input (the usual case) no character checks for room;
 * otherwise every character checks before it writes and the loop stops at the
 * first one that does not fit.
 */
#include <array>
#include <cstdint>
#include <cstring>

#include "formgate_convert.h"
#include "sjis_tables.h"
#include "text/sjis.h"

namespace formgate {
namespace {

using Result = SjisUtf8::Result;

/* A pair table's characters as UTF-8: the bytes in the low three bytes, in
 * order from the lowest, and the length in the high byte; 0 where the pair is
 * no character. Made when the library is compiled, so that the fast loop of
 * ToUtf8 copies a character's bytes without working them out. */
template <std::size_t N> struct Utf8Pairs {
    uint32_t v[N];
};

template <std::size_t N> constexpr Utf8Pairs<N> MakeUtf8Pairs(const uint16_t (&pairs)[N])
{
    Utf8Pairs<N> r{};
    for (std::size_t k = 0; k < N; ++k) {
        const uint32_t u = pairs[k];
        if (u == 0)
            r.v[k] = 0;
        else if (u < 0x80)
            r.v[k] = u | 1u << 24;
        else if (u < 0x800)
            r.v[k] = (0xC0 | u >> 6) | (0x80 | (u & 0x3F)) << 8 | 2u << 24;
        else
            r.v[k] = (0xE0 | u >> 12) | (0x80 | (u >> 6 & 0x3F)) << 8 | (0x80 | (u & 0x3F)) << 16 |
                     3u << 24;
    }
    return r;
}

/* One pair table, and so one UTF-8 table, serves both mappings. */
constexpr auto sjis_utf8 = MakeUtf8Pairs(sjis_pairs);
static_assert(sizeof sjis_utf8.v / sizeof sjis_utf8.v[0] == 60 * 192);

/* Writes a mapping's runs over a table made from the shared one. */
template <std::size_t N> constexpr void PutRuns(uint16_t* table, const std::array<SjisRun, N>& runs)
{
    for (const SjisRun& run : runs)
        for (unsigned k = run.first; k <= run.last; ++k)
            table[k] = static_cast<uint16_t>(run.value + (k - run.first));
}

/* A mapping's single bytes: the shared ones with its own over them. */
struct SingleTable {
    uint16_t v[256];
};

template <std::size_t N> constexpr SingleTable MakeSingleTable(const std::array<SjisRun, N>& more)
{
    SingleTable r{};
    for (unsigned b = 0; b < 256; ++b)
        r.v[b] = sjis_single[b];
    PutRuns(r.v, more);
    return r;
}

constexpr auto cp932_single = MakeSingleTable(cp932_single_more);
constexpr auto whatwg_sjis_single = MakeSingleTable(whatwg_sjis_single_more);

struct DecodeTables {
    const uint16_t* single; /* 256 entries */
    const uint16_t* pairs;  /* 60 rows of 192 */
    const uint32_t* utf8;   /* the same, as UTF-8 */
    bool whatwg;
};

/* A mapping's encoder as one flat table, made by the compiler from the
 * shared pages with the mapping's own runs over them: the code of every
 * character of the Basic Multilingual Plane at its code point (0 for none,
 * and for U+0000-U+007F, which are their own bytes). A character costs one
 * read, without the page number's read and arithmetic before it. The table
 * takes 128 KiB a mapping against about 50 KiB of pages, but a text reads the
 * same cache lines from either: its characters' codes lie side by side in
 * both. */
struct EncodeTable {
    uint16_t code[65536];
};

template <std::size_t N> constexpr EncodeTable MakeEncodeTable(const std::array<SjisRun, N>& more)
{
    EncodeTable r{};
    for (unsigned cp = 0; cp < 65536; ++cp)
        r.code[cp] = sjis_enc_codes[sjis_enc_page[cp >> 8] * 256u + (cp & 0xFF)];
    PutRuns(r.code, more);
    return r;
}

constexpr DecodeTables decode_tables[2] = {
    {cp932_single.v, sjis_pairs, sjis_utf8.v, false},
    {whatwg_sjis_single.v, sjis_pairs, sjis_utf8.v, true},
};
constexpr EncodeTable encode_tables[2] = {
    MakeEncodeTable(cp932_enc_more),
    MakeEncodeTable(whatwg_sjis_enc_more),
};

constexpr uint64_t HIGH_BITS = 0x8080808080808080ull;

/* Whether a word read from memory holds its first byte in its lowest bits,
 * as the paths that find bytes by their bit positions in a word need. */
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr bool FIRST_BYTE_LOWEST = true;
#else
constexpr bool FIRST_BYTE_LOWEST = false;
#endif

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

/* Copies the run of ASCII bytes at in + *i to out + *w, as far as the room
 * goes, and moves both on; false when the room ended before the run did. */
inline bool CopyAscii(const unsigned char* in, std::size_t n, std::size_t* i, unsigned char* out,
                      std::size_t room, std::size_t* w)
{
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

/* With room for the whole input: copies the ASCII bytes at in + *i, 16 at a
 * time, while 16 of them are ASCII, and moves both on; false when not even 16
 * were, so that the caller copies a shorter run byte by byte at the cost of
 * one test. */
inline bool CopyAsciiBlocks(const unsigned char* in, std::size_t n, std::size_t* i,
                            unsigned char* out, std::size_t* w)
{
    std::size_t r = *i;
    std::size_t o = *w;
    while (n - r > 16) {
        uint64_t a;
        uint64_t b;
        std::memcpy(&a, in + r, 8);
        std::memcpy(&b, in + r + 8, 8);
        if (((a | b) & HIGH_BITS) != 0)
            break;
        std::memcpy(out + o, &a, 8);
        std::memcpy(out + o + 8, &b, 8);
        r += 16;
        o += 16;
    }
    const bool copied = r != *i;
    *i = r;
    *w = o;
    return copied;
}

/* With room for the whole input: copies the run of ASCII bytes at in + *i,
 * as far as the next eight bytes go (a number or a word between Japanese
 * characters), by copying all eight and moving both on past the ASCII ones
 * among them; false when fewer than eight bytes are left. The eight fit:
 * the output is never further on than the bound of the input read. */
inline bool CopyShortAscii(const unsigned char* in, std::size_t n, std::size_t* i,
                           unsigned char* out, std::size_t* w)
{
    if (!FIRST_BYTE_LOWEST || n - *i < 8)
        return false;
    uint64_t a;
    std::memcpy(&a, in + *i, 8);
    std::memcpy(out + *w, &a, 8);
    const uint64_t high = a & HIGH_BITS;
    const std::size_t k = high == 0 ? 8 : static_cast<std::size_t>(__builtin_ctzll(high) >> 3);
    *i += k;
    *w += k;
    return true;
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
 * Shift-JIS to UTF-8: the character at in + i (i < n), as its code point (REPL
 * for a replacement), with the number of bytes it takes in *used. One
 * character is a single byte or a lead byte with the byte after it. What a
 * lead byte does that starts no character:
 *   - code page 932: a lead byte with a trail byte is one pair, so an
 *     unassigned pair is one U+FFFD; a lead byte followed by no trail byte (or
 *     by nothing) is one U+FFFD, and the next byte starts the next character,
 *     as the library's own character reading takes it;
 *   - Shift_JIS: a lead byte followed by an ASCII byte that does not complete
 *     a character is one U+FFFD and the ASCII byte is read again; followed by
 *     any other byte without a character, the two are one U+FFFD; at the end
 *     of input one U+FFFD.
 */
inline uint32_t NextChar(const DecodeTables& t, const unsigned char* in, std::size_t n,
                         std::size_t i, std::size_t* used)
{
    const unsigned b = in[i];
    uint32_t u = t.single[b];
    *used = 1;
    if (u != LEAD)
        return u;
    const unsigned trail = i + 1 < n ? in[i + 1] : 0;
    u = trail >= 0x40 ? t.pairs[SjisRow(static_cast<uint8_t>(b)) * 192 + trail - 0x40] : 0;
    if (u != 0) {
        *used = 2;
        return u;
    }
    if (i + 1 < n && (t.whatwg ? trail >= 0x80 : IsTrailByte(static_cast<uint8_t>(trail))))
        *used = 2;
    return REPL;
}

/* With room for the bound: ASCII a word at a time where eight bytes are
 * ASCII, a pair by its ready UTF-8 bytes, anything else by NextChar. */
Result ToUtf8Fast(const DecodeTables& t, const unsigned char* in, std::size_t n, unsigned char* out)
{
    std::size_t i = 0;
    std::size_t w = 0;
    std::size_t replaced = 0;
    while (i < n) {
        const unsigned b = in[i];
        if (b < 0x80) {
            if (!CopyAsciiBlocks(in, n, &i, out, &w))
                out[w++] = static_cast<unsigned char>(in[i++]);
            continue;
        }
        if (i + 1 < n && t.single[b] == LEAD && in[i + 1] >= 0x40) {
            /* Three bytes are written whatever the length: a pair has room
             * for six. */
            const uint32_t v = t.utf8[SjisRow(static_cast<uint8_t>(b)) * 192 + in[i + 1] - 0x40];
            if (v != 0) {
                out[w] = static_cast<unsigned char>(v);
                out[w + 1] = static_cast<unsigned char>(v >> 8);
                out[w + 2] = static_cast<unsigned char>(v >> 16);
                w += v >> 24;
                i += 2;
                continue;
            }
        }
        std::size_t used;
        const uint32_t u = NextChar(t, in, n, i, &used);
        replaced += u == REPL;
        w += PutUtf8(out + w, u);
        i += used;
    }
    return {i, w, replaced};
}

/* With less room: every character checks that it fits first, and the loop
 * stops before the first one that does not. */
Result ToUtf8Checked(const DecodeTables& t, const unsigned char* in, std::size_t n,
                     unsigned char* out, std::size_t room)
{
    std::size_t i = 0;
    std::size_t w = 0;
    std::size_t replaced = 0;
    while (i < n) {
        if (in[i] < 0x80) {
            if (!CopyAscii(in, n, &i, out, room, &w))
                break;
            continue;
        }
        std::size_t used;
        const uint32_t u = NextChar(t, in, n, i, &used);
        if (Utf8Length(u) > room - w)
            break;
        replaced += u == REPL;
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

/* The code of a character, 0 for none. */
inline unsigned CodeOf(const EncodeTable& t, uint32_t cp) { return cp < 0x10000 ? t.code[cp] : 0; }

/* Writes the code (one byte below 0x100) at o; returns its length. */
inline std::size_t PutCode(unsigned char* o, unsigned code)
{
    if (code < 0x100) {
        o[0] = static_cast<unsigned char>(code);
        return 1;
    }
    o[0] = static_cast<unsigned char>(code >> 8);
    o[1] = static_cast<unsigned char>(code & 0xFF);
    return 2;
}

/* What replaces the character cp (NOT_UTF8 for an ill-formed part): the
 * replacement byte, or "&#N;". Returns the length; writes only when o is not
 * null. */
inline std::size_t PutReplacement(unsigned char* o, uint32_t cp, int replacement)
{
    if (replacement != SjisUtf8::FORM_REFERENCE) {
        if (o)
            o[0] = static_cast<unsigned char>(replacement);
        return 1;
    }
    const uint32_t shown = cp == NOT_UTF8 ? 0xFFFD : cp;
    return o ? PutReference(o, shown) : ReferenceLength(shown);
}

/* One character at in + *i: its code, or its replacement, written at
 * out + *w. */
inline void FromUtf8Step(const EncodeTable& t, const unsigned char* in, std::size_t n,
                         std::size_t* i, unsigned char* out, std::size_t* w, int replacement,
                         std::size_t* replaced)
{
    if (in[*i] < 0x80) {
        out[(*w)++] = in[(*i)++];
        return;
    }
    std::size_t len;
    const uint32_t cp = NextCodePoint(in + *i, n - *i, &len);
    const unsigned code = cp == NOT_UTF8 ? 0 : CodeOf(t, cp);
    if (code != 0) {
        *w += PutCode(out + *w, code);
    } else {
        *w += PutReplacement(out + *w, cp, replacement);
        ++*replaced;
    }
    *i += len;
}

/* The bits of two three-byte sequences in the low six bytes of w (the first
 * byte lowest): the first's code point in bits 0-15, the second's in bits
 * 24-39, each made of the lead byte's low four bits and the low six of the
 * two after it, whatever they are. */
inline uint64_t TwoCodePoints(uint64_t w)
{
    return (w & 0x0F00000Full) << 12 | (w >> 2 & 0x0FC0000FC0ull) | (w >> 16 & 0x3F00003Full);
}

/* Converts the twelve bytes at in to the eight at out when they are four
 * well-formed three-byte sequences of characters with two-byte codes;
 * false, having written nothing, when they are anything else. One test each
 * for the lead and continuation bytes, for overlong forms and for the codes
 * (a surrogate has none), and one store. Reads 14 bytes. */
inline bool ConvertFourThreeByte(const EncodeTable& t, const unsigned char* in, unsigned char* out)
{
    /* Two sequences in the low six bytes of a word: 1110xxxx 10xxxxxx 10xxxxxx. */
    constexpr uint64_t MASK = 0xC0C0F0C0C0F0ull;
    constexpr uint64_t LEADS = 0x8080E08080E0ull;
    /* Added to TwoCodePoints, sets bits 16 and 40 where each is U+0800 or above. */
    constexpr uint64_t NOT_OVERLONG = 0xF80000F800ull;
    constexpr uint64_t CARRIES = 0x10000010000ull;
    /* The top bit of each of four codes: a two-byte code has it (its lead
     * byte is 0x81 or above), a one-byte code or none does not. */
    constexpr uint64_t TWO_BYTES = 0x8000800080008000ull;
    uint64_t a;
    uint64_t b;
    std::memcpy(&a, in, 8);
    std::memcpy(&b, in + 6, 8);
    if ((((a & MASK) ^ LEADS) | ((b & MASK) ^ LEADS)) != 0)
        return false;
    const uint64_t ua = TwoCodePoints(a);
    const uint64_t ub = TwoCodePoints(b);
    if (((ua + NOT_OVERLONG) & (ub + NOT_OVERLONG) & CARRIES) != CARRIES)
        return false;
    /* The first code in the highest bits, so that swapping the bytes of the
     * word puts each lead byte before its trail byte, in order. */
    const uint64_t codes = static_cast<uint64_t>(t.code[ua & 0xFFFF]) << 48 |
                           static_cast<uint64_t>(t.code[ua >> 24 & 0xFFFF]) << 32 |
                           static_cast<uint64_t>(t.code[ub & 0xFFFF]) << 16 |
                           t.code[ub >> 24 & 0xFFFF];
    if ((~codes & TWO_BYTES) != 0)
        return false;
    const uint64_t bytes = __builtin_bswap64(codes);
    std::memcpy(out, &bytes, 8);
    return true;
}

/* With room for the whole input: converts the run of well-formed three-byte
 * sequences with a two-byte code at in + *i (the characters of Japanese text)
 * and moves both on; returns whether it converted any. Four characters at a
 * time while ConvertFourThreeByte can, then one at a time. */
inline bool ConvertThreeByteRun(const EncodeTable& t, const unsigned char* in, std::size_t n,
                                std::size_t* i, unsigned char* out, std::size_t* w)
{
    std::size_t r = *i;
    std::size_t o = *w;
    if (FIRST_BYTE_LOWEST) {
        /* Eight bytes written for twelve read fit as the ASCII copy's do. */
        while (n - r >= 14 && ConvertFourThreeByte(t, in + r, out + o)) {
            r += 12;
            o += 8;
        }
    }
    while (n - r >= 3) {
        const unsigned b0 = in[r];
        const unsigned b1 = in[r + 1];
        const unsigned b2 = in[r + 2];
        const unsigned cp = (b0 & 0x0Fu) << 12 | (b1 & 0x3Fu) << 6 | (b2 & 0x3Fu);
        const unsigned code = t.code[cp];
        if ((b0 & 0xF0) != 0xE0 || ((b1 ^ 0x80) | (b2 ^ 0x80)) >= 0x40 || cp < 0x800 ||
            code < 0x100)
            break;
        out[o] = static_cast<unsigned char>(code >> 8);
        out[o + 1] = static_cast<unsigned char>(code & 0xFF);
        r += 3;
        o += 2;
    }
    const bool converted = r != *i;
    *i = r;
    *w = o;
    return converted;
}

/*
 * UTF-8 to Shift-JIS with room for the bound: ASCII 16 bytes at a time where
 * 16 are ASCII and shorter runs by CopyShortAscii, runs of Japanese
 * characters by ConvertThreeByteRun, anything else one character at a time.
 * What has no code, and every ill-formed part, is replaced.
 */
Result FromUtf8Fast(const EncodeTable& t, const unsigned char* in, std::size_t n,
                    unsigned char* out, int replacement)
{
    std::size_t i = 0;
    std::size_t w = 0;
    std::size_t replaced = 0;
    while (i < n) {
        if (in[i] < 0x80) {
            if (!CopyAsciiBlocks(in, n, &i, out, &w) && !CopyShortAscii(in, n, &i, out, &w))
                out[w++] = in[i++];
            continue;
        }
        if (!ConvertThreeByteRun(t, in, n, &i, out, &w))
            FromUtf8Step(t, in, n, &i, out, &w, replacement, &replaced);
    }
    return {i, w, replaced};
}

/* With less room: every character checks that it fits first, and the loop
 * stops before the first one that does not. */
Result FromUtf8Checked(const EncodeTable& t, const unsigned char* in, std::size_t n,
                       unsigned char* out, std::size_t room, int replacement)
{
    std::size_t i = 0;
    std::size_t w = 0;
    std::size_t replaced = 0;
    while (i < n) {
        if (in[i] < 0x80) {
            if (!CopyAscii(in, n, &i, out, room, &w))
                break;
            continue;
        }
        std::size_t len;
        const uint32_t cp = NextCodePoint(in + i, n - i, &len);
        const unsigned code = cp == NOT_UTF8 ? 0 : CodeOf(t, cp);
        if (code != 0) {
            if ((code < 0x100 ? 1u : 2u) > room - w)
                break;
            w += PutCode(out + w, code);
        } else {
            if (PutReplacement(nullptr, cp, replacement) > room - w)
                break;
            w += PutReplacement(out + w, cp, replacement);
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
        return ToUtf8Fast(t, src, n, dst);
    return ToUtf8Checked(t, src, n, dst, room);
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
    const EncodeTable& t = encode_tables[map == WHATWG ? 1 : 0];
    auto src = reinterpret_cast<const unsigned char*>(in);
    auto dst = reinterpret_cast<unsigned char*>(out);
    std::size_t per_byte = replacement == FORM_REFERENCE ? 8 : 1;
    if (n <= room / per_byte)
        return FromUtf8Fast(t, src, n, dst, replacement);
    return FromUtf8Checked(t, src, n, dst, room, replacement);
}
