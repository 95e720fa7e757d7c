/*
 * A multipart/form-data request as a CGI program meets it: CONTENT_TYPE,
 * CONTENT_LENGTH and standard input set for one request, the fields read
 * through the field store and the uploads through CgiUpload.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "formgate.h"
#include "formgate_upload.h"
#include "request/cgi_request.h"
#include "request/request_table.h"

using testing_cgi::CgiRequest;
using testing_cgi::CheckUploads;
using testing_cgi::Fields;
using testing_cgi::Opt;
using testing_cgi::TempFile;
using testing_cgi::unset;
using testing_cgi::UploadRow;

namespace {

/* Puts the limits back to their defaults when a test ends. */
class DefaultLimits {
public:
    DefaultLimits() { Reset(); }
    DefaultLimits(const DefaultLimits&) = delete;
    DefaultLimits& operator=(const DefaultLimits&) = delete;
    ~DefaultLimits() { Reset(); }

private:
    static void Reset()
    {
        CgiUpload::SetBodyLimit(CgiUpload::DEFAULT_BODY_BYTES);
        CgiUpload::SetUploadLimit(CgiUpload::DEFAULT_UPLOADS);
        CgiUpload::SetHeaderLimit(CgiUpload::DEFAULT_HEADER_BYTES);
    }
};

const std::string type = "multipart/form-data; boundary=----fgB0undary";

std::string Text(const std::string& name, const std::string& value)
{
    return "------fgB0undary\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" +
           value + "\r\n";
}
std::string File(const std::string& name, const std::string& filename, const std::string& bytes)
{
    return "------fgB0undary\r\nContent-Disposition: form-data; name=\"" + name +
           "\"; filename=\"" + filename + "\"\r\nContent-Type: application/octet-stream\r\n\r\n" +
           bytes + "\r\n";
}
const std::string closing = "------fgB0undary--\r\n";

/* What a test file holds: every byte that text mode would treat apart. */
const std::string binary("\x00\x0D\x0A\x1A\xFF\x0D\x0D\x0A\x1A\x00", 10);

std::string Bytes(const CgiUpload& u)
{
    return std::string(u.data, static_cast<std::size_t>(u.size));
}

/* The rest of standard input after the constructor, up to 1000 bytes. */
std::string RestOfStdin()
{
    std::string rest;
    for (int c; rest.size() < 1000 && (c = std::getchar()) != EOF;)
        rest += static_cast<char>(c);
    return rest;
}

std::string Length(const std::string& body) { return std::to_string(body.size()); }

} // namespace

/* A browser's request: text fields, a textarea's CR LF, a file of any bytes
 * and an empty file field, read by name, by position and as uploads. */
TEST(UploadIntake, ReadsWhatABrowserSends)
{
    DefaultLimits limits;
    const std::string body = Text("name", "\x95\x5C\x8E\xA6") + Text("memo", "1\r\n2") +
                             File("file", "C:\\tmp\\\x95\x5C.bin", binary) + File("none", "", "") +
                             closing;
    CgiRequest request;
    request.Env("REQUEST_METHOD", "POST")
        .Env("CONTENT_TYPE", type)
        .Env("CONTENT_LENGTH", Length(body))
        .Stdin(body);
    CgiInterface cgi;
    EXPECT_EQ(cgi.gotdata, 1);
    EXPECT_STREQ(CgiBase::buf, "POST");
    EXPECT_EQ(Fields(cgi), (std::vector<std::string>{"name=\x95\x5C\x8E\xA6", "memo=1\r\n2",
                                                     "file=\x95\x5C.bin", "none="}));
    EXPECT_STREQ(cgi.Property("memo"), "1\r\n2");
    EXPECT_STREQ(cgi.Property("file"), "\x95\x5C.bin");
    EXPECT_STREQ(cgi.Property(0), "\x95\x5C\x8E\xA6");
    EXPECT_STREQ(cgi[3], "none=");
    EXPECT_EQ(CgiUpload::Outcome(), CgiUpload::OK);
    ASSERT_EQ(CgiUpload::Count(), 2);

    const CgiUpload& file = CgiUpload::Get(0);
    EXPECT_EQ(&CgiUpload::Get("file"), &file);
    EXPECT_STREQ(file.name, "file");
    EXPECT_STREQ(file.filename, "\x95\x5C.bin");
    EXPECT_STREQ(file.sent_filename, "C:\\tmp\\\x95\x5C.bin");
    EXPECT_STREQ(file.type, "application/octet-stream");
    EXPECT_EQ(Bytes(file), binary);

    const CgiUpload& none = CgiUpload::Get("none");
    EXPECT_EQ(&CgiUpload::Get(1), &none);
    EXPECT_STREQ(none.filename, "");
    EXPECT_EQ(none.size, 0);
    EXPECT_NE(none.data, nullptr);
}

