/*
 * URL encoding of a query component and JSON strings: text a program puts
 * into a link or a script block, encoded so that it reads back as the same
 * bytes and ends nothing early.
 */
#include <cstdint>
#include <memory>

#include "formgate_answer.h"

namespace {

constexpr char hex_digits[] = "0123456789ABCDEF";

/* Bytes that a browser's form encoding keeps as they are. */
constexpr bool KeptInUrl(unsigned char b)
{
    return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '*' ||
           b == '-' || b == '.' || b == '_';
}

/* The code point of the well-formed UTF-8 sequence at in[i], moving i past
 * it; U+FFFD for a maximal ill-formed part, with `bad` set. */
uint32_t NextCodePoint(const unsigned char* in, std::size_t n, std::size_t& i, bool& bad)
{
    const unsigned char b = in[i];
    bad = false;
    if (b < 0x80) {
        i += 1;
        return b;
    }
    int need;
    uint32_t cp;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
        need = 1;
        cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        need = 2;
        cp = b & 0x0F;
        if (b == 0xE0)
            lo = 0xA0;
        else if (b == 0xED)
            hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        need = 3;
        cp = b & 0x07;
        if (b == 0xF0)
            lo = 0x90;
        else if (b == 0xF4)
            hi = 0x8F;
    } else {
        i += 1;
        bad = true;
        return 0xFFFD;
    }
    for (int k = 1; k <= need; ++k) {
        const unsigned char c = i + k < n ? in[i + k] : 0;
        if (i + k >= n || (k == 1 ? (c < lo || c > hi) : (c < 0x80 || c > 0xBF))) {
            i += static_cast<std::size_t>(k);
            bad = true;
            return 0xFFFD;
        }
        cp = cp << 6 | (c & 0x3F);
    }
    i += static_cast<std::size_t>(need + 1);
    return cp;
}

char* PutU(char* o, uint32_t unit)
{
    static constexpr char lower[] = "0123456789abcdef";
    *o++ = '\\';
    *o++ = 'u';
    *o++ = lower[unit >> 12 & 0xF];
    *o++ = lower[unit >> 8 & 0xF];
    *o++ = lower[unit >> 4 & 0xF];
    *o++ = lower[unit & 0xF];
    return o;
}

/* Writes the UTF-8 text as a JSON string; `out` has room for 6 bytes a
 * character and the two quotes. */
char* JsonFromUtf8(const unsigned char* in, std::size_t n, char* o, std::size_t& replaced)
{
    *o++ = '"';
    for (std::size_t i = 0; i < n;) {
        bool bad;
        const uint32_t cp = NextCodePoint(in, n, i, bad);
        replaced += bad;
        switch (cp) {
        case '"':
            *o++ = '\\';
            *o++ = '"';
            continue;
        case '\\':
            *o++ = '\\';
            *o++ = '\\';
            continue;
        case '\n':
            *o++ = '\\';
            *o++ = 'n';
            continue;
        case '\r':
            *o++ = '\\';
            *o++ = 'r';
            continue;
        case '\t':
            *o++ = '\\';
            *o++ = 't';
            continue;
        case '\b':
            *o++ = '\\';
            *o++ = 'b';
            continue;
        case '\f':
            *o++ = '\\';
            *o++ = 'f';
            continue;
        default:
            break;
        }
        if (cp >= 0x20 && cp < 0x7F && cp != '<' && cp != '>' && cp != '&') {
            *o++ = static_cast<char>(cp);
        } else if (cp < 0x10000) {
            o = PutU(o, cp);
        } else {
            const uint32_t v = cp - 0x10000;
            o = PutU(o, 0xD800 + (v >> 10));
            o = PutU(o, 0xDC00 + (v & 0x3FF));
        }
    }
    *o++ = '"';
    return o;
}

} // namespace

SjisUtf8::Result CgiAnswer::EncodeUrl(const char* in, std::size_t n, char* out, std::size_t room)
{
    std::size_t w = 0;
    std::size_t i = 0;
    for (; i < n; ++i) {
        const auto b = static_cast<unsigned char>(in[i]);
        if (KeptInUrl(b) || b == ' ') {
            if (w == room)
                break;
            out[w++] = b == ' ' ? '+' : static_cast<char>(b);
        } else {
            if (room - w < 3)
                break;
            out[w++] = '%';
            out[w++] = hex_digits[b >> 4];
            out[w++] = hex_digits[b & 0x0F];
        }
    }
    return {i, w, 0};
}

SjisUtf8::Result CgiAnswer::EncodeJson(const char* in, std::size_t n, char* out, std::size_t room,
                                       SjisUtf8::Charset charset, SjisUtf8::Map map)
{
    if (room < JsonBound(n))
        return {0, 0, 0};
    std::size_t replaced = 0;
    char* end;
    if (charset == SjisUtf8::UTF8) {
        end = JsonFromUtf8(reinterpret_cast<const unsigned char*>(in), n, out, replaced);
    } else {
        /* One character of Shift-JIS is at most three bytes of UTF-8. */
        const std::size_t size = SjisUtf8::ToUtf8Bound(n);
        char small[768];
        std::unique_ptr<char[]> large;
        char* utf8 = small;
        if (size > sizeof small) {
            large.reset(new char[size]);
            utf8 = large.get();
        }
        const SjisUtf8::Result r = SjisUtf8::ToUtf8(in, n, utf8, size, map);
        replaced = r.replaced;
        std::size_t ignored = 0; /* the converter's output is well-formed */
        end = JsonFromUtf8(reinterpret_cast<const unsigned char*>(utf8), r.written, out, ignored);
    }
    return {n, static_cast<std::size_t>(end - out), replaced};
}
