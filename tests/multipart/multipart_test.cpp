/*
 * The multipart reader on bodies given as bytes: the boundary taken from a
 * CONTENT_TYPE, the fields and uploads a body gives, where reading stops and
 * what its status says, and the last path component of a file name.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "multipart/multipart.h"

using formgate::ContentType;
using formgate::LastPathComponent;
using formgate::MultipartBody;
using formgate::MultipartLimits;
using formgate::ReadContentType;
using formgate::ReadMultipart;

namespace {

const std::string B = "XyZ"; /* the boundary of the bodies below */

/* A delimiter line, a text part and a file part as a browser sends them. */
std::string Delim() { return "--" + B + "\r\n"; }
std::string Close() { return "--" + B + "--\r\n"; }
std::string Text(const std::string& name, const std::string& value)
{
    return Delim() + "Content-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value +
           "\r\n";
}
std::string File(const std::string& name, const std::string& filename, const std::string& bytes,
                 const std::string& type = "application/octet-stream")
{
    return Delim() + "Content-Disposition: form-data; name=\"" + name + "\"; filename=\"" +
           filename + "\"\r\nContent-Type: " + type + "\r\n\r\n" + bytes + "\r\n";
}
/* A part with the given header lines (each without its CR LF). */
std::string Part(const std::vector<std::string>& headers, const std::string& bytes)
{
    std::string s = Delim();
    for (const std::string& h : headers)
        s += h + "\r\n";
    return s + "\r\n" + bytes + "\r\n";
}

struct Upload {
    std::string name;
    std::string filename;
    std::string sent_filename;
    std::string type;
    std::string bytes;
    bool operator==(const Upload& o) const
    {
        return name == o.name && filename == o.filename && sent_filename == o.sent_filename &&
               type == o.type && bytes == o.bytes;
    }
};

void PrintTo(const Upload& u, std::ostream* os)
{
    *os << "{" << u.name << ", " << u.filename << ", " << u.sent_filename << ", " << u.type << ", "
        << u.bytes.size() << " bytes}";
}

struct Row {
    const char* what;
    std::string body;
    std::vector<std::string> fields;
    std::vector<Upload> uploads;
    CgiUpload::Status status;
    MultipartLimits limits = {};
};

/* Reads the row's body from a buffer of exactly its size, so that a read
 * past its end is one the sanitizers see: whole, and handed to the reader in
 * blocks of a few sizes, which must not change what it finds. */
void Check(const Row& row)
{
    SCOPED_TRACE(row.what);
    std::vector<char> body(row.body.begin(), row.body.end());
    const char* start = body.empty() ? nullptr : body.data();
    for (std::size_t chunk :
         {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{5}, std::size_t{64}}) {
        SCOPED_TRACE("block " + std::to_string(chunk));
        MultipartBody got = ReadMultipart(start, body.size(), B, row.limits, chunk);
        std::vector<std::string> fields(got.fields, got.fields + got.field_count);
        EXPECT_EQ(fields, row.fields);
        std::vector<Upload> uploads;
        for (std::size_t i = 0; i < got.upload_count; ++i) {
            const formgate::UploadPart& u = got.uploads[i];
            EXPECT_EQ(u.size, u.bytes.size());
            uploads.push_back({u.name, u.filename, u.sent_filename, u.type, u.bytes});
        }
        EXPECT_EQ(uploads, row.uploads);
        EXPECT_EQ(got.status, row.status);
    }
}

/* Bytes that a file may hold and that look like the body's own syntax. */
const std::string binary("\x00\r\n\x1A\xFF\r\n--XyZ-\r\n--XyZx\r\n--Xy\r\n\r\n", 27);

} // namespace

