#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "formgate.h"
#include "moji_array.h"
#include "moji_array_support.h"

using moji_test::CodeArray;
using moji_test::Codes;
using moji_test::CodesOf;
using moji_test::MojiSettings;
using moji_test::NO;
using moji_test::SentinelOf;

namespace {

bool IsEmpty(const MojiArray& a) { return a.count == 0 && a.owns == 0 && a.chars == nullptr; }

/* The text of a string; "" for an empty one. */
std::string TextOf(const KString& s) { return s.str ? std::string(s.str) : std::string(); }

std::string Written(const MojiArray& a)
{
    std::ostringstream os;
    os << a;
    return os.str();
}

/* n double-byte characters (hiragana a, 0x82 0xA0). */
std::string Hiragana(std::size_t n)
{
    std::string s;
    for (std::size_t i = 0; i < n; ++i)
        s += "\x82\xA0";
    return s;
}

using MojiArrayStorage = MojiSettings;

} // namespace

TEST(MojiArray, SizedConstructorHoldsOneTo10878Slots)
{
    struct Row {
        int16_t n;
        int16_t count;
    };
    for (Row row : {Row{1, 1}, Row{10878, 10878}, Row{10879, 0}, Row{0, 0}, Row{-1, 0},
                    Row{-32768, 0}, Row{32767, 0}}) {
        SCOPED_TRACE(row.n);
        MojiArray a(row.n);
        EXPECT_EQ(SentinelOf(a), NO);
        if (row.count == 0) {
            EXPECT_TRUE(IsEmpty(a));
            continue;
        }
        ASSERT_EQ(a.count, row.count);
        EXPECT_EQ(a.owns, 1);
        EXPECT_EQ(CodesOf(a), Codes(static_cast<std::size_t>(row.count), NO));
    }
}

/* Characters are counted as Assign reads them, so every character of the text
 * gets a slot: a lead byte before a byte that is no trail byte, or before the
 * terminator, is a character of its own. */
TEST(MojiArray, ConstructorFromTextGivesEachCharacterASlot)
{
    struct Row {
        std::string text;
        Codes codes;
    };
    /* clang-format off */
    const Row rows[] = {
        {"abc", {0x61, 0x62, 0x63}},
        {"", {}},
        {"\x82\xA0" "a", {0x82A0, 0x61}}, /* hiragana a, then a */
        {"a\x82", {0x61, 0x82}},           /* a lone lead byte last */
        {"\x81 a", {0x81, 0x20, 0x61}},    /* a lead byte before a space */
        {"\x95\x5C\x5C", {0x955C, 0x5C}},  /* a kanji with trail byte 0x5C, then a backslash */
    };
    /* clang-format on */
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::PrintToString(row.text));
        MojiArray a(row.text.c_str());
        EXPECT_EQ(CodesOf(a), row.codes);
        EXPECT_EQ(a.owns, row.codes.empty() ? 0 : 1);
        EXPECT_EQ(SentinelOf(a), NO);
    }
    EXPECT_TRUE(IsEmpty(MojiArray(static_cast<const char*>(nullptr))));
}

TEST(MojiArray, ConstructorFromTextLimitCountsCharactersNotBytes)
{
    EXPECT_EQ(MojiArray(std::string(10878, 'x').c_str()).count, 10878);
    EXPECT_TRUE(IsEmpty(MojiArray(std::string(10879, 'x').c_str())));
    /* 21756 bytes, but 10878 characters. */
    MojiArray wide(Hiragana(10878).c_str());
    ASSERT_EQ(wide.count, 10878);
    EXPECT_EQ(wide.chars[10877].code, 0x82A0);
    EXPECT_TRUE(IsEmpty(MojiArray(Hiragana(10879).c_str())));
    /* 65537 characters would be 1 if the count were cut to 16 bits. */
    EXPECT_TRUE(IsEmpty(MojiArray(std::string(65537, 'x').c_str())));
}

