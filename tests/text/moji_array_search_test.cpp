/*
 * Drives the searching, trimming, normalizing and comparing members of MojiArray through tables of
 * code lists. A row's codes go unconverted into a CodeArray, one slot each, so the tests can place
 * end markers, code 0 and double-byte codes exactly where they want them. The result is then
 * checked against the return value and, where slots may change, against all slots read back with
 * CodesOf. Conversion mode, skip set and stop set are static state shared by all arrays, so the
 * tests that set them run under the MojiSettings fixture, and they set them before the call under
 * test.
 */
#include <gtest/gtest.h>

#include <string>

#include "moji_array.h"
#include "moji_array_support.h"

using moji_test::CodeArray;
using moji_test::Codes;
using moji_test::CodesOf;
using moji_test::MojiSettings;
using moji_test::NO;

namespace {

constexpr uint16_t SP = 0x20;
constexpr uint16_t TAB = 0x09;
constexpr uint16_t IDEO_SP = 0x8140; /* ideographic space */

using MojiArraySearch = MojiSettings;

} // namespace

// A slot matches only if its whole 16-bit code is equal: 0x82 is not found in {0x82A0}, although
// it is the lead byte of that character. The result is the slot index of the first match, or -1.
TEST_F(MojiArraySearch, IndexOfComparesStoredCodesExactly)
{
    struct Row {
        Codes codes;
        uint16_t code;
        int32_t index;
    };
    const Row rows[] = {
        {{0x61, 0x62, 0x62}, 0x62, 1},
        {{0x61, NO, NO}, NO, 1},     /* the first end marker */
        {{0x61, NO, 0x62}, 0x62, 2}, /* slots after an end marker are searched */
        {{}, 0x61, -1},
        {{0x61}, 0x41, -1}, /* no normalization, even under TO_UPPER */
        {{0x61, 0}, 0, 1},
        {{0x82A0}, 0x82, -1},
    };
    Moji::SetMode(Moji::TO_UPPER);
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::PrintToString(row.codes));
        EXPECT_EQ(CodeArray(row.codes).IndexOf(Moji(row.code)), row.index);
    }
}

// Both bounds belong to the range, as 0x62 to 0x62 finds the 0x62 in slot 1. With bounds 0x39 and
// 0x30 the code 0x35 still lies between them, so swapping them gives the same index. An empty
// array gives -1 even for the full range.
TEST(MojiArray, IndexInRangeTakesBoundsInEitherOrder)
{
    struct Row {
        Codes codes;
        uint16_t lo, hi;
        int32_t index;
    };
    const Row rows[] = {
        {{0x78, 0x35}, 0x39, 0x30, 1},
        {{0x78, 0x35}, 0x30, 0x39, 1},
        {{0x78, 0x79}, 0x30, 0x39, -1},
        {{0x61, 0x62}, 0x62, 0x62, 1},
        /* Codes compare unsigned: NO_CHAR is the largest code, not -1. */
        {{0x61, NO}, 0x8000, 0xFFFF, 1},
        {{0x61, 0x82A0}, 0xFFFF, 0x8000, 1},
        {{}, 0x00, 0xFFFF, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::PrintToString(row.codes));
        EXPECT_EQ(CodeArray(row.codes).IndexInRange(Moji(row.lo), Moji(row.hi)), row.index);
    }
}

TEST(MojiArray, TrimLeftBlanksLeadingWhiteSpaceInPlace)
{
    struct Row {
        Codes codes;
        // Number of leading slots set to code 0. Nothing is shifted: {SP, TAB, 0x61, SP, 0x62}
        // gives 2 and 0x61 stays in slot 2. CharCount passes over the zeroed slots, which leaves 3
        // characters, the inner space included.
        int32_t trimmed;
        Codes after;
        int32_t chars;
    };
    const Row rows[] = {
        {{SP, TAB, 0x61, SP, 0x62}, 2, {0, 0, 0x61, SP, 0x62}, 3},
        {{IDEO_SP, 0x0D, 0x0A, 0x61}, 3, {0, 0, 0, 0x61}, 1},
        {{SP, SP, SP}, 3, {0, 0, 0}, 0},
        {{0x61, SP}, 0, {0x61, SP}, 2},
        {{SP, NO, SP}, 1, {0, NO, SP}, 0},
        {{0, SP}, 0, {0, SP}, 1}, /* code 0 is no white space */
        {{}, 0, {}, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::PrintToString(row.codes));
        CodeArray a(row.codes);
        EXPECT_EQ(a.TrimLeft(), row.trimmed);
        EXPECT_EQ(CodesOf(a), row.after);
        EXPECT_EQ(a.CharCount(), row.chars);
        // A second call finds nothing to trim, because a zeroed slot is no longer white space and
        // stops the walk at slot 0.
        EXPECT_EQ(a.TrimLeft(), 0);
    }
}

