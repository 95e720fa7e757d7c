/*
 * Writes what the library's Shift_JIS mapping (the browsers' one) gives, for
 * the browser test to compare with the browser's own: one line a single byte
 * and a byte pair, "D <hex bytes> <hex code points>" (U+FFFD for each
 * replacement), then one line a character of the Basic Multilingual Plane
 * outside the surrogates, "E <hex code point> <hex bytes>" as a Shift_JIS form
 * sends it ("&#N;" where there is no code).
 */
#include <cstdio>
#include <string>

#include <formgate_convert.h>

namespace {

std::string Utf8(unsigned cp)
{
    std::string s;
    if (cp < 0x80) {
        s += static_cast<char>(cp);
    } else if (cp < 0x800) {
        s += static_cast<char>(0xC0 | cp >> 6);
        s += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        s += static_cast<char>(0xE0 | cp >> 12);
        s += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return s;
}

void PutHex(const std::string& bytes)
{
    for (unsigned char c : bytes)
        std::printf("%02X", c);
}

void Decode(const std::string& bytes)
{
    char out[16];
    SjisUtf8::Result r =
        SjisUtf8::ToUtf8(bytes.data(), bytes.size(), out, sizeof out, SjisUtf8::WHATWG);
    std::printf("D ");
    PutHex(bytes);
    const auto* p = reinterpret_cast<const unsigned char*>(out);
    for (std::size_t i = 0; i < r.written;) {
        unsigned cp;
        if (p[i] < 0x80) {
            cp = p[i];
            i += 1;
        } else if (p[i] < 0xE0) {
            cp = (p[i] & 0x1Fu) << 6 | (p[i + 1] & 0x3Fu);
            i += 2;
        } else {
            cp = (p[i] & 0x0Fu) << 12 | (p[i + 1] & 0x3Fu) << 6 | (p[i + 2] & 0x3Fu);
            i += 3;
        }
        std::printf(" %04X", cp);
    }
    std::printf("\n");
}

} // namespace

int main()
{
    for (unsigned b = 0; b < 0x100; ++b)
        Decode(std::string(1, static_cast<char>(b)));
    for (unsigned code = 0; code < 0x10000; ++code)
        Decode({static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)});
    for (unsigned cp = 0; cp < 0x10000; ++cp) {
        if (cp >= 0xD800 && cp <= 0xDFFF)
            continue;
        const std::string in = Utf8(cp);
        char out[16];
        SjisUtf8::Result r = SjisUtf8::FromUtf8(in.data(), in.size(), out, sizeof out,
                                                SjisUtf8::WHATWG, SjisUtf8::FORM_REFERENCE);
        std::printf("E %04X ", cp);
        PutHex(std::string(out, r.written));
        std::printf("\n");
    }
    return 0;
}
