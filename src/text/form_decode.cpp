/*
 * Form-text decoding. Decoding is a single pass, byte by byte: an escape that
 * yields '+' or '%' is not decoded again, and a double-byte character arrives
 * as two escapes and comes out as its two bytes.
 */
#include "form_decode.h"

#include <cstdint>
#include <cstring>

namespace formgate {

namespace {

/* The hexadecimal digit values of every byte, -1 for a byte that is none. */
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

/* The bytes that end a plain run, '%' and '+', as a bit per byte of an
 * eight-byte word; only the lowest set bit is exact, which is all the caller
 * uses. */
inline uint64_t SpecialBytes(uint64_t w)
{
    constexpr uint64_t ones = 0x0101010101010101ull;
    constexpr uint64_t highs = 0x8080808080808080ull;
    uint64_t pct = w ^ (ones * '%');
    uint64_t plus = w ^ (ones * '+');
    return (((pct - ones) & ~pct) | ((plus - ones) & ~plus)) & highs;
}

} // namespace

/* The fast path of the field store. Plain runs are copied eight bytes at a
 * time, so text without escapes costs little more than a copy; escapes are
 * decoded with a table lookup per digit (HexValue). */
std::size_t DecodeSpan(const char* src, std::size_t n, char* out)
{
    const char* p = src;
    const char* end = src + n;
    char* o = out; /* never ahead of p - src, so eight-byte stores stay inside out */
    for (;;) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        while (end - p >= 8) {
            uint64_t w;
            std::memcpy(&w, p, 8);
            std::memcpy(o, &w, 8);
            uint64_t special = SpecialBytes(w);
            if (special) {
                auto k = static_cast<std::size_t>(__builtin_ctzll(special) >> 3);
                p += k;
                o += k;
                break;
            }
            p += 8;
            o += 8;
        }
#endif
        while (p < end && *p != '%' && *p != '+')
            *o++ = *p++;
        if (p == end)
            break;
        if (*p == '+') {
            *o++ = ' ';
            ++p;
            continue;
        }
        /* A '%': decoded when two hexadecimal digits follow inside the span.
         * Escapes come in runs (a double-byte character is two), so the run is
         * decoded here before the plain-run scan starts again. */
        do {
            int high = end - p > 2 ? HexValue(static_cast<unsigned char>(p[1])) : -1;
            int low = high >= 0 ? HexValue(static_cast<unsigned char>(p[2])) : -1;
            if (low < 0) {
                *o++ = '%';
                ++p;
                continue;
            }
            char c = static_cast<char>(high * 16 + low);
            if (c == '\0')
                return static_cast<std::size_t>(o - out); /* a decoded zero ends the text */
            *o++ = c;
            p += 3;
        } while (p < end && *p == '%');
    }
    return static_cast<std::size_t>(o - out);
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