TEST(MultipartReader, ContentTypeGivesTheBoundary)
{
    const std::string b70(70, 'b');
    struct CtRow {
        const char* value;
        bool multipart;
        std::string boundary;
    } rows[] = {
        {"multipart/form-data; boundary=----WebKitFormBoundaryx7", true,
         "----WebKitFormBoundaryx7"},
        {"MULTIPART/Form-Data; BOUNDARY=abc", true, "abc"},
        {"multipart/form-data;boundary=abc;charset=Shift_JIS", true, "abc"},
        {"multipart/form-data; charset=Shift_JIS; boundary=\"a b:c\"", true, "a b:c"},
        {"  multipart/form-data ; boundary = abc ", true, "abc"},
        {"multipart/form-data; boundary=abc def", true, "abc"},
        {"multipart/form-data; boundary=\"abc", true, "abc"}, /* no closing quote */
        {"multipart/form-data; boundary=first; boundary=second", true, "first"},
        {"multipart/form-data; x=\"; boundary=inner\"; boundary=outer", true, "outer"},
        {"multipart/form-data; x=\"\\\"; boundary=inner\"; boundary=outer", true, "outer"},
        {"multipart/form-data; boundary=\"a\\\"b\"", true, "a\"b"},
        {"multipart/form-data; boundary=\"a\\\\\"; x=y", true, "a\\"},
        {"multipart/form-data; garbage boundary=abc", true, ""},
        {"multipart/form-data", true, ""},
        {"multipart/form-data; boundary=", true, ""},
        {"multipart/form-data; boundary=\"\"", true, ""},
        {"multipart/form-data; boundary", true, ""},
        {"multipart/mixed; boundary=abc", false, ""},
        {"multipart/form-datax; boundary=abc", false, ""},
        {"application/x-www-form-urlencoded", false, ""},
        {"text/plain; type=multipart/form-data; boundary=abc", false, ""},
        {"", false, ""},
        {nullptr, false, ""},
    };
    for (const CtRow& row : rows) {
        SCOPED_TRACE(row.value ? row.value : "<null>");
        ContentType t = ReadContentType(row.value);
        EXPECT_EQ(t.multipart, row.multipart);
        EXPECT_EQ(t.boundary, row.boundary);
    }
    /* 1 to 70 bytes */
    EXPECT_EQ(ReadContentType(("multipart/form-data; boundary=" + b70).c_str()).boundary, b70);
    EXPECT_EQ(ReadContentType(("multipart/form-data; boundary=\"" + b70 + "\"").c_str()).boundary,
              b70);
    EXPECT_EQ(ReadContentType(("multipart/form-data; boundary=" + b70 + "b").c_str()).boundary, "");
    EXPECT_EQ(ReadContentType("multipart/form-data; boundary=b").boundary, "b");
}

/* What browsers send: text parts, a textarea with CR LF, files with any
 * bytes, an empty file field; a preamble and an epilogue are ignored. */
