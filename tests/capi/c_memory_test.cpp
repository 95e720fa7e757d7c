/*
 * The C interface when memory runs out: this program puts operator new and
 * new[] of its own in place of the standard ones, which fail (throw
 * std::bad_alloc) at the n-th allocation while a Failing object lives. Each
 * function that allocates is run with its first, second, ... allocation
 * failing until one run needs no more than it was given: every failing run
 * must return the function's failure, change nothing, and let no exception
 * out (the functions are noexcept, so one would end the program).
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "formgate.h"
#include "formgate_c.h"
#include "request/test_source.h"

using testing_cgi::InForce;
using testing_cgi::TestSource;

namespace {
/* Allocations left before one fails; negative while nothing fails. */
long left = -1;

void* Allocate(std::size_t n)
{
    if (left == 0)
        throw std::bad_alloc();
    if (left > 0)
        --left;
    if (void* p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
} // namespace

void* operator new(std::size_t n) { return Allocate(n); }
void* operator new[](std::size_t n) { return Allocate(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

/* The allocation `n` (from 0) fails while the object lives. */
class Failing {
public:
    explicit Failing(long n) { left = n; }
    Failing(const Failing&) = delete;
    Failing& operator=(const Failing&) = delete;
    ~Failing() { left = -1; }
    /* Whether the failure was still ahead when the run ended. */
    static bool Unused() { return left > 0; }
};

/* Whether the replaced operators above are the ones in use. */
bool FailingAllocatorInUse()
{
    Failing failing(0);
    try {
        delete new int(1);
    } catch (const std::bad_alloc&) {
        return true;
    }
    return false;
}

/* A GET request from a source, the fields of a UTF-8 form. */
TestSource Utf8Form()
{
    TestSource source;
    source.vars = {{"REQUEST_METHOD", "GET"},
                   {"QUERY_STRING", "_charset_=UTF-8&a=%E6%97%A5&b=%E6%9C%AC&c=%E8%AA%9E"},
                   {"HTTP_COOKIE", "session=abcdef"}};
    return source;
}

std::vector<std::string> Fields(const fg_request* request)
{
    std::vector<std::string> fields;
    for (int i = 0; i < fg_field_count(request); ++i)
        fields.push_back(fg_field(request, i));
    return fields;
}

} // namespace

TEST(CInterfaceMemory, ReadingARequestFailsWithNoMemoryAndNoHandle)
{
    ASSERT_TRUE(FailingAllocatorInUse());
    TestSource source = Utf8Form();
    CgiSource s = source.Source();
    InForce in_force(s);
    int failures = 0;
    for (long n = 0;; ++n) {
        SCOPED_TRACE(n);
        fg_request* request = reinterpret_cast<fg_request*>(&request); /* any non-null value */
        int result;
        bool done;
        {
            Failing failing(n);
            result = fg_request_read(&request);
            done = Failing::Unused();
        }
        if (result == FG_NO_MEMORY) {
            EXPECT_EQ(request, nullptr);
            ++failures;
            ASSERT_LT(n, 1000) << "reading never succeeds";
            continue;
        }
        ASSERT_EQ(result, FG_OK);
        ASSERT_NE(request, nullptr);
        EXPECT_EQ(fg_field_count(request), 4);
        EXPECT_STREQ(fg_value(request, "a"), "\xe6\x97\xa5");
        fg_request_free(request);
        if (done)
            break;
    }
    /* The handle and each of the four fields at least. */
    EXPECT_GE(failures, 5);
}

/* Converting the fields fails as a whole: no field is left converted while
 * another is not. */
TEST(CInterfaceMemory, ConvertingFieldsFailsWithEveryFieldAsItWas)
{
    ASSERT_TRUE(FailingAllocatorInUse());
    TestSource source = Utf8Form();
    CgiSource s = source.Source();
    InForce in_force(s);
    int failures = 0;
    for (long n = 0;; ++n) {
        SCOPED_TRACE(n);
        fg_request* request = nullptr;
        ASSERT_EQ(fg_request_read(&request), FG_OK);
        const std::vector<std::string> before = Fields(request);
        int converted = -1;
        int result;
        bool done;
        {
            Failing failing(n);
            result = fg_convert_fields(request, FG_CHARSET_SHIFT_JIS, FG_CHARSET_SHIFT_JIS, nullptr,
                                       &converted, nullptr, nullptr);
            done = Failing::Unused();
        }
        if (result == FG_NO_MEMORY) {
            EXPECT_EQ(Fields(request), before);
            EXPECT_EQ(converted, -1);
            ++failures;
        } else {
            EXPECT_EQ(result, FG_OK);
            EXPECT_EQ(converted, 4);
            EXPECT_STREQ(fg_value(request, "a"), "\x93\xfa");
            EXPECT_STREQ(fg_value(request, "c"), "\x8c\xea");
        }
        fg_request_free(request);
        if (result == FG_OK && done)
            break;
        ASSERT_LT(n, 1000) << "converting never succeeds";
    }
    /* The work buffer and each of the four fields. */
    EXPECT_GE(failures, 5);
}

/* Cookies and query fields that cannot be read are a null text (a count of
 * -1), told apart from "", and a later call reads them. */
TEST(CInterfaceMemory, CookiesAndQueryFieldsFailWithNull)
{
    ASSERT_TRUE(FailingAllocatorInUse());
    TestSource source = Utf8Form();
    CgiSource s = source.Source();
    InForce in_force(s);
    const char* cookie;
    const char* value;
    const char* field;
    int32_t count;
    {
        Failing failing(0);
        cookie = fg_cookie("session");
        value = fg_query_value("a");
        field = fg_query_field(0);
        count = fg_query_count();
    }
    EXPECT_EQ(cookie, nullptr);
    EXPECT_EQ(value, nullptr);
    EXPECT_EQ(field, nullptr);
    EXPECT_EQ(count, -1);
    EXPECT_STREQ(fg_cookie("session"), "abcdef");
    EXPECT_STREQ(fg_cookie("none"), "");
    EXPECT_EQ(fg_query_count(), 4);
    EXPECT_STREQ(fg_query_value("a"), "\xe6\x97\xa5");
}

/* A JSON string of a long Shift-JIS text needs buffers of its own: without
 * memory the encoding and the answer's write fail with their codes and
 * write nothing, and both work once memory is back. */
TEST(CInterfaceMemory, JsonWithoutMemoryFailsWithItsCode)
{
    ASSERT_TRUE(FailingAllocatorInUse());
    const std::string text(1000, 'a');
    std::vector<char> out(6 * text.size() + 2);
    size_t read = 9, written = 9;
    int encoded, answered;
    fg_answer* answer = nullptr;
    ASSERT_EQ(fg_answer_new(FG_CHARSET_SHIFT_JIS, &answer), FG_OK);
    /* The headers go out first, so that the failing write is the JSON (into
     * this program's output, where it does no harm). */
    ASSERT_EQ(fg_answer_begin(answer), FG_ANSWER_OK);
    {
        Failing failing(0);
        encoded = fg_encode_json(text.data(), text.size(), out.data(), out.size(),
                                 FG_CHARSET_SHIFT_JIS, FG_MAP_WINDOWS, &read, &written, nullptr);
        answered = fg_answer_json(answer, text.c_str());
    }
    EXPECT_EQ(encoded, FG_NO_MEMORY);
    EXPECT_EQ(read + written, 0u);
    EXPECT_EQ(answered, FG_ANSWER_NO_MEMORY);
    EXPECT_EQ(fg_encode_json(text.data(), text.size(), out.data(), out.size(), FG_CHARSET_SHIFT_JIS,
                             FG_MAP_WINDOWS, &read, &written, nullptr),
              FG_OK);
    EXPECT_EQ(written, text.size() + 2);
    fg_answer_free(answer);
}
