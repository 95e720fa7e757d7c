/*
 * Checks what KString operations leave in a string, byte by byte, and not only as C text. Put
 * builds a string with chosen positions, an operation runs on it, and Image reads the outcome back
 * with the byte after it, while Img turns the expected positions into the same form; one
 * comparison thus covers text, length and terminator. RunRows drives the tables of editing
 * operations, and the tests of numbers, comparison and joining walk tables of their own. The
 * overlap tests run each operation twice, with a separate source and with one inside the target,
 * and want the same outcome.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <iomanip>
#include <limits>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

#include "kstring.h"

using namespace std::string_literals;

namespace {

/* Makes k a string whose positions 1..len are exactly `positions` (which may
 * hold zero bytes); the empty text makes it empty. It fills k in place, since
 * a copy would keep only the text before the first zero byte. */
void Put(KString& k, const std::string& positions)
{
    // The size is narrowed to int16_t, so positions must not exceed what that type holds; the
    // longest start used here has 20000 bytes. Only the positions themselves are copied, and the
    // byte after them is left as Realloc made it, which Image then shows.
    if (k.Realloc(static_cast<int16_t>(positions.size())))
        std::memcpy(k.str, positions.data(), positions.size());
}

/* What a string holds: its positions 1..len and the byte after them, or
 * nothing at all when it has no buffer. */
std::string Image(const KString& k)
{
    // The marker ends in '>', while a result of Img is either empty or ends in a zero byte. A
    // string that lost its buffer but kept a length can therefore never match an expectation.
    if (!k.str)
        return k.len == 0 ? std::string() : "<no buffer but len " + std::to_string(k.len) + ">";
    // Pointer and count are given so that zero bytes inside the positions are kept; building from
    // the pointer alone would stop at the first one. A string of len 3 yields 4 bytes, and
    // anything but zero in the fourth fails the comparison.
    return std::string(k.str, static_cast<std::size_t>(k.len) + 1);
}

/* The image of a string whose positions are `positions`. */
std::string Img(const std::string& positions)
{
    // Empty positions stand for a string without a buffer. One that kept a buffer at len 0 has an
    // image of a single zero byte and does not match, so a row that expects "" also demands that
    // the buffer is gone.
    return positions.empty() ? std::string() : positions + '\0';
}

/* `text` at the start of `len` positions, the rest zero. */
std::string Padded(const std::string& text, std::size_t len)
{
    // `len` must be at least text.size(): the subtraction is unsigned and would wrap to a huge
    // count. The longest text given here is "-2147483648" with 11 characters, padded to 32 by 21
    // zero bytes.
    return text + std::string(len - text.size(), '\0');
}

// One case of an editing table. The expected value fixes the length as well as the text: "abc"
// with two zero bytes is a string of len 5 and differs from "abc" of len 3. A literal with zero
// bytes needs the s suffix, or the std::string would end at the first of them.
struct OpRow {
    const char* name;
    std::string start;                /* the positions of the string operated on */
    std::function<void(KString&)> op; /* the operation */
    std::string expected;             /* the positions afterwards; "" for empty */
};

// Builds a fresh string for each row, so no row depends on the one before, and reports failures
// without stopping, so one run shows all the rows that differ. With `same_buffer` the address of
// the buffer must also survive the operation.
void RunRows(const std::vector<OpRow>& rows, bool same_buffer)
{
    for (const OpRow& row : rows) {
        SCOPED_TRACE(row.name);
        KString k;
        Put(k, row.start);
        // Taken after Put, which sets up the buffer, and before the operation. For a row that
        // starts empty it is null, and the later comparison then demands that the operation
        // created no buffer either.
        const char* before = k.str;
        row.op(k);
        EXPECT_EQ(Image(k), Img(row.expected));
        if (same_buffer) {
            EXPECT_EQ(k.str, before) << "the buffer was replaced";
        }
    }
}

// The tail behind the five letters "abcde" at the greatest length that still works: 32766 - 5 =
// 32761.
const std::string zeros_32761(32761, '\0');

} // namespace

