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
#define FORMGATE_AVX2 __attribute__((target("avx2,popcnt")))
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

/* The class of each byte of `c` as a hexadecimal digit (zero for a byte that
 * is none) and its value as one (meaningless for a byte that is none). */
FORMGATE_SSE41_INLINE __m128i DigitValues16(__m128i c, __m128i& digit_class)
{
    const __m128i nibble = _mm_set1_epi8(0x0F);
    const __m128i low = _mm_and_si128(c, nibble);
    const __m128i high = _mm_and_si128(_mm_srli_epi16(c, 4), nibble);
    const __m128i class_high = _mm_load_si128(reinterpret_cast<const __m128i*>(digit_class_high));
    const __m128i class_low = _mm_load_si128(reinterpret_cast<const __m128i*>(digit_class_low));
    const __m128i offset = _mm_load_si128(reinterpret_cast<const __m128i*>(letter_offset));
    digit_class =
        _mm_and_si128(_mm_shuffle_epi8(class_high, high), _mm_shuffle_epi8(class_low, low));
    return _mm_add_epi8(low, _mm_shuffle_epi8(offset, high));
}

/*
 * Decodes the 16 bytes at `p` to `o` (at most 16 bytes written, o moved on
 * by the text's length) and describes the text in `text`. `drop` marks
 * positions that are not this block's to decode: digits carried from the
 * block before, positions that another block decoded, positions past the end.
 * With `separators`, bytes equal to `sep` are separators: dropped, and never
 * '%', zero or digits of an escape. Returns false, writing nothing, when the
 * block holds a zero byte, raw or decoded, which the exact decoder handles.
 */
template <bool separators>
FORMGATE_SSE41_INLINE bool DecodeBlock16(const char* p, char*& o, unsigned drop, __m128i sep,
                                         BlockText& text)
{
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i is_sep = separators ? _mm_cmpeq_epi8(v, sep) : _mm_setzero_si128();
    const __m128i pct = _mm_andnot_si128(is_sep, _mm_cmpeq_epi8(v, _mm_set1_epi8('%')));
    const __m128i zero = _mm_andnot_si128(is_sep, _mm_cmpeq_epi8(v, _mm_setzero_si128()));
    const __m128i plus = _mm_cmpeq_epi8(v, _mm_set1_epi8('+'));
    const __m128i plain = _mm_xor_si128(v, _mm_and_si128(plus, _mm_set1_epi8('+' ^ ' ')));
    const auto seps = static_cast<unsigned>(_mm_movemask_epi8(is_sep));
    if ((static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(pct, zero))) | seps | drop) == 0) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), plain);
        o += 16;
        text = {0xFFFF, 0, 0};
        return true;
    }
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2));
    __m128i high_class;
    __m128i low_class;
    const __m128i high_value = DigitValues16(high, high_class);
    const __m128i low_value = DigitValues16(low, low_class);
    __m128i not_digits = _mm_cmpeq_epi8(_mm_min_epu8(high_class, low_class), _mm_setzero_si128());
    if (separators)
        not_digits = _mm_or_si128(
            not_digits, _mm_or_si128(_mm_cmpeq_epi8(high, sep), _mm_cmpeq_epi8(low, sep)));
    const __m128i valid = _mm_andnot_si128(not_digits, pct);
    const __m128i value =
        _mm_or_si128(_mm_and_si128(_mm_slli_epi16(high_value, 4), _mm_set1_epi8(-16)), low_value);
    const __m128i decoded_zero = _mm_and_si128(valid, _mm_cmpeq_epi8(value, _mm_setzero_si128()));
    if (_mm_movemask_epi8(_mm_or_si128(zero, decoded_zero)) != 0)
        return false;
    const __m128i bytes = _mm_blendv_epi8(plain, value, valid);
    const auto escapes = static_cast<unsigned>(_mm_movemask_epi8(valid));
    const unsigned dropped = escapes << 1 | escapes << 2 | drop | seps;
    const unsigned keep = ~dropped & 0xFFFF;
    const __m128i packed = _mm_shuffle_epi8(bytes, CompactShuffle16(keep));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(o), packed);
    StoreHigh(o + compact.kept[keep & 0xFF], packed);
    o += _mm_popcnt_u32(keep);
    text = {keep, seps, dropped >> 16};
    return true;
}

