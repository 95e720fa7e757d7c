/*
 * The vector paths of DecodeSpan and DecodeFields, for x86 processors: blocks
 * of 16 bytes with SSSE3, SSE4.1 and POPCNT, and of 32 bytes with AVX2. Each
 * function carries its instruction set as a target attribute, so that the
 * rest of the library is compiled for the plain processor and a vector path
 * runs only once ProcessorOffers has found its instructions.
 *
 * A block is classified as a whole. A block without '%', zero byte or
 * separator is stored as it is, with '+' turned into spaces. Otherwise every
 * position is tested on its own for a valid escape, '%' and two hexadecimal
 * digits: since '%' is no digit, two valid escapes never overlap, so the
 * positions that pass are exactly those that byte-by-byte decoding decodes.
 * Each of them takes the decoded byte, and a shuffle from a table removes the
 * two digit bytes after it (and the separators). An escape in a block's last
 * two positions reads its digits from the next block, where they are dropped
 * in turn. Blocks follow each other at a fixed stride, so that the loads of
 * one never wait for the escapes of the one before.
 *
 * Where a block cannot be decided so, the exact decoder takes over: at a zero
 * byte, raw or decoded (it ends a text), and, in DecodeSpan, for spans too
 * short for a block and its two bytes of look-ahead.
 *
 * The block code is written once, in form_decode_blocks.h, as templates over
 * the width's operations (Bytes16, Bytes32 below), and included once for
 * each path with that path's target attributes.
 */
#include <cstdint>
#include <cstring>

#include "form_decode_paths.h"

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#define FORMGATE_X86_VECTORS 1
#include <immintrin.h>
#else
#define FORMGATE_X86_VECTORS 0
#endif

