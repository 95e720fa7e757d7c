#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "form/decode_paths.h"
#include "form/form_decode.h"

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
 * DecodeSpan on each of its paths. */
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

namespace {

/* The reference: the byte-by-byte Decode of the span's text, which ends at
 * its first raw zero byte as a counted string's text does. */
std::string Reference(const std::string& span)
{
    KString decoded = Decode(KString(span.c_str()));
    return decoded.str ? decoded.str : "";
}

/* DecodeSpan of `span` from a heap block of exactly its size (so that a read
 * past it is caught) into a buffer of its size and the slack, followed by
 * guard bytes (so that a write past it is caught too). The result is the
 * span's own bytes when the text holds no '%' or '+', else the buffer. */
std::string Span(const std::string& span)
{
    const std::size_t n = span.size();
    std::unique_ptr<char[]> src(new char[n ? n : 1]);
    std::memcpy(src.get(), span.data(), n);
    const std::string guard(8, '\x5A');
    std::string out(n + formgate::DECODE_SLACK, '?');
    out += guard;
    formgate::DecodedSpan got = DecodeSpan(src.get(), n, out.data());
    EXPECT_EQ(out.substr(n + formgate::DECODE_SLACK), guard) << "written past the slack";
    const std::string text = span.substr(0, span.find('\0'));
    const bool plain = text.find_first_of("%+") == std::string::npos;
    EXPECT_EQ(got.text, plain ? src.get() : out.data());
    EXPECT_LE(got.size, n);
    return std::string(got.text, got.size);
}

class DecodeSpanPaths : public OnEveryDecodePath {};

} // namespace

FORMGATE_ON_EVERY_DECODE_PATH(DecodeSpanPaths);

TEST_P(DecodeSpanPaths, MatchesDecode)
{
    for (const DecodeRow& row : decode_rows) {
        SCOPED_TRACE(row.input);
        EXPECT_EQ(Span(row.input), row.text);
    }
    /* The span's end is its terminator, even when more bytes follow. */
    char out[8 + formgate::DECODE_SLACK];
    EXPECT_EQ(std::string(DecodeSpan("%41%4", 5, out).text, 3), "A%4");
    formgate::DecodedSpan cut = DecodeSpan("%4142", 2, out);
    EXPECT_EQ(std::string(cut.text, cut.size), "%4");
    /* A raw zero ends the text as a decoded one does. */
    EXPECT_EQ(Span(std::string("ab\0%41", 6)), "ab");
    EXPECT_EQ(Span(std::string("a+\0b", 4)), "a ");
    EXPECT_EQ(Span(std::string("\0%41", 4)), "");
    EXPECT_EQ(Span(""), "");
}

/* A vector path decides a block of 16 or 32 bytes at a time and hands the
 * rest of a span to the exact decoder: every piece of an escape, a plus and
 * a zero at every position relative to those blocks and the span's end must
 * decode as the byte-by-byte Decode does. */
TEST_P(DecodeSpanPaths, AgreesWithDecodeAtEveryOffset)
{
    const std::string inserts[] = {
        "%41",
        "+",
        "%",
        "%4",
        "%zz",
        "%82%A0",
        "%00",
        "%%41",
        "%4%1",
        "%+41",
        "a%0",
        "%fF%Ff",
        "%2B+%25",
        "%G1",
        "%1G",
        "%:0",
        "%/9",
        "%@A",
        "%`a",
        "%\xb1"
        "1",
        std::string("%4\0", 3),
        std::string("x\0%41", 5),
    };
    for (const std::string& insert : inserts) {
        for (std::size_t before = 0; before < 72; ++before) {
            for (std::size_t after = 0; after < 40; ++after) {
                std::string input = std::string(before, 'a') + insert + std::string(after, 'b');
                SCOPED_TRACE(input);
                ASSERT_EQ(Span(input), Reference(input));
            }
        }
    }
}

/* Escapes in runs, as Japanese text arrives, cross the blocks' edges in every
 * phase: an escape in the last two positions of a block takes its digits
 * from the next. */
