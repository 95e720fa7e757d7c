/*
 * The C interface (formgate_c.h): plain functions over the request
 * interface, the uploads, the cookies and the conversion.
 *
 * Every function is noexcept, so that no exception can unwind into a caller
 * that has no notion of one: the only exception the library raises,
 * std::bad_alloc, is caught where an allocation can happen and becomes
 * FG_NO_MEMORY (or a null text); anything else would end the process at the
 * border instead of running through foreign frames.
 *
 * The field texts come from the slots themselves rather than through
 * Property, whose result is one shared copy that the next lookup releases:
 * here a value stays valid as long as its request, and a lookup neither
 * allocates nor fails.
 */
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

#include "formgate.h"
#include "formgate_c.h"
#include "formgate_convert.h"
#include "formgate_cookie.h"
#include "formgate_status.h"
#include "formgate_upload.h"

struct fg_request {
    fg_request() = default;
    fg_request(const char* file, char separator) : cgi(file, separator) {}
    CgiInterface cgi;
};

/* The C constants are the C++ ones, so that values pass through as they are. */
constexpr bool Same(int c, int cpp) { return c == cpp; }
static_assert(Same(FG_MAP_WINDOWS, SjisUtf8::WINDOWS) && Same(FG_MAP_WHATWG, SjisUtf8::WHATWG));
static_assert(Same(FG_CHARSET_SHIFT_JIS, SjisUtf8::SHIFT_JIS) &&
              Same(FG_CHARSET_UTF8, SjisUtf8::UTF8));
static_assert(Same(FG_FORM_REFERENCE, SjisUtf8::FORM_REFERENCE));
static_assert(Same(FG_UPLOAD_OK, CgiUpload::OK) &&
              Same(FG_UPLOAD_TOO_LARGE, CgiUpload::TOO_LARGE) &&
              Same(FG_UPLOAD_NO_BOUNDARY, CgiUpload::NO_BOUNDARY) &&
              Same(FG_UPLOAD_NO_DELIMITER, CgiUpload::NO_DELIMITER) &&
              Same(FG_UPLOAD_TRUNCATED, CgiUpload::TRUNCATED) &&
              Same(FG_UPLOAD_TOO_MANY_PARTS, CgiUpload::TOO_MANY_PARTS) &&
              Same(FG_UPLOAD_HEADER_TOO_LONG, CgiUpload::HEADER_TOO_LONG) &&
              Same(FG_UPLOAD_BAD_PART, CgiUpload::BAD_PART) &&
              Same(FG_UPLOAD_BARE_LF, CgiUpload::BARE_LF));
static_assert(FG_FAULT_FIELD_SPLIT == CgiStatus::FIELD_SPLIT &&
              FG_FAULT_TOO_MANY_FIELDS == CgiStatus::TOO_MANY_FIELDS &&
              FG_FAULT_BODY_TOO_LARGE == CgiStatus::BODY_TOO_LARGE &&
              FG_FAULT_BODY_SHORT == CgiStatus::BODY_SHORT &&
              FG_FAULT_QUERY_TOO_LONG == CgiStatus::QUERY_TOO_LONG &&
              FG_FAULT_END_OF_TEXT_BYTE == CgiStatus::END_OF_TEXT_BYTE &&
              FG_FAULT_NO_MEMORY == CgiStatus::NO_MEMORY &&
              FG_FAULT_MULTIPART_FAULT == CgiStatus::MULTIPART_FAULT &&
              FG_FAULT_FIELD_CUT == CgiStatus::FIELD_CUT);
static_assert(std::is_same_v<int32_t, decltype(CgiUpload::size)>);

