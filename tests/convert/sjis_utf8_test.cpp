/*
 * Shift-JIS <-> UTF-8 conversion: tables of cases for both directions and
 * both mappings (the characters where code page 932, the browsers' Shift_JIS
 * and the JIS standard's plain Shift-JIS part ways, the duplicate codes, every
 * kind of invalid input), the structure of the two mappings over every code,
 * and conversions into buffers that are too small.
 *
 * The tables themselves are checked against Windows (tests/win32/, under
 * Wine) and against a browser (tests/e2e/); these tests hold the rules that
 * make them what they are.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "formgate_convert.h"

namespace {

constexpr auto WIN = SjisUtf8::WINDOWS;
constexpr auto WEB = SjisUtf8::WHATWG;
constexpr int REF = SjisUtf8::FORM_REFERENCE;

std::string Hex(const std::string& s)
{
    std::string out;
    char buf[4];
    for (unsigned char c : s) {
        std::snprintf(buf, sizeof buf, "%02X ", c);
        out += buf;
    }
    return out;
}

/* The UTF-8 form of one code point. */
std::string U(uint32_t cp)
{
    std::string s;
    if (cp < 0x80) {
        s += static_cast<char>(cp);
    } else if (cp < 0x800) {
        s += static_cast<char>(0xC0 | (cp >> 6));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        s += static_cast<char>(0xE0 | (cp >> 12));
        s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        s += static_cast<char>(0xF0 | (cp >> 18));
        s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return s;
}

struct Converted {
    std::string text;
    std::size_t replaced;
};

/* A conversion into a buffer of exactly the bound, fenced by guard bytes. The
 * input is in a block of its own size, so that AddressSanitizer sees a read
 * past it. */
Converted ToUtf8(const std::string& in, SjisUtf8::Map map)
{
    const std::vector<char> exact(in.begin(), in.end());
    const std::size_t bound = SjisUtf8::ToUtf8Bound(in.size());
    std::vector<char> out(bound + 16, '\x5A');
    SjisUtf8::Result r = SjisUtf8::ToUtf8(exact.data(), in.size(), out.data(), bound, map);
    EXPECT_EQ(r.read, in.size());
    EXPECT_LE(r.written, bound);
    for (std::size_t i = bound; i < out.size(); ++i)
        EXPECT_EQ(out[i], '\x5A') << "written past the room";
    return {std::string(out.data(), r.written), r.replaced};
}

Converted FromUtf8(const std::string& in, SjisUtf8::Map map, int replacement = '?')
{
    const std::vector<char> exact(in.begin(), in.end());
    const std::size_t bound = SjisUtf8::FromUtf8Bound(in.size(), replacement);
    std::vector<char> out(bound + 16, '\x5A');
    SjisUtf8::Result r =
        SjisUtf8::FromUtf8(exact.data(), in.size(), out.data(), bound, map, replacement);
    EXPECT_EQ(r.read, in.size());
    EXPECT_LE(r.written, bound);
    for (std::size_t i = bound; i < out.size(); ++i)
        EXPECT_EQ(out[i], '\x5A') << "written past the room";
    return {std::string(out.data(), r.written), r.replaced};
}

const std::string FFFD = U(0xFFFD);

/* Shift-JIS bytes, what each mapping decodes them to, and the number of
 * replacements each makes. */
struct DecodeCase {
    const char* what;
    std::string bytes;
    std::string windows;
    std::size_t windows_replaced;
    std::string whatwg;
    std::size_t whatwg_replaced;
};

TEST(SjisUtf8, ToUtf8Cases)
{
    const DecodeCase cases[] = {
        {"ASCII, backslash and tilde as ASCII", "a\\~\x7F", "a\\~\x7F", 0, "a\\~\x7F", 0},
        {"zero byte", std::string("a\0b", 3), std::string("a\0b", 3), 0, std::string("a\0b", 3), 0},
        {"0x80", "\x80", U(0x80), 0, U(0x80), 0},
        {"half-width katakana A", "\xB1", U(0xFF71), 0, U(0xFF71), 0},
        {"0xA0", "\xA0", U(0xF8F0), 0, FFFD, 1},
        {"0xFD-0xFF", "\xFD\xFE\xFF", U(0xF8F1) + U(0xF8F2) + U(0xF8F3), 0, FFFD + FFFD + FFFD, 3},
        {"hiragana A", "\x82\xA0", U(0x3042), 0, U(0x3042), 0},
        /* Where the JIS standard's plain Shift-JIS has other characters. */
        {"0x815F FULLWIDTH REVERSE SOLIDUS", "\x81\x5F", U(0xFF3C), 0, U(0xFF3C), 0},
        {"0x8160 FULLWIDTH TILDE, not WAVE DASH", "\x81\x60", U(0xFF5E), 0, U(0xFF5E), 0},
        {"0x8161 PARALLEL TO", "\x81\x61", U(0x2225), 0, U(0x2225), 0},
        {"0x817C FULLWIDTH HYPHEN-MINUS", "\x81\x7C", U(0xFF0D), 0, U(0xFF0D), 0},
        {"0x8191 FULLWIDTH CENT SIGN", "\x81\x91", U(0xFFE0), 0, U(0xFFE0), 0},
        {"0x8192 FULLWIDTH POUND SIGN", "\x81\x92", U(0xFFE1), 0, U(0xFFE1), 0},
        {"0x81CA FULLWIDTH NOT SIGN", "\x81\xCA", U(0xFFE2), 0, U(0xFFE2), 0},
        /* Extensions and their duplicates. */
        {"NEC row 13 circled one", "\x87\x40", U(0x2460), 0, U(0x2460), 0},
        {"NEC row 13 twin of 0x81E0", "\x87\x90", U(0x2252), 0, U(0x2252), 0},
        {"NEC-selected taka", "\xEE\xE0", U(0x9AD9), 0, U(0x9AD9), 0},
        {"IBM taka", "\xFB\xFC", U(0x9AD9), 0, U(0x9AD9), 0},
        {"NEC-selected small roman one", "\xEE\xEF", U(0x2170), 0, U(0x2170), 0},
        {"IBM small roman one", "\xFA\x40", U(0x2170), 0, U(0x2170), 0},
        {"user-defined first", "\xF0\x40", U(0xE000), 0, U(0xE000), 0},
        {"user-defined last", "\xF9\xFC", U(0xE757), 0, U(0xE757), 0},
        {"user-defined before 0x7F", "\xF0\x7E", U(0xE03E), 0, U(0xE03E), 0},
        {"user-defined after 0x7F", "\xF0\x80", U(0xE03F), 0, U(0xE03F), 0},
        /* Invalid and unassigned. */
        {"lead byte at the end", "a\x82", "a" + FFFD, 1, "a" + FFFD, 1},
        {"lead byte, space", "\x82 ", FFFD + " ", 1, FFFD + " ", 1},
        {"lead byte, DEL", "\x82\x7F", FFFD + "\x7F", 1, FFFD + "\x7F", 1},
        {"unassigned pair, ASCII trail", "\x85\x40", FFFD, 1, FFFD + "@", 1},
        {"unassigned pair, other trail", "\x85\x80", FFFD, 1, FFFD, 1},
        {"unassigned 0xEB40", "\xEB\x40", FFFD, 1, FFFD + "@", 1},
        {"unassigned IBM row end", "\xFC\x4C", FFFD, 1, FFFD + "L", 1},
        {"lead byte, 0xFD", "\x81\xFD", FFFD + U(0xF8F1), 1, FFFD, 1},
        {"unassigned, 0xA0 is a trail byte", "\x85\xA0", FFFD, 1, FFFD, 1},
        {"lead byte, katakana trail", "\x81\xB1", FFFD, 1, FFFD, 1},
    };
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.what);
        Converted w = ToUtf8(c.bytes, WIN);
        EXPECT_EQ(Hex(w.text), Hex(c.windows));
        EXPECT_EQ(w.replaced, c.windows_replaced);
        Converted b = ToUtf8(c.bytes, WEB);
        EXPECT_EQ(Hex(b.text), Hex(c.whatwg));
        EXPECT_EQ(b.replaced, c.whatwg_replaced);
    }
}