TEST(MojiArray, ArrayOverCallerSlotsNeverReleasesThem)
{
    Moji slots[4] = {Moji(0x61), Moji(0x62), Moji(NO), Moji(0x63)};
    {
        MojiArray a(slots, 4);
        EXPECT_EQ(a.chars, slots);
        EXPECT_EQ(a.owns, 0);
        EXPECT_EQ(CodesOf(a), (Codes{0x61, 0x62, NO, 0x63}));
        a.Assign("xy");
    }
    /* The array wrote through to the caller's slots and did not release them
     * (a release of stack memory would abort under the sanitizer). */
    EXPECT_EQ(slots[0].code, 0x78);
    EXPECT_EQ(slots[1].code, 0x79);
    EXPECT_EQ(slots[3].code, NO);

    EXPECT_TRUE(IsEmpty(MojiArray(nullptr, 4)));
    EXPECT_TRUE(IsEmpty(MojiArray(slots, 0)));
    EXPECT_TRUE(IsEmpty(MojiArray(slots, -1)));
    EXPECT_TRUE(IsEmpty(MojiArray(slots, 10879)));
}

TEST(MojiArray, OutOfRangeIndexGivesSentinelSetToNoChar)
{
    CodeArray a({0x61, 0x62});
    Moji& sentinel = a;
    for (int16_t i : {int16_t{-1}, int16_t{2}, int16_t{32767}, int16_t{-32768}}) {
        SCOPED_TRACE(i);
        sentinel.code = 0x41;
        Moji& got = a[i];
        EXPECT_EQ(&got, &sentinel);
        EXPECT_EQ(got.code, NO);
    }
    EXPECT_EQ(&a[1], &a.chars[1]);

    /* Storing through the sentinel changes no slot. */
    a[5].code = 0x7A;
    EXPECT_EQ(CodesOf(a), (Codes{0x61, 0x62}));
    EXPECT_EQ(SentinelOf(a), 0x7A);

    /* Fill sets the sentinel too; it keeps the fill code until the next
     * access outside the array. */
    EXPECT_EQ(a.Fill(0x41), 2);
    EXPECT_EQ(CodesOf(a), (Codes{0x41, 0x41}));
    EXPECT_EQ(SentinelOf(a), 0x41);
    a[0];
    EXPECT_EQ(SentinelOf(a), 0x41);
    EXPECT_EQ(a[2].code, NO);

    MojiArray empty(int16_t{0});
    EXPECT_EQ(empty.Fill(0x41), 0);
    EXPECT_EQ(SentinelOf(empty), 0x41);
    EXPECT_EQ(&empty[0], static_cast<Moji*>(&empty));
    EXPECT_EQ(empty[0].code, NO);
}

TEST(MojiArray, AssignTextRefillsFromSlotZero)
{
    struct Row {
        int16_t slots;
        const char* text;
        Codes codes;
    };
    /* clang-format off */
    const Row rows[] = {
        {3, "abcdef", {0x61, 0x62, 0x63}},
        {3, "a", {0x61, NO, NO}},
        {3, "", {NO, NO, NO}},
        {3, "\x82\xA0\x82", {0x82A0, 0x82, NO}}, /* hiragana a, then a lone lead byte */
        {3, nullptr, {0x7A, 0x7A, 0x7A}},        /* a null text changes nothing */
    };
    /* clang-format on */
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text ? row.text : "(null)");
        MojiArray a(row.slots);
        a.Fill(0x7A);
        a.Assign(row.text);
        EXPECT_EQ(CodesOf(a), row.codes);
        EXPECT_EQ(SentinelOf(a), row.text ? NO : 0x7A);
    }
    MojiArray empty(int16_t{0});
    empty.Fill(0x41);
    empty.Assign("abc");
    EXPECT_TRUE(IsEmpty(empty));
    EXPECT_EQ(SentinelOf(empty), 0x41);
}

TEST_F(MojiArrayStorage, AssignArrayCopiesStoredCodesWithoutSkipCharacters)
{
    struct Row {
        const char* skip;
        int16_t slots;
        Codes source;
        Codes codes;
    };
    const Row rows[] = {
        {"", 2, {0x61, 0, 0x62}, {0x61, 0x62}},
        {"", 4, {0x61, 0, 0x62}, {0x61, 0x62, NO, NO}},
        {"", 3, {0x61, NO, 0x62}, {0x61, NO, 0x62}}, /* end markers are copied */
        {"", 2, {0x61, 0x62, 0x63}, {0x61, 0x62}},
        {"", 2, {}, {NO, NO}},
        {"b", 3, {0x61, 0x62, 0x63}, {0x61, 0x63, NO}},
    };
    Moji::SetMode(Moji::TO_UPPER); /* codes are copied as stored */
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::PrintToString(row.source));
        Moji::skip_set = row.skip;
        CodeArray source(row.source);
        MojiArray a(row.slots);
        a.Fill(0x7A);
        a.Assign(source);
        EXPECT_EQ(CodesOf(a), row.codes);
        EXPECT_EQ(SentinelOf(a), NO);
    }
}