TEST_P(DecodeSpanPaths, EscapeRunsCrossBlocks)
{
    for (std::size_t before = 0; before < 40; ++before) {
        for (std::size_t escapes = 1; escapes < 40; ++escapes) {
            std::string input(before, 'k');
            for (std::size_t i = 0; i < escapes; ++i)
                input += i % 3 == 2 ? "+" : (i % 2 ? "%A0" : "%82");
            input += "xyz";
            SCOPED_TRACE(input);
            ASSERT_EQ(Span(input), Reference(input));
        }
    }
}

/* Random spans over the bytes that matter to the decoder, with lengths
 * around the blocks' sizes, each compared with the byte-by-byte rules. */
TEST_P(DecodeSpanPaths, AgreesWithDecodeOnRandomSpans)
{
    const char alphabet[] = {'%', '%', '%', '0', '9', 'a', 'f', 'A',    'F',    'g',    'G',
                             '+', '+', '/', ':', '@', '`', 'x', '\x82', '\xA0', '\xff', '\0'};
    std::mt19937 rng(16);
    std::uniform_int_distribution<std::size_t> length(0, 140);
    std::uniform_int_distribution<std::size_t> pick(0, sizeof alphabet - 1);
    std::uniform_int_distribution<int> rare(0, 40);
    for (int round = 0; round < 20000; ++round) {
        std::string input(length(rng), 'x');
        for (char& c : input) {
            c = alphabet[pick(rng)];
            if (c == '\0' && rare(rng) != 0) /* zero bytes end the text: keep them rare */
                c = 'y';
        }
        SCOPED_TRACE(input);
        ASSERT_EQ(Span(input), Reference(input));
    }
}

/* The longest field, escapes throughout: the blocks run to the end. */
TEST_P(DecodeSpanPaths, DecodesTheLongestField)
{
    std::string input;
    std::string want;
    while (input.size() + 6 <= 32765) {
        input += "%82%A0";
        want += "\x82\xA0"; /* hiragana a */
    }
    input += "a+";
    want += "a ";
    EXPECT_EQ(Span(input), want);
}

namespace {

/* One field as DecodeFields gives it: its text, and whether its segment gave
 * any bytes. */
struct FieldText {
    std::string text;
    bool bytes;
    bool operator==(const FieldText& other) const
    {
        return text == other.text && bytes == other.bytes;
    }
};

std::ostream& operator<<(std::ostream& os, const FieldText& field)
{
    return os << '"' << field.text << '"' << (field.bytes ? "" : " (no bytes)");
}

/* The rules: split at `sep` first, at most `max` segments, then decode each
 * segment byte by byte. */
std::vector<FieldText> ReferenceFields(const std::string& block, char sep, std::size_t max)
{
    std::vector<FieldText> fields;
    std::size_t start = 0;
    while (fields.size() < max) {
        const std::size_t end = std::min(block.find(sep, start), block.size());
        const std::string segment = block.substr(start, end - start);
        fields.push_back({Reference(segment), !segment.empty() && segment[0] != '\0'});
        if (end == block.size())
            break;
        start = end + 1;
    }
    return fields;
}

/* DecodeFields of `block` from a heap block of exactly its size (a read past
 * it is caught) into a buffer of its size and the padding, followed by guard
 * bytes (a write past it is caught too). */
std::vector<FieldText> Fields(const std::string& block, char sep, std::size_t max)
{
    const std::size_t n = block.size();
    std::unique_ptr<char[]> src(new char[n ? n : 1]);
    std::memcpy(src.get(), block.data(), n);
    const std::string guard(8, '\x5A');
    std::string out(n + formgate::FIELDS_PADDING, '?');
    out += guard;
    std::vector<formgate::DecodedField> found(max);
    const std::size_t count =
        formgate::DecodeFields(src.get(), n, sep, out.data(), found.data(), max);
    EXPECT_EQ(out.substr(n + formgate::FIELDS_PADDING), guard) << "written past the padding";
    std::vector<FieldText> fields;
    for (std::size_t i = 0; i < count && i < max; ++i)
        fields.push_back({out.substr(found[i].start, found[i].size), found[i].bytes});
    EXPECT_LE(count, max);
    return fields;
}

class DecodeFieldsPaths : public OnEveryDecodePath {};

} // namespace