FORMGATE_AVX2_INLINE __m256i DigitValues32(__m256i c, __m256i& digit_class)
{
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    const __m256i low = _mm256_and_si256(c, nibble);
    const __m256i high = _mm256_and_si256(_mm256_srli_epi16(c, 4), nibble);
    const __m256i class_high =
        _mm256_load_si256(reinterpret_cast<const __m256i*>(digit_class_high));
    const __m256i class_low = _mm256_load_si256(reinterpret_cast<const __m256i*>(digit_class_low));
    const __m256i offset = _mm256_load_si256(reinterpret_cast<const __m256i*>(letter_offset));
    digit_class = _mm256_and_si256(_mm256_shuffle_epi8(class_high, high),
                                   _mm256_shuffle_epi8(class_low, low));
    return _mm256_add_epi8(low, _mm256_shuffle_epi8(offset, high));
}

/* DecodeBlock16 for 32 bytes. A shuffle moves bytes only inside each half
 * of 16, so the four groups of eight are stored one after the other. */
template <bool separators>
FORMGATE_AVX2_INLINE bool DecodeBlock32(const char* p, char*& o, uint32_t drop, __m256i sep,
                                        BlockText& text)
{
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i is_sep = separators ? _mm256_cmpeq_epi8(v, sep) : _mm256_setzero_si256();
    const __m256i pct = _mm256_andnot_si256(is_sep, _mm256_cmpeq_epi8(v, _mm256_set1_epi8('%')));
    const __m256i zero = _mm256_andnot_si256(is_sep, _mm256_cmpeq_epi8(v, _mm256_setzero_si256()));
    const __m256i plus = _mm256_cmpeq_epi8(v, _mm256_set1_epi8('+'));
    const __m256i plain = _mm256_xor_si256(v, _mm256_and_si256(plus, _mm256_set1_epi8('+' ^ ' ')));
    const auto seps = static_cast<uint32_t>(_mm256_movemask_epi8(is_sep));
    if ((static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_or_si256(pct, zero))) | seps | drop) ==
        0) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), plain);
        o += 32;
        text = {~uint32_t{0}, 0, 0};
        return true;
    }
    const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1));
    const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 2));
    __m256i high_class;
    __m256i low_class;
    const __m256i high_value = DigitValues32(high, high_class);
    const __m256i low_value = DigitValues32(low, low_class);
    __m256i not_digits =
        _mm256_cmpeq_epi8(_mm256_min_epu8(high_class, low_class), _mm256_setzero_si256());
    if (separators)
        not_digits = _mm256_or_si256(
            not_digits, _mm256_or_si256(_mm256_cmpeq_epi8(high, sep), _mm256_cmpeq_epi8(low, sep)));
    const __m256i valid = _mm256_andnot_si256(not_digits, pct);
    const __m256i value = _mm256_or_si256(
        _mm256_and_si256(_mm256_slli_epi16(high_value, 4), _mm256_set1_epi8(-16)), low_value);
    const __m256i decoded_zero =
        _mm256_and_si256(valid, _mm256_cmpeq_epi8(value, _mm256_setzero_si256()));
    if (_mm256_movemask_epi8(_mm256_or_si256(zero, decoded_zero)) != 0)
        return false;
    const __m256i bytes = _mm256_blendv_epi8(plain, value, valid);
    const auto escapes = static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(valid)));
    const uint64_t dropped = escapes << 1 | escapes << 2 | drop | seps;
    const auto keep = static_cast<uint32_t>(~dropped);
    const __m256i shuffle = _mm256_inserti128_si256(
        _mm256_castsi128_si256(CompactShuffle16(keep & 0xFFFF)), CompactShuffle16(keep >> 16), 1);
    const __m256i packed = _mm256_shuffle_epi8(bytes, shuffle);
    const __m128i first_half = _mm256_castsi256_si128(packed);
    const __m128i second_half = _mm256_extracti128_si256(packed, 1);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(o), first_half);
    StoreHigh(o + _mm_popcnt_u32(keep & 0xFF), first_half);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(o + _mm_popcnt_u32(keep & 0xFFFF)), second_half);
    StoreHigh(o + _mm_popcnt_u32(keep & 0xFFFFFF), second_half);
    o += _mm_popcnt_u32(keep);
    text = {keep, seps, static_cast<unsigned>(dropped >> 32)};
    return true;
}

/* The bits of the bytes of a block that end a plain run: '%', '+', zero. */
FORMGATE_SSE41_INLINE unsigned SpecialBits16(const char* p)
{
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i special = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('%')), _mm_cmpeq_epi8(v, _mm_set1_epi8('+'))),
        _mm_cmpeq_epi8(v, _mm_setzero_si128()));
    return static_cast<unsigned>(_mm_movemask_epi8(special));
}