namespace {

const char empty_text[1] = "";

/* A result of the C++ interface as the C one gives it: never null. */
const char* Text(const char* p) { return p ? p : empty_text; }

/* Makes a request with `make` (which constructs it and may throw
 * std::bad_alloc) and hands it out through `request`. */
template <typename Make> int MakeRequest(fg_request** request, Make make) noexcept
{
    if (!request)
        return FG_INVALID_ARGUMENT;
    *request = nullptr;
    try {
        *request = make();
    } catch (const std::bad_alloc&) {
        return FG_NO_MEMORY;
    }
    return FG_OK;
}

/* The three counts of a conversion, each where the caller wants it. */
void Report(const SjisUtf8::Result& r, size_t* read, size_t* written, size_t* replaced) noexcept
{
    if (read)
        *read = r.read;
    if (written)
        *written = r.written;
    if (replaced)
        *replaced = r.replaced;
}

/* Whether the buffers of a conversion can be read and written as given. */
bool Buffers(const char* in, size_t n, const char* out, size_t room) noexcept
{
    return (in || n == 0) && (out || room == 0);
}

bool IsMap(int map) noexcept { return map == FG_MAP_WINDOWS || map == FG_MAP_WHATWG; }

bool IsCharset(int charset) noexcept
{
    return charset == FG_CHARSET_SHIFT_JIS || charset == FG_CHARSET_UTF8;
}

} // namespace

