/*
 * HTML escaping that no byte of a form can break: the five characters that
 * end text or a quoted attribute value become entities, and every byte
 * sequence that is not a character of the page's encoding is replaced.
 * A stray Shift-JIS lead byte left in the page would let a decoder take the
 * quote or '<' after it as its trail byte (older ones do), or leave the
 * reader with a character the program never wrote; the replacement makes
 * the page's characters exactly those the escaper saw.
 */
#include "escape.h"

#include <cstdint>
#include <cstring>

#include "formgate_answer.h"
#include "text/sjis.h"

#if defined(__SSE2__) && defined(__GNUC__)
#include <immintrin.h>
#define FORMGATE_ESCAPE_BLOCKS 1
#endif

namespace formgate {

namespace {

/* What the escaper does with a byte that begins a character. */
enum : uint8_t {
    COPY = 0,    /* a character of one byte: copied */
    SPECIAL = 1, /* & < > " ': its entity */
    LEAD = 2,    /* a lead byte: copied with its trail byte, replaced without one */
    INVALID = 3, /* 0x80, 0xA0, 0xFD-0xFF: replaced */
};

struct SjisActions {
    uint8_t action[256];
    constexpr SjisActions() : action()
    {
        for (int b = 0; b < 256; ++b) {
            if (b == '&' || b == '<' || b == '>' || b == '"' || b == '\'')
                action[b] = SPECIAL;
            else if (IsLeadByte(static_cast<uint8_t>(b)))
                action[b] = LEAD;
            else if (b == 0x80 || b == 0xA0 || b >= 0xFD)
                action[b] = INVALID;
            else
                action[b] = COPY;
        }
    }
};
constexpr SjisActions sjis_actions;
static_assert(sjis_actions.action[0x7F] == COPY && sjis_actions.action[0xA1] == COPY);
static_assert(sjis_actions.action[0xDF] == COPY && sjis_actions.action[0xE0] == LEAD);

/* The entity of a special byte. */
struct Entity {
    const char* text;
    std::size_t size;
};
Entity EntityOf(unsigned char b)
{
    switch (b) {
    case '&':
        return {"&amp;", 5};
    case '<':
        return {"&lt;", 4};
    case '>':
        return {"&gt;", 4};
    case '"':
        return {"&quot;", 6};
    default:
        return {"&#39;", 5};
    }
}

/* The output of an escaping in progress. */
struct Out {
    char* out;
    std::size_t room;
    std::size_t written = 0;
    std::size_t replaced = 0;

