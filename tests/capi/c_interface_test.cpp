/*
 * The C interface (formgate_c.h) as a program in C meets it: requests read
 * from the environment and from a request source, fields by name and by
 * position, the environment, a field file, uploads, cookies and the
 * conversion. Where a C function stands for a C++ member, the member's
 * answer for the same request is the expected one.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "formgate.h"
#include "formgate_c.h"
#include "formgate_convert.h"
#include "formgate_query.h"
#include "formgate_status.h"
#include "formgate_upload.h"
#include "request/cgi_request.h"
#include "request/test_source.h"

using testing_cgi::CgiRequest;
using testing_cgi::InForce;
using testing_cgi::TempFile;
using testing_cgi::TestSource;

namespace {

/* A request read through the C interface, released at the end of a scope. */
class CRequest {
public:
    CRequest() { result_ = fg_request_read(&request_); }
    CRequest(const char* file, char separator)
    {
        result_ = fg_request_read_file(file, separator, &request_);
    }
    CRequest(const CRequest&) = delete;
    CRequest& operator=(const CRequest&) = delete;
    ~CRequest() { fg_request_free(request_); }
    fg_request* get() const { return request_; }
    int result() const { return result_; }

private:
    fg_request* request_ = nullptr;
    int result_ = -1;
};

/* A GET request of `query` from a request source. */
TestSource Query(const std::string& query)
{
    TestSource source;
    source.vars = {{"REQUEST_METHOD", "GET"}, {"QUERY_STRING", query}};
    return source;
}

} // namespace

/* Every lookup by name and by position gives what CgiInterface gives for the
 * same query, and fg_field_count covers every field. */
