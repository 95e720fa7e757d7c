#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "cgi_request.h"
#include "formgate.h"
#include "formgate_cookie.h"
#include "formgate_source.h"
#include "formgate_upload.h"
#include "test_source.h"

using testing_cgi::CgiRequest;
using testing_cgi::Fields;
using testing_cgi::FILE_BYTES;
using testing_cgi::InForce;
using testing_cgi::Opt;
using testing_cgi::SetMultipart;
using testing_cgi::TestSource;
using testing_cgi::unset;

namespace {

/* The process's own request, which no source may let through: another
 * method, query, length and body than any row's. */
void SetProcessRequest(CgiRequest& request)
{
    request.Env("REQUEST_METHOD", "GET")
        .Env("QUERY_STRING", "process=1")
        .Env("CONTENT_LENGTH", "9")
        .Env("CONTENT_TYPE", "application/x-www-form-urlencoded")
        .Env("SERVER_NAME", "process.example")
        .Stdin("stdin=1&x");
}

std::string RestOfStdin()
{
    std::string rest;
    int c;
    while ((c = std::getc(stdin)) != EOF)
        rest += static_cast<char>(c);
    return rest;
}

} // namespace

/* The fields come from the source's variables and body alone, by the rules
 * of a CGI request: the length bounds what is asked for, the body is text,
 * and pieces of any size make the same fields. Standard input is left as it
 * was. */
TEST(RequestSource, FieldsComeFromTheSource)
{
    struct Row {
        const char* what;
        std::map<std::string, std::string> vars;
        std::string body;
        std::size_t piece;
        std::vector<std::string> fields;
        int gotdata;
    } rows[] = {
        {"GET",
         {{"REQUEST_METHOD", "GET"}, {"QUERY_STRING", "a=1&b=%41"}},
         "",
         4096,
         {"a=1", "b=A"},
         1},
        {"GET without a query in the source", {{"REQUEST_METHOD", "GET"}}, "", 4096, {}, 0},
        {"POST",
         {{"REQUEST_METHOD", "post"}, {"CONTENT_LENGTH", "7"}},
         "a=1&b=2",
         4096,
         {"a=1", "b=2"},
         1},
        {"POST one byte at a time",
         {{"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", "7"}},
         "a=1&b=2",
         1,
         {"a=1", "b=2"},
         1},
        {"POST shorter length",
         {{"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", "3"}},
         "a=1&b=2",
         2,
         {"a=1"},
         1},
        {"POST body ends first",
         {{"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", "1000000000"}},
         "a=1&b=2",
         3,
         {"a=1", "b=2"},
         1},
        {"POST as text",
         {{"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", "16"}},
         "a=1\r\n&b=2\x1A&c=3&",
         5,
         {"a=1\n", "b=2"},
         1},
        {"POST without a length in the source", {{"REQUEST_METHOD", "POST"}}, "a=1", 4096, {}, 0},
        {"no method in the source", {}, "a=1", 4096, {}, 0},
    };
    for (Row& row : rows) {
        SCOPED_TRACE(row.what);
        CgiRequest request;
        SetProcessRequest(request);
        TestSource source;
        source.vars = row.vars;
        source.body = row.body;
        source.piece = row.piece;
        {
            InForce in_force(source.Source());
            CgiInterface cgi;
            EXPECT_EQ(Fields(cgi), row.fields);
            EXPECT_EQ(cgi.gotdata, row.gotdata);
            auto method = row.vars.find("REQUEST_METHOD");
            EXPECT_STREQ(CgiBase::buf, method == row.vars.end() ? "" : method->second.c_str());
            EXPECT_LE(source.reach, static_cast<std::size_t>(CgiBase::Lenght()));
        }
        EXPECT_EQ(RestOfStdin(), "stdin=1&x");
    }
}

/* Every variable lookup asks the source: one the source lacks is unset,
 * whatever the process environment holds. */
