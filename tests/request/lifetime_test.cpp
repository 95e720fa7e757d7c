/*
 * What belongs to a request lives until the next request begins: its
 * uploads and status, whatever CgiInterface objects the program makes in
 * between, and its cookie values, whatever it looks up in between.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cgi_request.h"
#include "formgate.h"
#include "formgate_cookie.h"
#include "formgate_source.h"
#include "formgate_status.h"
#include "formgate_upload.h"
#include "test_source.h"

using testing_cgi::BOUNDARY;
using testing_cgi::CgiRequest;
using testing_cgi::Fields;
using testing_cgi::FILE_BYTES;
using testing_cgi::InForce;
using testing_cgi::MultipartBody;
using testing_cgi::SetMultipart;
using testing_cgi::TestSource;

namespace {

/* The upload of MultipartBody() is there, its bytes whole. */
void ExpectTheUpload(const char* data)
{
    ASSERT_EQ(CgiUpload::Count(), 1);
    const CgiUpload& u = CgiUpload::Get("file");
    EXPECT_EQ(u.data, data) << "the upload moved";
    ASSERT_EQ(static_cast<std::size_t>(u.size), FILE_BYTES.size());
    EXPECT_EQ(std::memcmp(data, FILE_BYTES.data(), FILE_BYTES.size()), 0);
    EXPECT_STREQ(u.filename, "x.bin");
}

/* A helper of the program that makes a CgiInterface of its own, as the
 * program's own pages do. */
std::vector<std::string> HelperFields()
{
    CgiInterface helper;
    EXPECT_EQ(helper.gotdata, 1);
    return Fields(helper);
}

} // namespace

/* A CGI program's request is its process's: a second CgiInterface, made
 * while the first lives or after it ended, reads the same request. The body
 * was consumed by the first, so the second gets the fields the first read;
 * the uploads, their bytes and the status stay as the first reading left
 * them. (It used to free the uploads and read an empty body: the first
 * object's upload bytes were freed memory and Outcome() described nothing.) */
TEST(RequestLifetime, LaterConstructorsOfARequestShareItsBody)
{
    const std::string body = MultipartBody();
    CgiRequest request;
    request.Env("REQUEST_METHOD", "POST")
        .Env("CONTENT_TYPE", "multipart/form-data; boundary=" + BOUNDARY)
        .Env("CONTENT_LENGTH", std::to_string(body.size() + 10)) /* 10 bytes never come */
        .Stdin(body);
    std::vector<std::string> fields;
    const char* data = nullptr;
    {
        CgiInterface first;
        fields = Fields(first);
        ASSERT_EQ(fields, (std::vector<std::string>{"note=a\r\nb", "file=x.bin"}));
        data = CgiUpload::Get("file").data;
        ASSERT_EQ(CgiStatus::Faults(), CgiStatus::BODY_SHORT);
        EXPECT_EQ(HelperFields(), fields); /* while the first lives */
        ExpectTheUpload(data);
    }
    EXPECT_EQ(HelperFields(), fields); /* after it ended */
    ExpectTheUpload(data);
    EXPECT_EQ(CgiUpload::Outcome(), CgiUpload::OK);
    EXPECT_EQ(CgiStatus::Faults(), CgiStatus::BODY_SHORT);

    /* A constructor that meets no body (the program looks at the request as
     * a GET) leaves the uploads too. */
    request.Env("REQUEST_METHOD", "GET").Env("QUERY_STRING", "q=1");
    CgiInterface get;
    EXPECT_STREQ(get.Property("q"), "1");
    ExpectTheUpload(data);
}

/* A form body the same way: the second constructor gets the fields the
 * first read, not an empty body. */
TEST(RequestLifetime, LaterConstructorsShareAFormBody)
{
    CgiRequest request;
    request.Env("REQUEST_METHOD", "POST").Env("CONTENT_LENGTH", "9").Stdin("a=1&b=%41");
    CgiInterface first;
    ASSERT_EQ(Fields(first), (std::vector<std::string>{"a=1", "b=A"}));
    char changed[] = "changed=1";
    first.Devide(changed, 0, '&'); /* the object's own slots, not the request's */
    CgiInterface second;
    EXPECT_EQ(Fields(second), (std::vector<std::string>{"a=1", "b=A"}));
    EXPECT_EQ(second.gotdata, 1);
    EXPECT_EQ(CgiStatus::Faults(), 0u);
}

/* A responder's request begins with CgiSource::Use: within it, later
 * constructors share its body and uploads; the next request forgets them
 * and reads its own. */
TEST(RequestLifetime, RequestThroughASourceEndsWithTheNextOne)
{
    TestSource first;
    SetMultipart(first);
    TestSource second;
    second.vars = {{"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", "3"}};
    second.body = "z=9";
    const CgiSource from_first = first.Source();
    const CgiSource from_second = second.Source();
    {
        InForce in_force(from_first);
        CgiInterface cgi;
        const char* data = CgiUpload::Get("file").data;
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(HelperFields(), Fields(cgi));
        ExpectTheUpload(data);
        EXPECT_EQ(first.at, first.body.size()) << "the body was read more than once";

        CgiSource::Use(&from_second);
        EXPECT_EQ(CgiUpload::Count(), 0);
        CgiInterface next;
        EXPECT_EQ(Fields(next), (std::vector<std::string>{"z=9"}));
        EXPECT_EQ(Fields(cgi), (std::vector<std::string>{"note=a\r\nb", "file=x.bin"}));
    }
}

/* Every cookie value looked up stays valid while the request lasts, however
 * many lookups come after it; a new request reads its own HTTP_COOKIE. */
TEST(RequestLifetime, CookieValuesLiveForTheRequest)
{
    {
        CgiRequest request;
        request.Env("HTTP_COOKIE", "user=taro; role=\"admin\"; theme=dark; user=jiro");
        const char* user = CgiCookie::Get("user");
        const char* role = CgiCookie::Get("role");
        EXPECT_STREQ(CgiCookie::Get("missing"), "");
        const char* theme = CgiCookie::Get("theme");
        const char* again = CgiCookie::Get("user");
        EXPECT_STREQ(user, "taro");
        EXPECT_STREQ(role, "admin");
        EXPECT_STREQ(theme, "dark");
        EXPECT_EQ(again, user) << "a value is read once a request";
        CgiInterface cgi; /* constructing reads no cookie anew */
        EXPECT_STREQ(user, "taro");
        EXPECT_STREQ(role, "admin");
    }
    CgiRequest next;
    next.Env("HTTP_COOKIE", "user=hanako");
    EXPECT_STREQ(CgiCookie::Get("user"), "hanako");
    EXPECT_STREQ(CgiCookie::Get("role"), "");
}
