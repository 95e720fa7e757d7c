#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <utility>
#include <vector>

#include "cgi_request.h"
#include "formgate.h"
#include "request_table.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using testing_cgi::CheckRequest;
using testing_cgi::Fields;
using testing_cgi::RequestRow;
using testing_cgi::TempFile;
using testing_cgi::unset;

namespace {

using Texts = std::vector<std::string>;

} // namespace

/* POST (any letter case) reads standard input and nothing else, GET the
 * query string and nothing else; any other method, or none, reads nothing. */
TEST(RequestIntake, MethodChoosesTheSource)
{
    const RequestRow rows[] = {
        {"GET without case", "get", "a=1&b=%41", unset, "", {"a=1", "b=A"}, 1},
        {"GET in mixed case", "gEt", "a=1", unset, "", {"a=1"}, 1},
        {"GET does not read standard input", "GET", "a=1", "7", "b=2&c=3", {"a=1"}, 1},
        {"POST without case", "post", unset, "7", "a=1&b=2", {"a=1", "b=2"}, 1},
        {"POST does not read the query string", "POST", "q=1", "3", "a=1", {"a=1"}, 1},
        {"other method", "HEAD", "a=1", "3", "a=1", {}, 0},
        {"no method", unset, "a=1", "3", "a=1", {}, 0},
        {"method with a tail", "POSTX", "a=1", "3", "a=1", {}, 0},
    };
    for (const RequestRow& row : rows)
        CheckRequest(row);
}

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
        {"query unset", "GET", unset, unset, "", {}, 0},
        {"query empty", "GET", "", unset, "", {}, 0},
        {"query of 32766 bytes",
         "GET",
         longest,
         unset,
         "",
         {std::string(CgiBase::MAX_FIELD_BYTES, 'q'), "q"},
         1},
    };
    for (const RequestRow& row : rows)
        CheckRequest(row);
}

TEST(RequestIntake, PostReadsContentLengthBytes)
{
    const RequestRow rows[] = {
        {"whole body", "POST", unset, "7", "a=1&b=2", {"a=1", "b=2"}, 1},
        {"shorter length", "POST", unset, "3", "a=1&b=2", {"a=1"}, 1},
        {"input ends first", "POST", unset, "100", "a=1&b=2", {"a=1", "b=2"}, 1},
        {"length unset", "POST", unset, unset, "a=1&b=2", {}, 0},
        {"length 0", "POST", unset, "0", "a=1&b=2", {}, 0},
        {"no byte arrives", "POST", unset, "5", "", {}, 0},
    };
    for (const RequestRow& row : rows)
        CheckRequest(row);
}

/* The length counts raw bytes; carriage returns are dropped from what
 * arrived, and a byte 0x1A ends the body. Escapes that decode to those bytes
 * are field text like any other. */
TEST(RequestIntake, PostBodyIsReadAsText)
{
    const RequestRow rows[] = {
        {"a carriage return is counted, then dropped", "POST", unset, "5", "a=\r123", {"a=12"}, 1},
        {"line ends", "POST", unset, "12", "a=1\r\n&b=2\r\n", {"a=1\n", "b=2\n"}, 1},
        {"0x1A ends the body inside a field",
         "POST",
         unset,
         "11",
         "a=1&b\x1A=2&c=3",
         {"a=1", "b"},
         1,
         {{"c", 0, ""}}},
        {"only a carriage return", "POST", unset, "1", "\r", {}, 0},
        {"0x1A first",
         "POST",
         unset,
         "4",
         "\x1A"
         "a=1",
         {},
         0},
        {"encoded 0x0D and 0x1A stay", "POST", unset, "12", "a=%0D&b=%1A", {"a=\r", "b=\x1A"}, 1},
    };
    for (const RequestRow& row : rows)
        CheckRequest(row);
}

/* 32 fields of the greatest length and their separators fill the field store
 * completely; a longer body must still deliver all of them. */
