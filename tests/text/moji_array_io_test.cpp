/*
 * Checks how MojiArray moves characters between its slots and standard streams. Tables of cases
 * drive the writers through one common callable type, and the readers ReadUntil, ReadPrintable,
 * Read and operator>> directly. Each case compares slots and bytes, and where they apply the
 * returned sum, the sentinel and the exact stream state. Readers run over slots filled with z
 * beforehand, which tells a slot left alone from one that received the end marker NO. The readers
 * differ mainly in when they store that marker, so their tables are best read side by side.
 */
#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <sstream>
#include <streambuf>
#include <string>

#include "moji_array.h"
#include "moji_array_support.h"

using moji_test::CodeArray;
using moji_test::Codes;
using moji_test::CodesOf;
using moji_test::MojiSettings;
using moji_test::NO;
using moji_test::SentinelOf;

namespace {

using Writer = std::function<int16_t(const MojiArray&, std::ostream&)>;

// Binds the argument by value, so the callable outlives this call and can sit in a table row; the
// array and the stream are supplied when the row runs.
Writer Write(int16_t n)
{
    return [n](const MojiArray& a, std::ostream& os) { return a.Write(os, n); };
}
Writer WriteFrom(int16_t pos)
{
    return [pos](const MojiArray& a, std::ostream& os) { return a.WriteFrom(os, pos); };
}
// pos counts from 1 and n is a number of slots, cut at the end of the array: pos 2 and n 10 over
// a, b, c write b and c and return 2.
Writer WriteRange(int16_t pos, int16_t n)
{
    return [pos, n](const MojiArray& a, std::ostream& os) { return a.WriteRange(os, pos, n); };
}
const Writer WriteReverse = [](const MojiArray& a, std::ostream& os) { return a.WriteReverse(os); };
const Writer WriteAscii = [](const MojiArray& a, std::ostream& os) { return a.WriteAscii(os); };

/* An output buffer that takes `room` bytes and then refuses every byte, so
 * that the stream goes bad in the middle of a writer's walk. */
class ShortBuffer : public std::streambuf {
public:
    explicit ShortBuffer(std::size_t room) : room_(room) {}
    std::string taken;

protected:
    // No put area is ever set, so every byte written to the stream arrives here and the room is
    // checked byte by byte.
    int_type overflow(int_type c) override
    {
        // Returning eof tells the stream that the byte was refused, and the stream then sets its
        // bad bit.
        if (traits_type::eq_int_type(c, traits_type::eof()) || taken.size() >= room_)
            return traits_type::eof();
        taken += traits_type::to_char_type(c);
        return c;
    }

private:
    std::size_t room_;
};

/* What the stream still holds; empty once it is not good. */
std::string Rest(std::istream& is)
{
    // The iterators below read the stream buffer directly and ignore the stream state, so the
    // state has to be tested here. They also skip no white space.
    if (!is.good())
        return "";
    return std::string(std::istreambuf_iterator<char>(is), std::istreambuf_iterator<char>());
}

constexpr uint16_t z = 0x7A; /* the earlier content of slots a reader must not touch */

const std::ios::iostate GOOD = std::ios::goodbit;
// States are compared for equality, so a reader that sets the fail bit along with this one at the
// end of input does not match.
const std::ios::iostate END = std::ios::eofbit;

using MojiArrayWriters = MojiSettings;

} // namespace