namespace formgate {

#if FORMGATE_X86_VECTORS

#define FORMGATE_SSE41 __attribute__((target("ssse3,sse4.1,popcnt")))
#define FORMGATE_AVX2 __attribute__((target("avx2,bmi,bmi2,popcnt")))
/* The paths' entry points. 32-bit Windows keeps the stack aligned to 4 bytes
 * only (a thread that Windows starts, a caller built by another compiler),
 * while the vector code spills registers to the stack at 16 bytes and more:
 * there the entry points align the stack themselves. */
#if defined(__i386__)
#define FORMGATE_ENTRY __attribute__((force_align_arg_pointer))
#else
#define FORMGATE_ENTRY
#endif
/* The helpers go into each path's loop, the 16-byte ones into the AVX2
 * path's too, so that no call separates the blocks. */
#define FORMGATE_SSE41_INLINE FORMGATE_SSE41 inline __attribute__((always_inline))
#define FORMGATE_AVX2_INLINE FORMGATE_AVX2 inline __attribute__((always_inline))

namespace {

/* For each mask of eight bytes to keep: the shuffle indices that move the
 * kept bytes to the front in their order (0x80, which a shuffle turns into a
 * zero byte, in the positions left over), the same indices for the second
 * eight bytes of sixteen (moved on by 8), and how many bytes are kept. */
struct CompactTable {
    uint64_t shuffle[256];
    uint64_t shuffle_high[256];
    uint8_t kept[256];
    constexpr CompactTable() : shuffle(), shuffle_high(), kept()
    {
        for (int mask = 0; mask < 256; ++mask) {
            uint64_t indices = 0;
            int k = 0;
            for (int j = 0; j < 8; ++j)
                if (mask >> j & 1)
                    indices |= static_cast<uint64_t>(j) << (8 * k++);
            kept[mask] = static_cast<uint8_t>(k);
            for (; k < 8; ++k)
                indices |= uint64_t{0x80} << (8 * k);
            shuffle[mask] = indices;
            shuffle_high[mask] = indices + 0x0808080808080808ull; /* 0x80 stays above 0x7F */
        }
    }
};

constexpr CompactTable compact;

/*
 * Hexadecimal digits by the two halves of a byte, looked up with a shuffle:
 * a byte is a digit when the classes of its high and of its low four bits
 * share a bit (1: '0' to '9', 2: 'A' to 'F' and 'a' to 'f'), and a digit's
 * value is its low four bits plus 9 for a letter. Each table twice, for both
 * halves of a 32-byte register.
 */
#define FORMGATE_TWICE(...) __VA_ARGS__, __VA_ARGS__
alignas(32) const int8_t digit_class_high[32] = {
    FORMGATE_TWICE(0, 0, 0, 1, 2, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0)};
alignas(32) const int8_t digit_class_low[32] = {
    FORMGATE_TWICE(1, 3, 3, 3, 3, 3, 3, 1, 1, 1, 0, 0, 0, 0, 0, 0)};
alignas(32) const int8_t letter_offset[32] = {
    FORMGATE_TWICE(0, 0, 0, 0, 9, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0)};
#undef FORMGATE_TWICE

/* How many bytes at the start of a block are the digits of an escape that
 * began in the block before: the carry's bits are those bytes (0, 1 or 3). */
inline std::size_t CarriedBytes(unsigned carry) { return (carry & 1) + (carry >> 1); }

/* A byte for the padding after a block: no separator, no '%', '+', zero or
 * hexadecimal digit, so that it never ends a segment or completes an
 * escape. */
inline char PaddingByte(char sep) { return sep == 'G' ? 'H' : 'G'; }

/* What a block makes of a separator byte: there is none (DecodeSpan); it
 * is no hexadecimal digit, no '%' and no zero byte (the separators forms
 * use, '&' and ';'), so that the tests for escapes and zero bytes already
 * leave it apart; or it may be any byte, and those tests exclude it. */
enum class Separator { NONE, PLAIN, ANY };

/* The kind of `sep`. */
inline Separator KindOf(char sep)
{
    return HexValue(static_cast<unsigned char>(sep)) < 0 && sep != '%' && sep != '\0'
               ? Separator::PLAIN
               : Separator::ANY;
}

/* A block's decoded text: how its bytes are kept and where the separators
 * were, for the caller's bookkeeping. */
struct BlockText {
    uint32_t keep;       /* the positions whose byte is in the text */
    uint32_t separators; /* the positions of separators */
    unsigned carry;      /* the next block's first positions that are digits */
};

/* The shuffle for 16 bytes whose keep mask is `keep`: each half's indices
 * from the table. */
FORMGATE_SSE41_INLINE __m128i CompactShuffle16(unsigned keep)
{
    const __m128i low =
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&compact.shuffle[keep & 0xFF]));
    const __m128i high =
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&compact.shuffle_high[keep >> 8 & 0xFF]));
    return _mm_unpacklo_epi64(low, high);
}

/* Stores the second eight bytes of `v` at `p`, which need not be aligned
 * (the store's builtin reads no pointer of a stricter type). */
FORMGATE_SSE41_INLINE void StoreHigh(char* p, __m128i v)
{
    _mm_storeh_pi(reinterpret_cast<__m64*>(p), _mm_castsi128_ps(v));
}

/* Where decoding starts once the plain run of `k` bytes is known: at the
 * span's start when the run ends inside the first block (the blocks copy it
 * as cheaply as a copy would), else after the run, copied to `out`. */
inline std::size_t DecodeStart(const char* src, std::size_t k, std::size_t block, char* out)
{
    if (k < block)
        return 0;
    std::memcpy(out, src, k);
    return k;
}

/*
 * A text shorter than a block, gathered into a register without reading
 * past its end: two loads of 8 bytes (or of 4), the second ending with the
 * text, or its first, middle and last byte, and a shuffle that puts each
 * byte in place. `order` holds each length's shuffle; 0x80 marks a position
 * past the end, which takes the padding.
 */
struct ShortOrder {
    uint8_t order[16][16];
    constexpr ShortOrder() : order()
    {
        for (int n = 0; n < 16; ++n) {
            const int part = n >= 8 ? 8 : n >= 4 ? 4 : 0; /* the length of each load */
            for (int j = 0; j < 16; ++j)
                order[n][j] = static_cast<uint8_t>(j >= n                  ? 0x80
                                                   : part == 0 || j < part ? j
                                                                           : j + 2 * part - n);
        }
    }
};

