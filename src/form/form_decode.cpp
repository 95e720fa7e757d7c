/*
 * Form-text decoding. Decoding is a single pass, byte by byte: an escape that
 * yields '+' or '%' is not decoded again, and a double-byte character arrives
 * as two escapes and comes out as its two bytes.
 */
#include "form_decode.h"

#include <atomic>
#include <cstdint>
#include <cstring>

#include "form_decode_paths.h"

namespace formgate {

namespace {

/* The hexadecimal digit values of every byte, -1 for a byte that is none:
 * the one rule that HexValue and the decoders' tables share. */
constexpr int8_t MakeHexDigit(int c)
{
    return static_cast<int8_t>(c >= '0' && c <= '9'   ? c - '0'
                               : c >= 'A' && c <= 'F' ? c - 'A' + 10
                               : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                      : -1);
}

struct HexTable {
    int8_t value[256];
    constexpr HexTable() : value()
    {
        for (int c = 0; c < 256; ++c)
            value[c] = MakeHexDigit(c);
    }
};

constexpr HexTable hex_digit;

} // namespace

/* One table lookup: the decoders call this for every escape's digits. */
int HexValue(unsigned char c) { return hex_digit.value[c]; }

unsigned char DecodeEscape(const char*& cursor)
{
    unsigned char b = static_cast<unsigned char>(cursor[0]);
    if (b == '%') {
        int high = HexValue(static_cast<unsigned char>(cursor[1]));
        /* The low digit is looked at only when the high one is no terminator. */
        int low = cursor[1] != '\0' ? HexValue(static_cast<unsigned char>(cursor[2])) : -1;
        if (high >= 0 && low >= 0) {
            cursor += 3;
            return static_cast<unsigned char>(high * 16 + low);
        }
    }
    cursor += 1;
    return b;
}

unsigned char DecodeChar(const char*& cursor)
{
    if (*cursor == '+') {
        cursor += 1;
        return ' ';
    }
    return DecodeEscape(cursor);
}

KString Decode(const KString& source, int16_t count)
{
    if (!source.str)
        return KString();
    KString work(count);
    if (!work.str)
        return KString();
    const char* cursor = source.str;
    for (int16_t i = 0; *cursor != '\0' && i < count;)
        work.SetAt(++i, static_cast<char>(DecodeChar(cursor)));
    return KString(work);
}

KString Decode(const KString& source)
{
    std::size_t n = source.str ? std::strlen(source.str) : 0;
    if (n > static_cast<std::size_t>(KString::MAX_LEN))
        return KString();
    return Decode(source, static_cast<int16_t>(n));
}

namespace {

/*
 * The byte tables of the exact decoder. An escape's two digits are looked up
 * in `high` and `low` and or-ed: the result is the decoded byte, or has the
 * NOT_HEX bit when either byte is no digit. `plain` is what a byte that is no
 * escape decodes to: '+' a space, every other byte itself.
 */
constexpr uint16_t NOT_HEX = 0x1000;

struct EscapeTables {
    uint16_t high[256];
    uint16_t low[256];
    char plain[256];
    constexpr EscapeTables() : high(), low(), plain()
    {
        for (int c = 0; c < 256; ++c) {
            const int v = hex_digit.value[c];
            high[c] = v < 0 ? NOT_HEX : static_cast<uint16_t>(v << 4);
            low[c] = v < 0 ? NOT_HEX : static_cast<uint16_t>(v);
            plain[c] = static_cast<char>(c == '+' ? ' ' : c);
        }
    }
};

constexpr EscapeTables escape;

/* The bytes that end a plain run, '%', '+' and the zero byte, as a bit per
 * byte of an eight-byte word; only the lowest set bit is exact, which is all
 * the caller uses. */
inline uint64_t SpecialBytes(uint64_t w)
{
    constexpr uint64_t ones = 0x0101010101010101ull;
    constexpr uint64_t highs = 0x8080808080808080ull;
    const uint64_t pct = w ^ (ones * '%');
    const uint64_t plus = w ^ (ones * '+');
    return (((pct - ones) & ~pct) | ((plus - ones) & ~plus) | ((w - ones) & ~w)) & highs;
}

inline bool IsSpecial(char c) { return c == '%' || c == '+' || c == '\0'; }

} // namespace

std::size_t PlainRun(const char* src, std::size_t n)
{
    std::size_t p = 0;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    for (; n - p >= 8; p += 8) {
        uint64_t w;
        std::memcpy(&w, src + p, 8);
        if (uint64_t special = SpecialBytes(w))
            return p + static_cast<std::size_t>(__builtin_ctzll(special) >> 3);
    }
#endif
    while (p < n && !IsSpecial(src[p]))
        ++p;
    return p;
}

/* One branch that the processor cannot foresee on irregular text, '%' or
 * not; the digits are looked up together, and a malformed escape or a zero
 * byte, both rare, take branches of their own. */
std::size_t DecodeRest(const char* src, std::size_t n, std::size_t p, char* out, std::size_t o)
{
    const auto* s = reinterpret_cast<const unsigned char*>(src);
    while (p + 2 < n) { /* an escape here has both digits inside the span */
        const unsigned c = s[p];
        if (c == '%') {
            const unsigned d = escape.high[s[p + 1]] | escape.low[s[p + 2]];
            if (d - 1 < 0xFF) { /* a valid escape of a byte other than zero */
                out[o++] = static_cast<char>(d);
                p += 3;
                continue;
            }
            if (d == 0)
                return o; /* a decoded zero ends the text */
            out[o++] = '%';
            ++p;
            continue;
        }
        if (c == 0)
            return o;
        out[o++] = escape.plain[c];
        ++p;
    }
    for (; p < n; ++p) {
        if (s[p] == 0)
            return o;
        out[o++] = escape.plain[s[p]];
    }
    return o;
}

DecodedSpan DecodeSpanScalar(const char* src, std::size_t n, char* out)
{
    const std::size_t k = PlainRun(src, n);
    if (k == n || src[k] == '\0')
        return {src, k};
    std::memcpy(out, src, k);
    return {out, DecodeRest(src, n, k, out, k)};
}

/* One pass, byte by byte, splitting and decoding. A separator, a zero byte and a malformed escape
 * are rare and take branches of their own; '%' or not is the one branch
 * that irregular text makes hard to foresee. */
std::size_t DecodeFieldsRest(const char* src, std::size_t n, char sep, char* out,
                             DecodedField* fields, std::size_t max_fields, FieldsProgress at)
{
    const auto* s = reinterpret_cast<const unsigned char*>(src);
    const auto separator = static_cast<unsigned char>(sep);
    constexpr std::size_t NONE = ~std::size_t{0};
    std::size_t count = at.count;
    std::size_t o = at.o;
    std::size_t start = at.start;
    std::size_t text_end = NONE; /* where the current field's first zero byte went */
    /* Whether a segment that starts at `q` gives bytes: it is not empty and
     * does not begin with a zero byte. */
    auto gives = [&](std::size_t q) { return q < n && s[q] != separator && s[q] != 0; };
    /* A segment whose first byte was read before gave bytes (no zero came
     * before the byte the exact decoder starts at). */
    bool bytes = at.segment < at.p || gives(at.p);
    std::size_t p = at.p;
    while (p < n) {
        const unsigned c = s[p];
        if (c == separator) {
            const std::size_t end = text_end == NONE ? o : text_end;
            fields[count++] = {static_cast<uint16_t>(start), static_cast<uint16_t>(end - start),
                               bytes};
            if (count == max_fields)
                return count;
            start = o;
            text_end = NONE;
            bytes = gives(++p);
            continue;
        }
        if (c == '%' && n - p > 2) {
            const unsigned d = escape.high[s[p + 1]] | escape.low[s[p + 2]];
            if (d - 1 < 0xFF && s[p + 1] != separator && s[p + 2] != separator) {
                out[o++] = static_cast<char>(d);
                p += 3;
                continue;
            }
            if (d == 0 && s[p + 1] != separator && s[p + 2] != separator) {
                if (text_end == NONE)
                    text_end = o;
                out[o++] = 0;
                p += 3;
                continue;
            }
        }
        if (c == 0 && text_end == NONE)
            text_end = o;
        out[o++] = escape.plain[c];
        ++p;
    }
    const std::size_t end = text_end == NONE ? o : text_end;
    fields[count++] = {static_cast<uint16_t>(start), static_cast<uint16_t>(end - start), bytes};
    return count;
}

std::size_t DecodeFieldsScalar(const char* src, std::size_t n, char sep, char* out,
                               DecodedField* fields, std::size_t max_fields)
{
    return DecodeFieldsRest(src, n, sep, out, fields, max_fields, {0, 0, 0, 0, 0});
}

namespace {

using SpanFunction = DecodedSpan (*)(const char*, std::size_t, char*);
using FieldsFunction = std::size_t (*)(const char*, std::size_t, char, char*, DecodedField*,
                                       std::size_t);

SpanFunction SpanFunctionOf(DecodePath path)
{
    switch (path) {
    case DecodePath::SSE41:
        return DecodeSpanSse41;
    case DecodePath::AVX2:
        return DecodeSpanAvx2;
    default:
        return DecodeSpanScalar;
    }
}

FieldsFunction FieldsFunctionOf(DecodePath path)
{
    switch (path) {
    case DecodePath::SSE41:
        return DecodeFieldsSse41;
    case DecodePath::AVX2:
        return DecodeFieldsAvx2;
    default:
        return DecodeFieldsScalar;
    }
}

DecodedSpan ChooseAndDecodeSpan(const char* src, std::size_t n, char* out);
std::size_t ChooseAndDecodeFields(const char* src, std::size_t n, char sep, char* out,
                                  DecodedField* fields, std::size_t max_fields);

/* The path's functions: the processor's best, chosen at the first call.
 * Atomics, so that even two threads that race on the first call read whole
 * pointers; their loads and stores are plain ones on x86. */
std::atomic<SpanFunction> span_function{ChooseAndDecodeSpan};
std::atomic<FieldsFunction> fields_function{ChooseAndDecodeFields};

void Take(DecodePath path)
{
    span_function.store(SpanFunctionOf(path), std::memory_order_relaxed);
    fields_function.store(FieldsFunctionOf(path), std::memory_order_relaxed);
}

DecodedSpan ChooseAndDecodeSpan(const char* src, std::size_t n, char* out)
{
    Take(BestDecodePath());
    return DecodeSpan(src, n, out);
}

std::size_t ChooseAndDecodeFields(const char* src, std::size_t n, char sep, char* out,
                                  DecodedField* fields, std::size_t max_fields)
{
    Take(BestDecodePath());
    return DecodeFields(src, n, sep, out, fields, max_fields);
}

} // namespace

DecodedSpan DecodeSpan(const char* src, std::size_t n, char* out)
{
    return span_function.load(std::memory_order_relaxed)(src, n, out);
}

std::size_t DecodeFields(const char* src, std::size_t n, char sep, char* out, DecodedField* fields,
                         std::size_t max_fields)
{
    return fields_function.load(std::memory_order_relaxed)(src, n, sep, out, fields, max_fields);
}

bool DecodePathAvailable(DecodePath path)
{
    return path == DecodePath::SCALAR || ProcessorOffers(path);
}

DecodePath BestDecodePath()
{
    if (DecodePathAvailable(DecodePath::AVX2))
        return DecodePath::AVX2;
    if (DecodePathAvailable(DecodePath::SSE41))
        return DecodePath::SSE41;
    return DecodePath::SCALAR;
}

DecodePath CurrentDecodePath()
{
    const SpanFunction f = span_function.load(std::memory_order_relaxed);
    if (f == DecodeSpanAvx2)
        return DecodePath::AVX2;
    if (f == DecodeSpanSse41)
        return DecodePath::SSE41;
    if (f == DecodeSpanScalar)
        return DecodePath::SCALAR;
    return BestDecodePath(); /* not chosen yet */
}

bool SetDecodePath(DecodePath path)
{
    if (!DecodePathAvailable(path))
        return false;
    Take(path);
    return true;
}

const char* DecodePathName(DecodePath path)
{
    switch (path) {
    case DecodePath::SSE41:
        return "sse4.1";
    case DecodePath::AVX2:
        return "avx2";
    default:
        return "scalar";
    }
}

} // namespace formgate

KString& KString::DecodeFrom(const KString& source)
{
    if (!str || !source.str)
        return *this;
    /* Safe when the source is this string: each decoded byte is written at or
     * before the first byte it was decoded from, never ahead of the cursor. */
    const char* cursor = source.str;
    int pos = 0;
    while (*cursor != '\0') {
        char c = static_cast<char>(formgate::DecodeChar(cursor));
        if (++pos <= len)
            str[pos - 1] = c;
    }
    return *this;
}