    bool Put(const char* bytes, std::size_t k)
    {
        if (room - written < k)
            return false;
        std::memcpy(out + written, bytes, k);
        written += k;
        return true;
    }
};

/* Escapes the character of Shift-JIS text at in[i] and moves i past it;
 * false, with nothing written, when it does not fit. */
inline bool SjisStep(const unsigned char* in, std::size_t n, std::size_t& i, Out& o)
{
    const unsigned char b = in[i];
    switch (sjis_actions.action[b]) {
    case COPY:
        if (o.written == o.room)
            return false;
        o.out[o.written++] = static_cast<char>(b);
        i += 1;
        return true;
    case SPECIAL: {
        const Entity e = EntityOf(b);
        if (!o.Put(e.text, e.size))
            return false;
        i += 1;
        return true;
    }
    case LEAD:
        if (i + 1 < n && IsTrailByte(in[i + 1])) {
            if (!o.Put(reinterpret_cast<const char*>(in + i), 2))
                return false;
            i += 2;
            return true;
        }
        break;
    default:
        break;
    }
    /* A stray lead byte (the byte after it begins the next character) or
     * a byte that begins none. */
    if (!o.Put(SJIS_REPLACEMENT, sizeof SJIS_REPLACEMENT - 1))
        return false;
    o.replaced += 1;
    i += 1;
    return true;
}

SjisUtf8::Result SjisFrom(const unsigned char* in, std::size_t n, std::size_t i, Out& o)
{
    while (i < n && SjisStep(in, n, i, o)) {
    }
    return {i, o.written, o.replaced};
}

#ifdef FORMGATE_ESCAPE_BLOCKS

/*
 * The block paths take 64 bytes at a time, which begin at a character's
 * start or at the second byte of a pair that the block before began (the
 * carry), and find in them, one bit a byte, the five specials, the bytes
 * that may lead a character (0x81-0x9F, 0xE0-0xFC), the bytes that cannot
 * end one (below 0x40, 0x7F, 0xFD-0xFF) and the bytes that cannot be one on
 * their own (0x80, 0xA0, 0xFD-0xFF).
 */
struct Classes {
    uint64_t special, lead, not_trail, not_single;
};

/*
 * Which bytes of a block are second bytes of a pair, and whether its last
 * byte leads a character that ends in the next block.
 *
 * Which bytes are lead bytes is a matter of position, since every lead byte
 * is a trail byte too: in a run of bytes that may lead, the first one leads,
 * the second is its trail, and so on, and the byte after the run is the
 * trail of the run's last byte when the run's length is odd. The second
 * bytes follow from the mask of bytes that may lead as the bytes escaped by
 * backslashes follow from the mask of backslashes in a JSON text, with one
 * addition over the runs that begin on odd positions (its carry out of the
 * top is dropped: a run that reaches the block's end pairs up as computed).
 * A lead byte whose next byte cannot end a character is a stray one, and
 * the block that holds it goes byte by byte (see Unsound).
 *
 * When the block begins with the second byte of a pair, the pairs of the
 * first run of bytes that may lead, and the byte after it, shift by one:
 * those bits flip, and no other. So the carry into the next block depends
 * on the carry into this one only where all 64 bytes may lead, which keeps
 * the dependency from block to block down to one selection.
 */
struct Pairs {
    uint64_t second;
    uint64_t carry;
};

inline Pairs PairUp(uint64_t lead, uint64_t carry)
{
    constexpr uint64_t even = 0x5555555555555555ULL;
    const uint64_t follows = lead << 1;
    const uint64_t odd_starts = lead & ~even & ~follows;
    const uint64_t even_runs = odd_starts + lead;
    uint64_t second = (even ^ (even_runs << 1)) & follows;
    const uint64_t last_leads = (lead & ~second) >> 63;
    second ^= ((lead + 1) ^ lead) & (0 - carry);
    return {second, lead == ~uint64_t{0} ? carry : last_leads};
}

/* The bytes of a block that the block paths cannot copy or escape as they
 * are: a second byte that cannot end a character (its lead byte is a stray
 * one), and a byte elsewhere that cannot be a character alone. A lead byte
 * is neither. A block with none is sound: every byte is copied but the
 * specials, which stand alone (they cannot end a character). */
inline uint64_t Unsound(const Classes& c, uint64_t second)
{
    return (second & c.not_trail) | (~second & c.not_single);
}

/* The entity of each special at the special's low five bits (distinct for
 * the five), as the eight bytes of a word in memory order, its length in
 * the last one. */
struct EntityWords {
    uint64_t word[32];
    constexpr EntityWords() : word()
    {
        Put('&', "&amp;");
        Put('<', "&lt;");
        Put('>', "&gt;");
        Put('"', "&quot;");
        Put('\'', "&#39;");
    }
    constexpr void Put(unsigned char c, const char* e)
    {
        uint64_t w = 0;
        unsigned k = 0;
        for (; e[k] != 0; ++k)
            w |= uint64_t{static_cast<unsigned char>(e[k])} << (8 * k);
        word[c & 31] = w | uint64_t{k} << 56;
    }
};
constexpr EntityWords entity_words;

inline unsigned LowestBit(uint64_t m) { return static_cast<unsigned>(__builtin_ctzll(m)); }

/* At each special's low four bits, the special; the other bytes are 0x80,
 * which no byte below 0x80 equals. A byte shuffle of this table (16 bytes,
 * repeated for each 16 of a wider register) by the text gives back the byte
 * itself where it is a special, and zero for bytes from 0x80 on. */
struct SpecialTable {
    alignas(64) char at[64];
    constexpr SpecialTable() : at()
    {
        for (int k = 0; k < 64; ++k)
            at[k] = static_cast<char>(0x80);
        const char specials[] = "&<>\"'";
        for (int s = 0; s < 5; ++s)
            for (int k = 0; k < 64; k += 16)
                at[k + (specials[s] & 15)] = specials[s];
    }
};
constexpr SpecialTable special_table;

/* 16 bytes at a time with SSE2, which any x86-64 processor has. */
namespace sse2 {

struct Reg {
    __m128i v[4];
};

#define FORMGATE_BLOCK_INLINE inline __attribute__((always_inline))
#define FORMGATE_BLOCK_ENTRY __attribute__((noinline))

FORMGATE_BLOCK_INLINE Reg Load(const unsigned char* p)
{
    Reg r;
    for (int k = 0; k < 4; ++k)
        r.v[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    return r;
}

FORMGATE_BLOCK_INLINE void Store(char* out, const Reg& r)
{
    for (int k = 0; k < 4; ++k)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * k), r.v[k]);
}

FORMGATE_BLOCK_INLINE uint64_t Mask(__m128i m)
{
    return static_cast<unsigned>(_mm_movemask_epi8(m));
}

FORMGATE_BLOCK_INLINE __m128i Is(__m128i v, char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); }

/* Ranges by an addition that moves each to the bottom of the signed bytes,
 * and one signed comparison. */
FORMGATE_BLOCK_INLINE Classes Classify(const Reg& r)
{
    Classes c{0, 0, 0, 0};
    for (int k = 0; k < 4; ++k) {
        const __m128i x = r.v[k];
        const __m128i special =
            _mm_or_si128(_mm_or_si128(_mm_or_si128(Is(x, '&'), Is(x, '<')), Is(x, '>')),
                         _mm_or_si128(Is(x, '"'), Is(x, '\'')));
        /* x ^ 0x20 within 0xA1..0xDC */
        const __m128i lead = _mm_cmpgt_epi8(_mm_set1_epi8(-68),
                                            _mm_add_epi8(_mm_xor_si128(x, _mm_set1_epi8(0x20)),
                                                         _mm_set1_epi8(static_cast<char>(0xDF))));
        /* x + 3 below 0x43 (0xFD-0xFF, 0x00-0x3F), below 3 (0xFD-0xFF); the
         * 0x80 moves 0 to the bottom of the signed bytes */
        const __m128i x3 = _mm_add_epi8(x, _mm_set1_epi8(static_cast<char>(0x83)));
        const __m128i not_trail = _mm_or_si128(_mm_cmpgt_epi8(_mm_set1_epi8(-61), x3), Is(x, 0x7F));
        const __m128i not_single = _mm_or_si128(
            _mm_cmpgt_epi8(_mm_set1_epi8(-125), x3),
            Is(_mm_and_si128(x, _mm_set1_epi8(static_cast<char>(0xDF))), static_cast<char>(0x80)));
        const unsigned shift = 16 * static_cast<unsigned>(k);
        c.special |= Mask(special) << shift;
        c.lead |= Mask(lead) << shift;
        c.not_trail |= Mask(not_trail) << shift;
        c.not_single |= Mask(not_single) << shift;
    }
    return c;
}

/* Bytes done..63 of the block, at out, in a store of 64 bytes where the
 * input goes on for another block (`far`). */
FORMGATE_BLOCK_INLINE void CopyRest(char* out, const unsigned char* block, unsigned done, bool far)
{
    if (far)
        std::memcpy(out, block + done, 64);
    else
        std::memcpy(out, block + done, 64 - done);
}

#include "escape_blocks.h"
#undef FORMGATE_BLOCK_INLINE
#undef FORMGATE_BLOCK_ENTRY

} // namespace sse2