/* The array's own slots are read before they are refilled. */
TEST(MojiArray, AssignArrayFromItselfDropsSkipCharacters)
{
    CodeArray a({0, 0x61, 0, 0x62, NO, 0x63});
    a.Assign(a);
    EXPECT_EQ(CodesOf(a), (Codes{0x61, 0x62, NO, 0x63, NO, NO}));

    MojiArray empty(int16_t{0});
    CodeArray source({0x61});
    empty.Assign(source);
    EXPECT_TRUE(IsEmpty(empty));
}

TEST_F(MojiArrayStorage, CountsPassOverSkipCharactersAndStopAtEndMarker)
{
    struct Row {
        int32_t mode;
        const char* skip;
        Codes codes;
        int32_t chars;
        int16_t bytes;
    };
    const Row rows[] = {
        {0, "", {0x82A0, 0, 0x61, NO, 0x62}, 2, 3},
        {0, "", {NO, 0x61}, 0, 0},
        {0, "", {0, 0}, 0, 0},
        {0, "", {}, 0, 0},
        {0, "", {0x61, 0x82A0}, 2, 3},       /* no end marker: the bound ends the walk */
        {0, "", {0x81, 0x8120, 0xFF}, 3, 3}, /* a lone lead byte, an illegal code, 0xFF */
        {0, "b", {0x61, 0x62, 0x63}, 2, 2},
        /* Widths are taken as stored, whatever the mode writes. */
        {Moji::TO_DOUBLE, "", {0x61, 0x62}, 2, 2},
        {Moji::TO_SINGLE, "", {0x8260, 0x8261}, 2, 4}, /* full-width A, B */
        /* Skip characters are recognized after normalization: under TO_DOUBLE
         * an A matches the full-width A of the skip set. */
        {0, "\x82\x60", {0x41, 0x42}, 2, 2},
        {Moji::TO_DOUBLE, "\x82\x60", {0x41, 0x42}, 1, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::PrintToString(row.codes));
        Moji::SetMode(row.mode);
        Moji::skip_set = row.skip;
        CodeArray a(row.codes);
        EXPECT_EQ(a.CharCount(), row.chars);
        EXPECT_EQ(a.ByteCount(), row.bytes);
    }
    Moji::ResetMode();
    Moji::skip_set = "";
    MojiArray full(Hiragana(10878).c_str());
    EXPECT_EQ(full.CharCount(), 10878);
    EXPECT_EQ(full.ByteCount(), 21756);
}

TEST_F(MojiArrayStorage, OutputEndsAtEndMarkerOrStopCharacter)
{
    struct Row {
        int32_t mode;
        const char* skip;
        const char* stop;
        Codes codes;
        std::string out;
    };
    const Row rows[] = {
        {0, "", "", {0x61, 0x62, NO, 0x63}, "ab"},
        {0, "", "", {0x61, 0, 0x62}, "ab"},
        {0, "", "", {0x82A0, 0x61}, "\x82\xA0\x61"},
        {0, "", "", {}, ""},
        {0, "", ",", {0x61, 0x2C, 0x62}, "a"},
        {0, "", "\x81\x41", {0x61, 0x8141, 0x62}, "a"},       /* stop at the ideographic comma */
        {0, "", "\x81\x41", {0x61, 0x81, 0x41}, "a\x81\x41"}, /* two characters, no stop */
        {Moji::TO_UPPER, "", "", {0x61, 0x62}, "AB"},
        {Moji::TO_DOUBLE, "", "", {0x61}, "\x82\x81"}, /* full-width small a */
        /* Stop characters are matched as stored, before normalization. */
        {Moji::TO_UPPER, "", "A", {0x61, 0x41, 0x62}, "A"},
        /* A member of the skip set is left out as stored, although its
         * normalized form A is no member; the A stored in the next slot is
         * written. */
        {Moji::TO_UPPER, "a", "", {0x61, 0x41, 0x62}, "AB"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::PrintToString(row.codes));
        Moji::SetMode(row.mode);
        Moji::skip_set = row.skip;
        MojiArray::stop_set = row.stop;
        EXPECT_EQ(Written(CodeArray(row.codes)), row.out);
    }
}