alignas(16) constexpr ShortOrder short_order;

/* The `n` bytes at `src` (n below 16), then `padding`. */
FORMGATE_SSE41_INLINE __m128i ShortText16(const char* src, std::size_t n, __m128i padding)
{
    __m128i parts;
    if (n >= 8) {
        parts = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src)),
                                   _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + n - 8)));
    } else if (n >= 4) {
        int32_t first;
        int32_t last;
        std::memcpy(&first, src, 4);
        std::memcpy(&last, src + n - 4, 4);
        parts = _mm_unpacklo_epi32(_mm_cvtsi32_si128(first), _mm_cvtsi32_si128(last));
    } else {
        const auto* s = reinterpret_cast<const unsigned char*>(src);
        parts = _mm_cvtsi32_si128(s[0] | s[n >> 1] << 8 | s[n - 1] << 16);
    }
    const __m128i order = _mm_load_si128(reinterpret_cast<const __m128i*>(short_order.order[n]));
    return _mm_blendv_epi8(_mm_shuffle_epi8(parts, order), padding, order);
}

/* The shuffles that move a load of 16 bytes back by 1 to 16 positions:
 * from `slide + k` for k positions. */
alignas(16) constexpr uint8_t slide[32] = {
    0,    1,    2,    3,    4,    5,    6,    7,    8,    9,    10,   11,   12,   13,   14,   15,
    0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80};

/* The `n` bytes at `src` (n below 32), then `padding`: from 16 bytes on, the
 * load of the last 16 moved back into the second half. */
FORMGATE_AVX2_INLINE __m256i ShortText32(const char* src, std::size_t n, __m256i padding)
{
    const __m128i pad = _mm256_castsi256_si128(padding);
    if (n < 16)
        return _mm256_inserti128_si256(padding, ShortText16(src, n, pad), 0);
    const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
    const __m128i last = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + n - 16));
    const __m128i order = _mm_loadu_si128(reinterpret_cast<const __m128i*>(slide + (32 - n)));
    const __m128i second = _mm_blendv_epi8(_mm_shuffle_epi8(last, order), pad, order);
    return _mm256_inserti128_si256(_mm256_castsi128_si256(first), second, 1);
}

/* The span's last two bytes, after its last block: no escape starts there
 * (its digits would lie past the end), so each is a plain byte, a digit that
 * the block before carried, or a zero that ends the text. */
inline std::size_t DecodeLastTwo(const char* src, std::size_t n, unsigned carry, char* out,
                                 std::size_t o)
{
    for (std::size_t i = 0; i < 2; ++i) {
        if (carry >> i & 1)
            continue;
        const char c = src[n - 2 + i];
        if (c == '\0')
            break;
        out[o++] = c == '+' ? ' ' : c;
    }
    return o;
}

/* The fields of DecodeFields as its blocks find the separators. */
class FieldSplit {
public:
    FieldSplit(DecodedField* fields, std::size_t max_fields)
        : fields_(fields), max_fields_(max_fields)
    {
    }

    /* The separators of the block at `p` in the block, whose text starts at
     * `o` in the text: each ends a field. False once the last field the
     * caller wants is there. The blocks read so far hold no zero byte, so a
     * segment gave bytes when it is not empty. */
    bool Separators(const BlockText& text, std::size_t p, std::size_t o)
    {
        for (uint32_t seps = text.separators; seps; seps &= seps - 1) {
            const auto i = static_cast<unsigned>(__builtin_ctz(seps));
            const std::size_t at =
                o +
                static_cast<std::size_t>(__builtin_popcount(text.keep & ((uint32_t{1} << i) - 1)));
            if (!Close(at, p + i))
                return false;
            segment_ = p + i + 1;
        }
        return true;
    }