TEST(MultipartReader, ReadsFieldsAndUploads)
{
    const Row rows[] = {
        {"text and file parts",
         Text("name", "\x93\xfa\x96\x7b") + Text("memo", "line 1\r\nline 2") +
             File("file", "a.bin", binary) + Close(),
         {"name=\x93\xfa\x96\x7b", "memo=line 1\r\nline 2", "file=a.bin"},
         {{"file", "a.bin", "a.bin", "application/octet-stream", binary}},
         CgiUpload::OK},
        {"values are taken as sent",
         Text("q", "a+b%41&c=d") + Close(),
         {"q=a+b%41&c=d"},
         {},
         CgiUpload::OK},
        {"an empty file field",
         File("f", "", "") + Text("t", "") + Close(),
         {"f=", "t="},
         {{"f", "", "", "application/octet-stream", ""}},
         CgiUpload::OK},
        {"several files, in order",
         File("a", "1.txt", "one", "text/plain") + File("b", "2.png", "\x89PNG", "image/png") +
             File("a", "3.txt", "three", "text/plain") + Close(),
         {"a=1.txt", "b=2.png", "a=3.txt"},
         {{"a", "1.txt", "1.txt", "text/plain", "one"},
          {"b", "2.png", "2.png", "image/png", "\x89PNG"},
          {"a", "3.txt", "3.txt", "text/plain", "three"}},
         CgiUpload::OK},
        {"a whole path as the file name",
         File("f", "C:\\Documents\\\x95\x5C.txt", "x") + Close(), /* U+8868 ends in 0x5C */
         {"f=\x95\x5C.txt"},
         {{"f", "\x95\x5C.txt", "C:\\Documents\\\x95\x5C.txt", "application/octet-stream", "x"}},
         CgiUpload::OK},
        {"no Content-Type on a file part",
         Part({"Content-Disposition: form-data; name=\"f\"; filename=\"x\""}, "data") + Close(),
         {"f=x"},
         {{"f", "x", "x", "", "data"}},
         CgiUpload::OK},
        {"preamble, padding and epilogue",
         "preamble\r\n--XyZ \t\r\nContent-Disposition: form-data; name=a\r\n\r\n1\r\n--XyZ--"
         "epilogue\r\n--XyZ\r\nContent-Disposition: form-data; name=b\r\n\r\n2\r\n",
         {"a=1"},
         {},
         CgiUpload::OK},
        {"no parts", Close(), {}, {}, CgiUpload::OK},
        {"the closing delimiter without its line end",
         Text("a", "1") + "--XyZ--",
         {"a=1"},
         {},
         CgiUpload::OK},
        {"the boundary inside a value, not on a line of its own",
         Text("a", "x\r\n--XyZy\r\n--XyZ-z--XyZ\r\n") + Close(),
         {"a=x\r\n--XyZy\r\n--XyZ-z--XyZ\r\n"},
         {},
         CgiUpload::OK},
        {"a zero byte ends a field's text, not an upload's bytes",
         Text("a", std::string("1\0"
                               "2",
                               3)) +
             File("f", "z", std::string("\0\0", 2)) + Close(),
         {"a=1", "f=z"},
         {{"f", "z", "z", "application/octet-stream", std::string("\0\0", 2)}},
         CgiUpload::OK},
        {"a zero byte in a name",
         Part({std::string("Content-Disposition: form-data; name=\"\0x\"", 41)}, "v") + Close(),
         {""},
         {},
         CgiUpload::OK},
    };
    for (const Row& row : rows)
        Check(row);
}

/* Header names and parameter names in any case, unquoted values, the first
 * of a repeated header or parameter, and lines without ':' passed over. */
TEST(MultipartReader, PartHeaders)
{
    const Row rows[] = {
        {"names in any case, unquoted values",
         Part({"CONTENT-DISPOSITION: Form-Data; NAME=a; FileName=b.txt", "content-type:text/plain"},
              "x") +
             Close(),
         {"a=b.txt"},
         {{"a", "b.txt", "b.txt", "text/plain", "x"}},
         CgiUpload::OK},
        {"white space around the parts of a header",
         Part({"Content-Disposition :  form-data ;name = \"a b\" ; filename = \"c d\" ",
               "Content-Type:   text/plain; charset=Shift_JIS  "},
              "x") +
             Close(),
         {"a b=c d"},
         {{"a b", "c d", "c d", "text/plain; charset=Shift_JIS", "x"}},
         CgiUpload::OK},
        {"the first of repeated headers and parameters",
         Part({"Content-Disposition: form-data; name=\"a\"; name=\"b\"; filename=\"1\"; "
               "filename=\"2\"",
               "Content-Disposition: form-data; name=\"c\"", "Content-Type: text/a",
               "Content-Type: text/b"},
              "x") +
             Close(),
         {"a=1"},
         {{"a", "1", "1", "text/a", "x"}},
         CgiUpload::OK},
        {"other headers and lines without ':'",
         Part({"X-Other: y", "no colon here", "Content-Disposition: form-data; name=\"a\""}, "1") +
             Close(),
         {"a=1"},
         {},
         CgiUpload::OK},
        {"';' inside a quoted value",
         Part({"Content-Disposition: form-data; name=\"a;filename=x\""}, "1") + Close(),
         {"a;filename=x=1"},
         {},
         CgiUpload::OK},
        {"an empty name",
         Part({"Content-Disposition: form-data; name=\"\""}, "1") + Close(),
         {"=1"},
         {},
         CgiUpload::OK},
    };
    for (const Row& row : rows)
        Check(row);
}