TEST(MojiArray, TrimRightCutsTrailingWhiteSpaceAndEndMarkers)
{
    struct Row {
        Codes codes;
        // Index of the last slot kept, or -1 if none is left. The walk runs back from the last
        // slot, not from the first end marker, so {0x61, NO, 0x62} keeps all three slots and gives
        // 2.
        int16_t last;
        Codes after;
    };
    const Row rows[] = {
        {{0x61, 0x62, SP, SP, NO}, 1, {0x61, 0x62, NO, NO, NO}},
        {{SP, SP, SP}, -1, {NO, NO, NO}},
        {{SP, 0x61, TAB, IDEO_SP}, 1, {SP, 0x61, NO, NO}},
        {{0x61, NO, 0x62}, 2, {0x61, NO, 0x62}},
        {{0x61, 0}, 1, {0x61, 0}}, /* code 0 is kept */
        {{}, -1, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::PrintToString(row.codes));
        CodeArray a(row.codes);
        EXPECT_EQ(a.TrimRight(), row.last);
        // The slot count never shrinks: cut slots are filled with NO, and comparing the whole list
        // would expose a missing one.
        EXPECT_EQ(CodesOf(a), row.after);
    }
}

TEST_F(MojiArraySearch, NormalizeAllConvertsUpToTheFirstEndMarker)
{
    struct Row {
        int32_t mode;
        const char* skip;
        Codes codes;
        // Tells only whether the array has slots: {NO, 0x61} gives 1 although nothing is
        // converted, and the empty array gives 0.
        int16_t result;
        Codes after;
    };
    const Row rows[] = {
        {Moji::TO_UPPER, "", {0x61, 0x62, NO, 0x63}, 1, {0x41, 0x42, NO, 0x63}},
        {Moji::TO_UPPER, "", {0x61, 0x62}, 1, {0x41, 0x42}}, /* every slot a character */
        {Moji::TO_UPPER, "", {NO, 0x61}, 1, {NO, 0x61}},
        {Moji::TO_UPPER, "", {}, 0, {}},
        {0, "x", {0x78, 0x61}, 1, {0, 0x61}}, /* skip characters become code 0 */
        {Moji::TO_DOUBLE, "", {0x61, 0x82A0}, 1, {0x8281, 0x82A0}},
        {Moji::TO_SINGLE, "", {0x8260, 0x82AA}, 1, {0x41, 0xB6}}, /* full-width A, hiragana ga */
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::PrintToString(row.codes));
        // Mode and skip set are written for each row, so no row inherits them from the one before.
        // A slot takes one code, so under TO_SINGLE hiragana ga becomes 0xB6, half-width ka,
        // without a separate voicing mark.
        Moji::SetMode(row.mode);
        Moji::skip_set = row.skip;
        CodeArray a(row.codes);
        EXPECT_EQ(a.NormalizeAll(), row.result);
        EXPECT_EQ(CodesOf(a), row.after);
    }
}

/* Widths are counted as stored, so normalizing in place changes ByteCount. */
TEST_F(MojiArraySearch, NormalizeAllChangesTheStoredWidths)
{
    Moji::SetMode(Moji::TO_DOUBLE);
    MojiArray a("ab");
    // Still 2 under TO_DOUBLE, since setting the mode alone leaves the stored codes 0x61 and 0x62
    // one byte wide. After NormalizeAll they are two-byte codes, giving 4 bytes for the same 2
    // characters.
    EXPECT_EQ(a.ByteCount(), 2);
    a.NormalizeAll();
    EXPECT_EQ(a.ByteCount(), 4);
    EXPECT_EQ(a.CharCount(), 2);
    Moji::SetMode(Moji::TO_SINGLE);
    a.NormalizeAll();
    EXPECT_EQ(CodesOf(a), (Codes{0x61, 0x62}));
}

