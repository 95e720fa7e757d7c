/*
 * Request intake: filling the field store from a CGI request (a POST body or
 * a GET query string) or from a field file.
 */
#include <cstddef>

#include "form/field_store.h"
#include "formgate.h"
#include "formgate_status.h"
#include "multipart/upload_intake.h"
#include "request/platform.h"
#include "request/request.h"
#include "request/status.h"

namespace {

/* The most request text the field store can use: 32 segments of at most
 * MAX_FIELD_BYTES bytes, each with its separator. Reading a POST body stops
 * there, whatever length the client claims. */
constexpr auto MAX_REQUEST_BYTES = static_cast<std::size_t>(CgiStatus::MAX_FORM_BODY_BYTES);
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

/* What reading a form body of `claimed` bytes as text came to, as
 * CgiStatus bits: the one reason the reading stopped short, if it did. */
uint32_t BodyFaults(const formgate::TextRead& read, const formgate::TextBlock& block,
                    std::size_t claimed)
{
    if (read.end_byte)
        return CgiStatus::END_OF_TEXT_BYTE;
    if (block.failed())
        return CgiStatus::NO_MEMORY;
    if (read.raw < claimed)
        return block.full() ? CgiStatus::BODY_TOO_LARGE : CgiStatus::BODY_SHORT;
    return 0;
}

/* True when the text at `s` runs past `n` bytes; reads no byte after its
 * terminator. */
bool LongerThan(const char* s, std::size_t n)
{
    for (std::size_t i = 0; i <= n; ++i) {
        if (s[i] == '\0')
            return false;
    }
    return true;
}

} // namespace

/* The method is looked up by number, so buf holds it afterwards. A POST body
 * is read from standard input, at most CONTENT_LENGTH raw bytes and at most
 * MAX_REQUEST_BYTES of text, into a block that grows with the bytes that
 * arrive; a GET query string is read from the environment. What was cut
 * off on the way goes into the request status. gotdata becomes 1 only when
 * there was request text to split. A multipart body is read by the upload
 * intake instead.
 *
 * A body is read once a request: a constructor after the first of the same
 * request gets the fields the first one read, and leaves the uploads and
 * the status as they are. Nothing here forgets them: beginning a request
 * does. */
CgiInterface::CgiInterface() : gotdata(0)
{
    const char* method = getenv(5);
    if (EqualsNoCase(method, "POST")) {
        if (formgate::BodyRead()) {
            gotdata = formgate::TakeKeptBody(item);
            return;
        }
        if (!formgate::ReadMultipartRequest(item, gotdata)) {
            int n = Lenght();
            if (n <= 0)
                return; /* no body: nothing was read */
            const auto claimed = static_cast<std::size_t>(n);
            formgate::TextBlock block(MAX_REQUEST_BYTES);
            const formgate::TextRead read = formgate::ReadStdinText(claimed, block);
            formgate::AddFaults(BodyFaults(read, block, claimed));
            if (block.size() > 0) {
                formgate::AddFaults(formgate::SplitFaults(block.data(), block.size(), '&'));
                Devide(block.data(), static_cast<int>(block.size()), '&');
                gotdata = 1;
            }
        }
        formgate::KeepBody(item, gotdata);
    } else if (EqualsNoCase(method, "GET")) {
        /* Unset, empty or longer than a KString holds: no buffer, no fields. */
        const char* text = formgate::EnvValue("QUERY_STRING");
        KString query;
        query = text;
        if (!query.str) {
            if (text && LongerThan(text, static_cast<std::size_t>(KString::MAX_LEN)))
                formgate::AddFaults(CgiStatus::QUERY_TOO_LONG);
            return;
        }
        formgate::AddFaults(
            formgate::SplitFaults(query.str, static_cast<std::size_t>(query.len), '&'));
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