/* 32 bytes at a time, on processors with AVX2. */
namespace avx2 {

#define FORMGATE_AVX2 __attribute__((target("avx2,bmi,bmi2")))
#define FORMGATE_BLOCK_INLINE FORMGATE_AVX2 inline __attribute__((always_inline))
#define FORMGATE_BLOCK_ENTRY FORMGATE_AVX2 __attribute__((noinline))

struct Reg {
    __m256i lo, hi;
};

FORMGATE_BLOCK_INLINE Reg Load(const unsigned char* p)
{
    return {_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)),
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32))};
}

FORMGATE_BLOCK_INLINE void Store(char* out, const Reg& r)
{
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), r.lo);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32), r.hi);
}

FORMGATE_BLOCK_INLINE uint64_t Mask(__m256i m)
{
    return static_cast<uint32_t>(_mm256_movemask_epi8(m));
}

FORMGATE_BLOCK_INLINE __m256i Set(int c) { return _mm256_set1_epi8(static_cast<char>(c)); }

/* As the SSE2 path, with the specials found by one shuffle of a table. */
FORMGATE_BLOCK_INLINE void Classify32(__m256i x, unsigned shift, Classes& c)
{
    const __m256i table = _mm256_load_si256(reinterpret_cast<const __m256i*>(special_table.at));
    const __m256i special = _mm256_cmpeq_epi8(_mm256_shuffle_epi8(table, x), x);
    const __m256i lead =
        _mm256_cmpgt_epi8(Set(-68), _mm256_add_epi8(_mm256_xor_si256(x, Set(0x20)), Set(0xDF)));
    const __m256i x3 = _mm256_add_epi8(x, Set(0x83));
    const __m256i not_trail =
        _mm256_or_si256(_mm256_cmpgt_epi8(Set(-61), x3), _mm256_cmpeq_epi8(x, Set(0x7F)));
    const __m256i not_single =
        _mm256_or_si256(_mm256_cmpgt_epi8(Set(-125), x3),
                        _mm256_cmpeq_epi8(_mm256_and_si256(x, Set(0xDF)), Set(0x80)));
    c.special |= Mask(special) << shift;
    c.lead |= Mask(lead) << shift;
    c.not_trail |= Mask(not_trail) << shift;
    c.not_single |= Mask(not_single) << shift;
}

