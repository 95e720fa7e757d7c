/*
 * The library as a CGI program meets it: a program built against the public
 * header and the shared library alone, run in a process of its own with the
 * environment and standard input of one request.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "child_process.h"
#include "formgate_status.h"
#include "formgate_upload.h"
#include "request/version.h"

#ifndef _WIN32

using testing_cgi::ChildOptions;
using testing_cgi::ChildResult;
using testing_cgi::RunChild;

namespace {

/* The program's "key: value" lines. */
std::map<std::string, std::string> Lines(const std::string& out)
{
    std::map<std::string, std::string> lines;
    std::size_t start = 0;
    while (start < out.size()) {
        std::size_t end = out.find('\n', start);
        if (end == std::string::npos)
            end = out.size();
        std::string line = out.substr(start, end - start);
        std::size_t colon = line.find(": ");
        if (colon != std::string::npos)
            lines[line.substr(0, colon)] = line.substr(colon + 2);
        start = end + 1;
    }
    return lines;
}

ChildResult RunConsumer(std::vector<std::string> env, const std::string& body,
                        std::vector<std::string> args = {}, const ChildOptions& options = {})
{
    std::vector<std::string> argv = {FORMGATE_CONSUMER_FILE, "-"};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunChild(argv, std::move(env), body, options);
}

} // namespace

TEST(ConsumerProgram, GetRequestTakesTheTypicalRoad)
{
    ChildResult r =
        RunConsumer({"REQUEST_METHOD=GET", "QUERY_STRING=name=%93%fa%96%7b&x=a+b",
                     "SERVER_NAME=www.example.com", "PATH_INFO=/extra",
                     "PATH_TRANSLATED=/srv/extra", "HTTP_USER_AGENT=Tester/1", "SEVER_ROOT=/srv"},
                    "", {"name", "x"});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    auto lines = Lines(r.out);
    EXPECT_EQ(lines["buf"], "GET");
    EXPECT_EQ(lines["gotdata"], "1");
    EXPECT_EQ(lines["field 0"], "name=\\x93\\xFA\\x96{"); /* 0x7B is '{' */
    EXPECT_EQ(lines["name name"], "\\x93\\xFA\\x96{");
    EXPECT_EQ(lines["base name name"], "\\x93\\xFA\\x96{");
    EXPECT_EQ(lines["value 1"], "a b");
    EXPECT_EQ(lines["base value 1"], "a b");
    EXPECT_EQ(lines["name x"], "a b");
    EXPECT_EQ(lines.count("field 2"), 0u);
    EXPECT_EQ(lines["missing"], "");
    EXPECT_EQ(lines["subscript 40"], "");
    EXPECT_EQ(lines["env 0 SERVER_NAME"], "www.example.com");
    EXPECT_EQ(lines["env 4 SEVER_ROOT"], "/srv");
    EXPECT_EQ(lines["env 5 REQUEST_METHOD"], "GET");
    EXPECT_EQ(lines["env 12 CONTENT_LENGTH"], "");
    EXPECT_EQ(lines["servername"], "www.example.com");
    EXPECT_EQ(lines["path"], "/extra");
    EXPECT_EQ(lines["pathtrans"], "/srv/extra");
    EXPECT_EQ(lines["agent"], "Tester/1");
    EXPECT_EQ(lines["env by name"], "name=%93%fa%96%7b&x=a+b");
    EXPECT_EQ(lines["version"], "Formgate for Win32 Ver. " FORMGATE_VERSION);
    EXPECT_EQ(lines["own count"], "2");
    EXPECT_EQ(lines["own field 1"], "q=AB");
    EXPECT_EQ(lines["own name q"], "AB");
    EXPECT_EQ(lines["own value 0"], "1");
    EXPECT_EQ(lines["own head"], "2");
}

/* A form that posts to a URL with a query: the program built on the shared
 * library reads the body into its slots and the query apart. */
