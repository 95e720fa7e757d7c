/*
 * The query string's fields for any method, apart from the field slots.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cgi_request.h"
#include "formgate.h"
#include "formgate_query.h"
#include "formgate_source.h"
#include "test_source.h"

using testing_cgi::CgiRequest;
using testing_cgi::Fields;
using testing_cgi::unset;

namespace {

std::vector<std::string> QueryFields()
{
    std::vector<std::string> out;
    for (int i = 0; i < CgiQuery::Count(); ++i)
        out.push_back(CgiQuery::Get(i));
    return out;
}

} // namespace

/* A form that posts to register?step=2: the body fills the slots as ever,
 * and the query's fields are read apart from them. */
TEST(QueryFields, PostReadsTheQueryApartFromTheSlots)
{
    CgiRequest request;
    request.Env("REQUEST_METHOD", "POST")
        .Env("QUERY_STRING", "step=2&lang=%93%fa&note=a+b")
        .Env("CONTENT_LENGTH", "7")
        .Stdin("a=1&b=2");
    CgiInterface cgi;
    EXPECT_EQ(Fields(cgi), (std::vector<std::string>{"a=1", "b=2"}));
    const char* step = CgiQuery::Property("step");
    const char* lang = CgiQuery::Property("lang");
    const char* note = CgiQuery::Property("note");
    EXPECT_STREQ(cgi.Property("a"), "1"); /* the slots' lookup is its own */
    EXPECT_STREQ(step, "2");
    EXPECT_STREQ(lang, "\x93\xfa"); /* one kanji (sun) */
    EXPECT_STREQ(note, "a b");
    EXPECT_STREQ(CgiQuery::Property("a"), "");
    EXPECT_EQ(CgiQuery::Count(), 3);
    EXPECT_STREQ(CgiQuery::Get(3), "");
    EXPECT_STREQ(CgiQuery::Get(-1), "");
}

/* Every query decodes as the field store decodes it: the fields are those
 * that Devide puts in the slots, in order, for queries of up to 32 fields. */
TEST(QueryFields, DecodedAsTheFieldStoreDecodes)
{
    const char* queries[] = {
        "a=1&b=%41", "q=%26%3D", "%",       "%4&%zz&x=%4g",     "a=%00b&c=d",
        "&&x=1&",    "=v&v=",    "n%3Dx=1", "k=\x95\x5C&j=%5C", "plus=+%2B+",
        "a=1&a=2",   "%7e%7E=~", "only",    "x=%e3%81%82",      "%%41=%4%41",
    };
    for (const char* query : queries) {
        SCOPED_TRACE(query);
        CgiRequest request;
        request.Env("REQUEST_METHOD", "HEAD").Env("QUERY_STRING", query);
        CgiBase store;
        std::string text = query;
        store.Devide(text.data(), 0, '&');
        std::vector<std::string> slots;
        for (const std::string& f : Fields(store)) {
            if (f != "<null>")
                slots.push_back(f);
        }
        EXPECT_EQ(QueryFields(), slots);
    }
}

/* The slots' limits do not apply: past 32 fields, and a field past 32765
 * bytes, every field is kept whole. A GET fills its slots as ever. */
TEST(QueryFields, EveryFieldIsKeptWhole)
{
    std::string query;
    for (int i = 0; i < 40; ++i)
        query += "f" + std::to_string(i) + "=" + std::to_string(i) + "&";
    const std::string long_value(33000, 'v');
    query += "long=" + long_value;
    /* Through a request source: no Windows environment value is this long. */
    testing_cgi::TestSource source;
    source.vars = {{"REQUEST_METHOD", "GET"}, {"QUERY_STRING", query}};
    const CgiSource s = source.Source();
    testing_cgi::InForce in_force(s);
    CgiInterface cgi;
    EXPECT_EQ(cgi.gotdata, 0); /* longer than a GET's slots take */
    EXPECT_EQ(CgiQuery::Count(), 41);
    EXPECT_STREQ(CgiQuery::Property("f39"), "39");
    EXPECT_EQ(std::string(CgiQuery::Property("long")), long_value);

    source.vars["QUERY_STRING"] = "f0=0&f1=1";
    CgiSource::Use(&s);
    CgiInterface get;
    EXPECT_EQ(Fields(get), (std::vector<std::string>{"f0=0", "f1=1"}));
    EXPECT_EQ(QueryFields(), Fields(get));
}

/* Each result lives until the next request begins, whatever is looked up in
 * between; the next request reads its own query. */
TEST(QueryFields, ResultsLiveForTheRequest)
{
    const char* user = nullptr;
    const char* page = nullptr;
    {
        CgiRequest request;
        request.Env("REQUEST_METHOD", "GET").Env("QUERY_STRING", "user=taro&page=3");
        user = CgiQuery::Property("user");
        page = CgiQuery::Property("page");
        EXPECT_STREQ(CgiQuery::Property("none"), "");
        CgiInterface cgi;
        EXPECT_STREQ(cgi.Property("page"), "3");
        EXPECT_STREQ(user, "taro");
        EXPECT_STREQ(page, "3");
    }
    CgiRequest next;
    next.Env("REQUEST_METHOD", "GET").Env("QUERY_STRING", "user=hanako");
    EXPECT_STREQ(CgiQuery::Property("user"), "hanako");
    EXPECT_STREQ(CgiQuery::Property("page"), "");
    next.Env("QUERY_STRING", unset);
    CgiSource::Use(nullptr);
    EXPECT_EQ(CgiQuery::Count(), 0);
    EXPECT_STREQ(CgiQuery::Property(nullptr), "");
}
