/*
 * Pins down how KString keeps its text, seen through its members str and len. An empty string is a
 * null str with len 0; a holding one has len bytes plus a terminator, and len is a capacity, so
 * the text may be shorter. The tests build or change a string, then compare either the text up to
 * the first zero or, through Buffer, the whole storage with its zero fill.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kstring.h"

namespace {

/* The whole buffer of a holding string, terminator included, so that tests
 * see the zero fill as well as the text. */
std::string Buffer(const KString& s)
{
    // The explicit count keeps zero bytes that construction from a bare pointer would stop at.
    return s.str ? std::string(s.str, static_cast<std::size_t>(s.len) + 1) : std::string();
}

bool IsEmpty(const KString& s) { return s.str == nullptr && s.len == 0; }

} // namespace

TEST(KString, SizedConstructorAcceptsOnlyOneTo32766)
{
    struct Row {
        int16_t n;
        bool holds;
    };
    // 32767 fits int16_t but is refused: with the terminator it would need 32768 bytes. 32766 is
    // the largest length that holds.
    for (Row row : {Row{0, false}, Row{-1, false}, Row{-32768, false}, Row{32767, false},
                    Row{1, true}, Row{32766, true}}) {
        SCOPED_TRACE(row.n);
        KString s(row.n);
        if (!row.holds) {
            EXPECT_TRUE(IsEmpty(s));
            continue;
        }
        ASSERT_NE(s.str, nullptr);
        EXPECT_EQ(s.len, row.n);
        EXPECT_EQ(Buffer(s), std::string(static_cast<std::size_t>(row.n) + 1, '\0'));
    }
}

TEST(KString, ConstructorFromTextMeasuresAtFullWidth)
{
    EXPECT_TRUE(IsEmpty(KString(static_cast<const char*>(nullptr))));
    EXPECT_TRUE(IsEmpty(KString("")));
    KString abc("abc");
    EXPECT_EQ(abc.len, 3);
    EXPECT_EQ(Buffer(abc), std::string("abc\0", 4));
    /* 65537 bytes would narrow to 1; the full length is tested first. */
    EXPECT_TRUE(IsEmpty(KString(std::string(65537, 'x').c_str())));
    EXPECT_TRUE(IsEmpty(KString(std::string(32767, 'x').c_str())));
    EXPECT_EQ(KString(std::string(32766, 'x').c_str()).len, 32766);
}

TEST(KString, ConstructorWithSizeZeroFillsAndCuts)
{
    KString cut("abcdef", 3);
    EXPECT_EQ(Buffer(cut), std::string("abc\0", 4));
    KString padded("ab", 5);
    EXPECT_EQ(Buffer(padded), std::string("ab\0\0\0\0", 6));
    KString from_null(nullptr, 2);
    EXPECT_EQ(Buffer(from_null), std::string(3, '\0'));
    EXPECT_TRUE(IsEmpty(KString("abc", 0)));
}

TEST(KString, CopyKeepsCapacityAndZeroFillsAfterText)
{
    KString wide("ab", 10);
    KString copy(wide);
    // The copy has a buffer of its own, so a later change to one string does not show in the
    // other.
    EXPECT_NE(copy.str, wide.str);
    EXPECT_EQ(copy.len, 10);
    EXPECT_EQ(Buffer(copy), std::string("ab") + std::string(9, '\0'));
    EXPECT_TRUE(IsEmpty(KString(KString())));
}

TEST(KString, ReallocDropsContent)
{
    KString s("hello");
    char* fresh = s.Realloc(3);
    EXPECT_EQ(fresh, s.str);
    EXPECT_EQ(Buffer(s), std::string(4, '\0'));
    // A refused size returns null and still drops the old buffer, so a caller cannot fall back on
    // the earlier text.
    EXPECT_EQ(s.Realloc(0), nullptr);
    EXPECT_TRUE(IsEmpty(s));
    EXPECT_EQ(s.Realloc(32767), nullptr);
    EXPECT_TRUE(IsEmpty(s));
}

TEST(KString, AssignmentFromText)
{
    KString s("keep");
    s = static_cast<const char*>(nullptr);
    // Assigning a null pointer changes nothing, whereas constructing from one gives an empty
    // string.
    EXPECT_STREQ(s.str, "keep");
    s = "";
    EXPECT_TRUE(IsEmpty(s));
    s = "xyz";
    EXPECT_EQ(s.len, 3);
    EXPECT_STREQ(s.str, "xyz");
    s = std::string(65537, 'q').c_str();
    EXPECT_TRUE(IsEmpty(s));
}

TEST(KString, AssignmentFromTextInsideOwnBuffer)
{
    KString s("abcdef");
    // The source lies inside the buffer being replaced, so its text must be taken before that
    // buffer is released or overwritten. Position 3 is the c, which leaves cdef and a len of 4.
    s = s.At(3);
    EXPECT_EQ(s.len, 4);
    EXPECT_EQ(Buffer(s), std::string("cdef\0", 5));
}

TEST(KString, AssignmentFromKString)
{
    KString holding("abc");
    // An empty KString has a null str, so this acts like assigning a null pointer and the text
    // stays.
    holding = KString();
    EXPECT_STREQ(holding.str, "abc");
    const KString& same = holding;
    holding = same;
    EXPECT_STREQ(holding.str, "abc");
    KString wide("xy", 10);
    holding = wide;
    /* Assignment goes through the text: the capacity follows the text. */
    EXPECT_EQ(holding.len, 2);
    EXPECT_STREQ(holding.str, "xy");
}

TEST(KString, AtAndSetAtAreOneBasedAndBounded)
{
    KString empty;
    EXPECT_EQ(empty.At(1), nullptr);
    KString s("abc");
    EXPECT_EQ(s.At(0), nullptr);
    EXPECT_EQ(s.At(4), nullptr);
    EXPECT_EQ(s.At(1), s.str);
    EXPECT_EQ(s.At(3), s.str + 2);
    // Position 4 is the terminator of a string of len 3. SetAt ignores it like 0 and -1, and still
    // returns the string so that calls can be chained.
    s.SetAt(0, 'x').SetAt(4, 'x').SetAt(-1, 'x');
    EXPECT_EQ(Buffer(s), std::string("abc\0", 4));
    s.SetAt(2, 'Z');
    EXPECT_STREQ(s.str, "aZc");

    /* A non-zero byte over the terminator lengthens the text up to len. */
    KString wide("ab", 4);
    wide.SetAt(3, 'c');
    EXPECT_STREQ(wide.str, "abc");
    wide.SetAt(1, '\0');
    EXPECT_STREQ(wide.str, "");
}