TEST(ConsumerProgram, PostReadsItsQueryApart)
{
    ChildResult r =
        RunConsumer({"REQUEST_METHOD=POST", "CONTENT_LENGTH=3", "QUERY_STRING=step=2&a=%41"}, "a=1",
                    {"a", "step"});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    auto lines = Lines(r.out);
    EXPECT_EQ(lines["field 0"], "a=1");
    EXPECT_EQ(lines.count("field 1"), 0u);
    EXPECT_EQ(lines["name a"], "1");
    EXPECT_EQ(lines["name step"], "");
    EXPECT_EQ(lines["query count"], "2");
    EXPECT_EQ(lines["query field 1"], "a=A");
    EXPECT_EQ(lines["query name step"], "2");
    EXPECT_EQ(lines["query name a"], "A");
}

/* A web server may keep standard input open after the body: the program
 * must take CONTENT_LENGTH bytes and go on, never wait for more. */
TEST(ConsumerProgram, PostReadsTheBodyWhileStdinStaysOpen)
{
    struct Row {
        const char* length;
        std::string body;
        std::vector<std::string> fields;
    } rows[] = {
        {"7", "a=1&b=2", {"a=1", "b=2"}},
        {"3", "a=1&b=2", {"a=1"}},
        {"5", "a=\r12", {"a=12"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.length);
        ChildOptions options;
        options.keep_stdin_open = true;
        options.timeout_seconds = 30;
        ChildResult r =
            RunConsumer({"REQUEST_METHOD=POST", std::string("CONTENT_LENGTH=") + row.length},
                        row.body, {}, options);
        ASSERT_FALSE(r.hung) << "the program waited for bytes beyond CONTENT_LENGTH";
        ASSERT_EQ(r.exit_code, 0) << r.out;
        auto lines = Lines(r.out);
        EXPECT_EQ(lines["gotdata"], "1");
        EXPECT_EQ(lines["buf"], "POST");
        for (std::size_t i = 0; i < row.fields.size(); ++i)
            EXPECT_EQ(lines["field " + std::to_string(i)], row.fields[i]);
        EXPECT_EQ(lines.count("field " + std::to_string(row.fields.size())), 0u);
    }
}

/* A multipart body is read as binary, CONTENT_LENGTH bytes of it, while the
 * web server keeps standard input open: the program never waits for more. */
TEST(ConsumerProgram, MultipartBodyWhileStdinStaysOpen)
{
    const char raw[] =
        "--b\r\nContent-Disposition: form-data; name=\"t\"\r\n\r\n1\r\n"
        "--b\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a\\b.bin\"\r\n"
        "Content-Type: application/octet-stream\r\n\r\n"
        "\x00\r\n\x1A\xFF\r\n--b--\r\n";
    const std::string body(raw, sizeof raw - 1); /* the zero byte included */
    struct Row {
        std::size_t length;
        std::string status;
        std::string uploads;
    } rows[] = {
        {body.size(), "0", "1"},      /* OK */
        {body.size() - 12, "4", "0"}, /* TRUNCATED inside the file */
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.length);
        ChildOptions options;
        options.keep_stdin_open = true;
        options.timeout_seconds = 30;
        ChildResult r = RunConsumer(
            {"REQUEST_METHOD=POST", "CONTENT_LENGTH=" + std::to_string(row.length),
             "CONTENT_TYPE=multipart/form-data; boundary=b", "HTTP_COOKIE=f=\"cookie value\"; t=2"},
            body, {"f", "t"}, options);
        ASSERT_FALSE(r.hung) << "the program waited for bytes beyond CONTENT_LENGTH";
        ASSERT_EQ(r.exit_code, 0) << r.out;
        auto lines = Lines(r.out);
        EXPECT_EQ(lines["gotdata"], "1");
        EXPECT_EQ(lines["field 0"], "t=1");
        EXPECT_EQ(lines["upload status"], row.status);
        EXPECT_EQ(lines["uploads"], row.uploads);
        EXPECT_EQ(lines["cookie f"], "cookie value");
        EXPECT_EQ(lines["cookie t"], "2");
        if (row.uploads == "1") {
            EXPECT_EQ(lines["field 1"], "f=b.bin");
            EXPECT_EQ(lines["upload 0 name"], "f");
            EXPECT_EQ(lines["upload 0 filename"], "b.bin");
            EXPECT_EQ(lines["upload 0 sent filename"], "a\\x5Cb.bin");
            EXPECT_EQ(lines["upload 0 type"], "application/octet-stream");
            EXPECT_EQ(lines["upload 0 size"], "5");
            EXPECT_EQ(lines["upload 0 bytes"], "\\x00\\x0D\\x0A\\x1A\\xFF");
            EXPECT_EQ(lines["upload named f"], "5");
        }
    }
}