FORMGATE_AVX2_INLINE uint32_t SpecialBits32(const char* p)
{
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i special =
        _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('%')),
                                        _mm256_cmpeq_epi8(v, _mm256_set1_epi8('+'))),
                        _mm256_cmpeq_epi8(v, _mm256_setzero_si256()));
    return static_cast<uint32_t>(_mm256_movemask_epi8(special));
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

/* The blocks of a span of `n` bytes from `p` on (at least 18): decoded to
 * `out` from `p` on, the last one moved back to end two bytes before the
 * span's end, its first positions (decoded by the block before) dropped,
 * then those two bytes. Returns the decoded length. */
FORMGATE_SSE41_INLINE std::size_t DecodeBlocks16(const char* src, std::size_t n, std::size_t p,
                                                 char* out)
{
    char* o = out + p;
    BlockText text{0, 0, 0};
    for (; n - p >= 18; p += 16)
        if (!DecodeBlock16<false>(src + p, o, text.carry, _mm_setzero_si128(), text))
            return DecodeRest(src, n, p + CarriedBytes(text.carry), out,
                              static_cast<std::size_t>(o - out));
    if (n - p > 2) {
        const std::size_t last = n - 18;
        const auto done = static_cast<unsigned>(p - last);
        if (!DecodeBlock16<false>(src + last, o, text.carry << done | ((1u << done) - 1),
                                  _mm_setzero_si128(), text))
            return DecodeRest(src, n, p + CarriedBytes(text.carry), out,
                              static_cast<std::size_t>(o - out));
    }
    return DecodeLastTwo(src, n, text.carry, out, static_cast<std::size_t>(o - out));
}

/* DecodeBlocks16 with blocks of 32 bytes, for spans of at least 34. */
FORMGATE_AVX2_INLINE std::size_t DecodeBlocks32(const char* src, std::size_t n, std::size_t p,
                                                char* out)
{
    char* o = out + p;
    BlockText text{0, 0, 0};
    for (; n - p >= 34; p += 32)
        if (!DecodeBlock32<false>(src + p, o, text.carry, _mm256_setzero_si256(), text))
            return DecodeRest(src, n, p + CarriedBytes(text.carry), out,
                              static_cast<std::size_t>(o - out));
    if (n - p > 2) {
        const std::size_t last = n - 34;
        const auto done = static_cast<unsigned>(p - last);
        const uint64_t drop = uint64_t{text.carry} << done | ((uint64_t{1} << done) - 1);
        if (!DecodeBlock32<false>(src + last, o, static_cast<uint32_t>(drop),
                                  _mm256_setzero_si256(), text))
            return DecodeRest(src, n, p + CarriedBytes(text.carry), out,
                              static_cast<std::size_t>(o - out));
    }
    return DecodeLastTwo(src, n, text.carry, out, static_cast<std::size_t>(o - out));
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

} // namespace

