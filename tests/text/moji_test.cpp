/*
 * Tests how a Moji takes one character, held as a one-byte or two-byte code, from a C string, a
 * number or a stream, and how it classifies that code and finds it in a text. Most tests walk a
 * table of rows, so a new case is a new row, and SCOPED_TRACE names the row that failed. The
 * stream table goes through ReadAll, which keeps the stream state beside each code. The tests need
 * no settings fixture, because none of them changes the mode or the sets.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "moji.h"
#include "moji_support.h"

using moji_test::Bytes;
using moji_test::Hex;

namespace {

/* The codes Read gives for `bytes` until the stream is no longer good, each
 * with whether the stream was still good after it. */
struct Step {
    uint16_t code;
    bool good;
};

// The loop ends only through a read that leaves the stream not good, so that read is recorded too.
// Even empty input therefore gives one step, 0x00FF with good false.
std::vector<Step> ReadAll(const std::string& bytes)
{
    std::istringstream is(bytes);
    std::vector<Step> steps;
    Moji m;
    while (is.good()) {
        m.Read(is);
        steps.push_back({m.code, is.good()});
    }
    return steps;
}

} // namespace

TEST(Moji, IsAPolymorphicValueWithoutADestructorOfItsOwn)
{
    // Having virtual functions but no virtual destructor means that an object of a derived class
    // must not be deleted through a Moji pointer.
    static_assert(std::is_polymorphic_v<Moji>);
    static_assert(!std::has_virtual_destructor_v<Moji>);
    static_assert(std::is_trivially_destructible_v<Moji>, "a Moji owns nothing");
    static_assert(Moji::NO_CHAR == 0xFFFF);
    Moji copied(0x82A0);
    Moji copy(copied);
    EXPECT_EQ(copy.code, 0x82A0);
    Moji assigned;
    assigned = copied;
    EXPECT_EQ(assigned.code, 0x82A0);
}

TEST(Moji, ConstructorsTakeTheFirstCharacter)
{
    struct Row {
        const char* text;
        uint16_t code;
    };
    // Null and empty differ: null gives NO_CHAR, the empty text gives 0. The other rows sit on the
    // edges of the byte ranges: 0x40 and 0xFC are trail bytes while 0x7F is not, and 0x80, 0xA0
    // and 0xFD lead nothing.
    const Row rows[] = {
        {"", 0},
        {nullptr, Moji::NO_CHAR},
        {"a", 0x61},
        {"=", 0x3D},
        {"\x82\xA0", 0x82A0}, /* HIRAGANA A */
        {"\x82\xA0x", 0x82A0},
        {"\x82", 0x0082},     /* a lead byte before the terminator */
        {"\x81\x20", 0x0081}, /* a lead byte before a non-trail byte */
        {"\x81\x7F", 0x0081},
        {"\x81\x40", 0x8140}, /* ideographic space: the lowest trail byte */
        {"\xFC\xFC", 0xFCFC},
        {"\xFD\x40", 0xFD}, /* 0xFD is no lead byte */
        {"\xA0\x40", 0xA0},
        {"\x80\x40", 0x80},
        {"\x95\x5C", 0x955C}, /* a kanji whose trail byte is the backslash */
    };
    for (const Row& row : rows) {
        // The cast keeps bytes from 0x80 up positive where char is signed; otherwise 0x82 would
        // show as 0xFFFFFF82.
        SCOPED_TRACE(row.text ? Hex(static_cast<unsigned char>(row.text[0])) : "null");
        EXPECT_EQ(Moji(row.text).code, row.code);
    }
    EXPECT_EQ(Moji().code, Moji::NO_CHAR);
    EXPECT_EQ(Moji(uint16_t{0x8120}).code, 0x8120) << "a code is taken unchecked";
}

TEST(Moji, WidthAndClassOfACode)
{
    struct Row {
        uint16_t code;
        int16_t width;
        int single;
        int dbl;
    };
    // A code above 0xFF with an illegal lead or trail byte, such as 0x8120, is neither single nor
    // double, yet its width is 1.
    const Row rows[] = {
        {0x82A0, 2, 0, 1},        {0x8140, 2, 0, 1}, {0xFCFC, 2, 0, 1}, {0x8540, 2, 0, 1},
        {0xE040, 2, 0, 1},        {0x9F80, 2, 0, 1}, {0x61, 1, 1, 0},   {0x0081, 1, 1, 0},
        {0x00FF, 1, 1, 0},        {0, 1, 1, 0},      {0x8120, 1, 0, 0}, {0x817F, 1, 0, 0},
        {0x80A0, 1, 0, 0},        {0xA040, 1, 0, 0}, {0xFD40, 1, 0, 0}, {0x81FD, 1, 0, 0},
        {Moji::NO_CHAR, 1, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(Hex(row.code));
        Moji m(row.code);
        EXPECT_EQ(m.Width(), row.width);
        EXPECT_EQ(m.isSingle(), row.single);
        EXPECT_EQ(m.isDouble(), row.dbl);
    }
}

/* A lead byte takes the next byte only when that is a trail byte: 0x82 0x61
 * is one character, since 0x61 is a trail byte. */
TEST(Moji, ReadTakesOneCharacterAtATime)
{
    struct Row {
        // A std::string carries its length, so the row with a 0x00 byte is not cut short.
        std::string bytes;
        std::vector<uint16_t> codes; /* until the stream is not good */
    };
    // Pairing runs strictly from the left: in 0x82 0x82 0xA0 the second 0x82 is a valid trail
    // byte, which leaves 0xA0 alone.
    const Row rows[] = {
        {Bytes({0x82, 0xA0, 0x61}), {0x82A0, 0x61, 0x00FF}},
        {Bytes({0x82, 0x61}), {0x8261, 0x00FF}},
        {Bytes({0x61, 0x82}), {0x61, 0x82, 0x00FF}},
        {Bytes({0x82, 0x20, 0x61}), {0x82, 0x20, 0x61, 0x00FF}},
        {Bytes({0x82, 0x82, 0xA0}), {0x8282, 0xA0, 0x00FF}},
        {Bytes({0x20, 0x61}), {0x20, 0x61, 0x00FF}},
        {Bytes({0x00, 0x0D, 0x0A, 0xFF}), {0x00, 0x0D, 0x0A, 0xFF, 0x00FF}},
        {Bytes({0xA0, 0x40}), {0xA0, 0x40, 0x00FF}},
        {Bytes({0xFC, 0xFC, 0xFD}), {0xFCFC, 0xFD, 0x00FF}},
        {"", {0x00FF}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row.bytes));
        std::vector<Step> steps = ReadAll(row.bytes);
        // Must be fatal, since the loop below indexes both vectors by the same count.
        ASSERT_EQ(steps.size(), row.codes.size());
        for (std::size_t i = 0; i < steps.size(); ++i) {
            EXPECT_EQ(steps[i].code, row.codes[i]) << "character " << i;
            // A real 0xFF byte and the end of input give the same code, so only the stream state
            // tells them apart.
            EXPECT_EQ(steps[i].good, i + 1 < steps.size()) << "character " << i;
        }
    }
}