TEST_F(MojiArrayWriters, WritersPutChosenSlotsAndSumStoredWidths)
{
    struct Row {
        const char* name;
        int32_t mode;
        Codes codes;
        Writer writer;
        std::string out;
        // What the writer returns: 1 for each single-byte code and 2 for each double-byte code it
        // passes to the stream, so 0x82A0 and 0x61 give 3.
        int16_t sum;
    };
    const Codes abc = {0x61, 0x62, 0x63};
    // Code 0 writes no byte but counts 1, so 0 and 0x61 give one byte and a sum of 2. Write,
    // WriteFrom and WriteRange treat the end marker as an ordinary slot and put it as 0xFF.
    // WriteReverse passes over it wherever it stands, and WriteAscii stops at it, though it merely
    // skips other codes that are not ASCII.
    const Row rows[] = {
        {"Write 2", 0, abc, Write(2), "ab", 2},
        {"Write past the end", 0, {0x82A0, 0x61}, Write(5), "\x82\xA0\x61", 3},
        {"Write end marker", 0, {0x61, 0x62, NO, 0x63}, Write(4), "ab\xFF\x63", 4},
        {"Write 0", 0, abc, Write(0), "", 0},
        {"Write -1", 0, abc, Write(-1), "", 0},
        {"Write code 0", 0, {0, 0x61}, Write(2), "a", 2},
        {"WriteFrom 2", 0, abc, WriteFrom(2), "bc", 2},
        {"WriteFrom 1", 0, {0x82A0, NO}, WriteFrom(1), "\x82\xA0\xFF", 3},
        {"WriteFrom 0", 0, abc, WriteFrom(0), "", 0},
        {"WriteFrom -1", 0, abc, WriteFrom(-1), "", 0},
        {"WriteFrom 4", 0, abc, WriteFrom(4), "", 0},
        {"WriteRange 2 1", 0, abc, WriteRange(2, 1), "b", 1},
        {"WriteRange past the end", 0, abc, WriteRange(2, 10), "bc", 2},
        {"WriteRange end marker", 0, {0x61, NO, 0x62}, WriteRange(1, 3), "a\xFF\x62", 3},
        {"WriteRange 0 2", 0, abc, WriteRange(0, 2), "", 0},
        {"WriteRange 1 0", 0, abc, WriteRange(1, 0), "", 0},
        {"WriteReverse", 0, {0x61, 0x62, NO}, WriteReverse, "ba", 2},
        {"WriteReverse markers anywhere", 0, {NO, 0x82A0, NO, 0x62}, WriteReverse, "b\x82\xA0", 3},
        {"WriteAscii", 0, {0x61, 0x82A0, 0x62, NO, 0x63}, WriteAscii, "ab", 2},
        {"WriteAscii half-width kana", 0, {0xB1, 0x7F, 0x80}, WriteAscii, "\x7F", 1},
        {"WriteAscii code 0", 0, {0, 0x61}, WriteAscii, "a", 2},
        /* The sums count widths as stored, not the bytes normalization writes. */
        {"Write TO_DOUBLE", Moji::TO_DOUBLE, {0x61}, Write(1), "\x82\x81", 1},
        {"Write TO_SINGLE", Moji::TO_SINGLE, {0x8260}, Write(1), "A", 2},
        {"WriteReverse TO_UPPER", Moji::TO_UPPER, {0x61, 0x62}, WriteReverse, "BA", 2},
        /* WriteAscii tests the code as stored, before normalization. */
        {"WriteAscii TO_SINGLE", Moji::TO_SINGLE, {0x8260, 0x62}, WriteAscii, "b", 1},
        {"WriteAscii TO_DOUBLE", Moji::TO_DOUBLE, {0x61}, WriteAscii, "\x82\x81", 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The mode belongs to the class and not to the array, so each row sets it, 0 included;
        // otherwise the mode of the row before would still apply.
        Moji::SetMode(row.mode);
        CodeArray a(row.codes);
        // The sentinel is the Moji base part of the array, outside the slots, and the cast reaches
        // it. The value 0x41 makes a change by the writer visible below.
        static_cast<Moji&>(a).code = 0x41;
        std::ostringstream os;
        EXPECT_EQ(row.writer(a, os), row.sum);
        EXPECT_EQ(os.str(), row.out);
        EXPECT_EQ(CodesOf(a), row.codes);
        EXPECT_EQ(SentinelOf(a), 0x41); /* writers change neither slots nor sentinel */
    }
}

TEST(MojiArray, WritersTestTheStreamBeforeEverySlot)
{
    // The arguments make each writer cover all three slots, so the same expected counts hold for
    // all five, whichever end they start from.
    const Writer writers[] = {Write(3), WriteFrom(1), WriteRange(1, 3), WriteReverse, WriteAscii};
    CodeArray abc({0x61, 0x62, 0x63});
    for (const Writer& writer : writers) {
        std::ostringstream failed;
        failed.setstate(std::ios::failbit);
        EXPECT_EQ(writer(abc, failed), 0);
        EXPECT_EQ(failed.str(), "");

        /* One byte fits; the second slot makes the stream bad and is still
         * counted; the third is not tried. */
        ShortBuffer buffer(1);
        std::ostream os(&buffer);
        EXPECT_EQ(writer(abc, os), 2);
        EXPECT_TRUE(os.bad());
        EXPECT_EQ(buffer.taken.size(), 1u);

        // The typed zero asks for an array without slots; a plain 0 could also convert to a
        // pointer, and arrays are built from text too.
        MojiArray empty(int16_t{0});
        std::ostringstream good;
        EXPECT_EQ(writer(empty, good), 0);
        EXPECT_EQ(good.str(), "");
    }
}

TEST(MojiArray, WriteSumOfTheLargestArrayFits16Bits)
{
    MojiArray full(int16_t{10878});
    // Double-byte codes in every slot give the largest sum: 10878 times 2 is 21756, below the
    // int16_t limit of 32767.
    full.Fill(0x82A0);
    std::ostringstream os;
    EXPECT_EQ(full.Write(os, 10878), 21756);
    EXPECT_EQ(full.WriteReverse(os), 21756);
    EXPECT_EQ(os.str().size(), 2u * 21756u);
}

TEST(MojiArray, ReadUntilStopsAtStopCharacterOrEndOfInput)
{
    struct Row {
        std::string input;
        int16_t slots;
        const char* stops;
        Codes codes;
        std::string rest;
        std::ios::iostate state;
    };
    // The stop character is taken from the stream but not stored, so "ab,cd" leaves "cd". Stops
    // are compared with whole characters: 0x5C after 0x95 is a trail byte and does not stop the
    // reading, while the next 0x5C does. A full array ends the reading before another character is
    // taken, which leaves "def" of "abcdef".
    const Row rows[] = {
        {"ab,cd", 5, ",", {0x61, 0x62, NO, z, z}, "cd", GOOD},
        {"ab", 5, ",", {0x61, 0x62, NO, z, z}, "", END},
        {"abcdef", 3, ",", {0x61, 0x62, 0x63}, "def", GOOD}, /* full: no end marker */
        {"", 3, ",", {NO, z, z}, "", END},
        {"ab", 3, nullptr, {0x61, 0x62, NO}, "", END},
        {"a b\n", 5, "", {0x61, 0x20, 0x62, 0x0A, NO}, "", END}, /* nothing is skipped */
        /* A kanji whose trail byte is a backslash, then a backslash stop. */
        {"\x95\x5C\x5C\x61", 3, "\\", {0x955C, NO, z}, "a", GOOD},
        /* A double-byte stop, the ideographic comma. */
        {"a\x81\x41\x62", 3, "\x81\x41", {0x61, NO, z}, "b", GOOD},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::PrintToString(row.input));
        MojiArray a(row.slots);
        a.Fill(z);
        std::istringstream is(row.input);
        EXPECT_EQ(&a.ReadUntil(is, row.stops), &is);
        EXPECT_EQ(CodesOf(a), row.codes);
        // Fill has set the sentinel to z along with the slots, and ReadUntil must not use it as
        // room for an end marker.
        EXPECT_EQ(SentinelOf(a), z);
        EXPECT_EQ(is.rdstate(), row.state);
        EXPECT_EQ(Rest(is), row.rest);
    }
}

