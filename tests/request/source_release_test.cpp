/*
 * What beginning a request releases, seen by the allocator: this program
 * puts operator new[] and delete[] of its own in place of the standard ones,
 * so that the test can tell that a buffer it was handed went away. It runs
 * in the plain and the sanitizer builds, not under valgrind, which puts its
 * own allocator in place of every operator new and delete.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "formgate.h"
#include "formgate_cookie.h"
#include "formgate_source.h"
#include "formgate_upload.h"
#include "test_source.h"

using testing_cgi::SetMultipart;
using testing_cgi::TestSource;

/* Every buffer of the library's strings is released with delete[]; while
 * `freed` is set, the released addresses are kept there. Allocation goes
 * through malloc so that new[] and delete[] stay a pair under the
 * sanitizers too. */
namespace {
std::vector<const void*>* freed = nullptr;
}

void* operator new[](std::size_t n)
{
    if (void* p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}

void operator delete[](void* p) noexcept
{
    if (freed && p) {
        std::vector<const void*>* keep = freed;
        freed = nullptr; /* the vector's own growth is not recorded */
        keep->push_back(p);
        freed = keep;
    }
    std::free(p);
}

void operator delete[](void* p, std::size_t) noexcept { operator delete[](p); }

namespace {

/* Whether the recording delete[] above is the one in use. */
bool RecordingDeleteInUse()
{
    std::vector<const void*> released;
    released.reserve(1);
    freed = &released;
    char* volatile block = new char[1];
    const void* at = block;
    delete[] block;
    freed = nullptr;
    return released.size() == 1 && released[0] == at;
}

} // namespace

/* Beginning a request, with a source or without, leaves nothing of the one
 * before in the shared storage: buf is all zero, the last Property value and
 * the last cookie value are released, and the uploads are gone. The fields
 * of an object stay its own. */
TEST(RequestSource, UseForgetsTheRequestBefore)
{
    TestSource first;
    SetMultipart(first);
    TestSource second;
    second.vars = {{"REQUEST_METHOD", "GET"}};
    for (bool to_source : {true, false}) {
        SCOPED_TRACE(to_source ? "to the next source" : "back to the process");
        CgiSource::Use(nullptr);
        first.at = 0;
        const CgiSource from = first.Source();
        CgiSource::Use(&from);
        CgiInterface cgi;
        const char* value = cgi.Property("note");
        ASSERT_STREQ(value, "a\r\nb");
        const char* cookie = CgiCookie::Get("formgate");
        ASSERT_STREQ(cookie, "from source");
        ASSERT_EQ(CgiUpload::Count(), 1);
        const char* upload_name = CgiUpload::Get(0).name;
        ASSERT_STREQ(CgiBase::buf, "POST");
        std::vector<const void*> released;
        ASSERT_TRUE(RecordingDeleteInUse()) << "this program's delete[] is not the one in use";
        freed = &released;
        const CgiSource next = second.Source();
        CgiSource::Use(to_source ? &next : nullptr);
        freed = nullptr;
        for (const auto& [what, p] : {std::pair<const char*, const void*>{"Property's", value},
                                      {"the cookie's", cookie},
                                      {"the upload's", upload_name}}) {
            EXPECT_EQ(std::count(released.begin(), released.end(), p), 1)
                << what << " value is not released";
        }
        const char zero[sizeof CgiBase::buf] = {};
        EXPECT_EQ(std::memcmp(CgiBase::buf, zero, sizeof zero), 0);
        EXPECT_EQ(CgiUpload::Count(), 0);
        EXPECT_EQ(CgiUpload::Get("file").size, 0);
        EXPECT_EQ(CgiUpload::Outcome(), CgiUpload::OK);
        EXPECT_STREQ(cgi[0], "note=a\r\nb");
        EXPECT_EQ(CgiSource::Current() != nullptr, to_source);
    }
    CgiSource::Use(nullptr);
}