FORMGATE_ON_EVERY_DECODE_PATH(DecodeFieldsPaths);

/* The vector paths read whole blocks while a block and its two bytes of
 * look-ahead lie inside the text, then the block that ends with the text,
 * and gather a text shorter than a block from smaller loads: every piece of
 * an escape, a separator and a zero at every position relative to those
 * blocks, in texts of every length up to three blocks, must split and
 * decode as the rules say. */
TEST_P(DecodeFieldsPaths, AgreesWithTheRulesAtEveryOffsetAndLength)
{
    const std::string inserts[] = {
        "&",
        "%41",
        "&&",
        "%4&1",
        "%&41",
        "%41&",
        "+&+",
        "%",
        "%00",
        "a%0",
        "%82%A0&%93",
        std::string("\0&", 2),
        std::string("&\0%41", 5),
    };
    for (const std::string& insert : inserts) {
        for (std::size_t before = 0; before < 72; ++before) {
            for (std::size_t after = 0; after < 40; ++after) {
                const std::string block =
                    std::string(before, 'a') + insert + std::string(after, after % 3 ? 'b' : '+');
                SCOPED_TRACE(block);
                ASSERT_EQ(Fields(block, '&', 32), ReferenceFields(block, '&', 32));
            }
        }
    }
}

/* Random blocks over the bytes that matter, with separators of every kind,
 * lengths around the blocks' sizes and a few field limits, each compared
 * with the rules. */
TEST_P(DecodeFieldsPaths, AgreesWithTheRulesOnRandomBlocks)
{
    const char alphabet[] = {'%', '%', '%', '0', '9',    'a',    'f',    'A', 'F', 'g', 'G', '+',
                             '+', '/', ':', 'x', '\x82', '\xA0', '\xff', '&', '&', ';', '\0'};
    std::mt19937 rng(1616);
    std::uniform_int_distribution<std::size_t> length(0, 140);
    std::uniform_int_distribution<std::size_t> pick(0, sizeof alphabet - 1);
    std::uniform_int_distribution<int> rare(0, 40);
    /* The usual separators, and those that are also digits, '%', '+' or a
     * zero byte, which the vector paths must keep apart from escapes. */
    const char separators[] = {'&', '&', ';', '%', 'a', '0', '+', '\0'};
    const std::size_t limits[] = {32, 32, 32, 1, 3};
    std::uniform_int_distribution<std::size_t> limit(0, sizeof limits / sizeof limits[0] - 1);
    for (int round = 0; round < 20000; ++round) {
        std::string block(length(rng), 'x');
        for (char& c : block) {
            c = alphabet[pick(rng)];
            if (c == '\0' && rare(rng) != 0)
                c = 'y';
        }
        const char sep = separators[static_cast<std::size_t>(round) % sizeof separators];
        const std::size_t max = limits[limit(rng)];
        SCOPED_TRACE(block);
        ASSERT_EQ(Fields(block, sep, max), ReferenceFields(block, sep, max));
    }
}

/* The processor's own choice is a path it offers; forcing a path that it
 * lacks changes nothing. The choice is recorded in the test's output, so
 * that a run (under Wine too) shows which path the other tests ran on. */
TEST(DecodePath, TheOwnChoiceIsAPathTheProcessorOffers)
{
    using formgate::DecodePath;
    const DecodePath best = formgate::BestDecodePath();
    RecordProperty("own_choice", formgate::DecodePathName(best));
    EXPECT_TRUE(formgate::DecodePathAvailable(DecodePath::SCALAR));
    EXPECT_TRUE(formgate::DecodePathAvailable(best));
    ASSERT_TRUE(formgate::SetDecodePath(best));
    EXPECT_EQ(formgate::CurrentDecodePath(), best);
    for (DecodePath path : {DecodePath::SCALAR, DecodePath::SSE41, DecodePath::AVX2}) {
        SCOPED_TRACE(formgate::DecodePathName(path));
        EXPECT_EQ(formgate::SetDecodePath(path), formgate::DecodePathAvailable(path));
        EXPECT_EQ(formgate::CurrentDecodePath(), formgate::DecodePathAvailable(path) ? path : best);
        formgate::SetDecodePath(best);
    }
}