/* A part with filename* (an extended value, charset'language'bytes, or its
 * numbered pieces filename*0, filename*1*, ...) is a file part, as readers
 * that know them take it, even where its value does not decode. The name is
 * that of filename* where it decodes, else that of the pieces, else
 * filename's; its bytes are those the client sent, in its charset. */
TEST(MultipartReader, ExtendedFileNames)
{
    auto disposition = [](const std::string& parameters) {
        return Part({"Content-Disposition: form-data; name=\"a\"" + parameters}, "1") + Close();
    };
    auto file = [](const std::string& sent) {
        return Upload{"a", LastPathComponent(sent), sent, "", "1"};
    };
    const Row rows[] = {
        {"filename* alone",
         disposition("; filename*=UTF-8''b.txt"),
         {"a=b.txt"},
         {file("b.txt")},
         CgiUpload::OK},
        {"filename* percent-encoded",
         disposition("; filename*=UTF-8'ja'%E8%A1%A8%2e%7Etxt%zz%4"),
         {"a=\xE8\xA1\xA8.~txt%zz%4"},
         {file("\xE8\xA1\xA8.~txt%zz%4")}, /* U+8868 in UTF-8 */
         CgiUpload::OK},
        {"filename* in any case, quoted",
         disposition("; FileName*=\"utf-8''q\""),
         {"a=q"},
         {file("q")},
         CgiUpload::OK},
        {"filename* before filename wins",
         disposition("; filename*=UTF-8''safe.jpg; filename=\"evil.php\""),
         {"a=safe.jpg"},
         {file("safe.jpg")},
         CgiUpload::OK},
        {"filename* after filename wins",
         disposition("; filename=\"evil.php\"; filename*=UTF-8''safe.jpg"),
         {"a=safe.jpg"},
         {file("safe.jpg")},
         CgiUpload::OK},
        {"filename* that does not decode: filename",
         disposition("; filename*=nonsense; filename=\"b\""),
         {"a=b"},
         {file("b")},
         CgiUpload::OK},
        {"filename* that does not decode, alone",
         disposition("; filename*=nonsense"),
         {"a="},
         {file("")},
         CgiUpload::OK},
        {"a path in filename*",
         disposition("; filename*=UTF-8''..%2F..%5Cx"),
         {"a=x"},
         {file("../..\\x")},
         CgiUpload::OK},
        {"numbered pieces",
         disposition("; filename*1=\"b\"; filename*0*=UTF-8''%41; filename*2*=%43"),
         {"a=AbC"},
         {file("AbC")},
         CgiUpload::OK},
        {"pieces that stop following on",
         disposition("; filename*0=x; filename*2=z"),
         {"a=x"},
         {file("x")},
         CgiUpload::OK},
        {"pieces without piece 0",
         disposition("; filename*1=x; filename=\"p\""),
         {"a=p"},
         {file("p")},
         CgiUpload::OK},
        {"pieces with a leading zero, or numbered too high",
         disposition("; filename*00=x; filename*64=y"),
         {"a="},
         {file("")},
         CgiUpload::OK},
        {"filename* beats the pieces",
         disposition("; filename*0=x; filename*=UTF-8''y"),
         {"a=y"},
         {file("y")},
         CgiUpload::OK},
    };
    for (const Row& row : rows)
        Check(row);
}

/* A header block is lines that end in CR LF up to an empty line. Where a
 * reader that splits the body at its delimiters first, or one that joins
 * folded lines, would find other parts, reading stops at BAD_PART: a part
 * whose blank line is missing does not swallow the next part. A delimiter
 * right after the blank line shares its CR LF and ends an empty part. */