FORMGATE_ENTRY FORMGATE_SSE41 DecodedSpan DecodeSpanSse41(const char* src, std::size_t n, char* out)
{
    std::size_t k = 0;
    for (;; k += 16) {
        if (n - k < 16) {
            k += PlainRun(src + k, n - k);
            break;
        }
        if (unsigned bits = SpecialBits16(src + k)) {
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
    return {out, DecodeBlocks16(src, n, DecodeStart(src, k, 16, out), out)};
}

FORMGATE_ENTRY FORMGATE_AVX2 DecodedSpan DecodeSpanAvx2(const char* src, std::size_t n, char* out)
{
    std::size_t k = 0;
    /* Long plain runs two blocks at a time, with one test for both. */
    while (n - k >= 64 && (SpecialBits32(src + k) | SpecialBits32(src + k + 32)) == 0)
        k += 64;
    for (;; k += 32) {
        if (n - k < 32) {
            if (n - k >= 16) {
                if (unsigned bits = SpecialBits16(src + k)) {
                    k += static_cast<std::size_t>(__builtin_ctz(bits));
                    break;
                }
                k += 16;
            }
            k += PlainRun(src + k, n - k);
            break;
        }
        if (uint32_t bits = SpecialBits32(src + k)) {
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
        return {out, DecodeBlocks16(src, n, DecodeStart(src, k, 16, out), out)};
    return {out, DecodeBlocks32(src, n, DecodeStart(src, k, 32, out), out)};
}

/*
 * DecodeFields with blocks of 16 bytes: the separators are found in the same
 * blocks, dropped from the text and ending the fields. The blocks are read
 * from the caller's bytes as long as a block and its look-ahead lie inside
 * them; the last bytes are copied into a padded block of the stack first.
 * (A copy of the whole block would be cheap, but the loads that follow such
 * a copy at once, at other offsets than its stores, would wait for the
 * stores to reach the cache.)
 */
FORMGATE_ENTRY FORMGATE_SSE41 std::size_t DecodeFieldsSse41(const char* src, std::size_t n,
                                                            char sep, char* out,
                                                            DecodedField* fields,
                                                            std::size_t max_fields)
{
    const __m128i separator = _mm_set1_epi8(sep);
    FieldSplit split(fields, max_fields);
    char* o = out;
    BlockText text{0, 0, 0};
    std::size_t p = 0;
    for (; n - p >= 18; p += 16) {
        const auto block_text = static_cast<std::size_t>(o - out);
        if (!DecodeBlock16<true>(src + p, o, text.carry, separator, text))
            return DecodeFieldsRest(src, n, sep, out, fields, max_fields,
                                    split.Progress(p + CarriedBytes(text.carry), block_text));
        if (text.separators && !split.Separators(text, p, block_text))
            return split.count();
    }
    alignas(16) char tail[64];
    const __m128i padding = _mm_set1_epi8(PaddingByte(sep));
    for (std::size_t i = 0; i < sizeof tail; i += 16)
        _mm_store_si128(reinterpret_cast<__m128i*>(tail + i), padding);
    std::memcpy(tail, src + p, n - p);
    for (std::size_t q = 0; p < n; p += 16, q += 16) {
        const unsigned past_end = n - p >= 16 ? 0 : 0xFFFFu << (n - p) & 0xFFFF;
        const auto block_text = static_cast<std::size_t>(o - out);
        if (!DecodeBlock16<true>(tail + q, o, text.carry | past_end, separator, text))
            return DecodeFieldsRest(src, n, sep, out, fields, max_fields,
                                    split.Progress(p + CarriedBytes(text.carry), block_text));
        if (text.separators && !split.Separators(text, p, block_text))
            return split.count();
    }
    return split.Finish(n, static_cast<std::size_t>(o - out));
}

/* DecodeFieldsSse41 with blocks of 32 bytes. */
FORMGATE_ENTRY FORMGATE_AVX2 std::size_t DecodeFieldsAvx2(const char* src, std::size_t n, char sep,
                                                          char* out, DecodedField* fields,
                                                          std::size_t max_fields)
{
    const __m256i separator = _mm256_set1_epi8(sep);
    FieldSplit split(fields, max_fields);
    char* o = out;
    BlockText text{0, 0, 0};
    std::size_t p = 0;
    for (; n - p >= 34; p += 32) {
        const auto block_text = static_cast<std::size_t>(o - out);
        if (!DecodeBlock32<true>(src + p, o, text.carry, separator, text))
            return DecodeFieldsRest(src, n, sep, out, fields, max_fields,
                                    split.Progress(p + CarriedBytes(text.carry), block_text));
        if (text.separators && !split.Separators(text, p, block_text))
            return split.count();
    }
    alignas(32) char tail[96];
    const __m256i padding = _mm256_set1_epi8(PaddingByte(sep));
    for (std::size_t i = 0; i < sizeof tail; i += 32)
        _mm256_store_si256(reinterpret_cast<__m256i*>(tail + i), padding);
    std::memcpy(tail, src + p, n - p);
    for (std::size_t q = 0; p < n; p += 32, q += 32) {
        const uint32_t past_end = n - p >= 32 ? 0 : ~uint32_t{0} << (n - p);
        const auto block_text = static_cast<std::size_t>(o - out);
        if (!DecodeBlock32<true>(tail + q, o, text.carry | past_end, separator, text))
            return DecodeFieldsRest(src, n, sep, out, fields, max_fields,
                                    split.Progress(p + CarriedBytes(text.carry), block_text));
        if (text.separators && !split.Separators(text, p, block_text))
            return split.count();
    }
    return split.Finish(n, static_cast<std::size_t>(o - out));
}

bool ProcessorOffers(DecodePath path)
{
    __builtin_cpu_init();
    switch (path) {
    case DecodePath::SSE41:
        return __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("sse4.1") &&
               __builtin_cpu_supports("popcnt");
    case DecodePath::AVX2:
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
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