    /* The end of the block, `n` bytes in, and of the text at `o`. */
    std::size_t Finish(std::size_t n, std::size_t o)
    {
        Close(o, n);
        return count_;
    }

    /* Where the split stands, for the exact decoder to go on from the byte
     * at `p`, the text being `o` bytes long. */
    FieldsProgress Progress(std::size_t p, std::size_t o) const
    {
        return {p, o, count_, start_, segment_};
    }

    std::size_t count() const { return count_; }

private:
    bool Close(std::size_t at, std::size_t p)
    {
        fields_[count_++] = {static_cast<uint16_t>(start_), static_cast<uint16_t>(at - start_),
                             p > segment_};
        start_ = at;
        return count_ < max_fields_;
    }

    DecodedField* fields_;
    std::size_t max_fields_;
    std::size_t count_ = 0;
    std::size_t start_ = 0;   /* the current field's text */
    std::size_t segment_ = 0; /* its segment in the block */
};

/*
 * The operations of one block width, for the code that form_decode_blocks.h
 * writes once for both: Bytes16 with SSSE3 and SSE4.1, Bytes32 with AVX2.
 * Mask has a bit a byte of the block; Wide holds a mask and the two bits
 * after it, which an escape in the block's last two positions carries into
 * the next block.
 */
struct Bytes16 {
    using Reg = __m128i;
    using Mask = unsigned;
    using Wide = uint32_t;
    static constexpr std::size_t WIDTH = 16;
    static constexpr Mask ALL = 0xFFFF;

    FORMGATE_SSE41_INLINE static Reg Zero() { return _mm_setzero_si128(); }
    FORMGATE_SSE41_INLINE static Reg Set(char c) { return _mm_set1_epi8(c); }
    FORMGATE_SSE41_INLINE static Reg Load(const char* p)
    {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    }
    /* The first 16 bytes of one of the 32-byte digit tables. */
    FORMGATE_SSE41_INLINE static Reg Table(const int8_t* t)
    {
        return _mm_load_si128(reinterpret_cast<const __m128i*>(t));
    }
    FORMGATE_SSE41_INLINE static void Store(char* p, Reg v)
    {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
    }
    FORMGATE_SSE41_INLINE static Reg Eq(Reg a, Reg b) { return _mm_cmpeq_epi8(a, b); }
    FORMGATE_SSE41_INLINE static Reg And(Reg a, Reg b) { return _mm_and_si128(a, b); }
    FORMGATE_SSE41_INLINE static Reg AndNot(Reg a, Reg b) { return _mm_andnot_si128(a, b); }
    FORMGATE_SSE41_INLINE static Reg Or(Reg a, Reg b) { return _mm_or_si128(a, b); }
    FORMGATE_SSE41_INLINE static Reg Xor(Reg a, Reg b) { return _mm_xor_si128(a, b); }
    FORMGATE_SSE41_INLINE static Reg Add(Reg a, Reg b) { return _mm_add_epi8(a, b); }
    FORMGATE_SSE41_INLINE static Reg Min(Reg a, Reg b) { return _mm_min_epu8(a, b); }
    /* 16-bit lanes moved by four bits: the caller masks the bits that cross
     * from one byte into the next. */
    FORMGATE_SSE41_INLINE static Reg Right4(Reg a) { return _mm_srli_epi16(a, 4); }
    FORMGATE_SSE41_INLINE static Reg Left4(Reg a) { return _mm_slli_epi16(a, 4); }
    FORMGATE_SSE41_INLINE static Reg Shuffle(Reg table, Reg index)
    {
        return _mm_shuffle_epi8(table, index);
    }
    /* b where `m`'s byte has its high bit set, else a. */
    FORMGATE_SSE41_INLINE static Reg Blend(Reg a, Reg b, Reg m) { return _mm_blendv_epi8(a, b, m); }
    FORMGATE_SSE41_INLINE static Mask Bits(Reg m)
    {
        return static_cast<unsigned>(_mm_movemask_epi8(m));
    }
    FORMGATE_SSE41_INLINE static unsigned Count(Mask m)
    {
        return static_cast<unsigned>(_mm_popcnt_u32(m));
    }
    /* The block `bytes` moved on by k bytes, the first k of `after` shifted
     * in behind it. */
    template <int k> FORMGATE_SSE41_INLINE static Reg Shifted(Reg bytes, Reg after)
    {
        if constexpr (k == 0)
            return bytes;
        else
            return _mm_alignr_epi8(after, bytes, k);
    }
    /* `padding` with its first byte replaced by c. */
    FORMGATE_SSE41_INLINE static Reg WithFirst(Reg padding, char c)
    {
        return _mm_insert_epi8(padding, c, 0);
    }
    /* Stores the bytes of `bytes` that `keep` marks at o, in their order;
     * returns o moved on by their number. At most 16 bytes are written. */
    FORMGATE_SSE41_INLINE static char* Compact(char* o, Reg bytes, Mask keep)
    {
        const __m128i packed = _mm_shuffle_epi8(bytes, CompactShuffle16(keep));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(o), packed);
        StoreHigh(o + compact.kept[keep & 0xFF], packed);
        return o + Count(keep);
    }
    FORMGATE_SSE41_INLINE static Reg Short(const char* src, std::size_t n, Reg padding)
    {
        return ShortText16(src, n, padding);
    }
};

