#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "form/decode_paths.h"
#include "formgate.h"
#include "request/cgi_request.h"

using testing_cgi::Fields;

namespace {

using Texts = std::vector<std::string>;

int Split(CgiBase& store, std::string data, char sep, int size)
{
    return store.Devide(data.data(), size, sep);
}

int Split(CgiBase& store, std::string data, char sep = '&')
{
    return Split(store, data, sep, static_cast<int>(data.size()));
}

/* Devide splits a short block in one pass and a longer one segment by
 * segment. A long last segment after a row's data takes the row to the
 * second way: the fields before it must come out the same. */
std::string LongTail(char sep)
{
    return std::string(formgate::FIELDS_BLOCK + 100, sep == 't' ? 'u' : 't');
}

/* The slots a row gives with the long tail after it: the tail in the slot
 * after the row's `count` segments, the slots before it as the row has them. */
Texts WithTail(Texts slots, int count, char sep)
{
    if (slots.size() < static_cast<std::size_t>(count) + 1)
        slots.resize(static_cast<std::size_t>(count) + 1, "<null>");
    slots[static_cast<std::size_t>(count)] = LongTail(sep);
    return slots;
}

/* Every test of the store runs on every decoding path. */
class FieldStore : public OnEveryDecodePath {};

} // namespace

FORMGATE_ON_EVERY_DECODE_PATH(FieldStore);

TEST_P(FieldStore, SplitsAndDecodesEachSegment)
{
    struct Row {
        std::string data;
        int count;
        Texts slots;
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
        EXPECT_EQ(Fields(store), row.slots);
        CgiBase long_store;
        EXPECT_EQ(Split(long_store, row.data + '&' + LongTail('&')), row.count + 1);
        EXPECT_EQ(Fields(long_store), WithTail(row.slots, row.count, '&'));
    }
}

TEST_P(FieldStore, SizeZeroReadsUpToTheTerminator)
{
    CgiBase store;
    EXPECT_EQ(Split(store, "a=1&b=2", '&', 0), 2);
    EXPECT_EQ(Fields(store), (Texts{"a=1", "b=2"}));

    CgiBase empty;
    EXPECT_EQ(Split(empty, "", '&', 0), 1);
    EXPECT_EQ(Fields(empty), Texts{});
}

TEST_P(FieldStore, NullDataAndNegativeSizeReadNothing)
{
    CgiBase store;
    Split(store, "keep=1");
    EXPECT_EQ(store.Devide(nullptr, 5, '&'), 0);
    EXPECT_EQ(Split(store, "a=1&b=2", '&', -1), 0);
    EXPECT_EQ(Fields(store), Texts{"keep=1"});
}

TEST_P(FieldStore, SizeBoundsTheSource)
{
    CgiBase store;
    EXPECT_EQ(Split(store, "a=1&b=2", '&', 3), 1);
    EXPECT_EQ(Fields(store), Texts{"a=1"});
    /* A size that cuts an escape leaves its '%' as it stands. */
    CgiBase cut;
    EXPECT_EQ(Split(cut, "x=%41", '&', 4), 1);
    EXPECT_EQ(Fields(cut), Texts{"x=%4"});
}

TEST_P(FieldStore, AtMost32SegmentsAreRead)
{
    std::string forty = "a";
    for (int i = 1; i < 40; ++i)
        forty += "&a";
    CgiBase store;
    EXPECT_EQ(Split(store, forty), 32);
    EXPECT_EQ(Fields(store), Texts(32, "a"));
}