// Grow takes a difference and Resize a new length, but both meet the same bounds: 5 + 32761 =
// 32766 is kept, 5 + 32762 = 32767 empties the string, and so does a result of zero or less. Left
// can only shorten: with a source of its own it takes the smallest of the count, the target's len
// and the source's text, then zero-fills, so a target of len 2 gets "ab" from "abcdef" though 4
// were asked for.
TEST(KStringOps, LengthChangesCarryTextOver)
{
    RunRows(
        {
            {"Grow(3) keeps the text, zero tail", "abc\0\0"s, [](KString& k) { k.Grow(3); },
             "abc\0\0\0\0\0"s},
            {"Grow(-2) cuts", "abcde", [](KString& k) { k.Grow(-2); }, "abc"},
            {"Grow(-5) empties", "abcde", [](KString& k) { k.Grow(-5); }, ""},
            {"Grow to 32766", "abcde", [](KString& k) { k.Grow(32761); }, "abcde" + zeros_32761},
            {"Grow to 32767 empties", "abcde", [](KString& k) { k.Grow(32762); }, ""},
            {"Grow on empty zero-fills", "", [](KString& k) { k.Grow(3); }, "\0\0\0"s},
            {"Grow copies only up to the terminator", "a\0c"s, [](KString& k) { k.Grow(1); },
             "a\0\0\0"s},
            {"Resize(2) cuts", "abcde", [](KString& k) { k.Resize(2); }, "ab"},
            {"Resize(6) lengthens", "ab\0\0"s, [](KString& k) { k.Resize(6); }, "ab\0\0\0\0"s},
            {"Resize(0) empties", "abcde", [](KString& k) { k.Resize(0); }, ""},
            {"Resize(-1) empties", "abcde", [](KString& k) { k.Resize(-1); }, ""},
            {"Resize(32766)", "abcde", [](KString& k) { k.Resize(32766); }, "abcde" + zeros_32761},
            {"Resize(32767) empties", "abcde", [](KString& k) { k.Resize(32767); }, ""},
            {"Resize on empty", "", [](KString& k) { k.Resize(2); }, "\0\0"s},
            {"Left(10) never lengthens", "abc", [](KString& k) { k.Left(10); }, "abc"},
            {"Left(2) cuts", "abc", [](KString& k) { k.Left(2); }, "ab"},
            {"Left(0) empties", "abc", [](KString& k) { k.Left(0); }, ""},
            {"Left(-1) empties", "abc", [](KString& k) { k.Left(-1); }, ""},
            {"Left on empty stays empty", "", [](KString& k) { k.Left(5); }, ""},
            {"Left(src, 4) is bounded by the target's len", "xy",
             [](KString& k) { k.Left(KString("abcdef"), 4); }, "ab"},
            {"Left(src, 4) on a wide target", "\0\0\0\0\0\0\0\0\0\0"s,
             [](KString& k) { k.Left(KString("abcdef"), 4); }, "abcd"},
            {"Left(src, n) on empty stays empty", "",
             [](KString& k) { k.Left(KString("abcdef"), 4); }, ""},
            {"Left(empty src) gives zeros", "xyz", [](KString& k) { k.Left(KString(), 2); },
             "\0\0"s},
            {"Left(text, 4)", "\0\0\0\0\0\0"s, [](KString& k) { k.Left("abcdef", 4); }, "abcd"},
            {"Left(text, 4) on a short target", "xy", [](KString& k) { k.Left("abcdef", 4); },
             "ab"},
            {"Left(null, 2) gives zeros", "xyz", [](KString& k) { k.Left(nullptr, 2); }, "\0\0"s},
            {"Left(text, 0) empties", "xyz", [](KString& k) { k.Left("abc", 0); }, ""},
        },
        false);
}

