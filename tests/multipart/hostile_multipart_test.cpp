/*
 * Hostile multipart requests: what a client may send to break a CGI program
 * that reads uploads, each with the result the library defines for it. A row
 * names the request, its CONTENT_TYPE and body, the fields that must come
 * out, gotdata, the status and the sizes of the uploads kept. Nothing here
 * may crash, hang, read outside a buffer or take memory beyond the body.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "formgate.h"
#include "formgate_upload.h"
#include "request/cgi_request.h"
#include "request/request_table.h"

using testing_cgi::CheckUploads;
using testing_cgi::Opt;
using testing_cgi::unset;
using testing_cgi::UploadRow;

namespace {

// The boundary is the single byte b, so a delimiter line in a body is "--b" and the closing one
// "--b--". The helpers below write that b out by hand: changing it here alone would leave their
// bodies without a delimiter the reader can find.
const std::string type = "multipart/form-data; boundary=b";

// Puts the disposition in exactly as given, with no quoting or escaping, so that a row can pass
// broken parameters. The last CR LF belongs to the delimiter that must follow, not to the part's
// bytes. No closing delimiter is added; a row appends it where the body is to be complete.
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
// Without this at its end a body counts as cut short, as the TRUNCATED row of MultipartSize shows.
const std::string closing = "--b--\r\n";

/* A POST of `body` under `content_type`; CONTENT_LENGTH is the body's size
 * unless `length` gives another. */
UploadRow Post(const char* what, const std::string& content_type, const std::string& body,
               std::vector<std::string> fields, int gotdata, CgiUpload::Status status,
               std::vector<int32_t> upload_sizes, Opt length = unset)
{
    // An unset length becomes the decimal size of the body, so a row gives one only to make a
    // false claim, such as "-1" for a complete body.
    return {what,
            "POST",
            content_type,
            length ? length : std::to_string(body.size()),
            body,
            std::move(fields),
            gotdata,
            status,
            std::move(upload_sizes)};
}

// Upload sizes are listed in braces as int32_t, where a plain size_t would be a narrowing error.
int32_t Size(const std::string& s) { return static_cast<int32_t>(s.size()); }

/* A body of `total` bytes: one file part and the closing delimiter. */
std::string BodyOf(std::size_t total)
{
    // The framing is 72 bytes: 65 for the file part with no bytes in it and 7 for the closing
    // delimiter. The 72 in the rows of MultipartSize is this number, so a change to File, to these
    // names or to the closing delimiter must be carried there. A total below 72 would wrap around
    // in the unsigned subtraction.
    const std::string framing = File("f", "x", "") + closing;
    return File("f", "x", std::string(total - framing.size(), 'x')) + closing;
}

std::string Repeat(const std::string& s, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

// Every part is the same field f=1, so the fields kept show how many parts were read but not
// which.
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
    // A well-formed body, so that in the rows using it the result depends on the content type
    // alone.
    const std::string a = Text("a", "1") + closing;
    // 16 bytes with the boundary in three places where it delimits nothing: after an x, at the
    // start of a line but followed by q, and after that q at the very end. All 16 must come out as
    // the file's bytes.
    const std::string inside = "x--b\r\nq\r\n--bq--b";
    std::string many_parameters = "multipart/form-data";
    for (int i = 0; i < 1000; ++i)
        many_parameters += "; x" + std::to_string(i) + "=\"y\"";
    // The boundary comes last, so the reader has to get past all thousand parameters to find it.
    many_parameters += "; boundary=b";
    // The limit is 70 bytes: 71 dashes are refused, 70 accepted. With 70 dashes a delimiter is 72
    // dashes and the closing one 74, which is the "--" and 72 more at the end of that body.
    // gotdata follows the fields, not the status: a lone closing delimiter is OK with gotdata 0.
    const UploadRow rows[] = {
        Post("no boundary", "multipart/form-data", a, {}, 0, CgiUpload::NO_BOUNDARY, {}),
        Post("an empty boundary", "multipart/form-data; boundary=\"\"", a, {}, 0,
             CgiUpload::NO_BOUNDARY, {}),
        Post("a boundary of 71 bytes", "multipart/form-data; boundary=" + std::string(71, '-'), a,
             {}, 0, CgiUpload::NO_BOUNDARY, {}),
        Post("a boundary of 70 dashes", "multipart/form-data; boundary=" + std::string(70, '-'),
             "--" + std::string(70, '-') +
                 "\r\nContent-Disposition: form-data; name=a\r\n\r\n1\r\n--" + std::string(72, '-'),
             {"a=1"}, 1, CgiUpload::OK, {}),
        Post("another boundary in the body", "multipart/form-data; boundary=c", a, {}, 0,
             CgiUpload::NO_DELIMITER, {}),
        Post("form text under a multipart type", type, "a=1&b=2", {}, 0, CgiUpload::NO_DELIMITER,
             {}),
        Post("the boundary inside a file, not on a line of its own", type,
             File("f", "x", inside) + closing, {"f=x"}, 1, CgiUpload::OK, {Size(inside)}),
        Post("only the closing delimiter", type, closing, {}, 0, CgiUpload::OK, {}),
        Post("a lone line end", type, "\r\n", {}, 0, CgiUpload::NO_DELIMITER, {}),
        Post("a thousand parameters", many_parameters, a, {"a=1"}, 1, CgiUpload::OK, {}),
    };
    for (const UploadRow& row : rows)
        CheckUploads(row);
}

