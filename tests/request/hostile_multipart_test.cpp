/*
 * Hostile multipart requests: what a client may send to break a CGI program
 * that reads uploads, each with the result the library defines for it. A row
 * names the request, its CONTENT_TYPE and body, the fields that must come
 * out, gotdata, the status and the sizes of the uploads kept. Nothing here
 * may crash, hang, read outside a buffer or take memory beyond the body.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cgi_request.h"
#include "formgate.h"
#include "formgate_upload.h"

using testing_cgi::CgiRequest;
using testing_cgi::Fields;

namespace {

const std::string type = "multipart/form-data; boundary=b";

// The last line end belongs to the delimiter that follows, not to the bytes, so parts can be
// joined as they are and ended with closing. An upload's expected size is therefore that of bytes
// alone.
std::string Part(const std::string& disposition, const std::string& bytes)
{
    return "--b\r\nContent-Disposition: " + disposition + "\r\n\r\n" + bytes + "\r\n";
}
std::string Text(const std::string& name, const std::string& value)
{
    return Part("form-data; name=\"" + name + "\"", value);
}
std::string File(const std::string& name, const std::string& filename, const std::string& bytes)
{
    return Part("form-data; name=\"" + name + "\"; filename=\"" + filename + "\"", bytes);
}
const std::string closing = "--b--\r\n";

// A kept file shows up twice: in fields as name=filename, and in upload_sizes with its byte count.
struct Row {
    const char* what;
    std::string content_type;
    std::string body;
    std::vector<std::string> fields;
    int gotdata;
    CgiUpload::Status status;
    std::vector<int32_t> upload_sizes;
    std::string length = ""; /* CONTENT_LENGTH; the body's size when empty */
};

// The environment and body must be in place before cgi is built, since its constructor reads the
// request. The CgiUpload results are static, so they are checked here, before another row's
// request is read.
void Check(const Row& row)
{
    SCOPED_TRACE(row.what);
    CgiRequest request;
    request.Env("REQUEST_METHOD", "POST")
        .Env("CONTENT_TYPE", row.content_type)
        .Env("CONTENT_LENGTH", row.length.empty() ? std::to_string(row.body.size()) : row.length)
        .Stdin(row.body);
    CgiInterface cgi;
    EXPECT_EQ(Fields(cgi), row.fields);
    EXPECT_EQ(cgi.gotdata, row.gotdata);
    EXPECT_EQ(CgiUpload::Outcome(), row.status);
    std::vector<int32_t> sizes;
    for (int i = 0; i < CgiUpload::Count(); ++i)
        sizes.push_back(CgiUpload::Get(i).size);
    EXPECT_EQ(sizes, row.upload_sizes);
}

int32_t Size(const std::string& s) { return static_cast<int32_t>(s.size()); }

/* A body of `total` bytes: one file part and the closing delimiter. */
std::string BodyOf(std::size_t total)
{
    // An empty file part and the closing delimiter take 72 bytes, so the file gets total - 72. A
    // total below 72 would wrap the unsigned subtraction.
    const std::string framing = File("f", "x", "") + closing;
    return File("f", "x", std::string(total - framing.size(), 'x')) + closing;
}

std::string Many(int n)
{
    std::string s;
    for (int i = 0; i < n; ++i)
        s += Text("f", "1");
    return s + closing;
}

} // namespace

/* The boundary: missing, empty, too long, never found, or found where it is
 * no delimiter. */