/* None of these may allocate: the buffer stays where it was. */
TEST(KStringOps, WritesStayInTheBuffer)
{
    // Since len must not change, each expected value is as long as its start. Copy and SetAt fill
    // what the text leaves over with zeros, while += starts at the first zero byte and stops at
    // len: "abc" in 5 positions takes only "de" of "defgh". When a string is added to itself, its
    // first new byte lands on the terminator of the source, so the source's length has to be fixed
    // beforehand; otherwise "abc" in 8 positions would run on to "abcabcab" instead of stopping at
    // "abcabc".
    RunRows(
        {
            {"Copy cuts at len", "xyz", [](KString& k) { k.Copy("abcdef"); }, "abc"},
            {"Copy zero-fills after the text", "xyz", [](KString& k) { k.Copy("a"); }, "a\0\0"s},
            {"Copy of null changes nothing", "xyz", [](KString& k) { k.Copy(nullptr); }, "xyz"},
            {"Copy on empty", "", [](KString& k) { k.Copy("abc"); }, ""},
            {"Copy(src)", "wxyz", [](KString& k) { k.Copy(KString("ab", 8)); }, "ab\0\0"s},
            {"Copy(empty src) changes nothing", "xyz", [](KString& k) { k.Copy(KString()); },
             "xyz"},
            {"SetAt(2, longer) fills to len", "abcde", [](KString& k) { k.SetAt(2, "xyzw"); },
             "axyzw"},
            {"SetAt(2, too long) cuts", "abcde", [](KString& k) { k.SetAt(2, "xyzwvu"); }, "axyzw"},
            {"SetAt(2, short) zero-fills", "abcde", [](KString& k) { k.SetAt(2, "x"); },
             "ax\0\0\0"s},
            {"SetAt at len", "abcde", [](KString& k) { k.SetAt(5, "z"); }, "abcdz"},
            {"SetAt past len", "abcde", [](KString& k) { k.SetAt(6, "z"); }, "abcde"},
            {"SetAt at 0", "abcde", [](KString& k) { k.SetAt(0, "z"); }, "abcde"},
            {"SetAt null", "abcde", [](KString& k) { k.SetAt(2, nullptr); }, "abcde"},
            {"SetAt empty text", "abcde", [](KString& k) { k.SetAt(2, ""); }, "a\0\0\0\0"s},
            {"SetFirst", "abc", [](KString& k) { k.SetFirst('Z'); }, "Zbc"},
            {"SetFirst zero", "abc", [](KString& k) { k.SetFirst('\0'); }, "\0bc"s},
            {"SetFirst on empty", "", [](KString& k) { k.SetFirst('Z'); }, ""},
            {"+= as much as fits", "abc\0\0"s, [](KString& k) { k += "defgh"; }, "abcde"},
            {"+= on a full text", "abcde", [](KString& k) { k += "x"; }, "abcde"},
            {"+= null", "ab\0"s, [](KString& k) { k += static_cast<const char*>(nullptr); },
             "ab\0"s},
            {"+= on empty", "", [](KString& k) { k += "abc"; }, ""},
            {"+= src", "abc\0\0\0"s, [](KString& k) { k += KString("de", 9); }, "abcde\0"s},
            {"+= empty src", "ab\0"s, [](KString& k) { k += KString(); }, "ab\0"s},
            {"+= itself doubles", "abc\0\0\0\0\0"s, [](KString& k) { k += k; }, "abcabc\0\0"s},
            {"+= itself as far as it fits", "abc\0\0"s, [](KString& k) { k += k; }, "abcab"},
        },
        true);
}

