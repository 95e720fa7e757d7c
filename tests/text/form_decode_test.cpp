#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "form_decode.h"

using formgate::Decode;
using formgate::DecodeChar;
using formgate::DecodeEscape;
using formgate::DecodeSpan;
using formgate::HexValue;

namespace {

struct DecodeRow {
    const char* input;
    std::string text; /* the decoded text up to its first zero byte */
};

/* Every decoder gives the same text: Decode, and the field store's fast
 * DecodeSpan. */
const DecodeRow decode_rows[] = {
    {"a+b%20c", "a b c"},
    {"%41%62", "Ab"},
    {"%4a", "J"},
    {"%4A", "J"},
    {"100%", "100%"},
    {"%4", "%4"},
    {"%", "%"},
    {"%zz", "%zz"},
    {"%4z", "%4z"},
    {"%%41", "%A"},
    {"%93%fa%96%7b", "\x93\xfa\x96\x7b"}, /* two kanji */
    {"ab%00cd", "ab"},
    {"%2B", "+"},
    {"%25%32%30", "%20"}, /* single pass: an escape's result is not decoded again */
    {"++", "  "},
    {"plain", "plain"},
};

} // namespace

TEST(FormDecode, HexValue)
{
    struct Row {
        unsigned char c;
        int value;
    } rows[] = {
        {'0', 0},  {'9', 9},  {'a', 10},  {'f', 15},  {'A', 10},  {'F', 15},
        {'/', -1}, {':', -1}, {'@', -1},  {'G', -1},  {'`', -1},  {'g', -1},
        {' ', -1}, {'%', -1}, {0x00, -1}, {0x80, -1}, {0xB0, -1}, {0xFF, -1},
    };
    for (Row row : rows)
        EXPECT_EQ(HexValue(row.c), row.value) << int{row.c};
    /* Exactly the 22 hexadecimal digits have a value. */
    int digits = 0;
    for (int c = 0; c < 256; ++c)
        digits += HexValue(static_cast<unsigned char>(c)) >= 0;
    EXPECT_EQ(digits, 22);
}

TEST(FormDecode, CursorOperationsAdvancePastWhatTheyDecode)
{
    struct Row {
        const char* input;
        bool plus_is_space;
        unsigned char value;
        int advance;
    } rows[] = {
        {"%41x", false, 'A', 3}, {"%4", false, '%', 1}, {"%", false, '%', 1},
        {"+", false, '+', 1},    {"+", true, ' ', 1},   {"%2B", true, '+', 3},
        {"\xff", true, 0xFF, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.input);
        const char* cursor = row.input;
        unsigned char v = row.plus_is_space ? DecodeChar(cursor) : DecodeEscape(cursor);
        EXPECT_EQ(v, row.value);
        EXPECT_EQ(cursor - row.input, row.advance);
    }
}

TEST(FormDecode, DecodeKeepsTheSourceLengthAsCapacity)
{
    for (const DecodeRow& row : decode_rows) {
        SCOPED_TRACE(row.input);
        KString decoded = Decode(KString(row.input));
        ASSERT_NE(decoded.str, nullptr);
        EXPECT_EQ(decoded.len, static_cast<int16_t>(std::strlen(row.input)));
        EXPECT_EQ(std::string(decoded.str), row.text);
        /* Every byte after the text is zero, through the terminator. */
        for (int16_t i = static_cast<int16_t>(row.text.size()); i <= decoded.len; ++i)
            EXPECT_EQ(decoded.str[i], '\0') << i;
    }
}

TEST(FormDecode, DecodeSpanMatchesDecode)
{
    for (const DecodeRow& row : decode_rows) {
        SCOPED_TRACE(row.input);
        std::string out(std::strlen(row.input), '?');
        std::size_t n = DecodeSpan(row.input, std::strlen(row.input), out.data());
        EXPECT_EQ(out.substr(0, n), row.text);
    }
    /* The span's end is its terminator, even when more bytes follow. */
    char out[8];
    EXPECT_EQ(std::string(out, DecodeSpan("%41%4", 5, out)), "A%4");
    EXPECT_EQ(std::string(out, DecodeSpan("%4142", 2, out)), "%4");
}

TEST(FormDecode, DecodeLimits)
{
    EXPECT_EQ(Decode(KString()).str, nullptr);
    EXPECT_EQ(Decode(KString(std::string(32767, 'a').c_str())).str, nullptr);
    EXPECT_EQ(Decode(KString("abc"), 0).str, nullptr);
    KString first_two = Decode(KString("%41%42%43"), 2);
    EXPECT_EQ(first_two.len, 2);
    EXPECT_STREQ(first_two.str, "AB");
}

TEST(FormDecode, DecodeFromOverwritesInPlaceWithoutTerminator)
{
    KString target("abcdef");
    target.DecodeFrom(KString("x%79"));
    EXPECT_STREQ(target.str, "xycdef");
    EXPECT_EQ(target.len, 6);

    KString narrow("abc");
    narrow.DecodeFrom(KString("%41%42%43%44%45"));
    EXPECT_STREQ(narrow.str, "ABC");
    EXPECT_EQ(narrow.str[3], '\0');

    KString self("%41%42z");
    self.DecodeFrom(self);
    EXPECT_STREQ(self.str, "ABz%42z");

    KString empty;
    empty.DecodeFrom(KString("abc"));
    EXPECT_EQ(empty.str, nullptr);
    KString untouched("abc");
    untouched.DecodeFrom(KString());
    EXPECT_STREQ(untouched.str, "abc");
}

/* The fast decoder copies plain runs eight bytes at a time; every position of
 * an escape, a plus and a cut escape relative to those words must decode as
 * the byte-by-byte Decode does. */
TEST(FormDecode, DecodeSpanAgreesWithDecodeAtEveryOffset)
{
    const char* inserts[] = {"%41", "+", "%", "%4", "%zz", "%82%A0", "%00"};
    for (const char* insert : inserts) {
        for (std::size_t before = 0; before < 20; ++before) {
            for (std::size_t after = 0; after < 12; ++after) {
                std::string input = std::string(before, 'a') + insert + std::string(after, 'b');
                SCOPED_TRACE(input);
                KString expected = Decode(KString(input.c_str()));
                std::string out(input.size(), '?');
                std::size_t n = DecodeSpan(input.data(), input.size(), out.data());
                EXPECT_EQ(out.substr(0, n), std::string(expected.str));
            }
        }
    }
}