TEST(RequestIntake, PostKeepsEveryByteTheStoreCanUse)
{
    std::string body;
    Texts fields;
    for (int i = 0; i < CgiBase::FIELD_COUNT; ++i) {
        std::string field = "f" + std::to_string(i) + "=";
        field.resize(CgiBase::MAX_FIELD_BYTES, static_cast<char>('a' + i % 26));
        fields.push_back(field);
        body += field + "&";
    }
    body += "extra=1&more=2";
    CheckRequest(
        {"a body of more than 1 MiB", "POST", unset, std::to_string(body.size()), body, fields, 1});
}

/* A field file that opens gives gotdata 1, whatever it holds. */
TEST(RequestIntake, FileIsSplitAtTheSeparator)
{
    struct Row {
        const char* what;
        std::string text;
        char sep;
        Texts fields;
    } rows[] = {
        {"CRLF lines", "a=1\r\nb=2\r\n", '\n', {"a=1", "b=2"}},
        {"no final line end", "x=1&y=2", '&', {"x=1", "y=2"}},
        {"encoded text", "name=%93%fa%96%7b\nx=a+b\n", '\n', {"name=\x93\xfa\x96\x7b", "x=a b"}},
        {"0x1A ends the text", "a=1\nb=2\x1A\nc=3\n", '\n', {"a=1", "b=2"}},
        {"empty file", "", '\n', {}},
        {"only separators", std::string(100, '\n'), '\n', {}},
        {"a lone lead byte ends the file", "a=1\nb=\x82", '\n', {"a=1", "b=\x82"}},
        {"a lone lead byte is the file", "\x82", '\n', {"\x82"}},
        {"malformed escapes", "%\n%4\n%%41", '\n', {"%", "%4", "%A"}},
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
    EXPECT_EQ(Fields(cgi), (Texts{"a=" + std::string(32763, 'x'), "x"}));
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
        EXPECT_EQ(Fields(cgi), Texts{});
        EXPECT_EQ(cgi.gotdata, 0);
    }
    std::FILE* f = std::fopen(missing.c_str(), "rb");
    EXPECT_EQ(f, nullptr) << "the file constructor created " << missing;
    if (f)
        std::fclose(f);
}

#ifndef _WIN32
/* Opening a FIFO for reading waits for a writer; the file constructor never
 * waits, and a FIFO that gives nothing is as unreadable as a missing file.
 * If the constructor does wait, the test opens the FIFO's other end itself,
 * so that it fails instead of hanging. */
TEST(RequestIntake, FifoWithoutWriterGivesNothing)
{
    std::string path;
    {
        TempFile file("");
        path = file.path() + ".fifo";
    }
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0) << path;
    auto constructed = std::async(std::launch::async, [&path] {
        CgiInterface cgi(path.c_str(), '\n');
        return std::make_pair(Fields(cgi), cgi.gotdata);
    });
    if (constructed.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        ADD_FAILURE() << "the file constructor waits for a writer of " << path;
        int fd = open(path.c_str(), O_WRONLY);
        if (fd != -1)
            close(fd);
    }
    const auto [fields, gotdata] = constructed.get();
    std::remove(path.c_str());
    EXPECT_EQ(fields, Texts{});
    EXPECT_EQ(gotdata, 0);
}

/* A pipe named by path, as /dev/stdin names standard input, is read to its
 * end like a file. */
TEST(RequestIntake, PipeByNameIsReadToItsEnd)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const std::string text = "a=1\r\nb=%41\n";
    ASSERT_EQ(write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fds[1]);
    const std::string name = "/dev/fd/" + std::to_string(fds[0]);
    struct stat st;
    if (stat(name.c_str(), &st) != 0) {
        close(fds[0]);
        GTEST_SKIP() << "no " << name << " on this system";
    }
    CgiInterface cgi(name.c_str(), '\n');
    close(fds[0]);
    EXPECT_EQ(Fields(cgi), (Texts{"a=1", "b=A"}));
    EXPECT_EQ(cgi.gotdata, 1);
}
#endif