/* A client that claims 2 GiB must not cost 2 GiB: the body is read into
 * memory that grows with the bytes that arrive. */
TEST(ConsumerProgram, HugeContentLengthFitsInASmallAddressSpace)
{
#ifdef FORMGATE_SANITIZE
    GTEST_SKIP() << "the sanitizers reserve more address space than the limit allows";
#else
    ChildOptions options;
    options.address_space = rlim_t{256} << 20;
    ChildResult r = RunConsumer({"REQUEST_METHOD=POST", "CONTENT_LENGTH=2147483647"}, "a=1&b=2",
                                {"a", "b"}, options);
    ASSERT_EQ(r.exit_code, 0) << r.out;
    auto lines = Lines(r.out);
    EXPECT_EQ(lines["lenght"], "2147483647");
    EXPECT_EQ(lines["gotdata"], "1");
    EXPECT_EQ(lines["name a"], "1");
    EXPECT_EQ(lines["name b"], "2");

    /* A multipart body: address space for the body limit at most. */
    const std::string parts =
        "--b\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n--b--\r\n";
    r = RunConsumer({"REQUEST_METHOD=POST", "CONTENT_LENGTH=2147483647",
                     "CONTENT_TYPE=multipart/form-data; boundary=b"},
                    parts, {"a"}, options);
    ASSERT_EQ(r.exit_code, 0) << r.out;
    lines = Lines(r.out);
    EXPECT_EQ(lines["name a"], "1");
    EXPECT_EQ(lines["upload status"], "0");
#endif
}

namespace {

/* The request lines of the responder program for one request. Only the
 * tests under an address-space limit use it, which the sanitizers skip. */
[[maybe_unused]] std::string ResponderRequest(const std::vector<std::string>& vars,
                                              const std::string& body, std::size_t fill = 0,
                                              const std::vector<std::string>& names = {})
{
    std::string text = "REQUEST\n";
    for (const std::string& v : vars)
        text += v + "\n";
    text += "BODY " + std::to_string(body.size()) + "\n" + body + "\n";
    if (fill)
        text += "FILL " + std::to_string(fill) + "\n";
    for (const std::string& n : names)
        text += "GET " + n + "\n";
    return text + "END\n";
}

/* A body of 60 bytes, as a multipart body and as a form body, that claims
 * 900000000 bytes. */
const std::string kClaimParts =
    "--b\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n12\r\n--b--\r\n";
const std::string kClaimForm = "a=12&b=" + std::string(53, 'x');
const char* const kMultipartType = "CONTENT_TYPE=multipart/form-data; boundary=b";
/* An address space of 512 MiB and a body limit of 1 GiB: the claim could not
 * even be reserved. */
constexpr rlim_t kAddressSpace = rlim_t{512} << 20;
const std::string kBodyLimit = std::to_string(1 << 30);

} // namespace

/* A length the client only claims costs nothing: with the body limit above
 * the address space, a CGI program reads the 60 bytes that came and reports
 * the body as short, where it used to end in std::bad_alloc. */