TEST(HostileRequest, MultipartBoundary)
{
    const std::string a = Text("a", "1") + closing;
    // Three near misses, kept as 15 file bytes: the first --b follows directly on the header's
    // blank line, the second has a 'q' after it, and the third has a 'q' before it instead of a
    // line end.
    const std::string inside = "--b\r\nq\r\n--bq--b";
    // The boundary comes last, so it is found only if the reader gets through the thousand
    // parameters before it.
    std::string many_parameters = "multipart/form-data";
    for (int i = 0; i < 1000; ++i)
        many_parameters += "; x" + std::to_string(i) + "=\"y\"";
    many_parameters += "; boundary=b";
    // A boundary may have 1 to 70 bytes. In the row of 70 dashes the end is 74 dashes, 2 + 70 + 2,
    // with no line end after it, and still counts as the closing delimiter. A body with just the
    // closing delimiter is well formed, so it gives OK, but gotdata stays 0 as no part was read.
    const Row rows[] = {
        {"no boundary", "multipart/form-data", a, {}, 0, CgiUpload::NO_BOUNDARY, {}},
        {"an empty boundary",
         "multipart/form-data; boundary=\"\"",
         a,
         {},
         0,
         CgiUpload::NO_BOUNDARY,
         {}},
        {"a boundary of 71 bytes",
         "multipart/form-data; boundary=" + std::string(71, '-'),
         a,
         {},
         0,
         CgiUpload::NO_BOUNDARY,
         {}},
        {"a boundary of 70 dashes",
         "multipart/form-data; boundary=" + std::string(70, '-'),
         "--" + std::string(70, '-') + "\r\nContent-Disposition: form-data; name=a\r\n\r\n1\r\n--" +
             std::string(72, '-'),
         {"a=1"},
         1,
         CgiUpload::OK,
         {}},
        {"another boundary in the body",
         "multipart/form-data; boundary=c",
         a,
         {},
         0,
         CgiUpload::NO_DELIMITER,
         {}},
        {"form text under a multipart type", type, "a=1&b=2", {}, 0, CgiUpload::NO_DELIMITER, {}},
        {"the boundary inside a file, not on a line of its own",
         type,
         File("f", "x", inside) + closing,
         {"f=x"},
         1,
         CgiUpload::OK,
         {Size(inside)}},
        {"only the closing delimiter", type, closing, {}, 0, CgiUpload::OK, {}},
        {"a lone line end", type, "\r\n", {}, 0, CgiUpload::NO_DELIMITER, {}},
        {"a thousand parameters", many_parameters, a, {"a=1"}, 1, CgiUpload::OK, {}},
    };
    for (const Row& row : rows)
        Check(row);
}

/* Parts that break the rules: reading stops there, what came before stays. */
TEST(HostileRequest, MultipartParts)
{
    const std::string a = Text("a", "1");
    // Its delimiter is --c, which means nothing to a reader looking for --b, so the text is kept
    // byte for byte and no field g appears.
    const std::string nested =
        "--c\r\nContent-Disposition: form-data; name=\"g\"\r\n\r\n1\r\n--c--";
    // Some odd parts are still accepted. An unterminated quote runs to the end of the header, and
    // a bare CR does not start a new header. A name of zero bytes leaves its slot null but uses it
    // up, so a=1 lands in slot 1; the explicit length 20 keeps those zeros in the string. Bare
    // line feeds do not end a header block, so 100000 of them run into the header limit. Of a file
    // name, what follows the last separator is kept, here nothing, while the file itself stays.
    const Row rows[] = {
        {"no Content-Disposition",
         type,
         a + "--b\r\nContent-Type: text/plain\r\n\r\nx\r\n" + closing,
         {"a=1"},
         1,
         CgiUpload::BAD_PART,
         {}},
        {"not form-data",
         type,
         a + Part("inline; name=\"x\"", "2") + closing,
         {"a=1"},
         1,
         CgiUpload::BAD_PART,
         {}},
        {"no name", type, Part("form-data; filename=\"f\"", "2"), {}, 0, CgiUpload::BAD_PART, {}},
        {"an unterminated quote",
         type,
         Part("form-data; name=\"a", "1") + closing,
         {"a=1"},
         1,
         CgiUpload::OK,
         {}},
        {"a name of zero bytes",
         type,
         Part(std::string("form-data; name=\"\0\0\"", 20), "1") + a + closing,
         {"<null>", "a=1"},
         1,
         CgiUpload::OK,
         {}},
        {"a bare CR in a header",
         type,
         "--b\r\nContent-Disposition: form-data; name=\"a\"\rX: y\r\n\r\n1\r\n" + closing,
         {"a=1"},
         1,
         CgiUpload::OK,
         {}},
        {"a header block of 100000 bytes",
         type,
         a + "--b\r\nX: " + std::string(100000, 'x') + "\r\n\r\n2\r\n" + closing,
         {"a=1"},
         1,
         CgiUpload::HEADER_TOO_LONG,
         {}},
        {"a header block that never ends",
         type,
         a + "--b\r\n" + std::string(100000, '\n'),
         {"a=1"},
         1,
         CgiUpload::HEADER_TOO_LONG,
         {}},
        {"a name past the header limit",
         type,
         Text(std::string(40000, 'n'), "v") + closing,
         {},
         0,
         CgiUpload::HEADER_TOO_LONG,
         {}},
        {"a file name of separators",
         type,
         File("f", "\\\\//", "x") + closing,
         {"f="},
         1,
         CgiUpload::OK,
         {1}},
        {"a multipart body inside a part",
         type,
         File("f", "m", nested) + closing,
         {"f=m"},
         1,
         CgiUpload::OK,
         {Size(nested)}},
    };
    for (const Row& row : rows)
        Check(row);
}