/* Parts that break the rules: reading stops there, what came before stays. */
TEST(HostileRequest, MultipartParts)
{
    // Goes before most of the broken parts, so that a=1 alone in the result shows both that
    // earlier fields stay and that nothing from the broken part on is taken.
    const std::string a = Text("a", "1");
    // Uses another boundary, c, so its delimiter lines are plain file bytes to the outer reader.
    const std::string nested =
        "--c\r\nContent-Disposition: form-data; name=\"g\"\r\n\r\n1\r\n--c--";
    // The zero-byte name needs its length of 20 (17 bytes up to the quote, two zeros, the closing
    // quote), or the literal would end at the first zero. In the escaped-quote row the name runs
    // on to the quote before evil.txt: it is a"; filename= and, with "=1" added, gives the field
    // shown, with no upload. In the row without a blank line, the next delimiter turns up among
    // the headers and ends the reading, so evil.php becomes neither an upload nor the text of t.
    const UploadRow rows[] = {
        Post("no Content-Disposition", type,
             a + "--b\r\nContent-Type: text/plain\r\n\r\nx\r\n" + closing, {"a=1"}, 1,
             CgiUpload::BAD_PART, {}),
        Post("not form-data", type, a + Part("inline; name=\"x\"", "2") + closing, {"a=1"}, 1,
             CgiUpload::BAD_PART, {}),
        Post("no name", type, Part("form-data; filename=\"f\"", "2"), {}, 0, CgiUpload::BAD_PART,
             {}),
        Post("an unterminated quote", type, Part("form-data; name=\"a", "1") + closing, {"a=1"}, 1,
             CgiUpload::OK, {}),
        Post("a name of zero bytes", type,
             Part(std::string("form-data; name=\"\0\0\"", 20), "1") + a + closing,
             {"<null>", "a=1"}, 1, CgiUpload::OK, {}),
        Post("a bare CR in a header", type,
             "--b\r\nContent-Disposition: form-data; name=\"a\"\rX: y\r\n\r\n1\r\n" + closing,
             {"a=1"}, 1, CgiUpload::OK, {}),
        Post("a header block of 100000 bytes", type,
             a + "--b\r\nX: " + std::string(100000, 'x') + "\r\n\r\n2\r\n" + closing, {"a=1"}, 1,
             CgiUpload::HEADER_TOO_LONG, {}),
        Post("a header block that never ends", type, a + "--b\r\n" + Repeat("X: y\r\n", 20000),
             {"a=1"}, 1, CgiUpload::HEADER_TOO_LONG, {}),
        Post("a header block of line feeds", type, a + "--b\r\n" + std::string(100000, '\n'),
             {"a=1"}, 1, CgiUpload::BARE_LF, {}),
        Post("a header block without its blank line swallows no part", type,
             a + "--b\r\nContent-Disposition: form-data; name=\"t\"\r\n" +
                 File("f", "evil.php", "<?php") + closing,
             {"a=1"}, 1, CgiUpload::BAD_PART, {}),
        Post("a folded header line", type,
             a +
                 "--b\r\nContent-Disposition: form-data; name=\"t\";\r\n filename=\"x.php\"\r\n\r\n"
                 "<?php\r\n" +
                 closing,
             {"a=1"}, 1, CgiUpload::BAD_PART, {}),
        Post("an escaped quote hides no file name", type,
             Part("form-data; name=\"a\\\"; filename=\"evil.txt\"", "1") + closing,
             {"a\"; filename==1"}, 1, CgiUpload::OK, {}),
        Post("filename* makes a file part", type,
             Part("form-data; name=\"f\"; filename*=UTF-8''evil.php", "<?php") + closing,
             {"f=evil.php"}, 1, CgiUpload::OK, {5}),
        Post("a body of LF line ends", type,
             "--b\nContent-Disposition: form-data; name=\"a\"\n\n1\n--b--\n", {}, 0,
             CgiUpload::BARE_LF, {}),
        Post("a delimiter after a lone LF inside a file", type,
             a + File("f", "x", "1\n--b\r\nContent-Disposition: form-data; name=\"g\"\r\n\r\n2") +
                 closing,
             {"a=1"}, 1, CgiUpload::BARE_LF, {}),
        Post("a name past the header limit", type, Text(std::string(40000, 'n'), "v") + closing, {},
             0, CgiUpload::HEADER_TOO_LONG, {}),
        Post("a file name of separators", type, File("f", "\\\\//", "x") + closing, {"f="}, 1,
             CgiUpload::OK, {1}),
        Post("a multipart body inside a part", type, File("f", "m", nested) + closing, {"f=m"}, 1,
             CgiUpload::OK, {Size(nested)}),
    };
    for (const UploadRow& row : rows)
        CheckUploads(row);
}

