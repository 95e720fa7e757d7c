/*
 * Request intake: filling the field store from a CGI request (a POST body or
 * a GET query string) or from a field file.
 */
#include <cstddef>

#include "formgate.h"
#include "multipart/upload_intake.h"
#include "request/platform.h"

namespace {

/* The most request text the field store can use: 32 segments of at most
 * MAX_FIELD_BYTES bytes, each with its separator. Reading a POST body stops
 * there, whatever length the client claims. */
constexpr std::size_t MAX_REQUEST_BYTES = CgiBase::FIELD_COUNT * (CgiBase::MAX_FIELD_BYTES + 1);
static_assert(MAX_REQUEST_BYTES == 1048512);

/* A field file's text is read into one KString of the largest size. */
constexpr int16_t FILE_BLOCK_BYTES = KString::MAX_LEN;

/* 1 when `a` equals `b` with ASCII letters compared without case. */
bool EqualsNoCase(const char* a, const char* b)
{
    auto lower = [](char c) {
        return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    };
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        if (lower(*a) != lower(*b))
            return false;
    }
    return *a == *b;
}

} // namespace

/* The method is looked up by number, so buf holds it afterwards. A POST body
 * is read from standard input, at most CONTENT_LENGTH raw bytes and at most
 * MAX_REQUEST_BYTES of text, into a block that grows with the bytes that
 * arrive; a GET query string is read from the environment. gotdata becomes 1
 * only when there was request text to split. A multipart body is read by the
 * upload intake instead; the uploads of the request before are forgotten
 * whatever the request. */
CgiInterface::CgiInterface() : gotdata(0)
{
    formgate::ForgetUploads();
    const char* method = getenv(5);
    if (EqualsNoCase(method, "POST")) {
        if (formgate::ReadMultipartRequest(item, gotdata))
            return;
        int n = Lenght();
        if (n <= 0)
            return;
        formgate::TextBlock block(MAX_REQUEST_BYTES);
        formgate::ReadStdinText(static_cast<std::size_t>(n), block);
        if (block.size() == 0)
            return;
        Devide(block.data(), static_cast<int>(block.size()), '&');
        gotdata = 1;
    } else if (EqualsNoCase(method, "GET")) {
        /* Unset, empty or longer than a KString holds: no buffer, no fields. */
        KString query;
        query = formgate::EnvValue("QUERY_STRING");
        if (!query.str)
            return;
        Devide(query.str, query.len, '&');
        gotdata = 1;
    }
}

/* Splits the first FILE_BLOCK_BYTES bytes of the file's text at `sep`; the
 * zero bytes after a shorter text end its last segment. gotdata is 1 when the
 * file was opened and split, else 0. */
CgiInterface::CgiInterface(const char* file, const char sep) : gotdata(0)
{
    if (!file)
        return;
    KString block(FILE_BLOCK_BYTES);
    std::size_t got = 0;
    if (!formgate::ReadFileText(file, block.str, static_cast<std::size_t>(block.len), got))
        return;
    Devide(block.str, block.len, sep);
    gotdata = 1;
}