FORMGATE_BLOCK_INLINE Classes Classify(const Reg& r)
{
    Classes c{0, 0, 0, 0};
    Classify32(r.lo, 0, c);
    Classify32(r.hi, 32, c);
    return c;
}

FORMGATE_BLOCK_INLINE void CopyRest(char* out, const unsigned char* block, unsigned done, bool far)
{
    if (far)
        Store(out, Load(block + done));
    else
        std::memcpy(out, block + done, 64 - done);
}

#include "escape_blocks.h"
#undef FORMGATE_BLOCK_INLINE
#undef FORMGATE_BLOCK_ENTRY

} // namespace avx2

/* 64 bytes at a time, on processors with AVX-512BW: the comparisons give
 * their bit masks at once, and loads of part of a block need no care for
 * the end of the input (the bytes left out of a masked load are not read). */
namespace avx512 {

#define FORMGATE_AVX512 __attribute__((target("avx512f,avx512bw,bmi,bmi2")))
#define FORMGATE_BLOCK_INLINE FORMGATE_AVX512 inline __attribute__((always_inline))
#define FORMGATE_BLOCK_ENTRY FORMGATE_AVX512 __attribute__((noinline))

using Reg = __m512i;

FORMGATE_BLOCK_INLINE Reg Load(const unsigned char* p) { return _mm512_loadu_si512(p); }

FORMGATE_BLOCK_INLINE void Store(char* out, Reg r) { _mm512_storeu_si512(out, r); }

FORMGATE_BLOCK_INLINE __m512i Set(int c) { return _mm512_set1_epi8(static_cast<char>(c)); }

FORMGATE_BLOCK_INLINE Classes Classify(Reg x)
{
    const __m512i table = _mm512_load_si512(special_table.at);
    const __m512i x3 = _mm512_add_epi8(x, Set(3));
    Classes c;
    c.special = _mm512_cmpeq_epi8_mask(_mm512_shuffle_epi8(table, x), x);
    c.lead = _mm512_cmplt_epu8_mask(_mm512_sub_epi8(_mm512_xor_si512(x, Set(0x20)), Set(0xA1)),
                                    Set(0x3C));
    c.not_trail = _mm512_cmplt_epu8_mask(x3, Set(0x43)) | _mm512_cmpeq_epi8_mask(x, Set(0x7F));
    c.not_single = _mm512_cmplt_epu8_mask(x3, Set(3)) |
                   _mm512_cmpeq_epi8_mask(_mm512_and_si512(x, Set(0xDF)), Set(0x80));
    return c;
}

FORMGATE_BLOCK_INLINE void CopyRest(char* out, const unsigned char* block, unsigned done, bool)
{
    Store(out, _mm512_maskz_loadu_epi8(_bzhi_u64(~uint64_t{0}, 64 - done), block + done));
}

#include "escape_blocks.h"
#undef FORMGATE_BLOCK_INLINE
#undef FORMGATE_BLOCK_ENTRY

} // namespace avx512

bool HasAvx2()
{
    static const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
                             __builtin_cpu_supports("bmi2");
    return avx2;
}

bool HasAvx512()
{
    static const bool avx512 = __builtin_cpu_supports("avx512f") &&
                               __builtin_cpu_supports("avx512bw") &&
                               __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2");
    return avx512;
}

#endif

/* The length of a well-formed UTF-8 sequence that begins at in[i], or the
 * length of its maximal ill-formed part as a negative number. */