TEST(MultipartReader, HeaderBlocksAsOtherReadersReadThem)
{
    const std::string a = Text("a", "1");
    const std::string disposition = "Content-Disposition: form-data; name=\"b\"";
    const Row rows[] = {
        {"a part without its blank line",
         a + Delim() + disposition + "\r\n" + File("f", "evil.php", "x") + Close(),
         {"a=1"},
         {},
         CgiUpload::BAD_PART},
        {"the closing delimiter inside a header block",
         a + Delim() + disposition + "\r\n" + Close() + "\r\nx\r\n" + Close(),
         {"a=1"},
         {},
         CgiUpload::BAD_PART},
        {"a line that begins with the delimiter",
         a + Delim() + disposition + "\r\n--XyZjunk\r\n\r\nx\r\n" + Close(),
         {"a=1"},
         {},
         CgiUpload::BAD_PART},
        {"a folded line",
         a + Delim() + "Content-Disposition: form-data;\r\n name=\"b\"\r\n\r\nx\r\n" + Close(),
         {"a=1"},
         {},
         CgiUpload::BAD_PART},
        {"a folded line with a tab",
         a + Delim() + disposition + "\r\n\tfilename=\"f\"\r\n\r\nx\r\n" + Close(),
         {"a=1"},
         {},
         CgiUpload::BAD_PART},
        {"a blank before the first line",
         a + Delim() + " " + disposition + "\r\n\r\nx\r\n" + Close(),
         {"a=1"},
         {},
         CgiUpload::BAD_PART},
        {"a delimiter right after the blank line",
         a + Delim() + disposition + "\r\n\r\n" + Text("c", "3") + Close(),
         {"a=1", "b=", "c=3"},
         {},
         CgiUpload::OK},
        {"the closing delimiter right after the blank line",
         a + Delim() + disposition + "\r\n\r\n" + Close(),
         {"a=1", "b="},
         {},
         CgiUpload::OK},
        {"the boundary right after the blank line, not a delimiter",
         a + Delim() + disposition + "\r\n\r\n--XyZz\r\n" + Close(),
         {"a=1", "b=--XyZz"},
         {},
         CgiUpload::OK},
    };
    for (const Row& row : rows)
        Check(row);
}

/* Lines that end in LF alone where CR LF belongs: a body of LF line ends, a
 * header line, a delimiter line, a delimiter after a lone LF in a part's
 * bytes or in the preamble. A reader that takes LF for a line end would find
 * other parts there; the status names them, and what came before stays. */
TEST(MultipartReader, BareLineFeeds)
{
    const std::string a = Text("a", "1");
    const std::string disposition = "Content-Disposition: form-data; name=\"b\"";
    const Row rows[] = {
        {"a body of LF line ends",
         "--XyZ\nContent-Disposition: form-data; name=\"a\"\n\n1\n--XyZ--\n",
         {},
         {},
         CgiUpload::BARE_LF},
        {"LF line ends after a preamble",
         "preamble\n--XyZ\nContent-Disposition: form-data; name=\"a\"\n\n1\n--XyZ--\n",
         {},
         {},
         CgiUpload::BARE_LF},
        {"a CR LF preamble, then a delimiter line that ends in LF",
         "preamble\r\n--XyZ \t\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n" + Close(),
         {},
         {},
         CgiUpload::BARE_LF},
        {"a delimiter line that ends in LF: where the part before ends is in doubt",
         a + "--XyZ\n" + a + Close(),
         {},
         {},
         CgiUpload::BARE_LF},
        {"header lines that end in LF",
         a + Delim() + disposition + "\n\n2\r\n" + Close(),
         {"a=1"},
         {},
         CgiUpload::BARE_LF},
        {"a header line split by a lone LF",
         a + Delim() + disposition + "\nContent-Type: text/plain\r\n\r\n2\r\n" + Close(),
         {"a=1"},
         {},
         CgiUpload::BARE_LF},
        {"an empty line of LF alone",
         a + Delim() + "\n" + Close(),
         {"a=1"},
         {},
         CgiUpload::BARE_LF},
        {"a delimiter after a lone LF in a value",
         a + Text("b", "x\n--XyZ\r\n" + disposition + "\r\n\r\n2") + Close(),
         {"a=1"},
         {},
         CgiUpload::BARE_LF},
        {"the closing delimiter after a lone LF in a file",
         a + File("f", "x", "1\n--XyZ--\r\n") + Close(),
         {"a=1"},
         {},
         CgiUpload::BARE_LF},
        {"a delimiter after a lone LF in the preamble",
         "\n--XyZ\r\n" + disposition + "\r\n\r\n2\r\n" + Close(),
         {},
         {},
         CgiUpload::BARE_LF},
        {"LF and the boundary inside a file, no delimiter",
         a + File("f", "x", "1\n--XyZx\n--Xy\n\n--XyZ-") + Close(),
         {"a=1", "f=x"},
         {{"f", "x", "x", "application/octet-stream", "1\n--XyZx\n--Xy\n\n--XyZ-"}},
         CgiUpload::OK},
        {"the body cut after a lone LF and the boundary",
         a + Text("b", "x").substr(0, 48) + "\n--XyZ",
         {"a=1"},
         {},
         CgiUpload::TRUNCATED},
    };
    for (const Row& row : rows)
        Check(row);
}