/* Sizes: a huge claim, a body past the limit, many parts, long values. */
TEST(HostileRequest, MultipartSize)
{
    // 32 is the most fields a request keeps; the other 99968 parts of that row are dropped.
    std::vector<std::string> first32(32, "f=1");
    std::vector<int32_t> sixteen(16, 1);
    std::string files;
    std::vector<std::string> file_fields;
    // Twenty one-byte files, of which the first 16 are kept. The seventeenth stops the reading
    // although the 32 fields are not used up, so this tests the limit on uploads and not the one
    // on fields.
    for (int i = 0; i < 20; ++i) {
        files += File("u", "n", "z");
        if (i < 16)
            file_fields.push_back("u=n");
    }
    const auto limit = static_cast<std::size_t>(CgiUpload::DEFAULT_BODY_BYTES);
    // A claim larger than the body does no harm if the closing delimiter arrives; without it the
    // status is TRUNCATED. In the 1 MiB row the 2 taken off are the bytes of "a=", which count
    // towards the field's limit, and b=2 shows that the rest of the long value is skipped. One
    // byte past the limit costs only the final LF, so the file is whole and kept, yet the status
    // is TOO_LARGE. At 100 past, the cut takes the 9 bytes after the file's data and 91 of the
    // data, so the file and its field are dropped.
    const UploadRow rows[] = {
        Post("a claim of 2147483647 bytes", type, Text("a", "1") + closing, {"a=1"}, 1,
             CgiUpload::OK, {}, "2147483647"),
        Post("a claim beyond 32 bits", type, Text("a", "1") + closing, {"a=1"}, 1, CgiUpload::OK,
             {}, "99999999999"),
        Post("a claim of 2147483647, cut short", type, Text("a", "1") + Text("b", "2"), {"a=1"}, 1,
             CgiUpload::TRUNCATED, {}, "2147483647"),
        Post("a negative claim", type, Text("a", "1") + closing, {}, 0, CgiUpload::NO_DELIMITER, {},
             "-1"),
        Post("100000 parts", type, Many(100000), first32, 1, CgiUpload::TOO_MANY_PARTS, {}),
        Post("20 files", type, files + closing, file_fields, 1, CgiUpload::TOO_MANY_PARTS, sixteen),
        Post("a text part of 1 MiB", type,
             Text("a", std::string(1 << 20, 'v')) + Text("b", "2") + closing,
             {"a=" + std::string(CgiBase::MAX_FIELD_BYTES - 2, 'v'), "b=2"}, 1, CgiUpload::OK, {}),
        Post("a body of the limit", type, BodyOf(limit), {"f=x"}, 1, CgiUpload::OK,
             {Size(BodyOf(limit)) - 72}),
        Post("a body one byte past the limit", type, BodyOf(limit + 1), {"f=x"}, 1,
             CgiUpload::TOO_LARGE, {Size(BodyOf(limit + 1)) - 72}),
        Post("a body cut by the limit in its file", type, BodyOf(limit + 100), {}, 0,
             CgiUpload::TOO_LARGE, {}),
    };
    for (const UploadRow& row : rows)
        CheckUploads(row);
}