struct Bytes32 {
    using Reg = __m256i;
    using Mask = uint32_t;
    using Wide = uint64_t;
    static constexpr std::size_t WIDTH = 32;
    static constexpr Mask ALL = ~uint32_t{0};

    FORMGATE_AVX2_INLINE static Reg Zero() { return _mm256_setzero_si256(); }
    FORMGATE_AVX2_INLINE static Reg Set(char c) { return _mm256_set1_epi8(c); }
    FORMGATE_AVX2_INLINE static Reg Load(const char* p)
    {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    }
    FORMGATE_AVX2_INLINE static Reg Table(const int8_t* t)
    {
        return _mm256_load_si256(reinterpret_cast<const __m256i*>(t));
    }
    FORMGATE_AVX2_INLINE static void Store(char* p, Reg v)
    {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
    }
    FORMGATE_AVX2_INLINE static Reg Eq(Reg a, Reg b) { return _mm256_cmpeq_epi8(a, b); }
    FORMGATE_AVX2_INLINE static Reg And(Reg a, Reg b) { return _mm256_and_si256(a, b); }
    FORMGATE_AVX2_INLINE static Reg AndNot(Reg a, Reg b) { return _mm256_andnot_si256(a, b); }
    FORMGATE_AVX2_INLINE static Reg Or(Reg a, Reg b) { return _mm256_or_si256(a, b); }
    FORMGATE_AVX2_INLINE static Reg Xor(Reg a, Reg b) { return _mm256_xor_si256(a, b); }
    FORMGATE_AVX2_INLINE static Reg Add(Reg a, Reg b) { return _mm256_add_epi8(a, b); }
    FORMGATE_AVX2_INLINE static Reg Min(Reg a, Reg b) { return _mm256_min_epu8(a, b); }
    FORMGATE_AVX2_INLINE static Reg Right4(Reg a) { return _mm256_srli_epi16(a, 4); }
    FORMGATE_AVX2_INLINE static Reg Left4(Reg a) { return _mm256_slli_epi16(a, 4); }
    /* Within each half of 16: the tables hold their 16 entries twice. */
    FORMGATE_AVX2_INLINE static Reg Shuffle(Reg table, Reg index)
    {
        return _mm256_shuffle_epi8(table, index);
    }
    FORMGATE_AVX2_INLINE static Reg Blend(Reg a, Reg b, Reg m)
    {
        return _mm256_blendv_epi8(a, b, m);
    }
    FORMGATE_AVX2_INLINE static Mask Bits(Reg m)
    {
        return static_cast<uint32_t>(_mm256_movemask_epi8(m));
    }
    FORMGATE_AVX2_INLINE static unsigned Count(Mask m)
    {
        return static_cast<unsigned>(_mm_popcnt_u32(m));
    }
    /* A shift moves bytes only inside each half of 16: the second half of
     * `bytes` and the first of `after` supply the bytes shifted in. */
    template <int k> FORMGATE_AVX2_INLINE static Reg Shifted(Reg bytes, Reg after)
    {
        if constexpr (k == 0)
            return bytes;
        else
            return _mm256_alignr_epi8(_mm256_permute2x128_si256(bytes, after, 0x21), bytes, k);
    }
    FORMGATE_AVX2_INLINE static Reg WithFirst(Reg padding, char c)
    {
        return _mm256_inserti128_si256(padding,
                                       _mm_insert_epi8(_mm256_castsi256_si128(padding), c, 0), 0);
    }
    /* A shuffle moves bytes only inside each half of 16, so the four groups
     * of eight are stored one after the other. At most 32 bytes are
     * written. */
    FORMGATE_AVX2_INLINE static char* Compact(char* o, Reg bytes, Mask keep)
    {
        const __m256i shuffle =
            _mm256_inserti128_si256(_mm256_castsi128_si256(CompactShuffle16(keep & 0xFFFF)),
                                    CompactShuffle16(keep >> 16), 1);
        const __m256i packed = _mm256_shuffle_epi8(bytes, shuffle);
        const __m128i first_half = _mm256_castsi256_si128(packed);
        const __m128i second_half = _mm256_extracti128_si256(packed, 1);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(o), first_half);
        StoreHigh(o + _mm_popcnt_u32(keep & 0xFF), first_half);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(o + _mm_popcnt_u32(keep & 0xFFFF)),
                         second_half);
        StoreHigh(o + _mm_popcnt_u32(keep & 0xFFFFFF), second_half);
        return o + Count(keep);
    }
    FORMGATE_AVX2_INLINE static Reg Short(const char* src, std::size_t n, Reg padding)
    {
        return ShortText32(src, n, padding);
    }
};