/* Only a POST whose CONTENT_TYPE names multipart/form-data is read as one;
 * every other request is read as before, as text. */
TEST(UploadIntake, OtherRequestsReadAsBefore)
{
    DefaultLimits limits;
    const std::string parts = Text("a", "1\r\n") + closing;
    const std::string text = "a=\r12&b=%41\x1A&c=3";
    const UploadRow rows[] = {
        {"multipart", "POST", type, Length(parts), parts, {"a=1\r\n"}, 1, CgiUpload::OK, {}},
        {"method without case",
         "post",
         "Multipart/Form-Data; boundary=\"----fgB0undary\"",
         Length(parts),
         parts,
         {"a=1\r\n"},
         1,
         CgiUpload::OK,
         {}},
        {"form text",
         "POST",
         "application/x-www-form-urlencoded",
         Length(text),
         text,
         {"a=12", "b=A"},
         1,
         CgiUpload::OK,
         {}},
        {"no CONTENT_TYPE",
         "POST",
         unset,
         Length(text),
         text,
         {"a=12", "b=A"},
         1,
         CgiUpload::OK,
         {}},
        {"another multipart type",
         "POST",
         "multipart/mixed; boundary=----fgB0undary",
         Length(text),
         text,
         {"a=12", "b=A"},
         1,
         CgiUpload::OK,
         {}},
        {"a GET request",
         "GET",
         type,
         Length(parts),
         parts,
         {"q=from the query"},
         1,
         CgiUpload::OK,
         {}},
    };
    for (const UploadRow& row : rows)
        CheckUploads(row);
}

/* CONTENT_LENGTH bounds the bytes read, and the input's end ends them. */
TEST(UploadIntake, ReadsAtMostContentLengthBytes)
{
    DefaultLimits limits;
    const std::string parts = Text("a", "1") + File("f", "x", "22") + closing;
    const UploadRow rows[] = {
        {"the whole body",
         "POST",
         type,
         Length(parts),
         parts,
         {"a=1", "f=x"},
         1,
         CgiUpload::OK,
         {2}},
        {"a length that stops inside the file",
         "POST",
         type,
         std::to_string(parts.size() - 30),
         parts,
         {"a=1"},
         1,
         CgiUpload::TRUNCATED,
         {}},
        {"input that ends first",
         "POST",
         type,
         std::to_string(parts.size() + 100),
         parts,
         {"a=1", "f=x"},
         1,
         CgiUpload::OK,
         {2}},
        {"a huge length", "POST", type, "2147483647", parts, {"a=1", "f=x"}, 1, CgiUpload::OK, {2}},
        {"input cut short",
         "POST",
         type,
         std::to_string(parts.size() + 100),
         parts.substr(0, parts.size() - 30),
         {"a=1"},
         1,
         CgiUpload::TRUNCATED,
         {}},
        {"length 0", "POST", type, "0", parts, {}, 0, CgiUpload::NO_DELIMITER, {}},
        {"no length", "POST", type, unset, parts, {}, 0, CgiUpload::NO_DELIMITER, {}},
        {"no boundary",
         "POST",
         "multipart/form-data",
         Length(parts),
         parts,
         {},
         0,
         CgiUpload::NO_BOUNDARY,
         {}},
        {"a boundary of 71 bytes",
         "POST",
         "multipart/form-data; boundary=" + std::string(71, 'b'),
         Length(parts),
         parts,
         {},
         0,
         CgiUpload::NO_BOUNDARY,
         {}},
    };
    for (const UploadRow& row : rows)
        CheckUploads(row);

    /* What lies beyond CONTENT_LENGTH stays unread, and a body without a
     * boundary is not read at all. */
    for (const auto& [content_type, left] : {std::pair<std::string, std::string>{type, "after"},
                                             {"multipart/form-data", parts + "after"}}) {
        SCOPED_TRACE(content_type);
        CgiRequest request;
        request.Env("REQUEST_METHOD", "POST")
            .Env("CONTENT_TYPE", content_type)
            .Env("CONTENT_LENGTH", Length(parts))
            .Stdin(parts + "after");
        CgiInterface cgi;
        EXPECT_EQ(RestOfStdin(), left);
    }
}

/* A body longer than the limit is read up to the limit: the parts within it
 * are kept, and the status says that the rest was not read. */