TEST(ConsumerProgram, ClaimedLengthPastTheAddressSpaceIsNoException)
{
#ifdef FORMGATE_SANITIZE
    GTEST_SKIP() << "the sanitizers reserve more address space than the limit allows";
#else
    ASSERT_EQ(kClaimParts.size(), 60u);
    ASSERT_EQ(kClaimForm.size(), 60u);
    ChildOptions options;
    options.address_space = kAddressSpace;
    for (const char* type : {kMultipartType, "CONTENT_TYPE=application/x-www-form-urlencoded"}) {
        SCOPED_TRACE(type);
        const bool multipart = type == kMultipartType;
        ChildResult r = RunConsumer({"REQUEST_METHOD=POST", "CONTENT_LENGTH=900000000", type,
                                     "CONSUMER_BODY_LIMIT=" + kBodyLimit},
                                    multipart ? kClaimParts : kClaimForm, {"a"}, options);
        ASSERT_EQ(r.exit_code, 0) << r.out;
        auto lines = Lines(r.out);
        EXPECT_EQ(lines["body limit"], kBodyLimit);
        EXPECT_EQ(lines["name a"], "12");
        EXPECT_EQ(lines["upload status"], "0");
        EXPECT_EQ(lines["faults"], std::to_string(CgiStatus::BODY_SHORT));
        EXPECT_EQ(lines["whole"], "0");
        EXPECT_EQ(lines["body short"], "1");
    }
#endif
}

/* The same as a responder through a request source: the claims cost
 * nothing, a body that really runs past the memory the process may have is
 * read as far as memory goes and reported, and the requests after each are
 * answered. */
TEST(ResponderProgram, ClaimedLengthPastTheAddressSpaceIsNoException)
{
#ifdef FORMGATE_SANITIZE
    GTEST_SKIP() << "the sanitizers reserve more address space than the limit allows";
#else
    const std::string header =
        "--b\r\nContent-Disposition: form-data; name=\"f\"; filename=\"f.bin\"\r\n\r\n";
    std::string input =
        ResponderRequest({"REQUEST_METHOD=POST", "CONTENT_LENGTH=900000000", kMultipartType},
                         kClaimParts, 0, {"a"}) +
        ResponderRequest({"REQUEST_METHOD=POST", "CONTENT_LENGTH=900000000"}, kClaimForm, 0,
                         {"a"}) +
        ResponderRequest({"REQUEST_METHOD=POST", "CONTENT_LENGTH=900000000", kMultipartType},
                         header, 900000000 - header.size()) +
        ResponderRequest({"REQUEST_METHOD=POST", "CONTENT_LENGTH=7"}, "a=1&b=2", 0, {"b"});
    ChildOptions options;
    options.address_space = kAddressSpace;
    /* Uploads stay in memory, so that the claim of 900000000 bytes meets the
     * limit of the address space. */
    ChildResult r = RunChild({FORMGATE_RESPONDER_FILE, kBodyLimit, kBodyLimit}, {}, input, options);
    ASSERT_EQ(r.exit_code, 0) << r.out;
    auto lines = Lines(r.out);
    for (const char* n : {"0", "1"}) {
        SCOPED_TRACE(std::string("request ") + n);
        EXPECT_EQ(lines[std::string(n) + " name a"], "12");
        EXPECT_EQ(lines[std::string(n) + " faults"], std::to_string(CgiStatus::BODY_SHORT));
        EXPECT_EQ(lines[std::string(n) + " upload status"], "0");
    }
    EXPECT_EQ(lines["2 faults"], std::to_string(CgiStatus::NO_MEMORY));
    EXPECT_EQ(lines["2 upload status"], std::to_string(CgiUpload::TOO_LARGE));
    EXPECT_EQ(lines["2 uploads"], "0");
    EXPECT_EQ(lines["3 gotdata"], "1");
    EXPECT_EQ(lines["3 name b"], "2");
    EXPECT_EQ(lines["3 faults"], "0");
#endif
}