/* UTF-8, and the Shift-JIS bytes each mapping gives for it ("" for a
 * character without a code, which becomes one replacement). */
struct EncodeCase {
    const char* what;
    uint32_t cp;
    std::string windows;
    std::string whatwg;
};

TEST(SjisUtf8, FromUtf8Characters)
{
    const EncodeCase cases[] = {
        {"NUL", 0x00, std::string(1, '\0'), std::string(1, '\0')},
        {"backslash", 0x5C, "\\", "\\"},
        {"U+0080", 0x80, "\x80", "\x80"},
        {"half-width katakana", 0xFF9F, "\xDF", "\xDF"},
        {"U+F8F0", 0xF8F0, "\xA0", ""},
        {"U+F8F3", 0xF8F3, "\xFF", ""},
        {"YEN SIGN", 0xA5, "", "\x5C"},
        {"OVERLINE", 0x203E, "", "\x7E"},
        {"MINUS SIGN", 0x2212, "", "\x81\x7C"},
        {"FULLWIDTH HYPHEN-MINUS", 0xFF0D, "\x81\x7C", "\x81\x7C"},
        {"WAVE DASH", 0x301C, "", ""},
        {"FULLWIDTH TILDE", 0xFF5E, "\x81\x60", "\x81\x60"},
        {"DOUBLE VERTICAL LINE", 0x2016, "", ""},
        {"PARALLEL TO", 0x2225, "\x81\x61", "\x81\x61"},
        {"CENT SIGN", 0xA2, "", ""},
        {"FULLWIDTH CENT SIGN", 0xFFE0, "\x81\x91", "\x81\x91"},
        {"POUND SIGN", 0xA3, "", ""},
        {"NOT SIGN", 0xAC, "", ""},
        {"FULLWIDTH REVERSE SOLIDUS", 0xFF3C, "\x81\x5F", "\x81\x5F"},
        {"EM DASH", 0x2014, "", ""},
        {"HORIZONTAL BAR", 0x2015, "\x81\x5C", "\x81\x5C"},
        /* Duplicates: JIS rows first, then NEC row 13, then IBM, never NEC-selected. */
        {"APPROXIMATELY EQUAL: JIS before NEC row 13", 0x2252, "\x81\xE0", "\x81\xE0"},
        {"BECAUSE: JIS before NEC row 13 and IBM", 0x2235, "\x81\xE6", "\x81\xE6"},
        {"FULLWIDTH NOT SIGN: JIS before NEC-selected and IBM", 0xFFE2, "\x81\xCA", "\x81\xCA"},
        {"ROMAN NUMERAL ONE: NEC row 13 before IBM", 0x2160, "\x87\x54", "\x87\x54"},
        {"SMALL ROMAN NUMERAL ONE: IBM before NEC-selected", 0x2170, "\xFA\x40", "\xFA\x40"},
        {"taka: IBM before NEC-selected", 0x9AD9, "\xFB\xFC", "\xFB\xFC"},
        {"U+7E8A: IBM before NEC-selected", 0x7E8A, "\xFA\x5C", "\xFA\x5C"},
        {"CIRCLED DIGIT ONE", 0x2460, "\x87\x40", "\x87\x40"},
        {"user-defined first", 0xE000, "\xF0\x40", ""},
        {"user-defined last", 0xE757, "\xF9\xFC", ""},
        {"past the user-defined area", 0xE758, "", ""},
        {"e with acute", 0xE9, "", ""},
        {"last before the surrogates", 0xD7FF, "", ""},
        {"BYTE ORDER MARK", 0xFEFF, "", ""},
        {"REPLACEMENT CHARACTER", 0xFFFD, "", ""},
        {"emoji", 0x1F600, "", ""},
        {"four bytes, the first three those of CIRCLED DIGIT ONE", 0x91800, "", ""},
        {"last code point", 0x10FFFF, "", ""},
    };
    for (const EncodeCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string in = "a" + U(c.cp) + "b";
        const std::string reference = "&#" + std::to_string(c.cp) + ";";
        for (auto map : {WIN, WEB}) {
            const std::string& code = map == WIN ? c.windows : c.whatwg;
            const bool none = code.empty();
            Converted q = FromUtf8(in, map);
            EXPECT_EQ(Hex(q.text), Hex("a" + (none ? std::string("?") : code) + "b"));
            EXPECT_EQ(q.replaced, none ? 1u : 0u);
            Converted f = FromUtf8(in, map, REF);
            EXPECT_EQ(f.text, "a" + (none ? reference : code) + "b");
            EXPECT_EQ(f.replaced, none ? 1u : 0u);
        }
    }
}