TEST(MojiArray, OutputToStreamThatIsNotGoodWritesNothing)
{
    CodeArray a({0x61, 0x62});
    std::ostringstream os;
    os.setstate(std::ios::failbit);
    os << a;
    EXPECT_EQ(os.str(), "");
}

/* The copy re-reads the text operator<< writes; its buffer is sized by the
 * bytes actually written, so conversions that widen characters keep them all. */
TEST_F(MojiArrayStorage, CopyHoldsTheTextTheOriginalWrites)
{
    struct Row {
        int32_t mode;
        const char* stop;
        Codes codes;
        Codes copy;
    };
    const Row rows[] = {
        {0, "", {0x61, 0x62, 0x63, NO, NO, NO, NO, NO, NO, NO}, {0x61, 0x62, 0x63}},
        {0, "", {0x61, 0, 0x62}, {0x61, 0x62}},
        {0, "", {}, {}},
        {0, "", {NO, 0x61}, {}},
        {0, "", {0, 0}, {}},
        {0, ",", {0x61, 0x2C, 0x62}, {0x61}},
        {0, "", {0x61, 0x82}, {0x61, 0x82}}, /* a lone lead byte last is kept */
        {Moji::TO_UPPER, "", {0x61, 0x62, 0x63}, {0x41, 0x42, 0x43}},
        {Moji::TO_DOUBLE, "", {0x61, 0x62, 0x63}, {0x8281, 0x8282, 0x8283}},
        {Moji::TO_SINGLE, "", {0x8260, 0x8341}, {0x41, 0xB1}}, /* full-width A, katakana a */
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::PrintToString(row.codes));
        Moji::SetMode(row.mode);
        MojiArray::stop_set = row.stop;
        CodeArray original(row.codes);
        static_cast<Moji&>(original).code = 0x41; /* the copy's sentinel starts afresh */
        MojiArray copy(original);
        EXPECT_EQ(CodesOf(copy), row.copy);
        EXPECT_EQ(SentinelOf(copy), NO);
        EXPECT_EQ(copy.owns, row.copy.empty() ? 0 : 1);
        if (copy.count) {
            EXPECT_NE(copy.chars, original.chars);
        }
    }
}

TEST(MojiArray, CopyOfTheLargestArray)
{
    MojiArray full(Hiragana(10878).c_str());
    MojiArray copy(full);
    ASSERT_EQ(copy.count, 10878);
    EXPECT_EQ(copy.chars[0].code, 0x82A0);
    EXPECT_EQ(copy.chars[10877].code, 0x82A0);
}

TEST_F(MojiArrayStorage, KStringHoldsTheBytesOperatorOutputWrites)
{
    struct Row {
        int32_t mode;
        const char* stop;
        Codes codes;
        std::string text; /* empty: an empty KString */
    };
    const Row rows[] = {
        {0, "", {0x82A0, 0x61}, "\x82\xA0\x61"},
        {0, "", {}, ""},
        {0, "", {NO, 0x61}, ""},
        {0, "", {0, 0}, ""},
        {0, "", {0x61, 0, 0x62, NO, 0x63}, "ab"},
        {0, ",", {0x61, 0x2C, 0x62}, "a"},
        {Moji::TO_DOUBLE, "", {0x61, 0x62}, "\x82\x81\x82\x82"},
        {Moji::TO_SINGLE, "", {0x8260, 0x8261}, "AB"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::PrintToString(row.codes));
        Moji::SetMode(row.mode);
        MojiArray::stop_set = row.stop;
        KString s(CodeArray(row.codes));
        if (row.text.empty()) {
            EXPECT_EQ(s.str, nullptr);
            EXPECT_EQ(s.len, 0);
            continue;
        }
        ASSERT_NE(s.str, nullptr);
        EXPECT_EQ(s.len, static_cast<int16_t>(row.text.size()));
        EXPECT_EQ(std::string(s.str, static_cast<std::size_t>(s.len) + 1), row.text + '\0');
    }
}

TEST_F(MojiArrayStorage, KStringOfTheLargestArrayWidenedToFullWidth)
{
    Moji::SetMode(Moji::TO_DOUBLE);
    MojiArray full(std::string(10878, 'a').c_str());
    KString s(full);
    ASSERT_EQ(s.len, 21756);
    EXPECT_EQ(TextOf(s).substr(0, 4), "\x82\x81\x82\x81");
    EXPECT_EQ(TextOf(s).size(), 21756u);
}
