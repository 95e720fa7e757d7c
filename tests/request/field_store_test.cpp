/*
 * Checks how CgiBase::Devide cuts a text at a separator byte, decodes each segment and stores it
 * in numbered slots that Get reads back. The Split helpers hand Devide a copy of the text, and
 * Slots and Expect spell out the whole store, so a test also sees slots that should have stayed
 * empty. Splitting comes before decoding. The returned count includes empty segments, which use up
 * a slot number but leave that slot's content alone.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "formgate.h"

namespace {

/* The slots of a store as strings; an empty slot reads as "<null>". */
std::vector<std::string> Slots(const CgiBase& store)
{
    std::vector<std::string> out;
    for (int i = 0; i < CgiBase::FIELD_COUNT; ++i) {
        const char* p = store.Get(i);
        out.push_back(p ? p : "<null>");
    }
    return out;
}

/* The expected slots: the given ones, then empty slots. */
std::vector<std::string> Expect(std::vector<std::string> first)
{
    first.resize(CgiBase::FIELD_COUNT, "<null>");
    return first;
}

// The text is a copy that is gone when Split returns, so slots read afterwards must hold text of
// their own.
int Split(CgiBase& store, std::string data, char sep, int size)
{
    return store.Devide(data.data(), size, sep);
}

int Split(CgiBase& store, std::string data, char sep = '&')
{
    return Split(store, data, sep, static_cast<int>(data.size()));
}

} // namespace

// The count and the filled slots can differ: "a=1&b=2&" counts 3, because an empty segment follows
// the last separator, yet slot 2 stays null.
TEST(FieldStore, SplitsAndDecodesEachSegment)
{
    struct Row {
        std::string data;
        int count;
        std::vector<std::string> slots;
    } rows[] = {
        {"name=%93%fa%96%7b&x=a+b", 2, {"name=\x93\xfa\x96\x7b", "x=a b"}},
        {"a=1&b=2", 2, {"a=1", "b=2"}},
        {"a=1&b=2&", 3, {"a=1", "b=2"}},
        {"&&x=1", 3, {"<null>", "<null>", "x=1"}},
        {"q=%26%3D", 1, {"q=&="}}, /* an encoded separator does not split */
        {"no separator here", 1, {"no separator here"}},
        {"a=1%00tail&b", 2, {"a=1", "b"}},         /* a decoded zero ends the field */
        {std::string("a\0b&c", 5), 2, {"a", "c"}}, /* so does a raw zero */
        {"%00&b", 2, {"<null>", "b"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.data);
        CgiBase store;
        EXPECT_EQ(Split(store, row.data), row.count);
        EXPECT_EQ(Slots(store), Expect(row.slots));
    }
}

TEST(FieldStore, SizeZeroReadsUpToTheTerminator)
{
    CgiBase store;
    EXPECT_EQ(Split(store, "a=1&b=2", '&', 0), 2);
    EXPECT_EQ(Slots(store), Expect({"a=1", "b=2"}));

    CgiBase empty;
    // Empty text is still one segment, an empty one, so the count is 1 with no slot filled.
    EXPECT_EQ(Split(empty, "", '&', 0), 1);
    EXPECT_EQ(Slots(empty), Expect({}));
}

TEST(FieldStore, NullDataAndNegativeSizeReadNothing)
{
    CgiBase store;
    Split(store, "keep=1");
    EXPECT_EQ(store.Devide(nullptr, 5, '&'), 0);
    // A negative size reads nothing, unlike 0, which means up to the terminator.
    EXPECT_EQ(Split(store, "a=1&b=2", '&', -1), 0);
    EXPECT_EQ(Slots(store), Expect({"keep=1"}));
}

TEST(FieldStore, SizeBoundsTheSource)
{
    CgiBase store;
    // Three bytes end just before the '&', so no second, empty segment is counted.
    EXPECT_EQ(Split(store, "a=1&b=2", '&', 3), 1);
    EXPECT_EQ(Slots(store), Expect({"a=1"}));
    /* A size that cuts an escape leaves its '%' as it stands. */
    CgiBase cut;
    EXPECT_EQ(Split(cut, "x=%41", '&', 4), 1);
    EXPECT_EQ(Slots(cut), Expect({"x=%4"}));
}

TEST(FieldStore, AtMost32SegmentsAreRead)
{
    std::string forty = "a";
    for (int i = 1; i < 40; ++i)
        forty += "&a";
    CgiBase store;
    EXPECT_EQ(Split(store, forty), 32);
    EXPECT_EQ(Slots(store), std::vector<std::string>(32, "a"));
}

TEST(FieldStore, LongSegmentsAreCutAt32765Bytes)
{
    // A segment that reaches the limit goes on in the next slot: 40000 bytes give 32765 and 7235.
    // A separator right after a full segment is consumed with it, so no empty segment appears
    // between; one byte more becomes a segment of its own.
    const std::size_t max = CgiBase::MAX_FIELD_BYTES;
    struct Row {
        std::string name;
        std::string data;
        int count;
        std::vector<std::size_t> lengths;
    } rows[] = {
        {"40000 bytes, no separator", std::string(40000, 'x'), 2, {max, 40000 - max}},
        {"exactly the limit at the end", std::string(max, 'x'), 1, {max}},
        {"exactly the limit, then a separator", std::string(max, 'x') + "&y", 2, {max, 1}},
        {"one past the limit", std::string(max + 1, 'x') + "&y", 3, {max, 1, 1}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CgiBase store;
        EXPECT_EQ(Split(store, row.data), row.count);
        for (std::size_t i = 0; i < row.lengths.size(); ++i) {
            ASSERT_NE(store.Get(static_cast<int>(i)), nullptr) << i;
            EXPECT_EQ(std::strlen(store.Get(static_cast<int>(i))), row.lengths[i]) << i;
        }
        EXPECT_EQ(store.Get(static_cast<int>(row.lengths.size())), nullptr);
    }
}

TEST(FieldStore, EveryByteCanSeparate)
{
    for (int sep = 0; sep < 256; ++sep) {
        SCOPED_TRACE(sep);
        // A letter is swapped when it is the separator itself, so each text holds the separator
        // once: for 'a' the text is "cab". The length is passed along, so separator 0 is not taken
        // for the terminator.
        std::string first = sep == 'a' ? "c" : "a";
        std::string second = sep == 'b' ? "d" : "b";
        CgiBase store;
        EXPECT_EQ(Split(store, first + static_cast<char>(sep) + second, static_cast<char>(sep)), 2);
        EXPECT_EQ(Slots(store), Expect({first, second}));
    }
}

TEST(FieldStore, LaterSplitOverwritesFromSlotZero)
{
    CgiBase store;
    Split(store, "a=1&b=2");
    EXPECT_EQ(Split(store, "x=9"), 1);
    EXPECT_EQ(Slots(store), Expect({"x=9", "b=2"}));
    // The segments are "", "y=%00" and "": slot 0 keeps "x=9", slot 1 changes from "b=2" to "y=",
    // and slot 2 stays null.
    EXPECT_EQ(Split(store, "&y=%00&"), 3); /* empty segments keep their slots */
    EXPECT_EQ(Slots(store), Expect({"x=9", "y="}));
}

TEST(FieldStore, GetOutsideTheSlotsIsNull)
{
    CgiBase store;
    Split(store, "a=1");
    EXPECT_EQ(store.Get(-1), nullptr);
    EXPECT_EQ(store.Get(32), nullptr);
    EXPECT_EQ(store.Get(1), nullptr);
    EXPECT_STREQ(store.Get(0), "a=1");
}