/* Sizes: a huge claim, a body past the limit, many parts, long values. */
TEST(HostileRequest, MultipartSize)
{
    // There are 32 field slots, so the 33rd text part ends the reading with TOO_MANY_PARTS.
    std::vector<std::string> first32(32, "f=1");
    std::vector<int32_t> sixteen(16, 1);
    std::string files;
    std::vector<std::string> file_fields;
    // Files run out sooner than fields: 16 uploads are kept, and the 17th file ends the reading
    // although field slots are still free.
    for (int i = 0; i < 20; ++i) {
        files += File("u", "n", "z");
        if (i < 16)
            file_fields.push_back("u=n");
    }
    // Three rows sit around this limit. One byte over costs just the final line feed, so the file
    // survives under TOO_LARGE. At 100 over, the 9 bytes after the file and the last 91 of the
    // file are cut; with no delimiter to end it, the file is dropped.
    const auto limit = static_cast<std::size_t>(CgiUpload::MAX_BODY_BYTES);
    // A part counts once the next delimiter is seen: in the row cut short, b's delimiter completes
    // a, but nothing completes b. A long text value is cut and its rest dropped, not carried into
    // the next slot as Devide does: "a=" takes 2 of the 32765 bytes, 32763 remain for the value,
    // and b=2 follows directly.
    const Row rows[] = {
        {"a claim of 2147483647 bytes",
         type,
         Text("a", "1") + closing,
         {"a=1"},
         1,
         CgiUpload::OK,
         {},
         "2147483647"},
        {"a claim beyond 32 bits",
         type,
         Text("a", "1") + closing,
         {"a=1"},
         1,
         CgiUpload::OK,
         {},
         "99999999999"},
        {"a claim of 2147483647, cut short",
         type,
         Text("a", "1") + Text("b", "2"),
         {"a=1"},
         1,
         CgiUpload::TRUNCATED,
         {},
         "2147483647"},
        {"a negative claim",
         type,
         Text("a", "1") + closing,
         {},
         0,
         CgiUpload::NO_DELIMITER,
         {},
         "-1"},
        {"100000 parts", type, Many(100000), first32, 1, CgiUpload::TOO_MANY_PARTS, {}},
        {"20 files", type, files + closing, file_fields, 1, CgiUpload::TOO_MANY_PARTS, sixteen},
        {"a text part of 1 MiB",
         type,
         Text("a", std::string(1 << 20, 'v')) + Text("b", "2") + closing,
         {"a=" + std::string(CgiBase::MAX_FIELD_BYTES - 2, 'v'), "b=2"},
         1,
         CgiUpload::OK,
         {}},
        {"a body of the limit",
         type,
         BodyOf(limit),
         {"f=x"},
         1,
         CgiUpload::OK,
         {Size(BodyOf(limit)) - 72}},
        {"a body one byte past the limit",
         type,
         BodyOf(limit + 1),
         {"f=x"},
         1,
         CgiUpload::TOO_LARGE,
         {Size(BodyOf(limit + 1)) - 72}},
        {"a body cut by the limit in its file",
         type,
         BodyOf(limit + 100),
         {},
         0,
         CgiUpload::TOO_LARGE,
         {}},
    };
    for (const Row& row : rows)
        Check(row);
}