inline int Utf8Sequence(const unsigned char* in, std::size_t n, std::size_t i)
{
    const unsigned char b = in[i];
    int need;
    unsigned char lo = 0x80, hi = 0xBF; /* the second byte's range */
    if (b < 0x80)
        return 1;
    if (b >= 0xC2 && b <= 0xDF) {
        need = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
        need = 2;
        if (b == 0xE0)
            lo = 0xA0;
        else if (b == 0xED)
            hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        need = 3;
        if (b == 0xF0)
            lo = 0x90;
        else if (b == 0xF4)
            hi = 0x8F;
    } else {
        return -1;
    }
    for (int k = 1; k <= need; ++k) {
        if (i + k >= n)
            return -k;
        const unsigned char c = in[i + k];
        if (k == 1 ? (c < lo || c > hi) : (c < 0x80 || c > 0xBF))
            return -k;
    }
    return need + 1;
}

} // namespace

SjisUtf8::Result EscapeSjisScalar(const char* in, std::size_t n, char* out, std::size_t room)
{
    Out o{out, room};
    return SjisFrom(reinterpret_cast<const unsigned char*>(in), n, 0, o);
}

SjisUtf8::Result EscapeSjisOn(EscapePath path, const char* in, std::size_t n, char* out,
                              std::size_t room)
{
    const auto* p = reinterpret_cast<const unsigned char*>(in);
    Out o{out, room};
    std::size_t i = 0;
#ifdef FORMGATE_ESCAPE_BLOCKS
    if (EscapePathAvailable(path)) {
        switch (path) {
        case EscapePath::SSE2:
            i = sse2::Blocks(p, n, o);
            break;
        case EscapePath::AVX2:
            i = avx2::Blocks(p, n, o);
            break;
        case EscapePath::AVX512:
            i = avx512::Blocks(p, n, o);
            break;
        default:
            break;
        }
    }
#else
    (void)path;
#endif
    return SjisFrom(p, n, i, o);
}

bool EscapePathAvailable(EscapePath path)
{
    switch (path) {
    case EscapePath::SCALAR:
        return true;
#ifdef FORMGATE_ESCAPE_BLOCKS
    case EscapePath::SSE2:
        return true;
    case EscapePath::AVX2:
        return HasAvx2();
    case EscapePath::AVX512:
        return HasAvx512();
#endif
    default:
        return false;
    }
}

EscapePath BestEscapePath()
{
    static const EscapePath best = EscapePathAvailable(EscapePath::AVX512) ? EscapePath::AVX512
                                   : EscapePathAvailable(EscapePath::AVX2) ? EscapePath::AVX2
                                   : EscapePathAvailable(EscapePath::SSE2) ? EscapePath::SSE2
                                                                           : EscapePath::SCALAR;
    return best;
}

SjisUtf8::Result EscapeSjisBlocks(const char* in, std::size_t n, char* out, std::size_t room)
{
    return EscapeSjisOn(BestEscapePath(), in, n, out, room);
}

SjisUtf8::Result EscapeUtf8(const char* in, std::size_t n, char* out, std::size_t room)
{
    const auto* p = reinterpret_cast<const unsigned char*>(in);
    Out o{out, room};
    std::size_t i = 0;
    while (i < n) {
        const unsigned char b = p[i];
        if (b < 0x80) {
            if (sjis_actions.action[b] == SPECIAL) {
                const Entity e = EntityOf(b);
                if (!o.Put(e.text, e.size))
                    break;
            } else {
                if (o.written == o.room)
                    break;
                o.out[o.written++] = static_cast<char>(b);
            }
            i += 1;
            continue;
        }
        const int length = Utf8Sequence(p, n, i);
        if (length > 0) {
            if (!o.Put(in + i, static_cast<std::size_t>(length)))
                break;
            i += static_cast<std::size_t>(length);
        } else {
            if (!o.Put(UTF8_REPLACEMENT, 3))
                break;
            o.replaced += 1;
            i += static_cast<std::size_t>(-length);
        }
    }
    return {i, o.written, o.replaced};
}

} // namespace formgate

SjisUtf8::Result CgiAnswer::EscapeHtml(const char* in, std::size_t n, char* out, std::size_t room,
                                       SjisUtf8::Charset charset)
{
    if (charset == SjisUtf8::UTF8)
        return formgate::EscapeUtf8(in, n, out, room);
    return formgate::EscapeSjisBlocks(in, n, out, room);
}