/* Ill-formed UTF-8: one replacement for each maximal part that does not begin
 * a well-formed sequence, the bytes after it read again. */
TEST(SjisUtf8, FromUtf8IllFormed)
{
    const struct {
        const char* what;
        std::string in;
        std::string out; /* with '?' */
        std::size_t replaced;
    } cases[] = {
        {"stray continuation", "a\x80z", "a?z", 1},
        {"two stray continuations", "\xBF\x80", "??", 2},
        {"overlong slash, two bytes", "\xC0\xAF", "??", 2},
        {"overlong C1", "\xC1\xBF", "??", 2},
        {"overlong slash, three bytes", "\xE0\x80\xAF", "???", 3},
        {"overlong section sign (a code), three bytes", "\xE0\x82\xA7", "???", 3},
        {"overlong, four bytes", "\xF0\x80\x80\xAF", "????", 4},
        {"surrogate D800", "\xED\xA0\x80", "???", 3},
        {"surrogate DFFF", "\xED\xBF\xBF", "???", 3},
        {"past U+10FFFF", "\xF4\x90\x80\x80", "????", 4},
        {"F5", "\xF5\x80\x80\x80", "????", 4},
        {"FF", "\xFF", "?", 1},
        {"truncated three-byte at the end", "a\xE3\x81", "a?", 1},
        {"truncated three-byte before ASCII",
         "\xE3\x81"
         "A",
         "?A", 1},
        {"truncated four-byte before a character", "\xF0\x9F\x98\xE3\x81\x82", "?\x82\xA0", 1},
        {"two-byte lead at the end", "\xC2", "?", 1},
        {"lead, then lead", "\xC2\xC2\x80", "?\x80", 1},
        {"Shift-JIS bytes read as UTF-8", "\x82\xA0", "??", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (auto map : {WIN, WEB}) {
            Converted q = FromUtf8(c.in, map);
            EXPECT_EQ(Hex(q.text), Hex(c.out));
            EXPECT_EQ(q.replaced, c.replaced);
            /* What a browser would have sent: U+FFFD for each part. */
            std::string refs;
            for (char ch : c.out)
                refs += ch == '?' ? std::string("&#65533;") : std::string(1, ch);
            Converted f = FromUtf8(c.in, map, REF);
            EXPECT_EQ(Hex(f.text), Hex(refs));
            EXPECT_EQ(f.replaced, c.replaced);
        }
    }
}

TEST(SjisUtf8, ReplacementByteOfTheCallersChoice)
{
    const std::string in = "x" + U(0x301C) + "\xFF" + "y";
    for (int replacement : {int('_'), 0x81, 0x00, 0x13F /* its low byte */}) {
        SCOPED_TRACE(replacement);
        Converted c = FromUtf8(in, WIN, replacement);
        const char r = static_cast<char>(replacement & 0xFF);
        EXPECT_EQ(c.text, std::string("x") + r + r + "y");
        EXPECT_EQ(c.replaced, 2u);
    }
}

/* The structure of the two mappings over every single byte and byte pair:
 * where they differ, and which codes do not come back from their character. */
class SjisMapping : public ::testing::Test {
protected:
    /* The character of a code (a single byte below 0x100), or -1. */
    static int32_t Decode(uint16_t code, SjisUtf8::Map map)
    {
        std::string in;
        if (code > 0xFF)
            in += static_cast<char>(code >> 8);
        in += static_cast<char>(code & 0xFF);
        Converted c = ToUtf8(in, map);
        if (c.replaced != 0)
            return -1;
        const auto* p = reinterpret_cast<const unsigned char*>(c.text.data());
        switch (c.text.size()) {
        case 1:
            return p[0];
        case 2:
            return (p[0] & 0x1F) << 6 | (p[1] & 0x3F);
        case 3:
            return (p[0] & 0x0F) << 12 | (p[1] & 0x3F) << 6 | (p[2] & 0x3F);
        }
        return -2;
    }

    /* The code of a character, or -1. */
    static int32_t Encode(uint32_t cp, SjisUtf8::Map map)
    {
        Converted c = FromUtf8(U(cp), map);
        if (c.replaced != 0)
            return -1;
        const auto* p = reinterpret_cast<const unsigned char*>(c.text.data());
        return c.text.size() == 1 ? p[0] : (p[0] << 8 | p[1]);
    }

    /* Which kind of row a pair is in, in the order Windows prefers. */
    static int Kind(int32_t code)
    {
        const int lead = code >> 8;
        if (lead == 0x87)
            return 1; /* NEC row 13 */
        if (lead >= 0xFA && lead <= 0xFC)
            return 2; /* IBM extensions */
        if (lead == 0xED || lead == 0xEE)
            return 3; /* NEC-selected IBM extensions */
        return 0;
    }

    static std::vector<uint16_t> AllCodes()
    {
        std::vector<uint16_t> codes;
        for (unsigned b = 0; b < 0x100; ++b)
            codes.push_back(static_cast<uint16_t>(b));
        for (unsigned lead = 0x81; lead <= 0xFC; ++lead)
            for (unsigned trail = 0x40; trail <= 0xFC; ++trail)
                if ((lead <= 0x9F || lead >= 0xE0) && trail != 0x7F)
                    codes.push_back(static_cast<uint16_t>(lead << 8 | trail));
        return codes;
    }
};

TEST_F(SjisMapping, DecodersDifferOnlyOnFourSingleBytes)
{
    std::vector<uint16_t> differ;
    std::size_t assigned = 0;
    for (uint16_t code : AllCodes()) {
        const int32_t w = Decode(code, WIN);
        const int32_t b = Decode(code, WEB);
        assigned += w >= 0;
        if (w != b)
            differ.push_back(code);
        EXPECT_NE(w, -2);
    }
    EXPECT_EQ(differ, (std::vector<uint16_t>{0xA0, 0xFD, 0xFE, 0xFF}));
    /* 196 single bytes; 7724 pairs of JIS rows and extensions, 1880 user-defined. */
    EXPECT_EQ(assigned, 196u + 7724u + 1880u);
}

TEST_F(SjisMapping, EncodersDifferOnlyWhereTheBrowsersRulesSay)
{
    std::vector<uint32_t> differ;
    for (uint32_t cp = 0; cp < 0x10000; ++cp) {
        if (cp >= 0xD800 && cp <= 0xDFFF)
            continue;
        if (Encode(cp, WIN) != Encode(cp, WEB))
            differ.push_back(cp);
    }
    std::vector<uint32_t> want = {0xA5, 0x203E, 0x2212};
    for (uint32_t cp = 0xE000; cp <= 0xE757; ++cp)
        want.push_back(cp);
    for (uint32_t cp = 0xF8F0; cp <= 0xF8F3; ++cp)
        want.push_back(cp);
    std::sort(want.begin(), want.end());
    EXPECT_EQ(differ, want);
}

/* Every code comes back from its character, except a duplicate whose
 * character goes to its preferred twin (and, in the browsers' mapping, the
 * user-defined codes and the four single bytes, which have none). */
TEST_F(SjisMapping, RoundTripsExceptForThePreferredTwin)
{
    for (auto map : {WIN, WEB}) {
        SCOPED_TRACE(map == WIN ? "windows" : "whatwg");
        std::size_t twins = 0;
        std::size_t without = 0;
        for (uint16_t code : AllCodes()) {
            const int32_t cp = Decode(code, map);
            if (cp < 0)
                continue;
            const int32_t back = Encode(static_cast<uint32_t>(cp), map);
            if (back == code)
                continue;
            if (back < 0) {
                ++without;
                EXPECT_EQ(map, WEB) << std::hex << code;
                EXPECT_TRUE(code >= 0xF040 && code <= 0xF9FC) << std::hex << code;
                continue;
            }
            ++twins;
            SCOPED_TRACE(testing::Message() << std::hex << code << " -> " << back);
            EXPECT_EQ(Decode(static_cast<uint16_t>(back), map), cp);
            EXPECT_GT(code, 0xFF);
            EXPECT_LT(Kind(back), Kind(code));
        }
        /* 398 codes in 396 groups of duplicates: all 374 NEC-selected, 14 IBM
         * (13 twins of NEC row 13, the not sign and because of JIS row 2),
         * 10 of NEC row 13 (twins of JIS row 2). */
        EXPECT_EQ(twins, 398u);
        EXPECT_EQ(without, map == WEB ? 1880u : 0u);
    }
}

/* Into a buffer that is too small, a conversion stops before the first
 * character that does not fit, having written exactly what a conversion of
 * the input it read writes. */
TEST(SjisUtf8, StopsWhereTheRoomEnds)
{
    const std::string sjis =
        std::string("ab\x82\xA0\xB1\x85\x40z\xF0\x40", 10) + "0123456789abcdef";
    const std::string utf8 =
        "ab" + U(0x3042) + "\xE3\x81" + U(0x1F600) + "c" + U(0xE9) + std::string(20, 'x');
    for (auto map : {WIN, WEB}) {
        for (int dir = 0; dir < 2; ++dir) {
            const std::string& in = dir == 0 ? sjis : utf8;
            const Converted whole = dir == 0 ? ToUtf8(in, map) : FromUtf8(in, map, REF);
            for (std::size_t room = 0; room <= whole.text.size() + 1; ++room) {
                SCOPED_TRACE(testing::Message() << "direction " << dir << " room " << room);
                std::vector<char> out(room + 8, '\x5A');
                SjisUtf8::Result r =
                    dir == 0 ? SjisUtf8::ToUtf8(in.data(), in.size(), out.data(), room, map)
                             : SjisUtf8::FromUtf8(in.data(), in.size(), out.data(), room, map, REF);
                ASSERT_LE(r.written, room);
                for (std::size_t i = room; i < out.size(); ++i)
                    ASSERT_EQ(out[i], '\x5A');
                const std::string head = in.substr(0, r.read);
                const Converted part = dir == 0 ? ToUtf8(head, map) : FromUtf8(head, map, REF);
                EXPECT_EQ(std::string(out.data(), r.written), part.text);
                EXPECT_EQ(r.replaced, part.replaced);
                /* It stopped because the next character did not fit. */
                if (r.read < in.size()) {
                    EXPECT_LT(room - r.written, 10u);
                }
                EXPECT_EQ(r.read == in.size(), room >= whole.text.size());
            }
        }
    }
}

TEST(SjisUtf8, NullAndEmpty)
{
    char out[4];
    for (auto map : {WIN, WEB}) {
        SjisUtf8::Result a = SjisUtf8::ToUtf8(nullptr, 5, out, sizeof out, map);
        SjisUtf8::Result b = SjisUtf8::FromUtf8("ab", 0, out, sizeof out, map);
        SjisUtf8::Result c = SjisUtf8::ToUtf8("ab", 2, nullptr, 100, map);
        EXPECT_EQ(a.read + a.written + b.read + b.written + c.read + c.written, 0u);
    }
}

/* Long runs exercise the eight-byte ASCII copy at every alignment. */
TEST(SjisUtf8, AsciiRunsAtEveryAlignment)
{
    for (std::size_t lead = 0; lead < 9; ++lead) {
        for (std::size_t run = 0; run < 20; ++run) {
            const std::string ascii(run, 'k');
            const std::string sjis = std::string(lead, 'a') + "\x88\x9F" + ascii + "\x88\x9F";
            const std::string utf8 = std::string(lead, 'a') + U(0x4E9C) + ascii + U(0x4E9C);
            EXPECT_EQ(ToUtf8(sjis, WIN).text, utf8);
            EXPECT_EQ(FromUtf8(utf8, WEB).text, sjis);
        }
    }
}

/* Runs of Japanese characters go through UTF-8 several at a time; every
 * character of the Basic Multilingual Plane, at every place in such a run,
 * and every kind of sequence that ends one, must come out as it does alone. */
TEST(SjisUtf8, FromUtf8InRunsOfJapaneseAsAlone)
{
    const std::string a = U(0x3042); /* hiragana a, 0x82A0 */
    const auto run = [&](std::size_t k) {
        std::string s;
        for (std::size_t j = 0; j < k; ++j)
            s += a;
        return s;
    };
    for (auto map : {WIN, WEB}) {
        for (int replacement : {int('?'), REF}) {
            SCOPED_TRACE(testing::Message()
                         << (map == WIN ? "windows" : "whatwg") << " " << replacement);
            /* Each character after 0 to 6 others, so that it falls at each
             * place of a group of four and at the end of a run. */
            std::string in;
            std::string want;
            std::size_t want_replaced = 0;
            for (uint32_t cp = 0x80; cp < 0x10000; ++cp) {
                if (cp >= 0xD800 && cp <= 0xDFFF)
                    continue;
                const Converted alone = FromUtf8(U(cp), map, replacement);
                const std::size_t k = cp % 7;
                in += run(k) + U(cp);
                want += FromUtf8(run(k), map).text + alone.text;
                want_replaced += alone.replaced;
            }
            const Converted all = FromUtf8(in, map, replacement);
            const std::size_t same =
                std::mismatch(want.begin(), want.end(), all.text.begin(), all.text.end()).first -
                want.begin();
            EXPECT_EQ(same, want.size()) << "output " << all.text.size() << " bytes, first "
                                         << "difference at " << same;
            EXPECT_EQ(all.replaced, want_replaced);
            /* What ends a run, at every place from its start to past a group
             * of eight, with 0 to 7 characters after it up to the end. */
            const struct {
                const char* what;
                std::string bytes;
            } ends[] = {
                {"ASCII", "A"},
                {"stray continuation", "\x80"},
                {"never in UTF-8", "\xFF"},
                {"overlong", "\xE0\x80\xAF"},
                {"overlong, last", "\xE0\x9F\xBF"},
                {"overlong section sign, which has a code", "\xE0\x82\xA7"},
                {"surrogate", "\xED\xA0\x80"},
                {"surrogate, last", "\xED\xBF\xBF"},
                {"cut short", "\xE3\x81"},
                {"cut short, then a lead byte", "\xE3\x81\xE3"},
                {"ASCII for a continuation", "\xE3\x41\x82"},
                {"half-width katakana: one byte", U(0xFF71)},
                {"overline: one byte or none", U(0x203E)},
                {"minus sign: a code in one mapping", U(0x2212)},
                {"user-defined: a code in the other", U(0xE000)},
                {"no code", U(0xFFFD)},
                {"two bytes", U(0xA7)},
                {"four bytes", U(0x1F600)},
                {"four bytes, the first three those of a character", U(0x91800)},
            };
            for (const auto& end : ends) {
                const Converted alone = FromUtf8(end.bytes, map, replacement);
                for (std::size_t before = 0; before <= 9; ++before) {
                    for (std::size_t after = 0; after <= 7; ++after) {
                        SCOPED_TRACE(testing::Message() << end.what << ", " << before << " before, "
                                                        << after << " after");
                        const Converted c =
                            FromUtf8(run(before) + end.bytes + run(after), map, replacement);
                        EXPECT_EQ(Hex(c.text), Hex(FromUtf8(run(before), map).text + alone.text +
                                                   FromUtf8(run(after), map).text));
                        EXPECT_EQ(c.replaced, alone.replaced);
                    }
                }
            }
        }
    }
}

} // namespace