/* The 16-byte path, and the 32-byte path, each with its attributes. */
namespace sse41 {
#define FORMGATE_BLOCK_INLINE FORMGATE_SSE41_INLINE
#define FORMGATE_BLOCK_ENTRY FORMGATE_ENTRY FORMGATE_SSE41 __attribute__((noinline))
#include "form_decode_blocks.h"
#undef FORMGATE_BLOCK_INLINE
#undef FORMGATE_BLOCK_ENTRY
} // namespace sse41

namespace avx2 {
#define FORMGATE_BLOCK_INLINE FORMGATE_AVX2_INLINE
#define FORMGATE_BLOCK_ENTRY FORMGATE_ENTRY FORMGATE_AVX2 __attribute__((noinline))
#include "form_decode_blocks.h"
#undef FORMGATE_BLOCK_INLINE
#undef FORMGATE_BLOCK_ENTRY
} // namespace avx2

} // namespace

FORMGATE_ENTRY FORMGATE_SSE41 DecodedSpan DecodeSpanSse41(const char* src, std::size_t n, char* out)
{
    std::size_t k = 0;
    for (;; k += 16) {
        if (n - k < 16) {
            k += PlainRun(src + k, n - k);
            break;
        }
        if (unsigned bits = sse41::SpecialBits<Bytes16>(src + k)) {
            k += static_cast<std::size_t>(__builtin_ctz(bits));
            break;
        }
    }
    if (k == n || src[k] == '\0')
        return {src, k};
    if (n - k < 18) {
        std::memcpy(out, src, k);
        return {out, DecodeRest(src, n, k, out, k)};
    }
    return {out, sse41::DecodeBlocks<Bytes16>(src, n, DecodeStart(src, k, 16, out), out)};
}