// Positions count from 1, and two kinds of miss differ. A position outside 1..len leaves the
// target as it was, but one inside len and behind the text empties it: From(6) keeps "abcde",
// while From(4) on "abc" with len 10 gives an empty string. A plain text has no len beyond its
// text, so From("abc", 4) is the first kind.
TEST(KStringOps, PartsAreTakenByAssignment)
{
    // A character that is not found also has two outcomes: Before(c) keeps the string, whereas
    // Before(src, c) empties the target. Where a part is taken, len shrinks to that part, so "abc"
    // with len 5 comes out of From(1) with len 3.
    RunRows(
        {
            {"From(3)", "abcde", [](KString& k) { k.From(3); }, "cde"},
            {"From(1) fits len to the text", "abc\0\0"s, [](KString& k) { k.From(1); }, "abc"},
            {"From(6) past len", "abcde", [](KString& k) { k.From(6); }, "abcde"},
            {"From(0)", "abcde", [](KString& k) { k.From(0); }, "abcde"},
            {"From past the text's end empties", "abc" + std::string(7, '\0'),
             [](KString& k) { k.From(4); }, ""},
            /* Bytes after the terminator are no part of the text. */
            {"From past the terminator empties", "a\0cde"s, [](KString& k) { k.From(3); }, ""},
            {"From on empty", "", [](KString& k) { k.From(1); }, ""},
            {"From(src, 2)", "xyz", [](KString& k) { k.From(KString("abcde"), 2); }, "bcde"},
            {"From(src) past src len", "xyz", [](KString& k) { k.From(KString("abc"), 4); }, "xyz"},
            {"From(src) past src text", "xyz", [](KString& k) { k.From(KString("ab", 5), 4); }, ""},
            {"From(empty src)", "xyz", [](KString& k) { k.From(KString(), 1); }, "xyz"},
            {"From(text, 3)", "xyz", [](KString& k) { k.From("abcde", 3); }, "cde"},
            {"From(text, 0)", "xyz", [](KString& k) { k.From("abcde", 0); }, "xyz"},
            {"From(empty text)", "xyz", [](KString& k) { k.From("", 1); }, "xyz"},
            {"From(null)", "xyz", [](KString& k) { k.From(static_cast<const char*>(nullptr), 1); },
             "xyz"},
            {"From(text, 4) at its end", "xyz", [](KString& k) { k.From("abc", 4); }, "xyz"},
            {"From(text, 3) its last byte", "xyz", [](KString& k) { k.From("abc", 3); }, "c"},
            {"Before('c')", "abcabc", [](KString& k) { k.Before('c'); }, "ab"},
            {"Before(first char) empties", "abcabc", [](KString& k) { k.Before('a'); }, ""},
            {"Before(missing) keeps", "abcabc", [](KString& k) { k.Before('z'); }, "abcabc"},
            {"Before(0) is never found", "abc", [](KString& k) { k.Before(0); }, "abc"},
            {"Before on empty", "", [](KString& k) { k.Before('a'); }, ""},
            {"Before fits len to the part", "abc\0\0"s, [](KString& k) { k.Before('c'); }, "ab"},
            /* 0x95 0x5C is one double-byte character, the kanji HYOU ("table"),
             * whose trail byte has the backslash's value. */
            {"Before(0x5C) skips a trail byte",
             "a\x95\x5C"
             "b",
             [](KString& k) { k.Before(0x5C); },
             "a\x95\x5C"
             "b"},
            {"Before(0x5C) finds the real one", "a\x95\x5C\\b", [](KString& k) { k.Before(0x5C); },
             "a\x95\x5C"},
            {"Before(double-byte code)",
             "a\x95\x5C"
             "b",
             [](KString& k) { k.Before(0x955C); }, "a"},
            {"Before(src, 'c')", "xyz", [](KString& k) { k.Before(KString("abcabc"), 'c'); }, "ab"},
            {"Before(src, missing) empties", "xyz",
             [](KString& k) { k.Before(KString("abcabc"), 'z'); }, ""},
            {"Before(src, 0) empties", "xyz", [](KString& k) { k.Before(KString("abc"), 0); }, ""},
            {"Before(empty src) empties", "xyz", [](KString& k) { k.Before(KString(), 'a'); }, ""},
        },
        false);
}

// Before(c) cuts the string it is called on, while the form with a source must write to its target
// alone. Comparing the whole image of `src` would reveal a terminator put in place of its first
// 'c'.
TEST(KStringOps, BeforeLeavesItsSourceAlone)
{
    KString src("abcabc");
    KString k;
    k.Before(src, 'c');
    EXPECT_EQ(Image(src), Img("abcabc"));
    EXPECT_EQ(Image(k), Img("ab"));
}