TEST(RequestSource, VariablesComeFromTheSource)
{
    CgiRequest request;
    SetProcessRequest(request);
    request.Env("HTTP_USER_AGENT", "process agent");
    TestSource source;
    source.vars = {{"SERVER_NAME", "source.example"},
                   {"CONTENT_LENGTH", " 42x"},
                   {"HTTP_X_TOKEN", std::string(600, 't')}};
    InForce in_force(source.Source());
    EXPECT_STREQ(CgiInterface::Servername(), "source.example");
    EXPECT_EQ(CgiBase::Lenght(), 42);
    EXPECT_EQ(std::string(CgiInterface::getenv("HTTP_X_TOKEN")), std::string(511, 't'));
    EXPECT_STREQ(CgiInterface::getenv(5), "");
    EXPECT_STREQ(CgiInterface::Agent(), "");
    EXPECT_EQ(std::string(CgiBase::buf), std::string(511, 't')) << "an unset one leaves buf";
    ASSERT_NE(CgiSource::Current(), nullptr);
    EXPECT_EQ(CgiSource::Current()->context, &source);
}

/* A source without functions is a request without variables and body. */
TEST(RequestSource, NullFunctionsGiveNothing)
{
    TestSource vars;
    vars.vars = {{"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", "3"}};
    const CgiSource no_body = {&TestSource::Variable, nullptr, &vars};
    const CgiSource none = {nullptr, nullptr, nullptr};
    for (const CgiSource* source : {&no_body, &none}) {
        CgiRequest request;
        SetProcessRequest(request);
        InForce in_force(*source);
        CgiInterface cgi;
        EXPECT_EQ(Fields(cgi), std::vector<std::string>{});
        EXPECT_EQ(cgi.gotdata, 0);
        EXPECT_STREQ(CgiInterface::Servername(), "");
    }
}

/* Use copies the source: the caller's record may go once it is in force. */
TEST(RequestSource, UseKeepsACopy)
{
    TestSource source;
    source.vars = {{"REQUEST_METHOD", "GET"}, {"QUERY_STRING", "k=v"}};
    {
        CgiSource record = source.Source();
        CgiSource::Use(&record);
        std::memset(&record, 0, sizeof record);
    }
    CgiInterface cgi;
    CgiSource::Use(nullptr);
    EXPECT_EQ(Fields(cgi), std::vector<std::string>{"k=v"});
}

/* A multipart body is read from the source as binary, in pieces of any
 * size: its text parts become fields, its file an upload of exactly the
 * bytes sent; the cookies are the source's. */
TEST(RequestSource, UploadsAndCookiesComeFromTheSource)
{
    for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{65536}}) {
        SCOPED_TRACE("pieces of " + std::to_string(piece));
        CgiRequest request;
        SetProcessRequest(request);
        request.Env("HTTP_COOKIE", "formgate=process");
        TestSource source;
        SetMultipart(source);
        source.piece = piece;
        InForce in_force(source.Source());
        CgiInterface cgi;
        EXPECT_EQ(Fields(cgi), (std::vector<std::string>{"note=a\r\nb", "file=x.bin"}));
        EXPECT_EQ(CgiUpload::Outcome(), CgiUpload::OK);
        ASSERT_EQ(CgiUpload::Count(), 1);
        const CgiUpload& file = CgiUpload::Get("file");
        EXPECT_STREQ(file.sent_filename, "C:\\dir\\x.bin");
        EXPECT_STREQ(file.type, "application/octet-stream");
        EXPECT_EQ(std::string(file.data, static_cast<std::size_t>(file.size)), FILE_BYTES);
        EXPECT_STREQ(CgiCookie::Get("formgate"), "from source");
        EXPECT_LE(source.reach, source.body.size());
        EXPECT_EQ(RestOfStdin(), "stdin=1&x");
    }
}

/* With the source gone, the request is the process's own again: its
 * environment and its standard input. */
TEST(RequestSource, WithoutASourceTheProcessRequestIsRead)
{
    TestSource source;
    source.vars = {{"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", "3"}};
    source.body = "s=1";
    {
        InForce in_force(source.Source());
        CgiInterface cgi;
        EXPECT_EQ(Fields(cgi), std::vector<std::string>{"s=1"});
    }
    EXPECT_EQ(CgiSource::Current(), nullptr);
    CgiRequest request;
    request.Env("REQUEST_METHOD", "POST").Env("CONTENT_LENGTH", "12").Stdin("p=1\r\n&q=2\x1Az");
    CgiInterface cgi;
    EXPECT_EQ(Fields(cgi), (std::vector<std::string>{"p=1\n", "q=2"}));
    EXPECT_STREQ(CgiBase::buf, "POST");
    request.Env("REQUEST_METHOD", "GET").Env("QUERY_STRING", "g=%41");
    CgiInterface get;
    EXPECT_EQ(Fields(get), std::vector<std::string>{"g=A"});
}