TEST(ConsumerProgram, FieldFileOfCrlfLines)
{
    const char* dir = std::getenv("TMPDIR");
    std::string path = std::string(dir && *dir ? dir : "/tmp") + "/formgate_consumer_XXXXXX";
    int fd = mkstemp(path.data());
    ASSERT_NE(fd, -1);
    const char text[] = "a=1\r\nb=%41\r\n";
    ASSERT_EQ(write(fd, text, sizeof text - 1), static_cast<ssize_t>(sizeof text - 1));
    close(fd);
    ChildResult r = RunChild({FORMGATE_CONSUMER_FILE, path}, {}, "");
    unlink(path.c_str());
    ASSERT_EQ(r.exit_code, 0) << r.out;
    auto lines = Lines(r.out);
    EXPECT_EQ(lines["gotdata"], "0"); /* no request method */
    EXPECT_EQ(lines["file gotdata"], "1");
    EXPECT_EQ(lines["file field 0"], "a=1");
    EXPECT_EQ(lines["file field 1"], "b=A");
    EXPECT_EQ(lines.count("file field 2"), 0u);
}

/* After a successful lookup the program ends with nothing of the library's
 * still allocated: every block, reachable or not, counts as an error. */
TEST(ConsumerProgram, LeavesNoBlockAllocated)
{
#ifdef FORMGATE_SANITIZE
    GTEST_SKIP() << "valgrind cannot run a sanitized program; LeakSanitizer checks it instead";
#else
    if (std::system("valgrind --version > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "valgrind is not installed";
    ChildResult r = RunChild({"/usr/bin/env", "valgrind", "-q", "--leak-check=full",
                              "--show-leak-kinds=all", "--errors-for-leak-kinds=all",
                              "--error-exitcode=99", FORMGATE_CONSUMER_FILE, "-", "name"},
                             {"REQUEST_METHOD=GET", "QUERY_STRING=name=taro&x=1"}, "");
    ASSERT_FALSE(r.hung);
    EXPECT_EQ(r.exit_code, 0) << "valgrind found a block left allocated or another error";
    EXPECT_EQ(Lines(r.out)["name name"], "taro");

    /* Uploads, their body and a cookie's value are released at the end too. */
    const std::string body =
        "--b\r\nContent-Disposition: form-data; name=\"name\"; filename=\"x\"\r\n\r\n"
        "abc\r\n--b--\r\n";
    r = RunChild({"/usr/bin/env", "valgrind", "-q", "--leak-check=full", "--show-leak-kinds=all",
                  "--errors-for-leak-kinds=all", "--error-exitcode=99", FORMGATE_CONSUMER_FILE, "-",
                  "name"},
                 {"REQUEST_METHOD=POST", "CONTENT_LENGTH=" + std::to_string(body.size()),
                  "CONTENT_TYPE=multipart/form-data; boundary=b", "HTTP_COOKIE=name=value"},
                 body);
    ASSERT_FALSE(r.hung);
    EXPECT_EQ(r.exit_code, 0) << "valgrind found a block left allocated or another error";
    EXPECT_EQ(Lines(r.out)["upload 0 bytes"], "abc");
    EXPECT_EQ(Lines(r.out)["cookie name"], "value");
#endif
}

#ifdef FORMGATE_ECHO_FORM_FILE
/* The example answers an HTML page in Shift_JIS, with the fields escaped. */
TEST(EchoFormExample, AnswersAnEscapedShiftJisPage)
{
    const std::string body = "name=%93%fa%96%7b&t=%3Cb%3E%26%22%27";
    ChildResult r = RunChild({FORMGATE_ECHO_FORM_FILE},
                             {"REQUEST_METHOD=POST",
                              "CONTENT_LENGTH=" + std::to_string(body.size()), "SERVER_NAME=<srv>"},
                             body);
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(r.out.rfind("Content-Type: text/html; charset=Shift_JIS\r\n\r\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("\x93\xfa\x96\x7b"), std::string::npos); /* the word for Japan */
    EXPECT_NE(r.out.find("&lt;b&gt;&amp;&quot;&#39;"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("&lt;srv&gt;"), std::string::npos);
    EXPECT_EQ(r.out.find("<b>"), std::string::npos);
}
#endif

#else

TEST(ConsumerProgram, NeedsPosixProcesses)
{
    GTEST_SKIP() << "these tests start the program with fork and execve";
}

#endif