// The results have a fixed len, 32 for Dec and 24 for Hex, whatever the number of digits, with
// zeros behind the text. Hex shows the 32-bit two's complement pattern, so -123 becomes ffffff85.
// The smallest value is included because its negation does not fit in int32_t, which a conversion
// by sign and magnitude has to allow for.
TEST(KStringOps, DecAndHexKeepTheirCapacity)
{
    struct Row {
        int32_t value;
        const char* dec;
        const char* hex;
    };
    for (Row row : {Row{0, "0", "0"}, Row{-123, "-123", "ffffff85"}, Row{255, "255", "ff"},
                    Row{-1, "-1", "ffffffff"},
                    Row{std::numeric_limits<int32_t>::min(), "-2147483648", "80000000"},
                    Row{std::numeric_limits<int32_t>::max(), "2147483647", "7fffffff"}}) {
        SCOPED_TRACE(row.value);
        EXPECT_EQ(Image(KString::Dec(row.value)), Img(Padded(row.dec, 32)));
        EXPECT_EQ(Image(KString::Hex(row.value)), Img(Padded(row.hex, 24)));
    }
}

namespace {

/* Digits grouped in threes with a comma, as many national locales group them. */
class GroupingPunct : public std::numpunct<char> {
protected:
    char do_thousands_sep() const override { return ','; }
    // The string holds a byte of value 3, a group size, and not the digit '3'. The last size given
    // repeats, so 1234567 would be written as 1,234,567 by a stream that follows this facet.
    std::string do_grouping() const override { return "\3"; }
};

} // namespace

/* A program may set a global locale that groups digits; the text of a number
 * stays plain digits. */
TEST(KStringOps, DecAndHexDoNotFollowTheGlobalLocale)
{
    // The locale owns the facet by reference count, so nothing here deletes it.
    // std::locale::global returns the locale that was in force, which is kept to be restored.
    std::locale before =
        std::locale::global(std::locale(std::locale::classic(), new GroupingPunct));
    KString dec = KString::Dec(-1234567);
    KString hex = KString::Hex(0x12345678);
    // Both numbers are made under the grouping locale, but the old one is put back before anything
    // is checked. Later tests, and the messages of failing checks, are then not affected by it.
    std::locale::global(before);
    EXPECT_EQ(Image(dec), Img(Padded("-1234567", 32)));
    EXPECT_EQ(Image(hex), Img(Padded("12345678", 24)));
}

/* Each row is checked with the text on the right as a KString and as a plain
 * text, through all six operators. */
TEST(KStringOps, ComparisonWalksShiftJisCharacters)
{
    struct Row {
        std::string left; /* positions of the left string; "" for empty */
        const char* right;
        int order; /* -1, 0 or 1: left before, equal to or after right */
    };
    // The order is that of character codes and not of plain bytes. The single byte 0xB1 sorts
    // before the pair 0x81 0x40, because 0xB1 is less than 0x8140, although its byte is greater
    // than the first byte of the pair; a strcmp of unsigned bytes would give the opposite answer.
    const Row rows[] = {
        {"", "", 0},
        {"", nullptr, 0},
        {"", "a", -1},
        {"a", "", 1},
        {"abc", "ab", 1},
        {"ab", "abc", -1},
        {"abc", "abc", 0},
        {"abd", "abc", 1},
        {"ab\0\0\0"s, "ab", 0}, /* len is no part of the text */
        {"ab\0z"s, "ab", 0},    /* nor are bytes after the terminator */
        {"ab\x81", "ab", 0},    /* a lone lead byte at the end ends the text */
        {"ab", "ab\x81", 0},
        {"\xB1", "\x81\x40", -1}, /* half-width katakana A before the ideographic space */
        {"\x81\x40", "\xB1", 1},
        {"\x81\x20", "\xB1", 1},         /* a lead byte pairs with any non-zero byte */
        {"\x82\xA0", "\x82\xA2", -1},    /* hiragana A before hiragana I */
        {"\xFF", "a", 1},                /* bytes compare unsigned */
        {"a\x82\xA0z", "a\x82\xA0y", 1}, /* hiragana A, then the bytes decide */
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row.left) + " vs " +
                     ::testing::PrintToString(row.right ? row.right : "(null)"));
        KString left;
        // Put is needed here instead of a constructor from text, because rows such as "ab\0z" must
        // keep the bytes behind the terminator to show that the comparison ignores them.
        Put(left, row.left);
        // A null on the right becomes an empty KString for the first three checks, while the last
        // three pass the null pointer itself. Both must compare like an empty text.
        KString right = row.right ? KString(row.right) : KString();
        // All three operators are checked for each row, so exactly one may hold: order 1 demands
        // that > is true and that == and < are false.
        EXPECT_EQ(left == right, row.order == 0);
        EXPECT_EQ(left < right, row.order < 0);
        EXPECT_EQ(left > right, row.order > 0);
        EXPECT_EQ(left == row.right, row.order == 0);
        EXPECT_EQ(left < row.right, row.order < 0);
        EXPECT_EQ(left > row.right, row.order > 0);
    }
}