/* Browsers send '"', CR and LF in names as %22, %0D and %0A; those three are
 * turned back and no other percent escape is. In a quoted value a backslash
 * takes the byte after it, so that "\"" does not close the value: a server in
 * front reads the same parameters. "\"" and "\\" give their second byte;
 * before any other byte the backslash stays, so that paths and Shift-JIS
 * names with a 0x5C trail byte keep their bytes. */
TEST(MultipartReader, NamesTurnBackThreeEscapes)
{
    const Row rows[] = {
        {"a name",
         Text("say %22hi%22%0D%0A%41%0d%0a%2", "v") + Close(),
         {"say \"hi\"\r\n%41%0d%0a%2=v"},
         {},
         CgiUpload::OK},
        {"a file name",
         File("f", "%22a%22%0A.txt", "x") + Close(),
         {"f=\"a\"\n.txt"},
         {{"f", "\"a\"\n.txt", "\"a\"\n.txt", "application/octet-stream", "x"}},
         CgiUpload::OK},
        {"an escaped quote does not close the value",
         Part({"Content-Disposition: form-data; name=\"a\\\"; filename=\"evil.txt\""}, "x") +
             Close(),
         {"a\"; filename==x"},
         {},
         CgiUpload::OK},
        {"an escaped backslash, then the closing quote",
         Part({"Content-Disposition: form-data; name=\"a\\\\\"; filename=\"b\""}, "x") + Close(),
         {"a\\=b"},
         {{"a\\", "b", "b", "", "x"}},
         CgiUpload::OK},
        {"escaped quotes inside a file name",
         Part({"Content-Disposition: form-data; name=\"f\"; filename=\"say \\\"hi\\\".txt\""},
              "x") +
             Close(),
         {"f=say \"hi\".txt"},
         {{"f", "say \"hi\".txt", "say \"hi\".txt", "", "x"}},
         CgiUpload::OK},
        {"a backslash before another byte stays",
         Part({"Content-Disposition: form-data; name=\"f\"; filename=\"C:\\tmp\\\x95\x5C.txt\""},
              "x") +
             Close(),
         {"f=\x95\x5C.txt"}, /* U+8868 ends in 0x5C */
         {{"f", "\x95\x5C.txt", "C:\\tmp\\\x95\x5C.txt", "", "x"}},
         CgiUpload::OK},
        {"a 0x5C trail byte before the closing quote escapes it",
         Part({"Content-Disposition: form-data; name=\"f\"; filename=\"\x83\x5C\"; x=\"y\""}, "x") +
             Close(), /* U+30BD ends in 0x5C */
         {"f=\x83\"; x="},
         {{"f", "\x83\"; x=", "\x83\"; x=", "", "x"}},
         CgiUpload::OK},
    };
    for (const Row& row : rows)
        Check(row);
}

