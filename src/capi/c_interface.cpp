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
 * The answer is CgiAnswer behind a handle, writing to standard output: a
 * FILE* cannot pass between the C runtimes of a program and of the DLL.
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
#include "formgate_answer.h"
#include "formgate_c.h"
#include "formgate_convert.h"
#include "formgate_cookie.h"
#include "formgate_query.h"
#include "formgate_status.h"
#include "formgate_upload.h"

// Gives C callers two opaque handles, one holding a request and one holding an answer, plus plain
// functions that need no handle. Each handle is made here with new and must go back through its
// own free function. Upload, limit, query and cookie functions call static members of the C++
// classes, so they take no handle and act on state the whole process shares. Small helpers hold
// the common rules: where results are stored, how running out of memory is reported, and which
// values may be cast to the C++ enumerations.
struct fg_request {
    fg_request() = default;
    fg_request(const char* file, char separator) : cgi(file, separator) {}
    CgiInterface cgi;
};

/* The C constants are the C++ ones, so that values pass through as they are. */
constexpr bool Same(int c, int cpp) { return c == cpp; }
// Same takes both sides as int, so enumerators of two different enumeration types can be compared.
// Renumbering only one of the two headers stops the build here, instead of letting a cast further
// down pick the wrong mapping.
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
              Same(FG_UPLOAD_BARE_LF, CgiUpload::BARE_LF) &&
              Same(FG_UPLOAD_SPOOL_FULL, CgiUpload::SPOOL_FULL) &&
              Same(FG_UPLOAD_SPOOL_FAILED, CgiUpload::SPOOL_FAILED));
// The last term has no C++ counterpart: fg_upload_save gives FG_SAVE_NO_MEMORY from its own catch.
// It has to differ from the codes Save returns, so it is kept above SAVE_FAILED; a code added to
// the C++ side after that one must not reach it. The unary plus turns both enumerators into
// integers before they are compared.
static_assert(Same(FG_SAVE_SAVED, CgiUpload::SAVED) &&
              Same(FG_SAVE_NAME_TAKEN, CgiUpload::NAME_TAKEN) &&
              Same(FG_SAVE_BAD_NAME, CgiUpload::BAD_NAME) &&
              Same(FG_SAVE_NO_FOLDER, CgiUpload::NO_FOLDER) &&
              Same(FG_SAVE_NOT_ALLOWED, CgiUpload::NOT_ALLOWED) &&
              Same(FG_SAVE_DISK_FULL, CgiUpload::DISK_FULL) &&
              Same(FG_SAVE_FAILED, CgiUpload::SAVE_FAILED) &&
              +FG_SAVE_NO_MEMORY > +CgiUpload::SAVE_FAILED);
// fg_request_faults hands out the value of CgiStatus::Faults() untouched, so a C program testing
// it with these constants depends on every one of them being equal.
static_assert(FG_FAULT_FIELD_SPLIT == CgiStatus::FIELD_SPLIT &&
              FG_FAULT_TOO_MANY_FIELDS == CgiStatus::TOO_MANY_FIELDS &&
              FG_FAULT_BODY_TOO_LARGE == CgiStatus::BODY_TOO_LARGE &&
              FG_FAULT_BODY_SHORT == CgiStatus::BODY_SHORT &&
              FG_FAULT_QUERY_TOO_LONG == CgiStatus::QUERY_TOO_LONG &&
              FG_FAULT_END_OF_TEXT_BYTE == CgiStatus::END_OF_TEXT_BYTE &&
              FG_FAULT_NO_MEMORY == CgiStatus::NO_MEMORY &&
              FG_FAULT_MULTIPART_FAULT == CgiStatus::MULTIPART_FAULT &&
              FG_FAULT_FIELD_CUT == CgiStatus::FIELD_CUT &&
              FG_FAULT_SPOOL_FAULT == CgiStatus::SPOOL_FAULT);