TEST(CInterface, FieldsAsTheCppInterfaceGivesThem)
{
    struct Row {
        const char* query;
        int count;
        std::vector<const char*> names;
    } rows[] = {
        {"name=taro&age=20", 2, {"name", "age", "nam", "names", "missing", ""}},
        {"game=1&name=2", 2, {"name", "game"}},
        {"a=1&a=2", 2, {"a"}},
        {"x=&y=a=b&=v&abc", 4, {"x", "y", "", "abc"}},
        {"a=1&&b=2", 3, {"a", "b"}},
        {"name=%93%fa%96%7b&x=a+b", 2, {"name", "x"}},
        {"k=%82%3D&j=%81%81=z", 2, {"k", "j"}}, /* a lead byte before '=' */
        {"", 0, {"a"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.query);
        TestSource source = Query(row.query);
        CgiSource s = source.Source();
        InForce in_force(s);
        CRequest c;
        ASSERT_EQ(c.result(), FG_OK);
        CgiInterface cpp;
        EXPECT_EQ(fg_gotdata(c.get()), cpp.gotdata);
        EXPECT_EQ(fg_field_count(c.get()), row.count);
        for (int i = -1; i <= CgiBase::FIELD_COUNT; ++i) {
            SCOPED_TRACE(i);
            EXPECT_STREQ(fg_field(c.get(), i), cpp[i]);
            EXPECT_STREQ(fg_value_at(c.get(), i), cpp.Property(i));
            if (i >= row.count && i < CgiBase::FIELD_COUNT) {
                EXPECT_EQ(cpp.Get(i), nullptr) << "a field past fg_field_count";
            }
        }
        for (const char* name : row.names) {
            SCOPED_TRACE(name);
            EXPECT_STREQ(fg_value(c.get(), name), cpp.Property(name));
        }
    }
}

/* A value lives as long as its request: later lookups of either interface
 * neither release nor change it, which Property's shared result would. */
TEST(CInterface, ValuesLiveAsLongAsTheRequest)
{
    TestSource source = Query("a=1&b=2&c=3");
    CgiSource s = source.Source();
    InForce in_force(s);
    CRequest c;
    const char* a = fg_value(c.get(), "a");
    const char* second = fg_value_at(c.get(), 1);
    const char* whole = fg_field(c.get(), 2);
    EXPECT_STREQ(fg_value(c.get(), "b"), "2");
    EXPECT_STREQ(fg_value(c.get(), "c"), "3");
    CgiInterface cpp;
    EXPECT_STREQ(cpp.Property("c"), "3");
    EXPECT_STREQ(a, "1");
    EXPECT_STREQ(second, "2");
    EXPECT_STREQ(whole, "c=3");
}

/* Null handles and arguments give the documented results, never a fault. */
TEST(CInterface, NullArgumentsAreRefusedOrGiveEmptyText)
{
    EXPECT_EQ(fg_request_read(nullptr), FG_INVALID_ARGUMENT);
    fg_request* request = reinterpret_cast<fg_request*>(&request); /* any non-null value */
    EXPECT_EQ(fg_request_read_file(nullptr, '&', &request), FG_INVALID_ARGUMENT);
    EXPECT_EQ(request, nullptr);
    EXPECT_EQ(fg_request_read_file("fields.txt", '&', nullptr), FG_INVALID_ARGUMENT);
    fg_request_free(nullptr);
    EXPECT_EQ(fg_gotdata(nullptr), 0);
    EXPECT_EQ(fg_field_count(nullptr), 0);
    EXPECT_STREQ(fg_field(nullptr, 0), "");
    EXPECT_STREQ(fg_value(nullptr, "a"), "");
    EXPECT_STREQ(fg_value_at(nullptr, 0), "");
    EXPECT_STREQ(fg_getenv(nullptr), "");
    EXPECT_EQ(fg_upload_find(nullptr), -1);
    EXPECT_STREQ(fg_cookie(nullptr), "");
    EXPECT_EQ(fg_convert_fields(nullptr, FG_CHARSET_UTF8, FG_CHARSET_SHIFT_JIS, nullptr, nullptr,
                                nullptr, nullptr),
              FG_INVALID_ARGUMENT);
}

/* A POST request read from standard input, and the environment by name, by
 * number and the table of names. */
TEST(CInterface, PostBodyAndEnvironment)
{
    const std::string body = "name=%93%fa%96%7b&x=a+b";
    CgiRequest request;
    request.Env("REQUEST_METHOD", "POST")
        .Env("CONTENT_LENGTH", std::to_string(body.size()))
        .Env("SERVER_NAME", "www.example.com")
        .Env("QUERY_STRING", "ignored=1")
        .Stdin(body);
    CRequest c;
    ASSERT_EQ(c.result(), FG_OK);
    EXPECT_EQ(fg_gotdata(c.get()), 1);
    EXPECT_STREQ(fg_value(c.get(), "name"), "\x93\xfa\x96\x7b"); /* Nihon in Shift-JIS */
    EXPECT_STREQ(fg_value(c.get(), "x"), "a b");
    EXPECT_STREQ(fg_value(c.get(), "ignored"), "");
    EXPECT_EQ(fg_content_length(), static_cast<int>(body.size()));
    EXPECT_STREQ(fg_getenv("SERVER_NAME"), "www.example.com");
    EXPECT_STREQ(fg_getenv_number(0), "www.example.com");
    EXPECT_STREQ(fg_getenv_number(5), "POST");
    EXPECT_STREQ(fg_getenv_number(14), "");
    EXPECT_STREQ(fg_getenv_number(-1), "");
    EXPECT_STREQ(fg_getenv("FORMGATE_NO_SUCH_VARIABLE"), "");
    for (int i = 0; i <= 13; ++i) {
        SCOPED_TRACE(i);
        EXPECT_STREQ(fg_env_name(i), CgiInterface::env_name[i]);
    }
    EXPECT_STREQ(fg_env_name(5), "REQUEST_METHOD");
    EXPECT_STREQ(fg_env_name(14), "");
    EXPECT_STREQ(fg_env_name(-1), "");
    EXPECT_STREQ(fg_version(), CgiInterface::Version());
}

/* A field file split at the caller's separator; a missing file is a request
 * without data, not a failure. */
TEST(CInterface, FieldFile)
{
    TempFile file("a=1\nname=%93%fa\nz");
    {
        CRequest c(file.path().c_str(), '\n');
        ASSERT_EQ(c.result(), FG_OK);
        EXPECT_EQ(fg_gotdata(c.get()), 1);
        EXPECT_EQ(fg_field_count(c.get()), 3);
        EXPECT_STREQ(fg_value(c.get(), "name"), "\x93\xfa");
        EXPECT_STREQ(fg_field(c.get(), 2), "z");
        EXPECT_STREQ(fg_value_at(c.get(), 2), "");
    }
    CRequest missing((file.path() + ".none").c_str(), '\n');
    ASSERT_EQ(missing.result(), FG_OK);
    ASSERT_NE(missing.get(), nullptr);
    EXPECT_EQ(fg_gotdata(missing.get()), 0);
    EXPECT_EQ(fg_field_count(missing.get()), 0);
}

/* The upload of a multipart request: every text, the bytes, the status, the
 * lookup by name, and the cookie of the same request. */
TEST(CInterface, UploadsAndCookies)
{
    TestSource source;
    testing_cgi::SetMultipart(source);
    CgiSource s = source.Source();
    InForce in_force(s);
    CRequest c;
    ASSERT_EQ(c.result(), FG_OK);
    EXPECT_EQ(fg_upload_status(), FG_UPLOAD_OK);
    ASSERT_EQ(fg_upload_count(), 1);
    EXPECT_EQ(fg_upload_find("file"), 0);
    EXPECT_EQ(fg_upload_find("note"), -1); /* a text part */
    EXPECT_EQ(fg_upload_find(""), -1);
    EXPECT_STREQ(fg_upload_name(0), "file");
    EXPECT_STREQ(fg_upload_filename(0), "x.bin");
    EXPECT_STREQ(fg_upload_sent_filename(0), "C:\\dir\\x.bin");
    EXPECT_STREQ(fg_upload_type(0), "application/octet-stream");
    ASSERT_EQ(fg_upload_size(0), static_cast<int32_t>(testing_cgi::FILE_BYTES.size()));
    EXPECT_EQ(std::string(fg_upload_data(0), fg_upload_size(0)), testing_cgi::FILE_BYTES);
    EXPECT_STREQ(fg_value(c.get(), "note"), "a\r\nb");
    EXPECT_STREQ(fg_value(c.get(), "file"), "x.bin");
    for (int index : {-1, 1, 40}) {
        SCOPED_TRACE(index);
        EXPECT_STREQ(fg_upload_name(index), "");
        EXPECT_STREQ(fg_upload_filename(index), "");
        EXPECT_STREQ(fg_upload_type(index), "");
        EXPECT_EQ(fg_upload_size(index), 0);
        EXPECT_NE(fg_upload_data(index), nullptr);
    }
    EXPECT_STREQ(fg_cookie("formgate"), "from source");
    EXPECT_STREQ(fg_cookie("other"), "1");
    EXPECT_STREQ(fg_cookie("none"), "");
}

/* A body cut short reports its status, and the limits pass through to the
 * library's and are held within their ranges. */
TEST(CInterface, UploadStatusAndLimits)
{
    TestSource source;
    testing_cgi::SetMultipart(source);
    source.body.resize(source.body.size() - 10);
    source.vars["CONTENT_LENGTH"] = std::to_string(source.body.size());
    CgiSource s = source.Source();
    InForce in_force(s);
    {
        CRequest c;
        ASSERT_EQ(c.result(), FG_OK);
        EXPECT_EQ(fg_upload_status(), FG_UPLOAD_TRUNCATED);
    }
    const int32_t body = fg_body_limit(), uploads = fg_upload_limit(), header = fg_header_limit();
    EXPECT_EQ(body, CgiUpload::BodyLimit());
    EXPECT_EQ(fg_set_upload_limit(40), 32);
    EXPECT_EQ(fg_upload_limit(), 32);
    EXPECT_EQ(fg_set_body_limit(-5), 0);
    EXPECT_EQ(CgiUpload::BodyLimit(), 0);
    EXPECT_EQ(fg_set_header_limit(1000), 1000);
    EXPECT_EQ(CgiUpload::HeaderLimit(), 1000);
    fg_set_body_limit(body);
    fg_set_upload_limit(uploads);
    fg_set_header_limit(header);
}

/* The conversion both ways, with its counts, a full output, and the
 * arguments it refuses. */
TEST(CInterface, Conversion)
{
    const char sjis[] = "\x93\xfa\x96\x7b\x8c\xea"; /* Nihongo */
    const char utf8[] = "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e";
    char out[64];
    size_t read = 99, written = 99, replaced = 99;
    ASSERT_EQ(fg_to_utf8(sjis, 6, out, sizeof out, FG_MAP_WINDOWS, &read, &written, &replaced),
              FG_OK);
    EXPECT_EQ(std::string(out, written), utf8);
    EXPECT_EQ(read, 6u);
    EXPECT_EQ(replaced, 0u);
    /* Room for one character and a half: the second does not fit. */
    ASSERT_EQ(fg_to_utf8(sjis, 6, out, 5, FG_MAP_WHATWG, &read, &written, nullptr), FG_OK);
    EXPECT_EQ(read, 2u);
    EXPECT_EQ(written, 3u);

    ASSERT_EQ(
        fg_from_utf8(utf8, 9, out, sizeof out, FG_MAP_WINDOWS, '?', &read, &written, &replaced),
        FG_OK);
    EXPECT_EQ(std::string(out, written), sjis);
    const char emoji[] = "a\xf0\x9f\x98\x80"; /* U+1F600, which Shift-JIS lacks */
    ASSERT_EQ(fg_from_utf8(emoji, 5, out, sizeof out, FG_MAP_WHATWG, FG_FORM_REFERENCE, nullptr,
                           &written, &replaced),
              FG_OK);
    EXPECT_EQ(std::string(out, written), "a&#128512;");
    EXPECT_EQ(replaced, 1u);
    EXPECT_EQ(fg_to_utf8_bound(10), 30u);
    EXPECT_EQ(fg_from_utf8_bound(10, '?'), 10u);
    EXPECT_EQ(fg_from_utf8_bound(10, FG_FORM_REFERENCE), 80u);

    struct Row {
        const char* what;
        const char* in;
        size_t n;
        char* out;
        size_t room;
        int map;
        int replacement;
    } refused[] = {
        {"map 2", utf8, 9, out, sizeof out, 2, '?'},
        {"map -1", utf8, 9, out, sizeof out, -1, '?'},
        {"null input", nullptr, 9, out, sizeof out, FG_MAP_WINDOWS, '?'},
        {"null output", utf8, 9, nullptr, sizeof out, FG_MAP_WINDOWS, '?'},
        {"replacement 256", utf8, 9, out, sizeof out, FG_MAP_WINDOWS, 256},
        {"replacement -2", utf8, 9, out, sizeof out, FG_MAP_WINDOWS, -2},
    };
    for (const Row& row : refused) {
        SCOPED_TRACE(row.what);
        read = written = replaced = 99;
        EXPECT_EQ(fg_from_utf8(row.in, row.n, row.out, row.room, row.map, row.replacement, &read,
                               &written, &replaced),
                  FG_INVALID_ARGUMENT);
        EXPECT_EQ(read + written + replaced, 0u);
        if (row.replacement == '?') {
            read = 99;
            EXPECT_EQ(
                fg_to_utf8(row.in, row.n, row.out, row.room, row.map, &read, nullptr, nullptr),
                FG_INVALID_ARGUMENT);
            EXPECT_EQ(read, 0u);
        }
    }
    EXPECT_EQ(fg_to_utf8(nullptr, 0, nullptr, 0, FG_MAP_WINDOWS, &read, &written, nullptr), FG_OK);
    EXPECT_EQ(read + written, 0u);
}

/* The fields of a UTF-8 form brought into Shift-JIS, as SjisUtf8::Fields
 * does, and the labels of _charset_. */
TEST(CInterface, ConvertFieldsAndCharsetLabels)
{
    TestSource source = Query("_charset_=UTF-8&name=%E6%97%A5%E6%9C%AC&face=%F0%9F%98%80&empty=");
    CgiSource s = source.Source();
    InForce in_force(s);
    CRequest c;
    int arrived = -1, converted = -1, replaced = -1, cut = -1;
    EXPECT_EQ(
        fg_convert_fields(c.get(), 7, FG_CHARSET_SHIFT_JIS, &arrived, nullptr, nullptr, nullptr),
        FG_INVALID_ARGUMENT);
    EXPECT_EQ(arrived, -1);
    ASSERT_EQ(fg_convert_fields(c.get(), FG_CHARSET_SHIFT_JIS, FG_CHARSET_SHIFT_JIS, &arrived,
                                &converted, &replaced, &cut),
              FG_OK);
    EXPECT_EQ(arrived, FG_CHARSET_UTF8);
    EXPECT_EQ(converted, 4);
    EXPECT_EQ(replaced, 1);
    EXPECT_EQ(cut, 0);
    EXPECT_STREQ(fg_value(c.get(), "name"), "\x93\xfa\x96\x7b");
    EXPECT_STREQ(fg_value(c.get(), "face"), "&#128512;");
    EXPECT_STREQ(fg_field(c.get(), 3), "empty=");

    EXPECT_EQ(fg_charset_of(" utf-8 ", FG_CHARSET_SHIFT_JIS), FG_CHARSET_UTF8);
    EXPECT_EQ(fg_charset_of("Shift_JIS", FG_CHARSET_UTF8), FG_CHARSET_SHIFT_JIS);
    EXPECT_EQ(fg_charset_of("latin1", 7), 7);
    EXPECT_EQ(fg_charset_of(nullptr, -3), -3);
}

/* The request status through the C interface: a whole request, one with more
 * than 32 fields, and one whose body ends short, each as CgiStatus has it. */
TEST(CInterface, RequestStatus)
{
    std::string many;
    for (int i = 0; i < 40; ++i)
        many += (i ? "&f" : "f") + std::to_string(i) + "=1";
    struct Row {
        const char* what;
        std::string method, query, body, length;
        uint32_t faults;
    } rows[] = {
        {"whole", "GET", "a=1&b=2", "", "", 0},
        {"40 fields", "GET", many, "", "", FG_FAULT_TOO_MANY_FIELDS},
        {"short body", "POST", "", "a=1&b=2", "100", FG_FAULT_BODY_SHORT},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TestSource source;
        source.vars = {{"REQUEST_METHOD", row.method}, {"QUERY_STRING", row.query}};
        if (!row.length.empty()) {
            source.vars["CONTENT_LENGTH"] = row.length;
            source.vars["CONTENT_TYPE"] = "application/x-www-form-urlencoded";
            source.body = row.body;
        }
        CgiSource s = source.Source();
        InForce in_force(s);
        CRequest c;
        ASSERT_EQ(c.result(), FG_OK);
        EXPECT_EQ(fg_request_faults(), row.faults);
        EXPECT_EQ(fg_request_faults(), CgiStatus::Faults());
        EXPECT_EQ(fg_request_whole(), row.faults == 0 ? 1 : 0);
        EXPECT_STREQ(fg_value(c.get(), "a"), row.faults == FG_FAULT_TOO_MANY_FIELDS ? "" : "1");
    }
}

/* The query string's fields of a POST request, which the slots do not hold,
 * as CgiQuery gives them; they stay valid while the request lasts. */
TEST(CInterface, QueryFieldsOfAPost)
{
    TestSource source;
    source.vars = {{"REQUEST_METHOD", "POST"},
                   {"QUERY_STRING", "step=2&name=%93%fa&&flag"},
                   {"CONTENT_TYPE", "application/x-www-form-urlencoded"}};
    source.body = "name=body";
    source.vars["CONTENT_LENGTH"] = std::to_string(source.body.size());
    CgiSource s = source.Source();
    InForce in_force(s);
    CRequest c;
    const char* step = fg_query_value("step");
    EXPECT_STREQ(step, "2");
    EXPECT_EQ(fg_query_count(), CgiQuery::Count());
    EXPECT_EQ(fg_query_count(), 3);
    for (int i = -1; i <= 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_STREQ(fg_query_field(i), CgiQuery::Get(i));
    }
    EXPECT_STREQ(fg_query_field(2), "flag");
    EXPECT_STREQ(fg_query_value("name"), "\x93\xfa");
    EXPECT_STREQ(fg_value(c.get(), "name"), "body");
    EXPECT_STREQ(fg_query_value("missing"), "");
    EXPECT_STREQ(fg_query_value(""), "");
    EXPECT_STREQ(fg_query_value(nullptr), "");
    EXPECT_STREQ(step, "2");
}

/* A second handle of the same request gets the fields the first read, and
 * the uploads stay the request's after both handles are released. */
TEST(CInterface, TwoHandlesOfOneRequest)
{
    TestSource source;
    testing_cgi::SetMultipart(source);
    CgiSource s = source.Source();
    InForce in_force(s);
    {
        CRequest first;
        CRequest second;
        ASSERT_EQ(second.result(), FG_OK);
        EXPECT_EQ(fg_field_count(second.get()), fg_field_count(first.get()));
        EXPECT_STREQ(fg_value(second.get(), "note"), "a\r\nb");
        EXPECT_STREQ(fg_value(first.get(), "note"), "a\r\nb");
    }
    ASSERT_EQ(fg_upload_count(), 1);
    EXPECT_EQ(std::string(fg_upload_data(0), fg_upload_size(0)), testing_cgi::FILE_BYTES);
}

/* An upload past the spool threshold, through the C interface: in a
 * temporary file, read at an offset, saved into a folder under a safe name,
 * and the limits and folder settings pass through. */
TEST(CInterface, SpooledUploadReadAndSaved)
{
    const int64_t threshold = fg_spool_threshold();
    ASSERT_EQ(fg_set_spool_threshold(0), 0);
    TestSource source;
    testing_cgi::SetMultipart(source);
    CgiSource s = source.Source();
    InForce in_force(s);
    CRequest c;
    fg_set_spool_threshold(threshold);
    ASSERT_EQ(fg_upload_count(), 1);
    EXPECT_EQ(fg_upload_spooled(0), 1);
    const std::string& bytes = testing_cgi::FILE_BYTES;
    ASSERT_EQ(fg_upload_length(0), static_cast<int64_t>(bytes.size()));
    char part[8];
    ASSERT_EQ(fg_upload_read(0, 3, part, sizeof part), static_cast<int64_t>(sizeof part));
    EXPECT_EQ(std::string(part, sizeof part), bytes.substr(3, sizeof part));
    EXPECT_EQ(fg_upload_read(0, 1000, part, sizeof part), 0);
    EXPECT_EQ(fg_upload_read(0, 0, nullptr, 1), -1);
    EXPECT_EQ(fg_upload_read(5, 0, part, sizeof part), CgiUpload::Get(5).Read(0, part, 8));
    EXPECT_NE(fg_upload_descriptor(0), -1);
    EXPECT_EQ(fg_upload_descriptor(5), -1);
    EXPECT_STREQ(fg_upload_safe_name(0), "x.bin");
    EXPECT_STREQ(fg_upload_safe_name(5), "");

    /* Saved beside a temporary file of the test, under that file's name and
     * ".saved". */
    TempFile place("");
    const std::string path = place.path();
    const std::size_t slash = path.find_last_of("/\\");
    const std::string folder = path.substr(0, slash);
    const std::string name = path.substr(slash + 1) + ".saved";
    EXPECT_EQ(fg_upload_save(0, folder.c_str(), "../x.bin", 0), FG_SAVE_BAD_NAME);
    ASSERT_EQ(fg_upload_save(0, folder.c_str(), name.c_str(), 0), FG_SAVE_SAVED);
    EXPECT_EQ(fg_upload_save(0, folder.c_str(), name.c_str(), 0), FG_SAVE_NAME_TAKEN);
    EXPECT_EQ(fg_upload_save(0, folder.c_str(), name.c_str(), 1), FG_SAVE_SAVED);
    const std::string saved = folder + path.substr(slash, 1) + name;
    std::FILE* f = std::fopen(saved.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    char back[64];
    const std::size_t n = std::fread(back, 1, sizeof back, f);
    std::fclose(f);
    std::remove(saved.c_str());
    EXPECT_EQ(std::string(back, n), bytes);

    char safe[16];
    EXPECT_EQ(fg_make_safe_name("..\\con.txt", safe, sizeof safe),
              CgiUpload::MakeSafeName("..\\con.txt", back, sizeof back));
    EXPECT_STREQ(safe, back);
    EXPECT_EQ(fg_make_safe_name("a.txt", safe, 3), 0);

    const int64_t limit = fg_body_limit64();
    EXPECT_EQ(fg_set_body_limit64(int64_t{5} << 32), int64_t{5} << 32);
    EXPECT_EQ(CgiUpload::BodyLimit64(), int64_t{5} << 32);
    fg_set_body_limit64(limit);
    EXPECT_EQ(fg_set_spool_folder(folder.c_str()), FG_OK);
    EXPECT_EQ(fg_spool_folder(), folder);
    EXPECT_EQ(fg_set_spool_folder(nullptr), FG_OK);
    EXPECT_STREQ(fg_spool_folder(), "");
}