/* A field keeps its first 32765 bytes; the rest of the value is dropped and
 * never becomes a field of its own. An upload keeps every byte. */
TEST(MultipartReader, LongValues)
{
    const std::string value(40000, 'v');
    const std::string field = ("a=" + value).substr(0, CgiBase::MAX_FIELD_BYTES);
    Check({"a long text part",
           Text("a", value) + Text("b", "2") + Close(),
           {field, "b=2"},
           {},
           CgiUpload::OK});
    Check({"a long file",
           File("a", "f", value) + Close(),
           {"a=f"},
           {{"a", "f", "f", "application/octet-stream", value}},
           CgiUpload::OK});
    const std::string long_name(CgiBase::MAX_FIELD_BYTES, 'n');
    MultipartLimits long_header;
    long_header.header_bytes = 40000;
    Check({"a name as long as a field",
           Text(long_name, "v") + Close(),
           {long_name},
           {},
           CgiUpload::OK,
           long_header});
}

/* Reading stops at the first fault; what was read before stays. */
TEST(MultipartReader, FaultsStopTheReading)
{
    const std::string a = Text("a", "1");
    const Row rows[] = {
        {"an empty body", "", {}, {}, CgiUpload::NO_DELIMITER},
        {"form text", "a=1&b=2", {}, {}, CgiUpload::NO_DELIMITER},
        {"another boundary", "--Other\r\n" + a.substr(7), {}, {}, CgiUpload::NO_DELIMITER},
        {"cut inside a value", a + Text("b", "2").substr(0, 52), {"a=1"}, {}, CgiUpload::TRUNCATED},
        {"cut inside a file",
         a + File("f", "x", "12345").substr(0, File("f", "x", "12345").size() - 4),
         {"a=1"},
         {},
         CgiUpload::TRUNCATED},
        {"cut inside a header", a + Delim() + "Content-Dis", {"a=1"}, {}, CgiUpload::TRUNCATED},
        {"cut after a delimiter line", a + Delim(), {"a=1"}, {}, CgiUpload::TRUNCATED},
        {"cut after the boundary", a + "--XyZ", {"a=1"}, {}, CgiUpload::TRUNCATED},
        {"cut in the closing dashes", a + "--XyZ-", {"a=1"}, {}, CgiUpload::TRUNCATED},
        {"cut in the padding", a + "--XyZ  ", {"a=1"}, {}, CgiUpload::TRUNCATED},
        {"cut between CR and LF", a + "--XyZ\r", {"a=1"}, {}, CgiUpload::TRUNCATED},
        {"cut after the first delimiter", "--XyZ", {}, {}, CgiUpload::TRUNCATED},
        {"no Content-Disposition",
         a + Part({"Content-Type: text/plain"}, "2") + Close(),
         {"a=1"},
         {},
         CgiUpload::BAD_PART},
        {"not form-data",
         a + Part({"Content-Disposition: attachment; name=\"b\""}, "2") + Close(),
         {"a=1"},
         {},
         CgiUpload::BAD_PART},
        {"no name",
         a + Part({"Content-Disposition: form-data; filename=\"b\""}, "2") + Close(),
         {"a=1"},
         {},
         CgiUpload::BAD_PART},
        {"no header at all", a + Part({}, "2") + Close(), {"a=1"}, {}, CgiUpload::BAD_PART},
        {"a later part is not read",
         a + Part({"Content-Disposition: form-data"}, "2") + Text("c", "3") + Close(),
         {"a=1"},
         {},
         CgiUpload::BAD_PART},
    };
    for (const Row& row : rows)
        Check(row);
}

/* The header block of one part, its blank line included, is at most the
 * limit; the number of fields is at most 32 and of uploads at most theirs. */