FORMGATE_ENTRY FORMGATE_AVX2 DecodedSpan DecodeSpanAvx2(const char* src, std::size_t n, char* out)
{
    std::size_t k = 0;
    /* Long plain runs two blocks at a time, with one test for both. */
    while (n - k >= 64 &&
           (avx2::SpecialBits<Bytes32>(src + k) | avx2::SpecialBits<Bytes32>(src + k + 32)) == 0)
        k += 64;
    for (;; k += 32) {
        if (n - k < 32) {
            if (n - k >= 16) {
                if (unsigned bits = sse41::SpecialBits<Bytes16>(src + k)) {
                    k += static_cast<std::size_t>(__builtin_ctz(bits));
                    break;
                }
                k += 16;
            }
            k += PlainRun(src + k, n - k);
            break;
        }
        if (uint32_t bits = avx2::SpecialBits<Bytes32>(src + k)) {
            k += static_cast<std::size_t>(__builtin_ctz(bits));
            break;
        }
    }
    if (k == n || src[k] == '\0')
        return {src, k};
    if (n - k < 18) {
        std::memcpy(out, src, k);
        return {out, DecodeRest(src, n, k, out, k)};
    }
    if (n - k < 34)
        return {out, sse41::DecodeBlocks<Bytes16>(src, n, DecodeStart(src, k, 16, out), out)};
    return {out, avx2::DecodeBlocks<Bytes32>(src, n, DecodeStart(src, k, 32, out), out)};
}

std::size_t DecodeFieldsSse41(const char* src, std::size_t n, char sep, char* out,
                              DecodedField* fields, std::size_t max_fields)
{
    if (KindOf(sep) == Separator::PLAIN)
        return n <= 16 ? sse41::ShortFields<Bytes16, Separator::PLAIN>(src, n, sep, out, fields,
                                                                       max_fields)
                       : sse41::LongFields<Bytes16, Separator::PLAIN>(src, n, sep, out, fields,
                                                                      max_fields);
    return n <= 16
               ? sse41::ShortFields<Bytes16, Separator::ANY>(src, n, sep, out, fields, max_fields)
               : sse41::LongFields<Bytes16, Separator::ANY>(src, n, sep, out, fields, max_fields);
}

std::size_t DecodeFieldsAvx2(const char* src, std::size_t n, char sep, char* out,
                             DecodedField* fields, std::size_t max_fields)
{
    if (KindOf(sep) == Separator::PLAIN)
        return n <= 32 ? avx2::ShortFields<Bytes32, Separator::PLAIN>(src, n, sep, out, fields,
                                                                      max_fields)
                       : avx2::LongFields<Bytes32, Separator::PLAIN>(src, n, sep, out, fields,
                                                                     max_fields);
    return n <= 32
               ? avx2::ShortFields<Bytes32, Separator::ANY>(src, n, sep, out, fields, max_fields)
               : avx2::LongFields<Bytes32, Separator::ANY>(src, n, sep, out, fields, max_fields);
}

bool ProcessorOffers(DecodePath path)
{
    __builtin_cpu_init();
    switch (path) {
    case DecodePath::SSE41:
        return __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("sse4.1") &&
               __builtin_cpu_supports("popcnt");
    case DecodePath::AVX2:
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
               __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
    default:
        return false;
    }
}

#else /* no vector code for this processor: the scalar path serves */

DecodedSpan DecodeSpanSse41(const char* src, std::size_t n, char* out)
{
    return DecodeSpanScalar(src, n, out);
}

DecodedSpan DecodeSpanAvx2(const char* src, std::size_t n, char* out)
{
    return DecodeSpanScalar(src, n, out);
}

std::size_t DecodeFieldsSse41(const char* src, std::size_t n, char sep, char* out,
                              DecodedField* fields, std::size_t max_fields)
{
    return DecodeFieldsScalar(src, n, sep, out, fields, max_fields);
}

std::size_t DecodeFieldsAvx2(const char* src, std::size_t n, char sep, char* out,
                             DecodedField* fields, std::size_t max_fields)
{
    return DecodeFieldsScalar(src, n, sep, out, fields, max_fields);
}

bool ProcessorOffers(DecodePath) { return false; }

#endif

} // namespace formgate