TEST(MojiArray, ReadPrintableDropsCharactersOfNoKind)
{
    struct Row {
        std::string input;
        int16_t slots;
        const char* stops;
        Codes codes;
        std::string rest;
        std::ios::iostate state;
    };
    // A dropped character takes no slot: in the first row a and b end up side by side although
    // 0x01 stood between them. The newline then stops the reading, and here the end marker is
    // stored.
    const Row rows[] = {
        {"a\x01\x62\nc", 5, "\n", {0x61, 0x62, NO, z, z}, "c", GOOD},
        /* The end of input reads 0x00FF, which is dropped: no end marker. */
        {"ab", 5, "", {0x61, 0x62, z, z, z}, "", END},
        {"", 2, nullptr, {z, z}, "", END},
        {"abcdef", 3, "", {0x61, 0x62, 0x63}, "def", GOOD},
        /* Tab and half-width kana are kept; 0x0B, 0x80 and a lone lead byte
         * before a byte that is no trail byte are dropped. */
        {"\t\x0B\xB1\x80\x81 x", 5, "", {0x09, 0xB1, 0x20, 0x78, z}, "", END},
        {"\x82\xA0\x7F", 3, "", {0x82A0, 0x7F, z}, "", END},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::PrintToString(row.input));
        MojiArray a(row.slots);
        a.Fill(z);
        std::istringstream is(row.input);
        EXPECT_EQ(&a.ReadPrintable(is, row.stops), &is);
        EXPECT_EQ(CodesOf(a), row.codes);
        EXPECT_EQ(is.rdstate(), row.state);
        EXPECT_EQ(Rest(is), row.rest);
    }
}

