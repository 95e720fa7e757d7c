/*
 * Checks how environment variables are read by table number, by name and through shortcuts such as
 * Servername. A lookup that finds its variable copies the value into the shared static
 * CgiBase::buf and returns that buffer, so a result must be used before the next lookup. An unset
 * variable or a number outside the table gives the formgate::nodata pointer instead. Lenght stands
 * apart: it turns CONTENT_LENGTH into an int and leaves buf alone.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "cgi_request.h"
#include "formgate.h"
#include "request/nodata.h"

using testing_cgi::CgiRequest;

TEST(EnvAccess, NumbersReadTheirVariables)
{
    // Position i must equal env_name[i] to the letter, SEVER_ROOT included, since that spelling is
    // what getenv(i) looks up.
    const char* names[] = {
        "SERVER_NAME",    "SERVER_SOFTWARE", "GATEWAY_INTERFACE", "SERVER_PROTOCOL", "SEVER_ROOT",
        "REQUEST_METHOD", "PATH_INFO",       "PATH_TRANSLATED",   "REMOTE_HOST",     "REMOTE_USER",
        "SCRIPT_NAME",    "CONTENT_TYPE",    "CONTENT_LENGTH"};
    CgiRequest request;
    for (int i = 0; i < 13; ++i)
        request.Env(names[i], "value " + std::to_string(i));
    for (int i = 0; i < 13; ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_STREQ(CgiInterface::env_name[i], names[i]);
        const char* got = CgiInterface::getenv(i);
        EXPECT_EQ(got, CgiBase::buf);
        EXPECT_EQ(std::string(got), "value " + std::to_string(i));
    }
    EXPECT_STREQ(CgiInterface::env_name[13], "");
}

TEST(EnvAccess, NumbersOutsideTheTableGiveNodata)
{
    for (int index : {-1, 14, 1000, INT_MIN, INT_MAX}) {
        SCOPED_TRACE(index);
        // EXPECT_EQ on char pointers compares addresses, so the result must be nodata itself and
        // not just equal text.
        EXPECT_EQ(CgiInterface::getenv(index), formgate::nodata);
    }
    EXPECT_EQ(CgiInterface::getenv(nullptr), formgate::nodata);
}

TEST(EnvAccess, UnsetVariableLeavesBufAsItWas)
{
    CgiRequest request;
    request.Env("SERVER_NAME", "www").Env("PATH_INFO", std::nullopt);
    EXPECT_EQ(CgiInterface::Servername(), CgiBase::buf);
    EXPECT_STREQ(CgiBase::buf, "www");
    // Buf still holds "www" after this, so a caller must judge by the returned pointer, not by
    // what buf contains.
    EXPECT_EQ(CgiInterface::Path(), formgate::nodata);
    EXPECT_STREQ(CgiBase::buf, "www");
}

TEST(EnvAccess, ShortcutsReadTheirVariables)
{
    CgiRequest request;
    request.Env("SERVER_NAME", "host")
        .Env("PATH_INFO", "/a/b")
        .Env("PATH_TRANSLATED", "/srv/a/b")
        .Env("HTTP_USER_AGENT", "Agent/1.0");
    EXPECT_STREQ(CgiInterface::Servername(), "host");
    EXPECT_STREQ(CgiInterface::Path(), "/a/b");
    EXPECT_STREQ(CgiInterface::Pathtrans(), "/srv/a/b");
    EXPECT_STREQ(CgiInterface::Agent(), "Agent/1.0");
    EXPECT_EQ(CgiInterface::Agent(), CgiBase::buf);
}

/* Each lookup replaces the one before in the same buffer: a long value is cut
 * to 511 bytes, and a shorter one after it leaves only zero bytes behind. */
TEST(EnvAccess, ValueIsCutAndTheRestZeroFilled)
{
    CgiRequest request;
    request.Env("FORMGATE_LONG", std::string(600, 'x')).Env("FORMGATE_SHORT", "ab");
    const char* first = CgiInterface::getenv("FORMGATE_LONG");
    EXPECT_EQ(std::string(first), std::string(511, 'x'));
    EXPECT_EQ(CgiBase::buf[511], '\0');

    const char* second = CgiInterface::getenv("FORMGATE_SHORT");
    // Both results are the same address, so first now reads "ab" too.
    EXPECT_EQ(second, first);
    EXPECT_STREQ(second, "ab");
    // A string comparison stops at the zero in byte 2 and would miss old x bytes behind it.
    for (int i = 2; i < 512; ++i)
        ASSERT_EQ(CgiBase::buf[i], '\0') << "byte " << i;
}

#ifndef _WIN32 /* Windows cannot hold a variable set to the empty text */
TEST(EnvAccess, EmptyValueGivesEmptyBuf)
{
    CgiRequest request;
    request.Env("SERVER_NAME", "www");
    CgiInterface::Servername();
    // Set but empty differs from unset: buf is returned and the old "www" is cleared.
    request.Env("SERVER_NAME", "");
    EXPECT_EQ(CgiInterface::Servername(), CgiBase::buf);
    EXPECT_STREQ(CgiBase::buf, "");
}
#endif

// Leading white space and one sign are accepted, digits are read up to the first other byte, and
// no digits give 0. Values outside 32 bits are held at the nearest limit instead of wrapping:
// 2147483648 gives 2147483647.
TEST(EnvAccess, LenghtParsesTheContentLength)
{
    struct Row {
        std::optional<std::string> value;
        int expected;
    } rows[] = {
        {std::nullopt, 0},
        {"42", 42},
        {" 42", 42},
        {"\t\n\v\f\r 42", 42},
        {"-5", -5},
        {"+7", 7},
        {"abc", 0},
        {"12abc", 12},
        {"1 2", 1},
        {"-", 0},
        {"+-3", 0},
        {"2147483647", INT32_MAX},
        {"2147483648", INT32_MAX},
        {"99999999999999999999999", INT32_MAX},
        {"-2147483648", INT32_MIN},
        {"-2147483649", INT32_MIN},
        {"-99999999999999999999999", INT32_MIN},
        {"0000000000000000000042", 42},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.value.value_or("<unset>"));
        CgiRequest request;
        request.Env("CONTENT_LENGTH", row.value).Env("SERVER_NAME", "kept");
        CgiInterface::Servername();
        EXPECT_EQ(CgiBase::Lenght(), row.expected);
        EXPECT_STREQ(CgiBase::buf, "kept"); /* read directly, not through buf */
    }
}