extern "C" {

int FG_CALL fg_request_read(fg_request** request) noexcept
{
    return MakeRequest(request, [] { return new fg_request(); });
}

int FG_CALL fg_request_read_file(const char* file, char separator, fg_request** request) noexcept
{
    if (!file) {
        if (request)
            *request = nullptr;
        return FG_INVALID_ARGUMENT;
    }
    return MakeRequest(request, [&] { return new fg_request(file, separator); });
}

void FG_CALL fg_request_free(fg_request* request) noexcept { delete request; }

int FG_CALL fg_gotdata(const fg_request* request) noexcept
{
    return request ? request->cgi.gotdata : 0;
}

int FG_CALL fg_field_count(const fg_request* request) noexcept
{
    if (!request)
        return 0;
    int count = CgiBase::FIELD_COUNT;
    while (count > 0 && !request->cgi.Get(count - 1))
        --count;
    return count;
}

const char* FG_CALL fg_field(const fg_request* request, int index) noexcept
{
    return request ? Text(request->cgi.Get(index)) : empty_text;
}

/* The lookup of CgiBase::Property(name): the first slot whose text begins
 * with `name` followed by '='. */
const char* FG_CALL fg_value(const fg_request* request, const char* name) noexcept
{
    if (!request || !name || name[0] == '\0')
        return empty_text;
    for (int i = 0; i < CgiBase::FIELD_COUNT; ++i) {
        const char* p = request->cgi.Get(i);
        const int16_t k = CgiBase::isHeadinc(p, name);
        if (k > 0 && p[k] == '=')
            return p + k + 1;
    }
    return empty_text;
}

/* The value part of CgiBase::Property(index): the text after the field's first
 * '=' byte, which is never the trail byte of a double-byte character. */
const char* FG_CALL fg_value_at(const fg_request* request, int index) noexcept
{
    if (!request)
        return empty_text;
    const char* p = request->cgi.Get(index);
    const char* equals = p ? std::strchr(p, '=') : nullptr;
    return equals ? equals + 1 : empty_text;
}

const char* FG_CALL fg_getenv(const char* name) noexcept { return CgiInterface::getenv(name); }

const char* FG_CALL fg_getenv_number(int number) noexcept { return CgiInterface::getenv(number); }

const char* FG_CALL fg_env_name(int number) noexcept
{
    return number >= 0 && number <= 13 ? CgiInterface::env_name[number] : empty_text;
}

int FG_CALL fg_content_length(void) noexcept { return CgiBase::Lenght(); }

const char* FG_CALL fg_version(void) noexcept { return CgiInterface::Version(); }

int FG_CALL fg_upload_count(void) noexcept { return CgiUpload::Count(); }

int FG_CALL fg_upload_find(const char* name) noexcept
{
    const CgiUpload& found = CgiUpload::Get(name);
    for (int i = 0; i < CgiUpload::Count(); ++i) {
        if (&CgiUpload::Get(i) == &found)
            return i;
    }
    return -1;
}

const char* FG_CALL fg_upload_name(int index) noexcept { return Text(CgiUpload::Get(index).name); }

const char* FG_CALL fg_upload_filename(int index) noexcept
{
    return Text(CgiUpload::Get(index).filename);
}

const char* FG_CALL fg_upload_sent_filename(int index) noexcept
{
    return Text(CgiUpload::Get(index).sent_filename);
}

const char* FG_CALL fg_upload_type(int index) noexcept { return Text(CgiUpload::Get(index).type); }

const char* FG_CALL fg_upload_data(int index) noexcept { return Text(CgiUpload::Get(index).data); }

int32_t FG_CALL fg_upload_size(int index) noexcept { return CgiUpload::Get(index).size; }

int FG_CALL fg_upload_status(void) noexcept { return CgiUpload::Outcome(); }

int32_t FG_CALL fg_body_limit(void) noexcept { return CgiUpload::BodyLimit(); }

int32_t FG_CALL fg_set_body_limit(int32_t bytes) noexcept { return CgiUpload::SetBodyLimit(bytes); }

int32_t FG_CALL fg_upload_limit(void) noexcept { return CgiUpload::UploadLimit(); }

int32_t FG_CALL fg_set_upload_limit(int32_t count) noexcept
{
    return CgiUpload::SetUploadLimit(count);
}

int32_t FG_CALL fg_header_limit(void) noexcept { return CgiUpload::HeaderLimit(); }

int32_t FG_CALL fg_set_header_limit(int32_t bytes) noexcept
{
    return CgiUpload::SetHeaderLimit(bytes);
}

uint32_t FG_CALL fg_request_faults(void) noexcept { return CgiStatus::Faults(); }

int FG_CALL fg_request_whole(void) noexcept { return CgiStatus::isWhole(); }

const char* FG_CALL fg_cookie(const char* name) noexcept
{
    try {
        return Text(CgiCookie::Get(name));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

size_t FG_CALL fg_to_utf8_bound(size_t n) noexcept { return SjisUtf8::ToUtf8Bound(n); }

size_t FG_CALL fg_from_utf8_bound(size_t n, int replacement) noexcept
{
    return SjisUtf8::FromUtf8Bound(n, replacement);
}

int FG_CALL fg_to_utf8(const char* in, size_t n, char* out, size_t room, int map, size_t* read,
                       size_t* written, size_t* replaced) noexcept
{
    if (!IsMap(map) || !Buffers(in, n, out, room)) {
        Report({0, 0, 0}, read, written, replaced);
        return FG_INVALID_ARGUMENT;
    }
    Report(SjisUtf8::ToUtf8(in, n, out, room, static_cast<SjisUtf8::Map>(map)), read, written,
           replaced);
    return FG_OK;
}

int FG_CALL fg_from_utf8(const char* in, size_t n, char* out, size_t room, int map, int replacement,
                         size_t* read, size_t* written, size_t* replaced) noexcept
{
    if (!IsMap(map) || !Buffers(in, n, out, room) ||
        (replacement != FG_FORM_REFERENCE && (replacement < 0 || replacement > 255))) {
        Report({0, 0, 0}, read, written, replaced);
        return FG_INVALID_ARGUMENT;
    }
    Report(SjisUtf8::FromUtf8(in, n, out, room, static_cast<SjisUtf8::Map>(map), replacement), read,
           written, replaced);
    return FG_OK;
}

/* `otherwise` may be any int: it is given back as it is, never made a Charset. */
int FG_CALL fg_charset_of(const char* label, int otherwise) noexcept
{
    const SjisUtf8::Charset named = SjisUtf8::CharsetOf(label, SjisUtf8::SHIFT_JIS);
    return named == SjisUtf8::CharsetOf(label, SjisUtf8::UTF8) ? named : otherwise;
}

int FG_CALL fg_convert_fields(fg_request* request, int want, int assumed, int* arrived,
                              int* converted, int* replaced, int* cut) noexcept
{
    if (!request || !IsCharset(want) || !IsCharset(assumed))
        return FG_INVALID_ARGUMENT;
    SjisUtf8::Recoded done;
    try {
        done = SjisUtf8::Fields(request->cgi, static_cast<SjisUtf8::Charset>(want),
                                static_cast<SjisUtf8::Charset>(assumed));
    } catch (const std::bad_alloc&) {
        return FG_NO_MEMORY;
    }
    if (arrived)
        *arrived = done.arrived;
    if (converted)
        *converted = done.converted;
    if (replaced)
        *replaced = done.replaced;
    if (cut)
        *cut = done.cut;
    return FG_OK;
}

} // extern "C"