// FG_ANSWER_NO_MEMORY exists only on the C side, where the Answer helper returns it, and so has to
// stay above the last C++ code listed.
static_assert(Same(FG_ANSWER_OK, CgiAnswer::OK) &&
              Same(FG_ANSWER_BODY_BEGUN, CgiAnswer::BODY_BEGUN) &&
              Same(FG_ANSWER_DUPLICATE, CgiAnswer::DUPLICATE) &&
              Same(FG_ANSWER_BAD_STATUS, CgiAnswer::BAD_STATUS) &&
              Same(FG_ANSWER_BAD_NAME, CgiAnswer::BAD_NAME) &&
              Same(FG_ANSWER_BAD_VALUE, CgiAnswer::BAD_VALUE) &&
              Same(FG_ANSWER_BAD_URL, CgiAnswer::BAD_URL) &&
              Same(FG_ANSWER_NOT_LOCAL, CgiAnswer::NOT_LOCAL) &&
              Same(FG_ANSWER_BAD_COOKIE_VALUE, CgiAnswer::BAD_COOKIE_VALUE) &&
              Same(FG_ANSWER_BAD_ATTRIBUTE, CgiAnswer::BAD_ATTRIBUTE) &&
              Same(FG_ANSWER_NEEDS_SECURE, CgiAnswer::NEEDS_SECURE) &&
              Same(FG_ANSWER_WRITE_FAILED, CgiAnswer::WRITE_FAILED) &&
              +FG_ANSWER_NO_MEMORY > +CgiAnswer::WRITE_FAILED);
// fg_answer_set_cookie checks its same_site against the first and the last of these and then casts
// it, so the numbers must agree.
static_assert(Same(FG_SAME_SITE_LAX, CgiCookieAttributes::LAX) &&
              Same(FG_SAME_SITE_STRICT, CgiCookieAttributes::STRICT) &&
              Same(FG_SAME_SITE_NONE, CgiCookieAttributes::NONE) &&
              Same(FG_SAME_SITE_UNSET, CgiCookieAttributes::UNSET));
// max_age and expires are copied into the attributes without translation, so the C value for a
// missing time must be the very one CgiCookieAttributes knows.
static_assert(FG_COOKIE_NOT_SET == CgiCookieAttributes::NOT_SET);
// fg_upload_size returns this member as int32_t; a wider member would be cut without notice if
// this did not stop the build.
static_assert(std::is_same_v<int32_t, decltype(CgiUpload::size)>);

// The null first argument stands for standard output. The charset is fixed when the answer is
// made, and no function here changes it later.
struct fg_answer {
    explicit fg_answer(SjisUtf8::Charset charset) : answer(nullptr, charset) {}
    CgiAnswer answer;
};

namespace {

// Has static storage, so a caller may keep the pointer for as long as the program runs, even after
// the request it asked about is freed.
const char empty_text[1] = "";

/* A result of the C++ interface as the C one gives it: never null. */
const char* Text(const char* p) { return p ? p : empty_text; }

/* Makes a request with `make` (which constructs it and may throw
 * std::bad_alloc) and hands it out through `request`. */
template <typename Make> int MakeRequest(fg_request** request, Make make) noexcept
{
    // Checked before `make` runs: without a place for the handle, a new request could be neither
    // returned nor freed.
    if (!request)
        return FG_INVALID_ARGUMENT;
    *request = nullptr;
    // The assignment happens only after construction succeeds. If the constructor throws, new
    // releases the memory itself and *request keeps the null set above, so the caller can pass it
    // to fg_request_free either way.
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
    // A null pointer means the caller does not want that count; the three are independent of each
    // other.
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
    // A null pointer is accepted only with a size of zero: in = null with n = 0 passes, in = null
    // with n = 5 does not, and the same goes for out and room.
    return (in || n == 0) && (out || room == 0);
}

// Callers must test this before they cast an int to SjisUtf8::Map, since any number can come from
// C.
bool IsMap(int map) noexcept { return map == FG_MAP_WINDOWS || map == FG_MAP_WHATWG; }

bool IsCharset(int charset) noexcept
{
    return charset == FG_CHARSET_SHIFT_JIS || charset == FG_CHARSET_UTF8;
}

/* Runs one write of `answer`, which may run out of memory. */
template <typename Write> int Answer(fg_answer* answer, Write write) noexcept
{
    // Tested here once for all the writing functions, so the lambdas they pass can use their
    // CgiAnswer& without a check of their own.
    if (!answer)
        return FG_ANSWER_INVALID;
    try {
        // The enumeration the C++ call returns becomes an int here; the assertions above make that
        // int the matching FG_ANSWER_ code.
        return write(answer->answer);
    } catch (const std::bad_alloc&) {
        return FG_ANSWER_NO_MEMORY;
    }
}

} // namespace

