/*
 * Hostile requests: what a client may send to break a CGI program, each with
 * the result the library defines for it. A row names the request, its
 * environment and body, the fields that must come out, gotdata, and a few
 * lookups. Nothing here may crash, hang, or read outside a buffer (the
 * sanitizer and valgrind runs of this program check the last).
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cgi_request.h"
#include "formgate.h"
#include "request_table.h"

using testing_cgi::CheckRequest;
using testing_cgi::Fields;
using testing_cgi::RequestRow;
using testing_cgi::TempFile;
using testing_cgi::unset;

namespace {

/* n fields "f0=0&f1=1&..." */
std::string ManyFields(int n)
{
    std::string s;
    for (int i = 0; i < n; ++i)
        s += (i ? "&f" : "f") + std::to_string(i) + "=" + std::to_string(i);
    return s;
}

std::vector<std::string> FirstFields(int n)
{
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i)
        out.push_back("f" + std::to_string(i) + "=" + std::to_string(i));
    return out;
}

} // namespace

/* CONTENT_LENGTH is the client's claim: a huge one allocates nothing up front
 * and waits for no byte beyond the body, a value outside 32 bits is held at
 * 2147483647, and the parse takes leading digits only. */
TEST(HostileRequest, ContentLength)
{
    /* clang-format off */
    const RequestRow rows[] = {
        {"2147483647, short body", "POST", unset, "2147483647", "a=1&b=2", {"a=1", "b=2"}, 1, {{"b", 0, "2"}}},
        {"99999999999, short body", "POST", unset, "99999999999", "a=1&b=2", {"a=1", "b=2"}, 1},
        {"2^32 + 7 does not wrap to 7", "POST", unset, "4294967303", "a=1&b=2&c=3", {"a=1", "b=2", "c=3"}, 1},
        {"-1", "POST", unset, "-1", "a=1&b=2", {}, 0, {{"a", 0, ""}}},
        {"below -2^31", "POST", unset, "-99999999999", "a=1", {}, 0},
        {"12abc, longer body", "POST", unset, "12abc", "a=1&b=2&c=3&d=4", {"a=1", "b=2", "c=3"}, 1},
        {"12abc, shorter body", "POST", unset, "12abc", "a=1", {"a=1"}, 1},
        {"' 7', longer body", "POST", unset, " 7", "a=1&b=2&c=3", {"a=1", "b=2"}, 1},
        {"' 7', shorter body", "POST", unset, " 7", "a=1", {"a=1"}, 1},
        {"no digits", "POST", unset, "abc", "a=1", {}, 0},
        {"no byte arrives", "POST", unset, "2147483647", "", {}, 0},
    };
    /* clang-format on */
    for (const RequestRow& row : rows)
        CheckRequest(row);
}

/* A raw zero byte in the body ends its field's text; a decoded one (%00)
 * ends the decoded text, and a field that decodes to nothing is empty. */
TEST(HostileRequest, ZeroBytes)
{
    /* clang-format off */
    const RequestRow rows[] = {
        {"zero bytes end a field", "POST", unset, "9", std::string("a=1\0x&b=2", 9), {"a=1", "b=2"}, 1},
        {"only zero bytes", "POST", unset, "3", std::string(3, '\0'), {}, 1},
        {"encoded zero ends a field", "POST", unset, "12", "a=1%00x&b=%0", {"a=1", "b=%0"}, 1},
        {"encoded zero first", "GET", "%00a=1&a=2", unset, "", {"<null>", "a=2"}, 1, {{"a", 0, "2"}}},
    };
    /* clang-format on */
    for (const RequestRow& row : rows)
        CheckRequest(row);
}

/* Malformed text: a lone Shift-JIS lead byte at the end of a field or of the
 * input is a one-byte character, a '%' without two hex digits stands for
 * itself, and an encoded '=' in a name is a real '=' after decoding. */
