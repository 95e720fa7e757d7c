/*
 * Cookies by name from HTTP_COOKIE, as a CGI program meets them.
 */
#include <gtest/gtest.h>

#include <string>

#include "cgi_request.h"
#include "formgate.h"
#include "formgate_cookie.h"

using testing_cgi::CgiRequest;
using testing_cgi::Opt;
using testing_cgi::unset;

// Names must match whole and in exact case, and the first of two equal names wins: "a=1; a=2"
// gives 1. Blanks around names and values are dropped, but quotes go only as a pair, so a lone
// quote stays. Escapes are not decoded: %41+b comes back as it stands.
TEST(Cookie, ValueByName)
{
    struct Row {
        Opt cookie;
        const char* name;
        std::string value;
    } rows[] = {
        {"a=1; b=2", "b", "2"},
        {"a=1;b=2", "b", "2"},
        {" a = 1 ;\tb=\t2 ", "a", "1"},
        {" a = 1 ;\tb=\t2 ", "b", "2"},
        {"a=1; a=2", "a", "1"},
        {"ab=1; a=2", "a", "2"},
        {"a=1", "A", ""},
        {"a=\"quoted value\"", "a", "quoted value"},
        {"a=\"\"", "a", ""},
        {"a=\"", "a", "\""},
        {"a=\"x", "a", "\"x"},
        {"a=%41+b", "a", "%41+b"},
        {"a=x=y", "a", "x=y"},
        {"a=", "a", ""},
        {"flag; a=1", "flag", ""},
        {"flag; a=1", "a", "1"},
        {"; ; a=1;", "a", "1"},
        {"=v", "", ""},
        {"a=\x95\x5C", "a", "\x95\x5C"},
        {"a=1", "b", ""},
        {unset, "a", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.cookie.value_or("<unset>") + " / " + row.name);
        CgiRequest request;
        request.Env("HTTP_COOKIE", row.cookie);
        const char* v = CgiCookie::Get(row.name);
        // A missing cookie gives empty text, not null. The test stops here on null because
        // building a std::string from it is undefined.
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(std::string(v), row.value);
    }
    CgiRequest request;
    request.Env("HTTP_COOKIE", "a=1");
    EXPECT_STREQ(CgiCookie::Get(nullptr), "");
}

/* A value stays until the next lookup that finds a cookie; the environment
 * buffer is not touched. */
TEST(Cookie, ValueLivesUntilTheNextFound)
{
    CgiRequest request;
    request.Env("HTTP_COOKIE", "a=1; b=22");
    // Emptied first, so that the last check can tell whether a lookup wrote here.
    CgiBase::buf[0] = '\0';
    const char* a = CgiCookie::Get("a");
    // The miss must leave the text behind a alone; once b is found, a is not read again.
    EXPECT_STREQ(CgiCookie::Get("missing"), "");
    EXPECT_STREQ(a, "1");
    EXPECT_STREQ(CgiCookie::Get("b"), "22");
    EXPECT_STREQ(CgiBase::buf, "");
}

#ifndef _WIN32
/* Windows holds no environment value this long. */
TEST(Cookie, LongValueIsCut)
{
    CgiRequest request;
    // The cut applies to the value, not to the header: b stands after 40000 bytes and is still
    // found.
    request.Env("HTTP_COOKIE", "a=" + std::string(40000, 'v') + "; b=2");
    EXPECT_EQ(std::string(CgiCookie::Get("a")), std::string(KString::MAX_LEN, 'v'));
    EXPECT_STREQ(CgiCookie::Get("b"), "2");
}
#endif