extern "C" {

int FG_CALL fg_request_read(fg_request** request) noexcept
{
    return MakeRequest(request, [] { return new fg_request(); });
}

int FG_CALL fg_request_read_file(const char* file, char separator, fg_request** request) noexcept
{
    // This path never reaches MakeRequest, so it has to null the handle itself. The caller then
    // finds null after every failure, unless it gave no place for the handle at all.
    if (!file) {
        if (request)
            *request = nullptr;
        return FG_INVALID_ARGUMENT;
    }
    return MakeRequest(request, [&] { return new fg_request(file, separator); });
}

// Deleting null does nothing, so a handle from a failed call may be passed. Texts obtained from
// fg_field, fg_value and fg_value_at point into the request and must not be used afterwards.
void FG_CALL fg_request_free(fg_request* request) noexcept { delete request; }

int FG_CALL fg_gotdata(const fg_request* request) noexcept
{
    return request ? request->cgi.gotdata : 0;
}

int FG_CALL fg_field_count(const fg_request* request) noexcept
{
    if (!request)
        return 0;
    // Counts down from the last slot to the first one that holds a text, so gaps are included:
    // with slots 0, 1 and 3 filled the result is 4, and fg_field gives an empty text for index 2.
    // A loop from 0 to the count therefore meets every field.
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
    // An empty name is refused here and finds nothing, not even a field whose text starts with
    // '='.
    if (!request || !name || name[0] == '\0')
        return empty_text;
    for (int i = 0; i < CgiBase::FIELD_COUNT; ++i) {
        const char* p = request->cgi.Get(i);
        // k is the length of the matched name, and is tested before p[k] is read because an empty
        // slot gives a null p. Looking for "id" in "id=7" gives k = 2 and the result "7"; in
        // "idx=7" the byte at 2 is 'x', so the search goes on to the next slot.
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
    // Only the first '=' separates, so "a=b=c" gives "b=c". A field without one gives an empty
    // text, just as an empty slot does; fg_field can tell the two apart.
    const char* equals = p ? std::strchr(p, '=') : nullptr;
    return equals ? equals + 1 : empty_text;
}

const char* FG_CALL fg_getenv(const char* name) noexcept { return CgiInterface::getenv(name); }

const char* FG_CALL fg_getenv_number(int number) noexcept { return CgiInterface::getenv(number); }

const char* FG_CALL fg_env_name(int number) noexcept
{
    // The array is indexed directly, so the bounds are checked here: -1 and 14 both give an empty
    // text instead of reading outside it.
    return number >= 0 && number <= 13 ? CgiInterface::env_name[number] : empty_text;
}

int FG_CALL fg_content_length(void) noexcept { return CgiBase::Lenght(); }

const char* FG_CALL fg_version(void) noexcept { return CgiInterface::Version(); }

int FG_CALL fg_upload_count(void) noexcept { return CgiUpload::Count(); }

int FG_CALL fg_upload_find(const char* name) noexcept
{
    // Get by name returns a reference and not an index, so the loop looks for the upload with the
    // same address. This works because Get by index refers to the same objects. When the name is
    // not found, the reference matches none of the counted uploads and the result is -1.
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

int64_t FG_CALL fg_upload_length(int index) noexcept { return CgiUpload::Get(index).Length(); }

int FG_CALL fg_upload_spooled(int index) noexcept { return CgiUpload::Get(index).Spooled(); }

int64_t FG_CALL fg_upload_read(int index, int64_t offset, char* out, int64_t count) noexcept
{
    // A null buffer is refused even for a count of zero. Running out of memory below gives the
    // same -1, so a caller cannot tell the two apart by the result.
    if (!out)
        return -1;
    try {
        return CgiUpload::Get(index).Read(offset, out, count);
    } catch (const std::bad_alloc&) {
        return -1;
    }
}

intptr_t FG_CALL fg_upload_descriptor(int index) noexcept
{
    return CgiUpload::Get(index).Descriptor();
}

int FG_CALL fg_upload_save(int index, const char* folder, const char* name, int replace) noexcept
{
    try {
        // Any nonzero `replace` counts as true. The C++ outcome goes out as it is, which the
        // FG_SAVE_ assertions allow.
        return CgiUpload::Get(index).Save(folder, name, replace != 0);
    } catch (const std::bad_alloc&) {
        return FG_SAVE_NO_MEMORY;
    }
}

const char* FG_CALL fg_upload_safe_name(int index) noexcept
{
    return Text(CgiUpload::Get(index).SafeName());
}

int32_t FG_CALL fg_make_safe_name(const char* name, char* out, int32_t size) noexcept
{
    try {
        return CgiUpload::MakeSafeName(name, out, size);
    } catch (const std::bad_alloc&) {
        // Leaves an empty text in the buffer, so a caller that overlooks the -1 does not read
        // uninitialised bytes. With a size of 0 there is no room even for the terminator, and
        // nothing is written.
        if (out && size > 0)
            *out = '\0';
        return -1;
    }
}

int32_t FG_CALL fg_body_limit(void) noexcept { return CgiUpload::BodyLimit(); }

int32_t FG_CALL fg_set_body_limit(int32_t bytes) noexcept { return CgiUpload::SetBodyLimit(bytes); }

int32_t FG_CALL fg_upload_limit(void) noexcept { return CgiUpload::UploadLimit(); }

int32_t FG_CALL fg_set_upload_limit(int32_t count) noexcept
{
    return CgiUpload::SetUploadLimit(count);
}

int32_t FG_CALL fg_header_limit(void) noexcept { return CgiUpload::HeaderLimit(); }

int64_t FG_CALL fg_body_limit64(void) noexcept { return CgiUpload::BodyLimit64(); }

int64_t FG_CALL fg_set_body_limit64(int64_t bytes) noexcept
{
    return CgiUpload::SetBodyLimit64(bytes);
}

int64_t FG_CALL fg_spool_threshold(void) noexcept { return CgiUpload::SpoolThreshold(); }

int64_t FG_CALL fg_set_spool_threshold(int64_t bytes) noexcept
{
    return CgiUpload::SetSpoolThreshold(bytes);
}

const char* FG_CALL fg_spool_folder(void) noexcept { return Text(CgiUpload::SpoolFolder()); }

int FG_CALL fg_set_spool_folder(const char* folder) noexcept
{
    // Storing the folder can run out of memory, which is why this setter reports a code while the
    // ones for the limits return a number.
    try {
        CgiUpload::SetSpoolFolder(folder);
    } catch (const std::bad_alloc&) {
        return FG_NO_MEMORY;
    }
    return FG_OK;
}

int32_t FG_CALL fg_set_header_limit(int32_t bytes) noexcept
{
    return CgiUpload::SetHeaderLimit(bytes);
}

uint32_t FG_CALL fg_request_faults(void) noexcept { return CgiStatus::Faults(); }

int FG_CALL fg_request_whole(void) noexcept { return CgiStatus::isWhole(); }

int32_t FG_CALL fg_query_count(void) noexcept
{
    try {
        return CgiQuery::Count();
    } catch (const std::bad_alloc&) {
        // Differs from 0, which is a query without fields.
        return -1;
    }
}

const char* FG_CALL fg_query_field(int index) noexcept
{
    try {
        return Text(CgiQuery::Get(index));
    } catch (const std::bad_alloc&) {
        // Null means only that memory ran out; a field that is not there gives an empty text
        // through Text. fg_query_value and fg_cookie keep the same distinction, so callers of
        // these three must check for null, unlike those of fg_field.
        return nullptr;
    }
}

const char* FG_CALL fg_query_value(const char* name) noexcept
{
    try {
        return Text(CgiQuery::Property(name));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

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
        // The counts are set to zero on refusal too, so a caller that reads them without looking
        // at the result finds defined values.
        Report({0, 0, 0}, read, written, replaced);
        return FG_INVALID_ARGUMENT;
    }
    // FG_OK says that the arguments were valid, not that everything fitted. A caller has to
    // compare the count read with n to learn whether some input is left over.
    Report(SjisUtf8::ToUtf8(in, n, out, room, static_cast<SjisUtf8::Map>(map)), read, written,
           replaced);
    return FG_OK;
}

int FG_CALL fg_from_utf8(const char* in, size_t n, char* out, size_t room, int map, int replacement,
                         size_t* read, size_t* written, size_t* replaced) noexcept
{
    // The replacement is either a single byte, 0 to 255, or the constant that asks for a character
    // reference; 256 is refused unless it happens to be that constant.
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
    // Asks twice with different fallbacks to learn whether the label is known. "utf8" gives UTF8
    // both times and is returned; "latin1" gives SHIFT_JIS first and UTF8 then, so the answers
    // differ and `otherwise` is returned. A null label also takes the fallback both times and ends
    // the same way.
    const SjisUtf8::Charset named = SjisUtf8::CharsetOf(label, SjisUtf8::SHIFT_JIS);
    return named == SjisUtf8::CharsetOf(label, SjisUtf8::UTF8) ? named : otherwise;
}

int FG_CALL fg_convert_fields(fg_request* request, int want, int assumed, int* arrived,
                              int* converted, int* replaced, int* cut) noexcept
{
    // Unlike the buffer conversions, a failure here leaves the four counts as the caller had them.
    if (!request || !IsCharset(want) || !IsCharset(assumed))
        return FG_INVALID_ARGUMENT;
    SjisUtf8::Recoded done;
    try {
        // When the fields arrived in the other encoding, each filled slot gets a new text and its
        // old one is deleted. Pointers taken earlier from fg_field, fg_value or fg_value_at for
        // this request are then invalid and must be fetched again. If memory runs out, no slot has
        // changed and the old pointers still hold.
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

int FG_CALL fg_answer_new(int charset, fg_answer** answer) noexcept
{
    if (!answer)
        return FG_INVALID_ARGUMENT;
    *answer = nullptr;
    // Comes after the handle is set to null, so an unknown charset also leaves the caller with a
    // handle that can be passed to fg_answer_free.
    if (!IsCharset(charset))
        return FG_INVALID_ARGUMENT;
    try {
        *answer = new fg_answer(static_cast<SjisUtf8::Charset>(charset));
    } catch (const std::bad_alloc&) {
        return FG_NO_MEMORY;
    }
    return FG_OK;
}

void FG_CALL fg_answer_free(fg_answer* answer) noexcept { delete answer; }

int FG_CALL fg_answer_code(fg_answer* answer, int code) noexcept
{
    return Answer(answer, [&](CgiAnswer& a) { return a.Code(code); });
}

int FG_CALL fg_answer_type(fg_answer* answer, const char* type) noexcept
{
    // A null type chooses the overload without an argument, and with it the default of CgiAnswer.
    return Answer(answer, [&](CgiAnswer& a) { return type ? a.Type(type) : a.Type(); });
}

int FG_CALL fg_answer_header(fg_answer* answer, const char* name, const char* value) noexcept
{
    return Answer(answer, [&](CgiAnswer& a) { return a.Header(name, value); });
}

int FG_CALL fg_answer_redirect(fg_answer* answer, const char* url, int code) noexcept
{
    // A code of 0 asks for the default, 303, which makes the browser fetch the new address with
    // GET even after a POST. Other codes go on unchanged for Redirect to judge.
    return Answer(answer, [&](CgiAnswer& a) { return a.Redirect(url, code ? code : 303); });
}

int FG_CALL fg_answer_redirect_local(fg_answer* answer, const char* path, int code) noexcept
{
    return Answer(answer, [&](CgiAnswer& a) { return a.RedirectLocal(path, code ? code : 303); });
}

int FG_CALL fg_answer_is_local(const char* path) noexcept { return CgiAnswer::isLocal(path); }

int FG_CALL fg_answer_set_cookie(fg_answer* answer, const char* name, const char* value,
                                 const char* path, const char* domain, int64_t max_age,
                                 int64_t expires, int secure, int http_only, int same_site) noexcept
{
    return Answer(answer, [&](CgiAnswer& a) {
        // The test comes before the cast further down, so that no number outside the enumeration
        // is made a SameSite. It takes LAX as the lowest value and UNSET as the highest; a value
        // added later has to lie between them.
        if (same_site < FG_SAME_SITE_LAX || same_site > FG_SAME_SITE_UNSET)
            return CgiAnswer::BAD_ATTRIBUTE;
        CgiCookieAttributes with;
        with.path = path;
        with.domain = domain;
        with.max_age = max_age;
        with.expires = expires;
        with.secure = secure != 0;
        with.http_only = http_only != 0;
        with.same_site = static_cast<CgiCookieAttributes::SameSite>(same_site);
        return a.SetCookie(name, value, with);
    });
}

int FG_CALL fg_answer_delete_cookie(fg_answer* answer, const char* name, const char* path,
                                    const char* domain, int secure) noexcept
{
    return Answer(answer, [&](CgiAnswer& a) {
        // Max-Age, Expires, HttpOnly and SameSite keep their defaults, as the C function has no
        // parameters for them. A browser identifies a cookie by name, domain and path together, so
        // the caller must give the same path and domain the cookie was set with, or the old one
        // stays.
        CgiCookieAttributes with;
        with.path = path;
        with.domain = domain;
        with.secure = secure != 0;
        return a.DeleteCookie(name, with);
    });
}

int FG_CALL fg_answer_begin(fg_answer* answer) noexcept
{
    return Answer(answer, [](CgiAnswer& a) { return a.Begin(); });
}

int FG_CALL fg_answer_text(fg_answer* answer, const char* text) noexcept
{
    return Answer(answer, [&](CgiAnswer& a) { return a.Text(text); });
}

int FG_CALL fg_answer_text_n(fg_answer* answer, const char* text, size_t n) noexcept
{
    return Answer(answer, [&](CgiAnswer& a) { return a.Text(text, n); });
}

int FG_CALL fg_answer_url(fg_answer* answer, const char* text) noexcept
{
    return Answer(answer, [&](CgiAnswer& a) { return a.Url(text); });
}

int FG_CALL fg_answer_json(fg_answer* answer, const char* text) noexcept
{
    return Answer(answer, [&](CgiAnswer& a) { return a.Json(text); });
}

int FG_CALL fg_answer_verbatim(fg_answer* answer, const char* bytes, size_t n) noexcept
{
    return Answer(answer, [&](CgiAnswer& a) { return a.Verbatim(bytes, n); });
}

int FG_CALL fg_answer_error(fg_answer* answer, int code) noexcept
{
    return Answer(answer, [&](CgiAnswer& a) { return a.Error(code); });
}

int FG_CALL fg_answer_flush(fg_answer* answer) noexcept
{
    return Answer(answer, [](CgiAnswer& a) { return a.Flush(); });
}

int FG_CALL fg_answer_is_begun(const fg_answer* answer) noexcept
{
    return answer && answer->answer.isBegun();
}

int FG_CALL fg_answer_outcome(const fg_answer* answer) noexcept
{
    // The cast gives both branches of the conditional the type int, as FG_ANSWER_INVALID is not a
    // value of the C++ enumeration.
    return answer ? static_cast<int>(answer->answer.Outcome()) : FG_ANSWER_INVALID;
}

const char* FG_CALL fg_answer_reason(int code) noexcept { return CgiAnswer::Reason(code); }

int FG_CALL fg_escape_html(const char* in, size_t n, char* out, size_t room, int charset,
                           size_t* read, size_t* written, size_t* replaced) noexcept
{
    if (!IsCharset(charset) || !Buffers(in, n, out, room)) {
        Report({0, 0, 0}, read, written, replaced);
        return FG_INVALID_ARGUMENT;
    }
    Report(CgiAnswer::EscapeHtml(in, n, out, room, static_cast<SjisUtf8::Charset>(charset)), read,
           written, replaced);
    return FG_OK;
}

int FG_CALL fg_encode_url(const char* in, size_t n, char* out, size_t room, size_t* read,
                          size_t* written) noexcept
{
    if (!Buffers(in, n, out, room)) {
        // There is no count of replacements in this function, so Report gets null for it and skips
        // it.
        Report({0, 0, 0}, read, written, nullptr);
        return FG_INVALID_ARGUMENT;
    }
    Report(CgiAnswer::EncodeUrl(in, n, out, room), read, written, nullptr);
    return FG_OK;
}

int FG_CALL fg_encode_json(const char* in, size_t n, char* out, size_t room, int charset, int map,
                           size_t* read, size_t* written, size_t* replaced) noexcept
{
    if (!IsCharset(charset) || !IsMap(map) || !Buffers(in, n, out, room)) {
        Report({0, 0, 0}, read, written, replaced);
        return FG_INVALID_ARGUMENT;
    }
    try {
        Report(CgiAnswer::EncodeJson(in, n, out, room, static_cast<SjisUtf8::Charset>(charset),
                                     static_cast<SjisUtf8::Map>(map)),
               read, written, replaced);
    } catch (const std::bad_alloc&) {
        // The exception leaves EncodeJson before the Report around it can run, so the counts are
        // still unset at this point and are zeroed here, as for invalid arguments.
        Report({0, 0, 0}, read, written, replaced);
        return FG_NO_MEMORY;
    }
    return FG_OK;
}

} // extern "C"