TEST(MojiArray, ReadStoresAtMostNCharacters)
{
    struct Row {
        std::string input;
        int16_t slots;
        int16_t n;
        Codes codes;
        int16_t sum;
        std::string rest;
        std::ios::iostate state;
    };
    // n limits characters while the sum counts bytes: 0x82A0 and 0x61 are two characters and give
    // 3. Reaching n stores no end marker, so "abc" with n 2 leaves z in the third slot; the marker
    // appears when the input ends while a slot is free, and it is not part of the sum.
    const Row rows[] = {
        {"abc", 5, 2, {0x61, 0x62, z, z, z}, 2, "c", GOOD},
        {"ab", 5, 5, {0x61, 0x62, NO, z, z}, 2, "", END},
        {"\x82\xA0\x61", 5, 3, {0x82A0, 0x61, NO, z, z}, 3, "", END},
        {"abc", 2, 5, {0x61, 0x62}, 2, "c", GOOD}, /* full: no end marker */
        {"abc", 3, 0, {z, z, z}, 0, "abc", GOOD},
        {"abc", 3, -1, {z, z, z}, 0, "abc", GOOD},
        {"", 3, 3, {NO, z, z}, 0, "", END},
        {"a\x81", 3, 3, {0x61, 0x81, NO}, 2, "", END}, /* a lone lead byte last */
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::PrintToString(row.input) + " n " + std::to_string(row.n));
        MojiArray a(row.slots);
        a.Fill(z);
        std::istringstream is(row.input);
        EXPECT_EQ(a.Read(is, row.n), row.sum);
        EXPECT_EQ(CodesOf(a), row.codes);
        EXPECT_EQ(is.rdstate(), row.state);
        EXPECT_EQ(Rest(is), row.rest);
    }
}

TEST(MojiArray, ReadersOnAStreamThatIsNotGood)
{
    for (std::ios::iostate state : {std::ios::failbit, std::ios::eofbit}) {
        SCOPED_TRACE(state);
        MojiArray a(int16_t{3});
        std::istringstream is("abc");

        a.Fill(z);
        is.setstate(state);
        a.ReadUntil(is, ",");
        EXPECT_EQ(CodesOf(a), (Codes{z, z, z}));
        a.ReadPrintable(is, ",");
        EXPECT_EQ(CodesOf(a), (Codes{z, z, z}));
        // Unlike the two readers before, Read stores an end marker in the first slot even though
        // it takes no character.
        EXPECT_EQ(a.Read(is, 3), 0);
        EXPECT_EQ(CodesOf(a), (Codes{NO, z, z}));
        // Read has changed the first slot, so the array is filled again to show that extraction
        // overwrites all three.
        a.Fill(z);
        is >> a;
        EXPECT_EQ(CodesOf(a), (Codes{NO, NO, NO}));
        // The usual sentry of a formatted extraction would add the fail bit to a stream at its
        // end; here the state stays exactly as it was set.
        EXPECT_EQ(is.rdstate(), state);
        // Rest answers with nothing for a stream that is not good, so the state is cleared first;
        // the full text then shows that no reader took a byte.
        is.clear();
        EXPECT_EQ(Rest(is), "abc");
    }
}

TEST(MojiArray, ExtractionTakesFieldWidthAsByteBudget)
{
    struct Row {
        std::string input;
        int16_t slots;
        std::streamsize width;
        Codes codes;
        std::string rest;
        std::ios::iostate state;
    };
    // A width of 0 or below sets no budget. With width 1, the a uses the budget up and b is not
    // tried, so the stream stays good. Every slot after the last character receives the end
    // marker, not just the next one, and blanks are stored like other characters.
    const Row rows[] = {
        {"ab cd", 10, 0, {0x61, 0x62, 0x20, 0x63, 0x64, NO, NO, NO, NO, NO}, "", END},
        /* The budget is tested before each character, so the hiragana a may
         * take the last byte of a budget of 2. */
        {"a\x82\xA0\x62", 5, 3, {0x61, 0x82A0, NO, NO, NO}, "b", GOOD},
        {"a\x82\xA0\x62", 5, 2, {0x61, 0x82A0, NO, NO, NO}, "b", GOOD},
        {"ab", 3, 1, {0x61, NO, NO}, "b", GOOD},
        {"abc", 3, -5, {0x61, 0x62, 0x63}, "", GOOD},
        {"abcd", 2, 0, {0x61, 0x62}, "cd", GOOD},
        {"", 2, 0, {NO, NO}, "", END},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::PrintToString(row.input) + " width " + std::to_string(row.width));
        MojiArray a(row.slots);
        a.Fill(z);
        std::istringstream is(row.input);
        is.width(row.width);
        EXPECT_EQ(&(is >> a), &is);
        EXPECT_EQ(CodesOf(a), row.codes);
        // Extraction sets the sentinel to the end marker, where ReadUntil leaves it alone.
        EXPECT_EQ(SentinelOf(a), NO);
        // The width stays set, unlike after extraction into a std::string, so it also limits the
        // next extraction unless the caller resets it.
        EXPECT_EQ(is.width(), row.width);
        EXPECT_EQ(is.rdstate(), row.state);
        EXPECT_EQ(Rest(is), row.rest);
    }
}
