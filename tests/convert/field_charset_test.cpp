/*
 * Fields in the encoding the program asks for: the _charset_ field or the
 * program's default decides, fields from a UTF-8 page become the bytes a
 * Shift_JIS page sends, and the field store's limits hold for the results.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formgate.h"
#include "formgate_convert.h"

namespace {

constexpr auto SJIS = SjisUtf8::SHIFT_JIS;
constexpr auto UTF8 = SjisUtf8::UTF8;

/* Fills a store from form text (already decoded: no escapes in it). */
void Fill(CgiBase& store, std::string text)
{
    store.Devide(text.data(), static_cast<int>(text.size()), '&');
}

std::vector<std::string> Slots(const CgiBase& store)
{
    std::vector<std::string> out;
    for (int i = 0; i < CgiBase::FIELD_COUNT; ++i) {
        const char* p = store.Get(i);
        if (p)
            out.push_back(p);
    }
    return out;
}

/* The same Japanese text from a UTF-8 page and from a Shift_JIS page: a
 * wave dash and a fullwidth tilde, a fullwidth reverse solidus, a minus sign,
 * circled one, the IBM taka, a cent sign, hiragana a. */
const std::string utf8_text = "\xE3\x80\x9C\xEF\xBD\x9E\xEF\xBC\xBC\xE2\x88\x92\xE2\x91\xA0"
                              "\xE9\xAB\x99\xC2\xA2\xE3\x81\x82";
const std::string sjis_text = "&#12316;\x81\x60\x81\x5F\x81\x7C\x87\x40\xFB\xFC&#162;\x82\xA0";

TEST(FieldCharset, Utf8FieldsBecomeWhatAShiftJisFormSends)
{
    CgiBase store;
    Fill(store, "name=" + utf8_text + "&_charset_=UTF-8&x=abc");
    SjisUtf8::Recoded r = SjisUtf8::Fields(store, SJIS);
    EXPECT_EQ(r.arrived, UTF8);
    EXPECT_EQ(r.converted, 3);
    EXPECT_EQ(r.replaced, 2); /* the wave dash and the cent sign */
    EXPECT_EQ(r.cut, 0);
    EXPECT_EQ(Slots(store),
              (std::vector<std::string>{"name=" + sjis_text, "_charset_=UTF-8", "x=abc"}));
    EXPECT_STREQ(store.Property("name"), sjis_text.c_str());
}

TEST(FieldCharset, ShiftJisFieldsBecomeUtf8)
{
    CgiBase store;
    Fill(store, "_charset_=Shift_JIS&name=\x81\x60\x87\x40\xB1\x85\x40");
    SjisUtf8::Recoded r = SjisUtf8::Fields(store, UTF8, UTF8);
    EXPECT_EQ(r.arrived, SJIS);
    EXPECT_EQ(r.converted, 2);
    EXPECT_EQ(r.replaced, 1);
    /* fullwidth tilde, circled one, half-width A, U+FFFD and the '@' after it */
    EXPECT_EQ(Slots(store)[1], "name=\xEF\xBD\x9E\xE2\x91\xA0\xEF\xBD\xB1\xEF\xBF\xBD@");
}

/* Which encoding the fields are taken to be in, and whether they change. */
TEST(FieldCharset, CharsetFieldOrDefaultDecides)
{
    const struct {
        const char* what;
        std::string charset; /* "" for no _charset_ field */
        SjisUtf8::Charset assumed;
        SjisUtf8::Charset arrived;
    } cases[] = {
        {"no field, Shift_JIS pages", "", SJIS, SJIS},
        {"no field, UTF-8 pages", "", UTF8, UTF8},
        {"UTF-8", "UTF-8", SJIS, UTF8},
        {"utf8, spaces around", " utf8 ", SJIS, UTF8},
        {"Shift_JIS", "Shift_JIS", UTF8, SJIS},
        {"windows-31j", "Windows-31J", UTF8, SJIS},
        {"x-sjis", "x-sjis", UTF8, SJIS},
        {"an unknown label", "ISO-8859-1", UTF8, UTF8},
        {"empty", "=", SJIS, SJIS},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (auto want : {SJIS, UTF8}) {
            CgiBase store;
            std::string text = "v=" + utf8_text;
            if (!c.charset.empty())
                text += "&_charset_=" + (c.charset == "=" ? std::string() : c.charset);
            Fill(store, text);
            const std::vector<std::string> before = Slots(store);
            SjisUtf8::Recoded r = SjisUtf8::Fields(store, want, c.assumed);
            EXPECT_EQ(r.arrived, c.arrived);
            if (c.arrived == want) {
                EXPECT_EQ(r.converted, 0);
                EXPECT_EQ(Slots(store), before);
            } else {
                EXPECT_EQ(r.converted, static_cast<int>(before.size()));
                EXPECT_NE(Slots(store), before);
            }
        }
    }
}

/* A converted field keeps to 32765 bytes, cut at the end of a character. */
TEST(FieldCharset, LongFieldsAreCutAtACharacter)
{
    {
        CgiBase store;
        std::string e_acute;
        while (e_acute.size() < 30000)
            e_acute += "\xC3\xA9"; /* becomes &#233;, six bytes */
        Fill(store, "_charset_=utf-8&e=" + e_acute);
        SjisUtf8::Recoded r = SjisUtf8::Fields(store, SJIS);
        const std::string field = store.Get(1);
        EXPECT_EQ(r.cut, 1);
        EXPECT_LE(field.size(), static_cast<std::size_t>(CgiBase::MAX_FIELD_BYTES));
        EXPECT_GT(field.size(), static_cast<std::size_t>(CgiBase::MAX_FIELD_BYTES) - 6);
        EXPECT_EQ(field.substr(field.size() - 6), "&#233;");
    }
    {
        CgiBase store;
        Fill(store, "k=" + std::string(32763, '\xB1')); /* half-width A, three bytes in UTF-8 */
        SjisUtf8::Recoded r = SjisUtf8::Fields(store, UTF8, SJIS);
        const std::string field = store.Get(0);
        EXPECT_EQ(r.cut, 1);
        EXPECT_EQ(field.size(), 2u + (CgiBase::MAX_FIELD_BYTES - 2) / 3 * 3);
        EXPECT_EQ(field.substr(field.size() - 3), "\xEF\xBD\xB1");
    }
}

/* All 32 slots convert; empty slots stay empty; an earlier lookup result and
 * a slot's zero byte are left as they were. */
TEST(FieldCharset, EverySlotAndNothingElse)
{
    CgiBase store;
    std::string text = "_charset_=UTF-8";
    for (int i = 1; i < CgiBase::FIELD_COUNT; ++i)
        text += "&f" + std::to_string(i) + "=\xE3\x81\x82";
    Fill(store, text);
    const char* earlier = store.Property("f3");
    const std::string earlier_text = earlier;
    SjisUtf8::Recoded r = SjisUtf8::Fields(store, SJIS);
    EXPECT_EQ(r.converted, CgiBase::FIELD_COUNT);
    EXPECT_STREQ(store.Get(31), "f31=\x82\xA0");
    EXPECT_EQ(std::string(earlier), earlier_text);

    CgiBase sparse;
    Fill(sparse, std::string("a=\xE3\x81\x82\0b", 7));
    SjisUtf8::Fields(sparse, SJIS, UTF8);
    EXPECT_STREQ(sparse.Get(0), "a=\x82\xA0");
    EXPECT_EQ(sparse.Get(1), nullptr);
}

} // namespace