TEST(HostileRequest, MalformedText)
{
    /* clang-format off */
    const RequestRow rows[] = {
        {"lead byte ends a field and the input", "POST", unset, "9", "a=\x82&b=\x82", {"a=\x82", "b=\x82"}, 1,
         {{"a", 0, "\x82"}, {unset, 1, "\x82"}}},
        {"encoded lead byte at the end", "GET", "x=%82", unset, "", {"x=\x82"}, 1, {{unset, 0, "\x82"}}},
        {"lead byte before '='", "GET", "%82=v", unset, "", {"\x82=v"}, 1, {{unset, 0, "v"}, {"\x82", 0, "v"}}},
        {"'%' at the end", "GET", "a=100%&b=%&c=%4", unset, "", {"a=100%", "b=%", "c=%4"}, 1,
         {{"a", 0, "100%"}, {"b", 0, "%"}, {"c", 0, "%4"}}},
        {"'%' alone", "GET", "%", unset, "", {"%"}, 1, {{unset, 0, ""}}},
        {"name given as %3D", "GET", "%3D=v&a%3Db=c", unset, "", {"==v", "a=b=c"}, 1,
         {{"=", 0, "v"}, {"%3D", 0, ""}, {"a", 0, "b=c"}, {"a=b", 0, "c"}, {unset, 0, "=v"}}},
    };
    /* clang-format on */
    for (const RequestRow& row : rows)
        CheckRequest(row);
}

/* Size: a query string longer than a string holds gives nothing, a long body
 * is cut into fields of 32765 bytes, and only 32 fields are kept. The rest
 * of a cut value is a field of its own, decoded, before the real ones: a
 * client can make it win a lookup by name. */
TEST(HostileRequest, Size)
{
    const std::string big(40000, 'q');
    const std::string comment = "comment=" + std::string(CgiBase::MAX_FIELD_BYTES - 8, 'x');
    const std::string smuggled = comment + "action%3Ddelete&action=view";
    /* clang-format off */
    const RequestRow rows[] = {
#ifndef _WIN32
        /* Windows holds no environment value this long (under Wine setting
         * one crashes), so this row runs on POSIX systems only. */
        {"40000-byte query string", "GET", big, unset, "", {}, 0},
#endif
        {"40000-byte body", "POST", unset, "40000", big,
         {std::string(CgiBase::MAX_FIELD_BYTES, 'q'), std::string(40000 - CgiBase::MAX_FIELD_BYTES, 'q')}, 1},
        {"1000 fields by GET", "GET", ManyFields(1000), unset, "", FirstFields(32), 1,
         {{"f31", 0, "31"}, {"f32", 0, ""}, {unset, 31, "31"}, {unset, 32, ""}}},
        {"1000 fields by POST", "POST", unset, std::to_string(ManyFields(1000).size()), ManyFields(1000),
         FirstFields(32), 1, {{"f0", 0, "0"}, {"f999", 0, ""}}},
        {"the rest of a cut value comes first", "POST", unset, std::to_string(smuggled.size()), smuggled,
         {comment, "action=delete", "action=view"}, 1, {{"action", 0, "delete"}, {unset, 2, "view"}}},
    };
    /* clang-format on */
    for (const RequestRow& row : rows)
        CheckRequest(row);
}

/* Every byte value can separate a field file's fields, a Shift-JIS lead byte
 * and '%' included, since splitting comes before decoding. Two bytes are
 * special in text mode: 0x0D is dropped before splitting, and 0x1A ends the
 * file. The zero bytes after the text add only empty segments. */
TEST(HostileRequest, EveryByteSeparatesAFieldFile)
{
    for (int b = 0; b < 256; ++b) {
        const char sep = static_cast<char>(b);
        SCOPED_TRACE("separator " + std::to_string(b));
        const std::string a = (b == 'p' || b == 'q') ? "r" : "p";
        const std::string c = (b == 'p' || b == 'q') ? "s" : "q";
        TempFile file(a + sep + c + sep);
        CgiInterface cgi(file.path().c_str(), sep);
        std::vector<std::string> want{a, c};
        if (b == '\r')
            want = {a + c};
        else if (b == 0x1A)
            want = {a};
        EXPECT_EQ(Fields(cgi), want);
        EXPECT_EQ(cgi.gotdata, 1);
    }
}
