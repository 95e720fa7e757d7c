#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "cgi_request.h"
#include "formgate.h"
#include "formgate_source.h"
#include "formgate_status.h"
#include "formgate_upload.h"
#include "test_source.h"

using testing_cgi::CgiRequest;
using testing_cgi::Opt;
using testing_cgi::unset;

namespace {

/* `count` fields "fN=N" joined by '&'. */
std::string ManyFields(int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += (i ? "&f" : "f") + std::to_string(i) + "=" + std::to_string(i);
    return text;
}

/* A multipart body of the given parts (name, value), closed or not. */
std::string Parts(const std::vector<std::pair<std::string, std::string>>& parts, bool closed = true)
{
    std::string body;
    for (const auto& [name, value] : parts)
        body +=
            "--b\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
    return body + (closed ? "--b--\r\n" : "");
}

const char* const kForm = "application/x-www-form-urlencoded";
const char* const kMultipart = "multipart/form-data; boundary=b";

struct StatusRow {
    const char* what;
    const char* method;
    Opt query;
    Opt type;
    Opt length; /* unset: the body's own length */
    std::string body;
    uint32_t faults;
    /* A lookup that shows what the fields hold: the slots behave as ever. */
    const char* name = nullptr;
    std::string value = "";
};

/* The spill of the report: a field of 32765 bytes, then the rest of it read
 * as a field of its own that names another field. */
const std::string kSpilled = "comment=" + std::string(32757, 'c') + "action%3Ddelete&action=view";

} // namespace

/* Every way the fields of a request are cut is told apart, for GET queries,
 * form bodies and multipart bodies; a request read whole has no fault. */
TEST(RequestStatus, EachCutIsToldApart)
{
    const std::string field = std::string(CgiBase::MAX_FIELD_BYTES - 2, 'v');
    const std::string cap_body = ManyFields(20) + "&z=" + std::string(1100000, 'z');
    const StatusRow rows[] = {
        {"GET whole", "GET", "a=1&b=2", unset, unset, "", 0, "b", "2"},
        {"GET of 32 fields and a separator", "GET", ManyFields(32) + "&", unset, unset, "", 0,
         "f31", "31"},
        {"GET of 33 fields", "GET", ManyFields(33), unset, unset, "", CgiStatus::TOO_MANY_FIELDS,
         "f31", "31"},
#ifndef _WIN32
        /* Windows holds no environment value this long: the test below
         * gives it through a request source. */
        {"GET query over the limit", "GET", "a=" + std::string(40000, 'q'), unset, unset, "",
         CgiStatus::QUERY_TOO_LONG, "a", ""},
#endif
        {"GET query of 32766 bytes spills one", "GET", "a=" + std::string(32764, 'q'), unset, unset,
         "", CgiStatus::FIELD_SPLIT},
        {"POST whole", "POST", unset, kForm, unset, "a=1&b=2", 0, "a", "1"},
        {"POST with CR LF counted as sent", "POST", unset, kForm, unset, "a=1\r\nb", 0, "a",
         "1\nb"},
        {"POST field of exactly 32765 bytes", "POST", unset, kForm, unset, "a=" + field + "&b=2", 0,
         "b", "2"},
        {"POST spilled field", "POST", unset, kForm, unset, kSpilled, CgiStatus::FIELD_SPLIT,
         "action", "delete"},
        {"POST of 33 fields", "POST", unset, kForm, unset, ManyFields(33),
         CgiStatus::TOO_MANY_FIELDS, "f0", "0"},
        {"POST past the cap", "POST", unset, kForm, unset, cap_body,
         CgiStatus::BODY_TOO_LARGE | CgiStatus::FIELD_SPLIT | CgiStatus::TOO_MANY_FIELDS, "f19",
         "19"},
        {"POST shorter than its length", "POST", unset, kForm, "100", "a=1&b=2",
         CgiStatus::BODY_SHORT, "b", "2"},
        {"POST with nothing sent", "POST", unset, kForm, "5", "", CgiStatus::BODY_SHORT},
        {"POST cut by 0x1A", "POST", unset, kForm, unset, "a=1&b=2\x1A&action=delete",
         CgiStatus::END_OF_TEXT_BYTE, "b", "2"},
        {"multipart whole", "POST", unset, kMultipart, unset, Parts({{"a", "1"}}), 0, "a", "1"},
        {"multipart shorter than its length", "POST", unset, kMultipart, "500",
         Parts({{"a", "1"}, {"b", "2"}}, false), CgiStatus::BODY_SHORT | CgiStatus::MULTIPART_FAULT,
         "a", "1"},
        {"multipart without a boundary", "POST", unset, "multipart/form-data", unset,
         Parts({{"a", "1"}}), CgiStatus::MULTIPART_FAULT},
        {"multipart of 33 parts", "POST", unset, kMultipart, unset,
         Parts(std::vector<std::pair<std::string, std::string>>(33, {"p", "1"})),
         CgiStatus::TOO_MANY_FIELDS, "p", "1"},
        {"multipart text part longer than a field", "POST", unset, kMultipart, unset,
         Parts({{"a", std::string(40000, 'x')}, {"b", "2"}}), CgiStatus::FIELD_CUT, "b", "2"},
    };
    for (const StatusRow& row : rows) {
        SCOPED_TRACE(row.what);
        CgiRequest request;
        request.Env("REQUEST_METHOD", row.method)
            .Env("QUERY_STRING", row.query)
            .Env("CONTENT_TYPE", row.type)
            .Env("CONTENT_LENGTH", row.length.value_or(std::to_string(row.body.size())))
            .Stdin(row.body);
        CgiInterface cgi;
        EXPECT_EQ(CgiStatus::Faults(), row.faults);
        EXPECT_EQ(CgiStatus::isWhole(), row.faults == 0 ? 1 : 0);
        EXPECT_EQ(CgiStatus::Has(row.faults), row.faults == 0 ? 0 : 1);
        if (row.name) {
            EXPECT_STREQ(cgi.Property(row.name), row.value.c_str());
        }
    }
}

