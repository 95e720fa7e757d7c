/*
 * Form-text decoding. Decoding is a single pass, byte by byte: an escape that
 * yields '+' or '%' is not decoded again, and a double-byte character arrives
 * as two escapes and comes out as its two bytes.
 */
#include "form_decode.h"

#include <cstring>

namespace formgate {

int HexValue(unsigned char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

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

/* The fast path of the field store: runs without escapes are copied whole,
 * found with memchr, so plain text costs little more than a copy. */
std::size_t DecodeSpan(const char* src, std::size_t n, char* out)
{
    const char* p = src;
    const char* end = src + n;
    char* o = out;
    const char* next_pct = static_cast<const char*>(std::memchr(p, '%', n));
    const char* next_plus = static_cast<const char*>(std::memchr(p, '+', n));
    if (!next_pct)
        next_pct = end;
    if (!next_plus)
        next_plus = end;
    for (;;) {
        const char* stop = next_pct < next_plus ? next_pct : next_plus;
        std::size_t run = static_cast<std::size_t>(stop - p);
        std::memcpy(o, p, run);
        o += run;
        p = stop;
        if (p == end)
            break;
        if (*p == '+') {
            *o++ = ' ';
            ++p;
            const char* q = static_cast<const char*>(std::memchr(p, '+', static_cast<std::size_t>(end - p)));
            next_plus = q ? q : end;
            continue;
        }
        /* A '%': decode it when two hexadecimal digits follow inside the span. */
        int high = p + 1 < end ? HexValue(static_cast<unsigned char>(p[1])) : -1;
        int low = p + 2 < end ? HexValue(static_cast<unsigned char>(p[2])) : -1;
        if (high >= 0 && low >= 0) {
            char c = static_cast<char>(high * 16 + low);
            if (c == '\0')
                break; /* a decoded zero ends the text */
            *o++ = c;
            p += 3;
        } else {
            *o++ = '%';
            p += 1;
        }
        const char* q = static_cast<const char*>(std::memchr(p, '%', static_cast<std::size_t>(end - p)));
        next_pct = q ? q : end;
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
