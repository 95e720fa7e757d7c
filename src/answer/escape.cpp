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

/* Bytes of v within lo..hi, as 0xFF lanes. */
inline __m128i InRange(__m128i v, unsigned char lo, unsigned char hi)
{
    const __m128i d = _mm_sub_epi8(v, _mm_set1_epi8(static_cast<char>(lo)));
    return _mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(static_cast<char>(hi - lo))), d);
}

inline __m128i Is(__m128i v, char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); }

/* The byte classes of 16 bytes, one bit a byte. */
struct Classes {
    uint64_t lead, trail, stray, never, special;
};

inline void Classify16(const unsigned char* p, unsigned shift, Classes& c)
{
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i lead = _mm_or_si128(InRange(v, 0x81, 0x9F), InRange(v, 0xE0, 0xFC));
    const __m128i trail = _mm_or_si128(InRange(v, 0x40, 0x7E), InRange(v, 0x80, 0xFC));
    const __m128i stray = _mm_or_si128(Is(v, '\x80'), Is(v, '\xA0'));
    const __m128i never = InRange(v, 0xFD, 0xFF);
    const __m128i special =
        _mm_or_si128(_mm_or_si128(_mm_or_si128(Is(v, '&'), Is(v, '<')), Is(v, '>')),
                     _mm_or_si128(Is(v, '"'), Is(v, '\'')));
    c.lead |= static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(lead))) << shift;
    c.trail |= static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(trail))) << shift;
    c.stray |= static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(stray))) << shift;
    c.never |= static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(never))) << shift;
    c.special |= static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(special))) << shift;
}

/*
 * The 64 bytes at p, which begin at a character's start, as the escaper
 * treats them: the bytes it changes (specials, which become entities, and
 * bytes that begin no character, which are replaced), and whether the last
 * byte is a lead byte whose trail byte lies beyond the block. Every other
 * byte is copied as it is, as the scalar path copies it.
 *
 * Which bytes are lead bytes is a matter of position, since every lead byte
 * is a trail byte too: in a run of bytes that may lead, the first one leads,
 * the second is its trail, and so on. The second bytes of the pairs follow
 * from the mask of bytes that may lead as the bytes escaped by backslashes
 * follow from the mask of backslashes in a JSON text, with one carry-free
 * addition over the runs that begin on odd positions. A lead byte whose next
 * byte is no trail byte is replaced, and its next byte, which then begins a
 * character, can be no lead byte (every lead byte is a trail byte): the runs
 * after it pair as computed. 0x80 and 0xA0 are replaced where they begin a
 * character and kept as second bytes; 0xFD-0xFF are never part of one.
 */
struct Block {
    uint64_t changed;
    bool split; /* the last byte leads a character that ends in the next block */
};

inline Block FromClasses(const Classes& c)
{
    constexpr uint64_t even = 0x5555555555555555ULL;
    const uint64_t follows = c.lead << 1;
    const uint64_t odd_starts = c.lead & ~even & ~follows;
    const uint64_t even_runs = odd_starts + c.lead; /* the carry out is the next block's */
    const uint64_t second = (even ^ (even_runs << 1)) & follows;
    const uint64_t leads = c.lead & ~second;
    const bool split = (leads >> 63) != 0;
    const uint64_t stray_leads = leads & ~(c.trail >> 1) & ~(uint64_t{split} << 63);
    return {c.special | c.never | (c.stray & ~second) | stray_leads, split};
}

inline Block ClassifySse2(const unsigned char* p)
{
    Classes c{0, 0, 0, 0, 0};
    Classify16(p, 0, c);
    Classify16(p + 16, 16, c);
    Classify16(p + 32, 32, c);
    Classify16(p + 48, 48, c);
    return FromClasses(c);
}

/* The same classes 32 bytes at a time, on processors with AVX2. */
#define FORMGATE_AVX2 __attribute__((target("avx2")))

