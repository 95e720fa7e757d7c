#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "cgi_request.h"
#include "formgate.h"

using testing_cgi::CgiRequest;
using testing_cgi::Fields;
using testing_cgi::Opt;
using testing_cgi::TempFile;
using testing_cgi::unset;

namespace {

struct RequestRow {
    const char* what;
    Opt method;
    Opt query;
    Opt length;
    std::string body;
    std::vector<std::string> fields;
    int gotdata;
};

void Check(const RequestRow& row)
{
    SCOPED_TRACE(row.what);
    CgiRequest request;
    request.Env("REQUEST_METHOD", row.method)
        .Env("QUERY_STRING", row.query)
        .Env("CONTENT_LENGTH", row.length)
        .Stdin(row.body);
    CgiBase::buf[0] = '\0';
    CgiInterface cgi;
    EXPECT_EQ(Fields(cgi), row.fields);
    EXPECT_EQ(cgi.gotdata, row.gotdata);
    EXPECT_EQ(std::string(CgiBase::buf), row.method.value_or(""));
}

} // namespace

TEST(RequestIntake, GetReadsTheQueryString)
{
    const std::string longest(KString::MAX_LEN, 'q'); /* the longest query a KString holds */
    const RequestRow rows[] = {
        {"the typical request",
         "GET",
         "name=%93%fa%96%7b&x=a+b",
         unset,
         "",
         {"name=\x93\xfa\x96\x7b", "x=a b"},
         1},
        {"method without case", "get", "a=1&b=%41", unset, "", {"a=1", "b=A"}, 1},
        {"mixed case", "gEt", "a=1", unset, "", {"a=1"}, 1},
        {"query unset", "GET", unset, unset, "", {}, 0},
        {"query empty", "GET", "", unset, "", {}, 0},
#ifndef _WIN32
        /* Windows holds no environment value this long: setting one fails
         * (under Wine it crashes), so the row runs on POSIX systems only. */
        {"query too long", "GET", std::string(40000, 'q'), unset, "", {}, 0},
#endif
        {"query of 32766 bytes",
         "GET",
         longest,
         unset,
         "",
         {std::string(CgiBase::MAX_FIELD_BYTES, 'q'), "q"},
         1},
        {"standard input is not read", "GET", "a=1", "7", "b=2&c=3", {"a=1"}, 1},
    };
    for (const RequestRow& row : rows)
        Check(row);
}

TEST(RequestIntake, PostReadsContentLengthBytes)
{
    const RequestRow rows[] = {
        {"whole body", "POST", unset, "7", "a=1&b=2", {"a=1", "b=2"}, 1},
        {"method without case", "post", unset, "7", "a=1&b=2", {"a=1", "b=2"}, 1},
        {"shorter length", "POST", unset, "3", "a=1&b=2", {"a=1"}, 1},
        {"input ends first", "POST", unset, "100", "a=1&b=2", {"a=1", "b=2"}, 1},
        {"huge length, short body", "POST", unset, "2147483647", "a=1&b=2", {"a=1", "b=2"}, 1},
        {"length beyond 32 bits", "POST", unset, "99999999999", "a=1&b=2", {"a=1", "b=2"}, 1},
        {"length unset", "POST", unset, unset, "a=1&b=2", {}, 0},
        {"length 0", "POST", unset, "0", "a=1&b=2", {}, 0},
        {"length negative", "POST", unset, "-4", "a=1&b=2", {}, 0},
        {"no byte arrives", "POST", unset, "5", "", {}, 0},
        {"query string is not read", "POST", "q=1", "3", "a=1", {"a=1"}, 1},
        {"other method", "HEAD", "a=1", "3", "a=1", {}, 0},
        {"no method", unset, "a=1", "3", "a=1", {}, 0},
        {"method with a tail", "POSTX", "a=1", "3", "a=1", {}, 0},
    };
    for (const RequestRow& row : rows)
        Check(row);
}

/* The length counts raw bytes; carriage returns are dropped from what
 * arrived, and a byte 0x1A ends the body. */
TEST(RequestIntake, PostBodyIsReadAsText)
{
    const RequestRow rows[] = {
        {"carriage return inside", "POST", unset, "5", "a=\r12", {"a=12"}, 1},
        {"line ends", "POST", unset, "12", "a=1\r\n&b=2\r\n", {"a=1\n", "b=2\n"}, 1},
        {"0x1A ends the body", "POST", unset, "8", "a=1\x1A&b=2", {"a=1"}, 1},
        {"only a carriage return", "POST", unset, "1", "\r", {}, 0},
        {"0x1A first",
         "POST",
         unset,
         "4",
         "\x1A"
         "a=1",
         {},
         0},
    };
    for (const RequestRow& row : rows)
        Check(row);
}

/* 32 fields of the greatest length and their separators fill the field store
 * completely; a longer body must still deliver all of them. */
TEST(RequestIntake, PostKeepsEveryByteTheStoreCanUse)
{
    std::string body;
    std::vector<std::string> fields;
    for (int i = 0; i < CgiBase::FIELD_COUNT; ++i) {
        std::string field = "f" + std::to_string(i) + "=";
        field.resize(CgiBase::MAX_FIELD_BYTES, static_cast<char>('a' + i % 26));
        fields.push_back(field);
        body += field + "&";
    }
    body += "extra=1&more=2";
    Check(
        {"a body of more than 1 MiB", "POST", unset, std::to_string(body.size()), body, fields, 1});
}

TEST(RequestIntake, FileIsSplitAtTheSeparator)
{
    struct Row {
        const char* what;
        std::string text;
        char sep;
        std::vector<std::string> fields;
    } rows[] = {
        {"CRLF lines", "a=1\r\nb=2\r\n", '\n', {"a=1", "b=2"}},
        {"no final line end", "x=1&y=2", '&', {"x=1", "y=2"}},
        {"encoded text", "name=%93%fa%96%7b\nx=a+b\n", '\n', {"name=\x93\xfa\x96\x7b", "x=a b"}},
        {"0x1A ends the text", "a=1\nb=2\x1A\nc=3\n", '\n', {"a=1", "b=2"}},
        {"empty file", "", '\n', {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TempFile file(row.text);
        CgiInterface cgi(file.path().c_str(), row.sep);
        EXPECT_EQ(Fields(cgi), row.fields);
        EXPECT_EQ(cgi.gotdata, 1);
    }
}

/* 32766 bytes of text are read, counted after carriage returns are dropped;
 * the rest of the file is ignored. */
TEST(RequestIntake, FileGivesItsFirst32766Bytes)
{
    std::string text = std::string(100, '\r') + "a=" + std::string(32764, 'x') + "yyyy";
    TempFile file(text);
    CgiInterface cgi(file.path().c_str(), '\n');
    EXPECT_EQ(Fields(cgi), (std::vector<std::string>{"a=" + std::string(32763, 'x'), "x"}));
}

TEST(RequestIntake, UnreadableFileGivesNothing)
{
    std::string missing;
    {
        TempFile file("");
        missing = file.path() + ".missing";
    }
    for (const char* name : {missing.c_str(), ".", static_cast<const char*>(nullptr)}) {
        SCOPED_TRACE(name ? name : "<null>");
        CgiInterface cgi(name, '\n');
        EXPECT_EQ(Fields(cgi), std::vector<std::string>{});
        EXPECT_EQ(cgi.gotdata, 0);
    }
    std::FILE* f = std::fopen(missing.c_str(), "rb");
    EXPECT_EQ(f, nullptr) << "the file constructor created " << missing;
    if (f)
        std::fclose(f);
}