TEST_F(MojiArraySearch, EqualsComparesNormalizedCharactersPassingOverSkips)
{
    struct Row {
        int32_t mode;
        const char* skip;
        const char* stop;
        Codes left, right;
        // Both directions are checked because the two sides are handled differently: this array is
        // walked in its own slots, the other is read through a copy. The answer must not depend on
        // which side is which.
        int forward;  /* left.Equals(right) */
        int backward; /* right.Equals(left) */
    };
    const Row rows[] = {
        {0, "", "", {0x61, 0, 0x62}, {0x61, 0x62}, 1, 1},
        {0, "", "", {0x61, 0x62}, {0x61, 0x62, 0x63}, 0, 0},
        {0, "", "", {0x61, 0x62}, {0x61, 0x63}, 0, 0},
        {0, "", "", {}, {}, 1, 1},
        {0, "", "", {NO, 0x61}, {}, 1, 1},
        {0, "", "", {}, {0x61}, 0, 0},
        {0, "", "", {0x61, NO, 0x78}, {0x61, NO, 0x79}, 1, 1},
        {0, "", "", {0x61, 0x62, NO}, {0x61, 0x62}, 1, 1},
        {0, "x", "", {0x61, 0x78, 0x62}, {0x61, 0x62}, 1, 1},
        {Moji::TO_UPPER, "", "", {0x61}, {0x41}, 1, 1},
        {0, "", "", {0x61}, {0x41}, 0, 0},
        /* Widening keeps every character of the copy, in both directions. */
        {Moji::TO_DOUBLE, "", "", {0x61, 0x62, 0x63}, {0x61, 0x62, 0x63}, 1, 1},
        {Moji::TO_DOUBLE, "", "", {0x8281, 0x8282}, {0x61, 0x62}, 1, 1},
        {Moji::TO_SINGLE, "", "", {0x8260}, {0x41}, 1, 1},
        /* Under TO_DOUBLE the A normalizes into the skip set (full-width A):
         * this array passes over it, and the copy of it leaves it out. */
        {Moji::TO_DOUBLE, "\x82\x60", "", {0x41, 0x62}, {0x62}, 1, 1},
        /* Both walks end at a stop character. */
        {0, "", ",", {0x61, 0x2C, 0x62}, {0x61}, 1, 1},
        {0, "", ",", {0x61, 0x2C, 0x62}, {0x61, 0x2C, 0x63}, 1, 1},
        {0, "", ",", {0x61, 0x62}, {0x61, 0x2C, 0x62}, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::PrintToString(row.left) + " " + testing::PrintToString(row.right));
        Moji::SetMode(row.mode);
        Moji::skip_set = row.skip;
        MojiArray::stop_set = row.stop;
        CodeArray left(row.left);
        CodeArray right(row.right);
        EXPECT_EQ(left.Equals(right), row.forward);
        EXPECT_EQ(right.Equals(left), row.backward);
        // An array must equal itself even if it holds skip characters, end markers or stop
        // characters, though its slots and its copy then differ.
        EXPECT_EQ(left.Equals(left), 1);
        EXPECT_EQ(right.Equals(right), 1);
    }
}

TEST_F(MojiArraySearch, EqualsFirstComparesOtherAsItStands)
{
    struct Row {
        int32_t mode;
        const char* skip;
        Codes left, right;
        // Number of this array's slots to walk, skipped ones included. For {0x61, 0, 0x62} against
        // {0x61, 0x79}, n = 2 is used up by 0x61 and the skipped 0, so 0x79 is never compared and
        // the result is 1. Zero or a negative n gives 0.
        int16_t n;
        int result;
    };
    const Row rows[] = {
        {0, "", {0x61, 0x62}, {0x61, 0, 0x62}, 2, 0}, /* other's skip character is compared */
        {0, "", {0x61, 0, 0x62}, {0x61, 0x62}, 3, 1}, /* this array's is passed over */
        {0, "", {0x61, 0, 0x62}, {0x61, 0x79}, 2, 1}, /* and counts in n */
        {0, "", {0x61, 0x62, 0x63}, {0x61, 0x62}, 2, 1},
        {0, "", {0x61, 0x62, 0x63}, {0x61, 0x62}, 3, 0}, /* past other's end: NO_CHAR */
        {0, "", {0x61, 0x62}, {0x61, 0x62, 0x63}, 2, 1},
        {0, "", {0x61, 0x62}, {0x61, 0x62, 0x63}, 5, 1}, /* the walk ends at this array's end */
        {0, "", {0x61, NO, 0x63}, {0x61, 0x62, 0x62}, 3, 1},
        {0, "", {0x61, 0x62}, {0x61, NO, 0x62}, 2, 0}, /* other's end marker is compared */
        {0, "", {0x61, 0x62}, {0x61, 0x62}, 0, 0},
        {0, "", {0x61, 0x62}, {0x61, 0x62}, -1, 0},
        {0, "", {}, {0x61}, 3, 1},
        {Moji::TO_UPPER, "", {0x61}, {0x41}, 1, 1},
        {0, "", {0x61}, {0x41}, 1, 0},
        {Moji::TO_UPPER, "", {0x41}, {0x61}, 1, 1}, /* other's slots are normalized too */
        /* Under TO_DOUBLE the A normalizes into the skip set (full-width A), so
         * this array passes over it. */
        {Moji::TO_DOUBLE, "\x82\x60", {0x41, 0x62}, {0x62}, 2, 1},
    };
    for (const Row& row : rows) {
        // The trace names n as well, because some pairs of arrays occur in several rows that
        // differ only in n.
        SCOPED_TRACE(testing::PrintToString(row.left) + " " + testing::PrintToString(row.right) +
                     " n " + std::to_string(row.n));
        Moji::SetMode(row.mode);
        Moji::skip_set = row.skip;
        CodeArray left(row.left);
        CodeArray right(row.right);
        EXPECT_EQ(left.EqualsFirst(right, row.n), row.result);
    }
    // The same codes as in the first row, where EqualsFirst gives 0: Equals drops the skip
    // character of the other array, so here they match. The settings of the last row still apply,
    // but they widen both sides alike.
    CodeArray a({0x61, 0x62});
    CodeArray skipping({0x61, 0, 0x62});
    EXPECT_EQ(a.Equals(skipping), 1);
}