/* A multipart body past the body limit is cut there, told apart from one
 * that ended short. */
TEST(RequestStatus, MultipartBodyPastTheLimit)
{
    const int32_t old = CgiUpload::BodyLimit();
    CgiUpload::SetBodyLimit(64);
    const std::string body = Parts({{"a", "1"}, {"b", std::string(200, 'x')}});
    {
        CgiRequest request;
        request.Env("REQUEST_METHOD", "POST")
            .Env("CONTENT_TYPE", kMultipart)
            .Env("CONTENT_LENGTH", std::to_string(body.size()))
            .Stdin(body);
        CgiInterface cgi;
        EXPECT_EQ(CgiStatus::Faults(), CgiStatus::BODY_TOO_LARGE);
        EXPECT_EQ(CgiUpload::Outcome(), CgiUpload::TOO_LARGE);
        EXPECT_STREQ(cgi.Property("a"), "1");
    }
    CgiUpload::SetBodyLimit(old);
}

/* A field file is no part of the request: it leaves the status as the
 * request left it, cut fields of its own and all. */
TEST(RequestStatus, FieldFileLeavesTheRequestsStatus)
{
    CgiRequest request;
    request.Env("REQUEST_METHOD", "POST").Env("CONTENT_LENGTH", "100").Stdin("a=1");
    CgiInterface cgi;
    ASSERT_EQ(CgiStatus::Faults(), CgiStatus::BODY_SHORT);
    testing_cgi::TempFile file(ManyFields(40));
    CgiInterface fields(file.path().c_str(), '&');
    EXPECT_EQ(fields.gotdata, 1);
    EXPECT_EQ(CgiStatus::Faults(), CgiStatus::BODY_SHORT);
}

/* A query over the limit, as a request source gives it on every platform:
 * no field, and the status says why. */
TEST(RequestStatus, QueryOverTheLimitThroughASource)
{
    testing_cgi::TestSource source;
    source.vars = {{"REQUEST_METHOD", "GET"}, {"QUERY_STRING", "a=" + std::string(40000, 'q')}};
    const CgiSource s = source.Source();
    testing_cgi::InForce in_force(s);
    CgiInterface cgi;
    EXPECT_EQ(cgi.gotdata, 0);
    EXPECT_EQ(CgiStatus::Faults(), CgiStatus::QUERY_TOO_LONG);
}
