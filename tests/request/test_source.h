/*
 * A request source of the test's making, for the tests of formgate_source.h:
 * variables and a body handed out in pieces, and a multipart request with a
 * file and a cookie.
 */
#ifndef FORMGATE_TESTS_TEST_SOURCE_H
#define FORMGATE_TESTS_TEST_SOURCE_H

#include <cstring>
#include <map>
#include <string>

#include "formgate_source.h"

namespace testing_cgi {

/*
 * A request of the test's making: variables and a body handed out in pieces
 * of at most `piece` bytes. It keeps the furthest body position a read asked
 * for, which must never lie past CONTENT_LENGTH.
 */
struct TestSource {
    std::map<std::string, std::string> vars;
    std::string body;
    std::size_t piece = 4096;
    std::size_t at = 0;
    std::size_t reach = 0;

    static const char* Variable(void* context, const char* name)
    {
        auto* self = static_cast<TestSource*>(context);
        auto it = self->vars.find(name);
        return it == self->vars.end() ? nullptr : it->second.c_str();
    }

    static std::size_t Read(void* context, char* bytes, std::size_t size)
    {
        auto* self = static_cast<TestSource*>(context);
        if (self->at + size > self->reach)
            self->reach = self->at + size;
        std::size_t n = self->body.size() - self->at;
        if (n > size)
            n = size;
        if (n > self->piece)
            n = self->piece;
        std::memcpy(bytes, self->body.data() + self->at, n);
        self->at += n;
        return n;
    }

    CgiSource Source() { return {&Variable, &Read, this}; }
};

/* Puts a source in force for one scope and the process's own request back
 * afterwards. */
class InForce {
public:
    explicit InForce(const CgiSource& source) { CgiSource::Use(&source); }
    InForce(const InForce&) = delete;
    InForce& operator=(const InForce&) = delete;
    ~InForce() { CgiSource::Use(nullptr); }
};

/* A multipart body with a text part and a file of every kind of byte,
 * and its cookie, as the source hands them out. */
inline const std::string BOUNDARY = "----formgate14";
inline const std::string FILE_BYTES = std::string("\x00\r\n\x1A\x82\xA0--", 9) + "end\r\n";

inline std::string MultipartBody()
{
    return "--" + BOUNDARY +
           "\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\n"
           "a\r\nb\r\n--" +
           BOUNDARY +
           "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"C:\\dir\\x.bin\"\r\n"
           "Content-Type: application/octet-stream\r\n\r\n" +
           FILE_BYTES + "\r\n--" + BOUNDARY + "--\r\n";
}

inline void SetMultipart(TestSource& source)
{
    source.body = MultipartBody();
    source.vars = {{"REQUEST_METHOD", "POST"},
                   {"CONTENT_TYPE", "multipart/form-data; boundary=" + BOUNDARY},
                   {"CONTENT_LENGTH", std::to_string(source.body.size())},
                   {"HTTP_COOKIE", "other=1; formgate=\"from source\""}};
}

} // namespace testing_cgi

#endif