TEST(MultipartReader, Limits)
{
    const std::string header = "Content-Disposition: form-data; name=\"b\"\r\n\r\n"; /* 44 bytes */
    const std::string a = Text("a", "1");
    MultipartLimits exact;
    exact.header_bytes = header.size();
    MultipartLimits short_by_one;
    short_by_one.header_bytes = header.size() - 1;
    MultipartLimits one_upload;
    one_upload.uploads = 1;
    MultipartLimits no_uploads;
    no_uploads.uploads = 0;
    MultipartLimits few_fields;
    few_fields.fields = 2;

    std::string many;
    std::vector<std::string> first32;
    for (int i = 0; i < 40; ++i) {
        many += Text("k" + std::to_string(i), std::to_string(i));
        if (i < 32)
            first32.push_back("k" + std::to_string(i) + "=" + std::to_string(i));
    }
    std::string exactly32;
    for (int i = 0; i < 32; ++i)
        exactly32 += Text("k" + std::to_string(i), std::to_string(i));

    const Row rows[] = {
        {"a header block of the limit",
         Delim() + header + "2\r\n" + Close(),
         {"b=2"},
         {},
         CgiUpload::OK,
         exact},
        {"a header block one byte longer",
         Delim() + header + "2\r\n" + Close(),
         {},
         {},
         CgiUpload::HEADER_TOO_LONG,
         short_by_one},
        {"the body cut within the limit",
         Delim() + header.substr(0, 20),
         {},
         {},
         CgiUpload::TRUNCATED,
         short_by_one},
        {"the limit reached with the body's end",
         Delim() + header.substr(0, 43),
         {},
         {},
         CgiUpload::HEADER_TOO_LONG,
         short_by_one},
        {"a later part's header block too long",
         a +
             Part({"Content-Disposition: form-data; name=\"" + std::string(9000, 'n') + "\""},
                  "2") +
             Close(),
         {"a=1"},
         {},
         CgiUpload::HEADER_TOO_LONG},
        {"40 text parts", many + Close(), first32, {}, CgiUpload::TOO_MANY_PARTS},
        {"32 text parts", exactly32 + Close(), first32, {}, CgiUpload::OK},
        {"a field limit of 2",
         a + a + a + Close(),
         {"a=1", "a=1"},
         {},
         CgiUpload::TOO_MANY_PARTS,
         few_fields},
        {"two files, one kept",
         File("f", "1", "x") + a + File("g", "2", "y") + Close(),
         {"f=1", "a=1"},
         {{"f", "1", "1", "application/octet-stream", "x"}},
         CgiUpload::TOO_MANY_PARTS,
         one_upload},
        {"no uploads kept",
         a + File("f", "1", "x") + a + Close(),
         {"a=1"},
         {},
         CgiUpload::TOO_MANY_PARTS,
         no_uploads},
        {"no uploads kept, text parts read",
         a + a + Close(),
         {"a=1", "a=1"},
         {},
         CgiUpload::OK,
         no_uploads},
    };
    for (const Row& row : rows)
        Check(row);
}

TEST(MultipartReader, LastPathComponentByCharacter)
{
    struct PathRow {
        std::string name;
        std::string last;
    } rows[] = {
        {"a.txt", "a.txt"},
        {"C:\\Users\\me\\a.txt", "a.txt"},
        {"/home/me/a.txt", "a.txt"},
        {"mixed/dir\\a.txt", "a.txt"},
        {"dir/", ""},
        {"", ""},
        {"\x95\x5C.txt", "\x95\x5C.txt"},            /* U+8868: its trail byte is 0x5C */
        {"d\\\x95\x5C\x8E\xA6", "\x95\x5C\x8E\xA6"}, /* U+8868 U+793A after a separator */
        {"\x83\x5C\x83\x74\x83\x67", "\x83\x5C\x83\x74\x83\x67"}, /* katakana, 0x5C trail */
        {"\x81\x5C/x", "x"}, /* a double-byte character, then a separator */
        {"\x95/x", "x"},     /* 0x2F is no trail byte: the lead byte stands alone */
        {"\xB1\\x", "x"},    /* half-width katakana is one byte */
        {"a\\\x95", "\x95"}, /* a lone lead byte at the end */
        {"a\x5C\x5C", ""},
    };
    for (const PathRow& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(LastPathComponent(row.name), row.last);
    }
}