// The limit applies to the sum of the two text lengths, which has to be computed in a type wider
// than int16_t. 16383 + 16383 = 32766 still fits, and one more byte gives an empty result. A sum
// of 40000 would turn negative in 16 bits, and 65537 would become 1 and look acceptable.
TEST(KStringOps, ConcatenationMeasuresTheSumAtFullWidth)
{
    struct Row {
        const char* name;
        std::string a;      /* positions of the left operand */
        const char* b;      /* the right operand's text, or null */
        std::string joined; /* positions of the result; "" for empty */
    };
    // The rows keep c_str() pointers into these strings, so they must be declared ahead of the
    // table, outlive it and stay unchanged.
    const std::string half(16383, 'x');
    const std::string over = half + "x";
    const std::string wide(20000, 'y');
    const std::string huge(65535, 'z'); /* 2 + 65535 would narrow to 1 */
    const Row rows[] = {
        {"texts, not capacities", "ab" + std::string(8, '\0'), "cd", "abcd"},
        {"two empty", "", "", ""},
        {"empty and null", "", nullptr, ""},
        {"null right", "ab" + std::string(8, '\0'), nullptr, "ab"},
        {"empty left", "", "cd", "cd"},
        {"exactly 32766", half, half.c_str(), half + half},
        {"32767 is too long", half, over.c_str(), ""},
        {"40000 is too long", wide, wide.c_str(), ""},
        {"65537 is too long", "ab", huge.c_str(), ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        KString a;
        Put(a, row.a);
        // Kept for the check at the end of the loop: neither form of + may alter its left operand,
        // even when the sum is refused.
        std::string a_before = Image(a);
        EXPECT_EQ(Image(a + row.b), Img(row.joined));
        /* A KString cannot hold the 65535-byte text, so that row is text only. */
        if (!row.b || std::strlen(row.b) <= static_cast<std::size_t>(KString::MAX_LEN)) {
            KString b = row.b ? KString(row.b) : KString();
            EXPECT_EQ(Image(a + b), Img(row.joined));
        }
        EXPECT_EQ(Image(a), a_before);
    }
}

TEST(KStringOps, InsertionIntoAStream)
{
    std::ostringstream empty;
    // The width of 5 is not used up by a string without a buffer, so it applies to the "x" that
    // follows: four spaces and the letter.
    empty << std::setw(5) << KString() << "x";
    EXPECT_EQ(empty.str(), "    x") << "an empty string must leave the width in place";

    std::ostringstream blank;
    // KString(3) has a buffer whose text is empty, so it counts as an insertion of zero
    // characters: five fill characters are written and the width returns to 0, which leaves "x"
    // unpadded.
    blank << std::setfill('*') << std::setw(5) << KString(3) << "x";
    EXPECT_EQ(blank.str(), "*****x") << "a buffer with an empty text is padded, width reset";

    KString cut;
    Put(cut, "cd\0ef"s);
    std::ostringstream padded;
    // Padding goes by the text and not by len: "ab" with len 10 still gets two spaces to reach
    // width 4. `cut` ends at its zero byte, so "ef" is not written.
    padded << std::left << std::setw(4) << KString("ab", 10) << '|' << cut;
    EXPECT_EQ(padded.str(), "ab  |cd");
}

/*
 * Every operation that takes a source gives the same result whether the
 * source is a separate copy or overlaps the string operated on: the string
 * itself, or a text pointing into its own buffer.
 */
class KStringOverlap : public ::testing::Test {
protected:
    /* Positions: "abcdef" and two zero bytes. */
    static KString Target() { return KString("abcdef", 8); }
};

// The source pointer lies in the buffer that the operation may write to or replace, so the bytes
// must be moved in a way that allows for it. In "SetAt forward" the text "abcdef" goes one
// position further on in the same buffer; a plain copy from front to back would read back its own
// writes and spread the first 'a', where "aabcdef" is expected.
TEST_F(KStringOverlap, TextInsideTheOwnBuffer)
{
    struct Row {
        const char* name;
        int16_t pos; /* the source is the target's text from this position */
        // The function returns an image and not the string, because the outcome lies in different
        // places: most rows change `k`, while operator+ leaves it alone and returns a new string.
        std::function<std::string(KString&, const char*)> run; /* the image of the outcome */
        std::string expected;
    };
    const Row rows[] = {
        {"Left", 3, [](KString& k, const char* s) { return Image(k.Left(s, 4)); }, "cdef"},
        {"Left whole", 1, [](KString& k, const char* s) { return Image(k.Left(s, 6)); }, "abcdef"},
        {"Copy", 3, [](KString& k, const char* s) { return Image(k.Copy(s)); }, "cdef\0\0\0\0"s},
        {"SetAt forward", 1, [](KString& k, const char* s) { return Image(k.SetAt(2, s)); },
         "aabcdef\0"s},
        {"SetAt backward", 3, [](KString& k, const char* s) { return Image(k.SetAt(2, s)); },
         "acdef\0\0\0"s},
        {"+= head", 1, [](KString& k, const char* s) { return Image(k += s); }, "abcdefab"},
        {"+= tail", 3, [](KString& k, const char* s) { return Image(k += s); }, "abcdefcd"},
        {"From", 3, [](KString& k, const char* s) { return Image(k.From(s, 2)); }, "def"},
        {"From whole", 1, [](KString& k, const char* s) { return Image(k.From(s, 2)); }, "bcdef"},
        {"operator+", 3, [](KString& k, const char* s) { return Image(k + s); }, "abcdefcdef"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        KString separate = Target();
        // The text is copied out before the operation runs, so this source has storage of its own
        // and shows the result without overlap.
        std::string copy(separate.At(row.pos));
        std::string with_copy = row.run(separate, copy.c_str());

        KString overlapping = Target();
        std::string with_overlap = row.run(overlapping, overlapping.At(row.pos));
        EXPECT_EQ(with_overlap, with_copy);
        // Agreement of the two runs is not enough, since both could be wrong in the same way; the
        // expected value settles it.
        EXPECT_EQ(with_overlap, Img(row.expected));
    }
}

// Here target and source are one object, so its length and buffer pointer are shared too. An
// operation that changes either of them before it has finished reading the source loses what it
// still needs. "Before missing" follows the rule of the form with a source and empties the string,
// although that source is the string itself.
TEST_F(KStringOverlap, TheStringItself)
{
    struct Row {
        const char* name;
        std::function<std::string(KString&, const KString&)> run; /* the image of the outcome */
        std::string expected;
    };
    const Row rows[] = {
        {"Left", [](KString& k, const KString& s) { return Image(k.Left(s, 4)); }, "abcd"},
        {"Copy", [](KString& k, const KString& s) { return Image(k.Copy(s)); }, "abcdef\0\0"s},
        {"+=", [](KString& k, const KString& s) { return Image(k += s); }, "abcdefab"},
        {"From", [](KString& k, const KString& s) { return Image(k.From(s, 3)); }, "cdef"},
        {"Before", [](KString& k, const KString& s) { return Image(k.Before(s, 'd')); }, "abc"},
        {"Before missing", [](KString& k, const KString& s) { return Image(k.Before(s, 'z')); },
         ""},
        {"operator+", [](KString& k, const KString& s) { return Image(k + s); }, "abcdefabcdef"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        KString separate = Target();
        KString copy(separate);
        std::string with_copy = row.run(separate, copy);

        // A new target is needed because the first run has already changed `separate`.
        KString itself = Target();
        std::string with_itself = row.run(itself, itself);
        EXPECT_EQ(with_itself, with_copy);
        EXPECT_EQ(with_itself, Img(row.expected));
    }
}
