#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formgate.h"
#include "request/nodata.h"

namespace {

/* A store holding the given fields, split at a separator that no row uses. */
void Fill(CgiBase& store, std::vector<std::string> fields)
{
    std::string block;
    for (const std::string& f : fields)
        block += f + '\x01';
    store.Devide(block.data(), static_cast<int>(block.size()), '\x01');
}

std::string Show(const char* p) { return p ? p : "<null>"; }

class Interface : public CgiInterface {
public:
    Interface() : CgiInterface(nullptr, '&') {}
};

} // namespace

TEST(FieldLookup, IsHeadincMatchesAPrefix)
{
    struct Row {
        const char* s;
        const char* head;
        int expected;
    } rows[] = {
        {"abc", "ab", 2},
        {"abc", "abc", 3},
        {"abc", "abd", 0},
        {"abc", "", 0},
        {"abc", "abcd", 0},
        {"Abc", "ab", 0},
        {nullptr, "a", 0},
        {"a", nullptr, 0},
        {"\x93\xfa\x96\x7b=1", "\x93\xfa\x96\x7b", 4}, /* the word for Japan, as a name */
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(Show(row.s) + " / " + Show(row.head));
        EXPECT_EQ(CgiBase::isHeadinc(row.s, row.head), row.expected);
    }
}

TEST(FieldLookup, PropertyByNameAndPosition)
{
    struct Row {
        std::vector<std::string> fields;
        const char* name;
        int index;
        const char* by_name; /* null: nothing found */
        const char* by_index;
    } rows[] = {
        {{"name=taro", "age=20"}, "age", 1, "20", "20"},
        {{"name=taro"}, "nam", 0, nullptr, "taro"},
        {{"name=taro"}, "names", 0, nullptr, "taro"},
        {{"game=1", "name=2"}, "name", 0, "2", "1"},
        {{"a=1", "a=2"}, "a", 1, "1", "2"},
        {{"x="}, "x", 0, nullptr, nullptr},
        {{"x=a=b"}, "x", 0, "a=b", "a=b"},
        {{"=v"}, "", 0, nullptr, "v"},
        {{"abc"}, "abc", 0, nullptr, nullptr},
        {{"a=1"}, nullptr, 32, nullptr, nullptr},
        {{"a=1"}, "a", -1, "1", nullptr},
        /* Double-byte characters whose trail bytes are 0x5C and 0x7C before
         * the '=': the name and the value still split at the '='. */
        {{"\x95\x5C\x83\x7C=v"}, "\x95\x5C\x83\x7C", 0, "v", "v"}, /* two kanji-range characters */
        {{"k=\x93\xfa\x96\x7b"}, "k", 0, "\x93\xfa\x96\x7b", "\x93\xfa\x96\x7b"}, /* Japan */
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.fields[0] + " / " + Show(row.name) + " / " + std::to_string(row.index));
        Interface store;
        Fill(store, row.fields);
        CgiBase& base = store;
        EXPECT_EQ(Show(base.Property(row.name)), Show(row.by_name));
        EXPECT_EQ(Show(base.Property(row.index)), Show(row.by_index));
        /* The interface forms give the empty text where the base gives null.
         * Each result is checked before the next lookup replaces it. */
        const char* by_name = store.Property(row.name);
        EXPECT_EQ(std::string(by_name), row.by_name ? row.by_name : "");
        EXPECT_EQ(by_name == formgate::nodata, row.by_name == nullptr);
        const char* by_index = store.Property(row.index);
        EXPECT_EQ(std::string(by_index), row.by_index ? row.by_index : "");
        EXPECT_EQ(by_index == formgate::nodata, row.by_index == nullptr);
    }
}

TEST(FieldLookup, SubscriptGivesTheWholeField)
{
    Interface store;
    Fill(store, {"name=taro", "age=20", "abc"});
    EXPECT_STREQ(store[1], "age=20");
    EXPECT_EQ(store[1], store.Get(1));
    EXPECT_STREQ(store[2], "abc");
    for (int index : {3, 31, 32, 40, -1}) {
        SCOPED_TRACE(index);
        EXPECT_EQ(store[index], formgate::nodata);
    }
}

/* Every result lives in one shared buffer: a lookup that finds a field
 * replaces it, one that finds nothing leaves it valid, on any object. */
TEST(FieldLookup, ResultLivesUntilTheNextSuccessfulLookup)
{
    Interface one;
    Interface two;
    Fill(one, {"a=first", "b=second"});
    Fill(two, {"c=third"});

    const char* a = one.Property("a");
    EXPECT_STREQ(a, "first");
    EXPECT_EQ(one.Property("missing"), formgate::nodata);
    EXPECT_EQ(one.Property(5), formgate::nodata);
    EXPECT_STREQ(a, "first");

    EXPECT_STREQ(two.Property(0), "third");
    EXPECT_STREQ(one.Property("b"), "second");
    EXPECT_STREQ(two.Property("c"), "third");
}