TEST(Moji, ReadAtTheEndAndOnAStreamThatIsNotGood)
{
    std::istringstream is(Bytes({0x82}));
    Moji m;
    EXPECT_EQ(m.Read(is).code, 0x0082);
    EXPECT_TRUE(is.good()) << "the look-ahead for a trail byte must not set the end state";
    // Reaching the end sets eofbit without failbit, unlike istream::get, which sets both. Only the
    // read after that gives NO_CHAR.
    EXPECT_EQ(m.Read(is).code, 0x00FF);
    EXPECT_TRUE(is.eof());
    EXPECT_FALSE(is.fail());
    EXPECT_EQ(m.Read(is).code, Moji::NO_CHAR);
    EXPECT_TRUE(is.eof());
    EXPECT_FALSE(is.fail());

    std::istringstream failed("a");
    failed.setstate(std::ios::failbit);
    EXPECT_EQ(m.Read(failed).code, Moji::NO_CHAR);
    failed.clear();
    EXPECT_EQ(m.Read(failed).code, 0x61) << "a read of a stream that is not good took a byte";
}

TEST(Moji, ExtractionSkipsNoWhitespace)
{
    std::istringstream is(" a\n");
    Moji a, b, c;
    is >> a >> b >> c;
    EXPECT_EQ(a.code, 0x20);
    EXPECT_EQ(b.code, 0x61);
    EXPECT_EQ(c.code, 0x0A);
    std::istringstream skipws(" x");
    // Even an explicit skipws has no effect, so the space is still extracted.
    skipws >> std::skipws >> a;
    EXPECT_EQ(a.code, 0x20);
}

TEST(Moji, FindWalksTheTextOneCharacterAtATime)
{
    struct Row {
        uint16_t code;
        const char* text;
        // A byte offset, not a count of characters: the backslash after the two-byte kanji is at
        // 2.
        int found_at; /* -1: not found */
    };
    const Row rows[] = {
        {0x3D, "a=b", 1},
        {0x3D, "ab", -1},
        {0x3D, "==", 0},
        {0x5C, "\x95\x5C", -1}, /* 0x5C is the kanji's trail byte */
        {0x955C, "\x95\x5C", 0},
        {0x5C, "\x95\x5C\\", 2},
        {0x81, "\x81\x20", 0}, /* a lone lead byte is a character */
        {0x20, "\x81\x20", 1},
        {0x82, "a\x82", 1}, /* a lead byte just before the terminator */
        {0xA0, "\x82\xA0\xA0", 2},
        {0x61, "\x82\x61", -1}, /* 0x82 0x61 is one character */
        {0x8261, "x\x82\x61", 1},
        {0x8120, "\x81\x20", -1}, /* an illegal code is never found */
        {Moji::NO_CHAR, "\xFF\xFF", -1},
        {0, "abc", -1},
        {0x61, "", -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(Hex(row.code) + " in " + ::testing::PrintToString(std::string(row.text)));
        const char* cursor = row.text;
        int found = Moji(row.code).Find(cursor);
        EXPECT_EQ(found, row.found_at >= 0 ? 1 : 0);
        // Find moves the caller's pointer to the match and leaves it where it was when nothing is
        // found.
        EXPECT_EQ(cursor, row.text + (row.found_at >= 0 ? row.found_at : 0));
    }
    const char* null_text = nullptr;
    EXPECT_EQ(Moji(uint16_t{0x61}).Find(null_text), 0);
    EXPECT_EQ(null_text, nullptr);
}

TEST(Moji, FindStopsAtTheFirstMatch)
{
    // The literal is split because b is a hex digit and would otherwise be read as part of the
    // escape \xA0.
    const char* text = "a\x82\xA0"
                       "b\x82\xA0";
    const char* cursor = text;
    ASSERT_EQ(Moji(uint16_t{0x82A0}).Find(cursor), 1);
    EXPECT_EQ(cursor, text + 1);
    // One byte forward lands on the trail byte at offset 2. The walk then sees 0xA0, b at 3 and
    // the whole character at 4.
    ++cursor;
    ASSERT_EQ(Moji(uint16_t{0x82A0}).Find(cursor), 1) << "searching on from inside a character";
    EXPECT_EQ(cursor, text + 4) << "the trail byte 0xA0 then starts the walk as a character";
}