TEST(UploadIntake, BodyLimit)
{
    DefaultLimits limits;
    const std::string first = Text("a", "1");
    const std::string parts = first + File("f", "x", std::string(1000, 'z')) + closing;
    const auto size = static_cast<int32_t>(parts.size());
    struct LimitRow {
        int32_t limit;
        std::vector<std::string> fields;
        CgiUpload::Status status;
        std::vector<int32_t> upload_sizes;
    } rows[] = {
        {size, {"a=1", "f=x"}, CgiUpload::OK, {1000}},
        {size - 1,
         {"a=1", "f=x"},
         CgiUpload::TOO_LARGE,
         {1000}}, /* only the last line end is cut */
        {size - 3, {"a=1", "f=x"}, CgiUpload::TOO_LARGE, {1000}},
        {size - 500, {"a=1"}, CgiUpload::TOO_LARGE, {}},
        {static_cast<int32_t>(first.size()), {}, CgiUpload::TOO_LARGE, {}},
        {0, {}, CgiUpload::TOO_LARGE, {}},
    };
    for (const LimitRow& row : rows) {
        SCOPED_TRACE("limit " + std::to_string(row.limit));
        EXPECT_EQ(CgiUpload::SetBodyLimit(row.limit), row.limit);
        CheckUploads({"", "POST", type, Length(parts), parts, row.fields,
                      row.fields.empty() ? 0 : 1, row.status, row.upload_sizes});
    }
    /* A claim beyond the limit whose input ends within it: the body was cut
     * short by the client, not by the limit. */
    CgiUpload::SetBodyLimit(size + 100);
    CheckUploads({"a claim beyond the limit",
                  "POST",
                  type,
                  std::to_string(size + 1000),
                  parts.substr(0, parts.size() - closing.size()),
                  {"a=1"},
                  1,
                  CgiUpload::TRUNCATED,
                  {}});
}

/* The three constants are the limits in force until a program sets others,
 * and each may be raised past them; their earlier names stay usable and mean
 * the same values. */
TEST(UploadIntake, LimitsStartAtTheDefaultsAndRiseAboveThem)
{
    DefaultLimits limits;
    struct Limit {
        const char* what;
        int32_t (*get)();
        int32_t (*set)(int32_t);
        int32_t default_value;
    };
    const Limit rows[] = {
        {"body", CgiUpload::BodyLimit, CgiUpload::SetBodyLimit, CgiUpload::DEFAULT_BODY_BYTES},
        {"uploads", CgiUpload::UploadLimit, CgiUpload::SetUploadLimit, CgiUpload::DEFAULT_UPLOADS},
        {"header block", CgiUpload::HeaderLimit, CgiUpload::SetHeaderLimit,
         CgiUpload::DEFAULT_HEADER_BYTES},
    };
    for (const Limit& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(row.get(), row.default_value);
        EXPECT_EQ(row.set(row.default_value + 1), row.default_value + 1);
        EXPECT_EQ(row.get(), row.default_value + 1);
    }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    static_assert(CgiUpload::MAX_BODY_BYTES == CgiUpload::DEFAULT_BODY_BYTES);
    static_assert(CgiUpload::MAX_UPLOADS == CgiUpload::DEFAULT_UPLOADS);
    static_assert(CgiUpload::MAX_HEADER_BYTES == CgiUpload::DEFAULT_HEADER_BYTES);
#pragma GCC diagnostic pop
}

TEST(UploadIntake, LimitsKeepToTheirRanges)
{
    DefaultLimits limits;
    EXPECT_EQ(CgiUpload::BodyLimit(), 8388608);
    EXPECT_EQ(CgiUpload::UploadLimit(), 16);
    EXPECT_EQ(CgiUpload::HeaderLimit(), 8192);
    EXPECT_EQ(CgiUpload::SetBodyLimit(-1), 0);
    EXPECT_EQ(CgiUpload::SetBodyLimit(INT32_MAX), INT32_MAX);
    EXPECT_EQ(CgiUpload::SetUploadLimit(33), 32);
    EXPECT_EQ(CgiUpload::SetUploadLimit(-1), 0);
    EXPECT_EQ(CgiUpload::UploadLimit(), 0);
    EXPECT_EQ(CgiUpload::SetHeaderLimit(-1), 0);
    EXPECT_EQ(CgiUpload::HeaderLimit(), 0);

    CgiUpload::SetUploadLimit(1);
    CgiUpload::SetHeaderLimit(300);
    const std::string two = File("f", "1", "a") + File("g", "2", "b") + closing;
    CheckUploads({"one upload kept",
                  "POST",
                  type,
                  Length(two),
                  two,
                  {"f=1"},
                  1,
                  CgiUpload::TOO_MANY_PARTS,
                  {1}});
    const std::string long_header = Text(std::string(300, 'n'), "v") + closing;
    CheckUploads({"a header block past its limit",
                  "POST",
                  type,
                  Length(long_header),
                  long_header,
                  {},
                  0,
                  CgiUpload::HEADER_TOO_LONG,
                  {}});
}