TEST_P(FieldStore, LongSegmentsAreCutAt32765Bytes)
{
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

TEST_P(FieldStore, EveryByteCanSeparate)
{
    for (int sep = 0; sep < 256; ++sep) {
        SCOPED_TRACE(sep);
        std::string first = sep == 'a' ? "c" : "a";
        std::string second = sep == 'b' ? "d" : "b";
        const std::string data = first + static_cast<char>(sep) + second;
        CgiBase store;
        EXPECT_EQ(Split(store, data, static_cast<char>(sep)), 2);
        EXPECT_EQ(Fields(store), (Texts{first, second}));
        const char c = static_cast<char>(sep);
        CgiBase long_store;
        EXPECT_EQ(Split(long_store, data + c + LongTail(c), c), 3);
        EXPECT_EQ(Fields(long_store), (Texts{first, second, LongTail(c)}));
    }
}

/* A later split starts again at slot 0. A segment that gives no text at all
 * (an empty one, or one that begins with a raw zero byte) leaves its slot as
 * it was; one whose bytes decode to the empty text (it begins with %00)
 * empties its slot, as assigning the empty text does. */
TEST_P(FieldStore, LaterSplitOverwritesFromSlotZero)
{
    const std::string earlier = "a=1&b=2&c=3&d=4&e=5";
    struct Row {
        const char* what;
        std::string data;
        int count;
        Texts slots;
    } rows[] = {
        {"one segment", "x=9", 1, {"x=9", "b=2", "c=3", "d=4", "e=5"}},
        {"empty segments keep their slots", "&y=%00&", 3, {"a=1", "y=", "c=3", "d=4", "e=5"}},
        {"a decoded zero first empties the slot",
         "%00x&%00&%00%41",
         3,
         {"<null>", "<null>", "<null>", "d=4", "e=5"}},
        {"a raw zero first keeps the slot",
         std::string("\0x&y&\0", 6),
         3,
         {"a=1", "y", "c=3", "d=4", "e=5"}},
        {"a decoded zero after text ends it", "b%00=2&+%00", 2, {"b", " ", "c=3", "d=4", "e=5"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        CgiBase store;
        Split(store, earlier);
        EXPECT_EQ(Split(store, row.data), row.count);
        EXPECT_EQ(Fields(store), row.slots);
        CgiBase long_store;
        Split(long_store, earlier);
        EXPECT_EQ(Split(long_store, row.data + '&' + LongTail('&')), row.count + 1);
        EXPECT_EQ(Fields(long_store), WithTail(row.slots, row.count, '&'));
    }
}

/* Devide reads its source to the end before it releases what the slots held,
 * so splitting a text that lies in the store's own slots gives what splitting
 * a copy of it gives. */
TEST_P(FieldStore, SplitsTextThatLiesInItsOwnSlots)
{
    struct Row {
        const char* what;
        std::string earlier; /* split first */
        int slot;            /* whose text is split again */
        std::size_t offset;  /* from this byte of it */
        bool sized;          /* with its length, else with size 0 */
        char sep;
        int count;
        Texts slots;
    } rows[] = {
        {"slot 0, size 0", "x=1%26y=2&z=3", 0, 0, false, '&', 2, {"x=1", "y=2"}},
        {"slot 0, its length", "x=1%26y=2&z=3", 0, 0, true, '&', 2, {"x=1", "y=2"}},
        {"a later slot, released while its rest is unread",
         "a&p%26q%26r",
         1,
         0,
         false,
         '&',
         3,
         {"p", "q", "r"}},
        {"from inside the slot", "n=a%26b%26c&m", 0, 2, false, '&', 3, {"a", "b", "c"}},
        {"escapes decoded again", "v=%2541%2642&w", 0, 0, true, '&', 2, {"v=A", "42"}},
        {"another separator", "k=1;2;3&j", 0, 0, false, ';', 3, {"k=1", "2", "3"}},
        {"a text too long to split in one pass",
         "x=1%26" + LongTail('&') + "%26z=%32&w",
         0,
         0,
         false,
         '&',
         3,
         {"x=1", LongTail('&'), "z=2"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        CgiBase store;
        CgiBase copy_store;
        Split(store, row.earlier);
        Split(copy_store, row.earlier);
        char* own = store.Get(row.slot);
        ASSERT_NE(own, nullptr);
        own += row.offset;
        std::string copy = own;
        const int size = row.sized ? static_cast<int>(copy.size()) : 0;
        EXPECT_EQ(store.Devide(own, size, row.sep), row.count);
        EXPECT_EQ(Split(copy_store, copy, row.sep, size), row.count);
        EXPECT_EQ(Fields(store), row.slots);
        EXPECT_EQ(Fields(store), Fields(copy_store));
    }
}

TEST_P(FieldStore, GetOutsideTheSlotsIsNull)
{
    CgiBase store;
    Split(store, "a=1");
    EXPECT_EQ(store.Get(-1), nullptr);
    EXPECT_EQ(store.Get(32), nullptr);
    EXPECT_EQ(store.Get(1), nullptr);
    EXPECT_STREQ(store.Get(0), "a=1");
}