FORMGATE_AVX2 inline __m256i InRange32(__m256i v, unsigned char lo, unsigned char hi)
{
    const __m256i d = _mm256_sub_epi8(v, _mm256_set1_epi8(static_cast<char>(lo)));
    return _mm256_cmpeq_epi8(_mm256_min_epu8(d, _mm256_set1_epi8(static_cast<char>(hi - lo))), d);
}

FORMGATE_AVX2 inline __m256i Is32(__m256i v, char c)
{
    return _mm256_cmpeq_epi8(v, _mm256_set1_epi8(c));
}

FORMGATE_AVX2 inline uint64_t Mask32(__m256i m)
{
    return static_cast<uint32_t>(_mm256_movemask_epi8(m));
}

FORMGATE_AVX2 inline void Classify32(const unsigned char* p, unsigned shift, Classes& c)
{
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    c.lead |= Mask32(_mm256_or_si256(InRange32(v, 0x81, 0x9F), InRange32(v, 0xE0, 0xFC))) << shift;
    c.trail |= Mask32(_mm256_or_si256(InRange32(v, 0x40, 0x7E), InRange32(v, 0x80, 0xFC))) << shift;
    c.stray |= Mask32(_mm256_or_si256(Is32(v, '\x80'), Is32(v, '\xA0'))) << shift;
    c.never |= Mask32(InRange32(v, 0xFD, 0xFF)) << shift;
    c.special |= Mask32(_mm256_or_si256(
                     _mm256_or_si256(_mm256_or_si256(Is32(v, '&'), Is32(v, '<')), Is32(v, '>')),
                     _mm256_or_si256(Is32(v, '"'), Is32(v, '\''))))
                 << shift;
}

FORMGATE_AVX2 Block ClassifyAvx2(const unsigned char* p)
{
    Classes c{0, 0, 0, 0, 0};
    Classify32(p, 0, c);
    Classify32(p + 32, 32, c);
    return FromClasses(c);
}

bool HasAvx2()
{
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
}

inline unsigned LowestBit(uint64_t m) { return static_cast<unsigned>(__builtin_ctzll(m)); }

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
    if (path == EscapePath::SCALAR || !EscapePathAvailable(path))
        return SjisFrom(p, n, i, o);
    const bool avx2 = path == EscapePath::AVX2;
    /* A block at a time while the output has room for every byte of it to
     * become the longest replacement, and for one more block. */
    constexpr std::size_t block = 64;
    while (n - i >= block && room - o.written >= 9 * block) {
        const Block b = avx2 ? ClassifyAvx2(p + i) : ClassifySse2(p + i);
        const std::size_t length = block - b.split;
        std::size_t done = 0;
        for (uint64_t changed = b.changed; changed != 0; changed &= changed - 1) {
            const unsigned k = LowestBit(changed);
            /* The bytes before the change; a whole block's width is copied
             * where the input has it (the output has room for it), which is
             * faster than a copy of the exact length. */
            if (n - i - done >= block)
                std::memcpy(out + o.written, p + i + done, block);
            else
                std::memcpy(out + o.written, p + i + done, k - done);
            o.written += k - done;
            const unsigned char c = p[i + k];
            if (sjis_actions.action[c] == SPECIAL) {
                const Entity e = EntityOf(c);
                std::memcpy(out + o.written, e.text, e.size);
                o.written += e.size;
            } else {
                std::memcpy(out + o.written, SJIS_REPLACEMENT, sizeof SJIS_REPLACEMENT - 1);
                o.written += sizeof SJIS_REPLACEMENT - 1;
                o.replaced += 1;
            }
            done = k + 1;
        }
        if (n - i - done >= block)
            std::memcpy(out + o.written, p + i + done, block);
        else
            std::memcpy(out + o.written, p + i + done, length - done);
        o.written += length - done;
        i += length;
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
#endif
    default:
        return false;
    }
}

EscapePath BestEscapePath()
{
    static const EscapePath best = EscapePathAvailable(EscapePath::AVX2)   ? EscapePath::AVX2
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