/* A missing upload is a record of empty texts and size 0, never null. */
TEST(UploadIntake, MissingUploadIsEmpty)
{
    DefaultLimits limits;
    const std::string body = File("f", "a.txt", "abc") + closing;
    CheckUploads(
        {"one file", "POST", type, Length(body), body, {"f=a.txt"}, 1, CgiUpload::OK, {3}});
    for (const CgiUpload* u :
         {&CgiUpload::Get(1), &CgiUpload::Get(-1), &CgiUpload::Get(32), &CgiUpload::Get("g"),
          &CgiUpload::Get(""), &CgiUpload::Get(static_cast<const char*>(nullptr))}) {
        for (const char* text : {u->name, u->filename, u->sent_filename, u->type, u->data}) {
            ASSERT_NE(text, nullptr);
            EXPECT_STREQ(text, "");
        }
        EXPECT_EQ(u->size, 0);
    }
}

/* The next request a CgiInterface reads replaces the uploads and the
 * status, whatever it holds; a field file does not. */
TEST(UploadIntake, NextRequestReplacesTheUploads)
{
    DefaultLimits limits;
    const std::string body = File("f", "a.txt", "abc") + File("g", "b.txt", "de") + closing;
    CheckUploads({"two files",
                  "POST",
                  type,
                  Length(body),
                  body,
                  {"f=a.txt", "g=b.txt"},
                  1,
                  CgiUpload::OK,
                  {3, 2}});
    {
        TempFile fields("x=1\n");
        CgiInterface file(fields.path().c_str(), '\n');
        EXPECT_EQ(CgiUpload::Count(), 2);
        EXPECT_EQ(Bytes(CgiUpload::Get("g")), "de");
    }
    const std::string other = File("h", "c.txt", "fgh") + Text("t", "1");
    CheckUploads({"a body cut short",
                  "POST",
                  type,
                  Length(other),
                  other,
                  {"h=c.txt"},
                  1,
                  CgiUpload::TRUNCATED,
                  {3}});
    EXPECT_EQ(Bytes(CgiUpload::Get(0)), "fgh");
    EXPECT_STREQ(CgiUpload::Get("f").name, "");
    CheckUploads(
        {"a GET request", "GET", unset, unset, "", {"q=from the query"}, 1, CgiUpload::OK, {}});
}

/* A body larger than the first range of address space a body takes moves to
 * larger ones as it arrives: every byte of a file that spans the moves comes
 * through, at its place, and so do the parts around it. */
TEST(UploadIntake, BodyLargerThanItsFirstRangeKeepsEveryByte)
{
    DefaultLimits limits;
    CgiUpload::SetBodyLimit(110 << 20);
    std::string file(100u << 20, '\0');
    uint32_t x = 12345;
    for (char& c : file) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    /* No byte of the file may make a delimiter line: none is a line feed. */
    for (char& c : file) {
        if (c == '\n')
            c = 'n';
    }
    const std::string body = "--b\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n"
                             "--b\r\nContent-Disposition: form-data; name=\"f\"; "
                             "filename=\"big.bin\"\r\n\r\n" +
                             file +
                             "\r\n--b\r\nContent-Disposition: form-data; name=\"z\"\r\n\r\n2\r\n"
                             "--b--\r\n";
    CgiRequest request;
    request.Env("REQUEST_METHOD", "POST")
        .Env("CONTENT_TYPE", "multipart/form-data; boundary=b")
        .Env("CONTENT_LENGTH", std::to_string(body.size()))
        .Stdin(body);
    CgiInterface cgi;
    EXPECT_EQ(CgiUpload::Outcome(), CgiUpload::OK);
    EXPECT_STREQ(cgi.Property("a"), "1");
    EXPECT_STREQ(cgi.Property("z"), "2");
    ASSERT_EQ(CgiUpload::Count(), 1);
    const CgiUpload& u = CgiUpload::Get(0);
    ASSERT_EQ(static_cast<std::size_t>(u.size), file.size());
    EXPECT_TRUE(std::equal(file.begin(), file.end(), u.data)) << "the bytes differ";
}
