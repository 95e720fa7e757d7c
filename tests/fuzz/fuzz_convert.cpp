/*
 * Fuzzes the Shift-JIS <-> UTF-8 conversion under both mappings. Every input
 * is a block of its own size and every output buffer a block of exactly the
 * room it is given, so that a read or a write past either is caught. Checked:
 *   - output stays within its stated bound, and all input is read when the
 *     room is the bound;
 *   - what ToUtf8 writes is well-formed UTF-8 of characters below U+10000,
 *     and the input, read back from it, has its characters where it had them:
 *     converted back, every character keeps its byte width, and a code that
 *     changes is a duplicate whose character went to its preferred twin;
 *   - UTF-8 that converts without replacement to code page 932 comes back
 *     byte for byte;
 *   - into a fuzzed smaller room, a conversion writes exactly the start of the
 *     whole conversion, up to a character boundary.
 */
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "formgate_convert.h"
#include "fuzz_input.h"
#include "fuzz_support.h"

namespace {

struct Out {
    std::string text;
    SjisUtf8::Result r;
};

/* The bytes of s in a block of their own size. */
std::unique_ptr<char[]> Exact(const std::string& s)
{
    std::unique_ptr<char[]> block(new char[s.size() > 0 ? s.size() : 1]);
    std::memcpy(block.get(), s.data(), s.size());
    return block;
}

Out ToUtf8(const std::string& in, SjisUtf8::Map map, std::size_t room)
{
    std::unique_ptr<char[]> buf(new char[room > 0 ? room : 1]);
    SjisUtf8::Result r = SjisUtf8::ToUtf8(Exact(in).get(), in.size(), buf.get(), room, map);
    FUZZ_CHECK(r.written <= room && r.read <= in.size());
    return {std::string(buf.get(), r.written), r};
}

Out FromUtf8(const std::string& in, SjisUtf8::Map map, int replacement, std::size_t room)
{
    std::unique_ptr<char[]> buf(new char[room > 0 ? room : 1]);
    SjisUtf8::Result r =
        SjisUtf8::FromUtf8(Exact(in).get(), in.size(), buf.get(), room, map, replacement);
    FUZZ_CHECK(r.written <= room && r.read <= in.size());
    return {std::string(buf.get(), r.written), r};
}

/* Checks that s is well-formed UTF-8 of code points below U+10000 and returns
 * them. */
std::u16string Utf8CodePoints(const std::string& s)
{
    std::u16string cps;
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    std::size_t i = 0;
    while (i < s.size()) {
        uint32_t cp;
        std::size_t len;
        if (p[i] < 0x80) {
            cp = p[i];
            len = 1;
        } else if (p[i] >= 0xC2 && p[i] <= 0xDF) {
            cp = p[i] & 0x1F;
            len = 2;
        } else if (p[i] >= 0xE0 && p[i] <= 0xEF) {
            cp = p[i] & 0x0F;
            len = 3;
        } else {
            FUZZ_CHECK(!"a lead byte of UTF-8 up to three bytes");
        }
        FUZZ_CHECK(i + len <= s.size());
        for (std::size_t k = 1; k < len; ++k) {
            FUZZ_CHECK((p[i + k] & 0xC0) == 0x80);
            cp = cp << 6 | (p[i + k] & 0x3F);
        }
        FUZZ_CHECK(len == (cp < 0x80 ? 1u : cp < 0x800 ? 2u : 3u)); /* no overlong form */
        FUZZ_CHECK(cp < 0xD800 || cp > 0xDFFF);
        cps += static_cast<char16_t>(cp);
        i += len;
    }
    return cps;
}

/* The character of one code (one or two bytes), or -1 when it has none. */
int32_t CharOf(const std::string& code, SjisUtf8::Map map)
{
    Out o = ToUtf8(code, map, SjisUtf8::ToUtf8Bound(code.size()));
    if (o.r.replaced != 0)
        return -1;
    std::u16string cps = Utf8CodePoints(o.text);
    return cps.size() == 1 ? cps[0] : -1;
}

/* Whether a code of the byte pair at p is the one its character converts to:
 * a duplicate's other codes are in NEC row 13 or the NEC-selected or IBM
 * rows (lead bytes 0x87, 0xED, 0xEE, 0xFA-0xFC). */
bool MayBeTwin(unsigned char lead)
{
    return lead == 0x87 || lead == 0xED || lead == 0xEE || (lead >= 0xFA && lead <= 0xFC);
}

void CheckSjis(const std::string& in, SjisUtf8::Map map, std::size_t small)
{
    const std::size_t bound = SjisUtf8::ToUtf8Bound(in.size());
    Out whole = ToUtf8(in, map, bound);
    FUZZ_CHECK(whole.r.read == in.size());
    Utf8CodePoints(whole.text);

    /* Back to Shift-JIS: without replacements, the same width everywhere. */
    Out back = FromUtf8(whole.text, map, '?', SjisUtf8::FromUtf8Bound(whole.text.size()));
    FUZZ_CHECK(back.r.read == whole.text.size());
    if (whole.r.replaced == 0 && back.r.replaced == 0) {
        FUZZ_CHECK(back.text.size() == in.size());
        Out again = ToUtf8(back.text, map, SjisUtf8::ToUtf8Bound(back.text.size()));
        FUZZ_CHECK(again.text == whole.text);
        /* Character by character (no replacement: every lead byte has its
         * trail byte), a changed code is a duplicate gone to its twin. */
        std::size_t i = 0;
        while (i < in.size()) {
            const auto lead = static_cast<unsigned char>(in[i]);
            const std::size_t width = fuzz::IsLead(lead) ? 2 : 1;
            FUZZ_CHECK(i + width <= in.size());
            const std::string mine = in.substr(i, width);
            const std::string theirs = back.text.substr(i, width);
            if (mine != theirs) {
                FUZZ_CHECK(width == 2 && MayBeTwin(lead));
                const int32_t cp = CharOf(mine, map);
                FUZZ_CHECK(cp >= 0 && cp == CharOf(theirs, map));
            }
            i += width;
        }
    }

    /* A smaller room writes the start of the whole. */
    if (small < bound) {
        Out part = ToUtf8(in, map, small);
        FUZZ_CHECK(whole.text.compare(0, part.text.size(), part.text) == 0);
        Out head = ToUtf8(in.substr(0, part.r.read), map, bound);
        FUZZ_CHECK(head.text == part.text && head.r.replaced == part.r.replaced);
    }
}

void CheckUtf8(const std::string& in, SjisUtf8::Map map, int replacement, std::size_t small)
{
    const std::size_t bound = SjisUtf8::FromUtf8Bound(in.size(), replacement);
    Out whole = FromUtf8(in, map, replacement, bound);
    FUZZ_CHECK(whole.r.read == in.size());
    FUZZ_CHECK(whole.r.written <= bound);

    if (whole.r.replaced == 0 && map == SjisUtf8::WINDOWS) {
        Out back = ToUtf8(whole.text, map, SjisUtf8::ToUtf8Bound(whole.text.size()));
        FUZZ_CHECK(back.r.replaced == 0 && back.text == in);
    }

    if (small < bound) {
        Out part = FromUtf8(in, map, replacement, small);
        FUZZ_CHECK(whole.text.compare(0, part.text.size(), part.text) == 0);
        Out head = FromUtf8(in.substr(0, part.r.read), map, replacement, bound);
        FUZZ_CHECK(head.text == part.text && head.r.replaced == part.r.replaced);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Input input(data, size);
    const uint8_t flags = input.Integral<uint8_t>();
    const auto map = (flags & 1) ? SjisUtf8::WHATWG : SjisUtf8::WINDOWS;
    const int replacement = (flags & 2) ? SjisUtf8::FORM_REFERENCE : (flags >> 2) * 4;
    const std::size_t small = input.Integral<uint16_t>();
    const std::string text = input.Rest();
    CheckSjis(text, map, small);
    CheckUtf8(text, map, replacement, small);
    return 0;
}
