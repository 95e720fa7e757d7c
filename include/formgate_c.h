/** @file
 * formgate_c.h: the library's interface for C and for every other language
 * that calls C functions (Python's ctypes, Perl, Ruby, Go's cgo, Delphi) or
 * is built by a compiler whose C++ does not match the library's own (a
 * program for Microsoft's ABI against formgate.dll).
 *
 * The header is C (C99 and later) and C++ alike, and declares nothing but
 * functions with the prefix fg_, plain types (const char*, size_t, int,
 * int32_t) and one opaque handle, fg_request. On 32-bit Windows every
 * function is __cdecl (FG_CALL), whatever a compiler's default; in 64-bit
 * Windows and elsewhere there is one calling convention.
 *
 * No exception ever leaves a function of this header. Where a function can
 * run out of memory it says so and returns FG_NO_MEMORY (or a null pointer
 * where it returns text); every other failure is named with the function.
 * Texts returned belong to the library and are never released by the
 * caller; each function says how long its result stays valid. A text that
 * names nothing is the empty text "", never a null pointer, unless the
 * function says otherwise.
 *
 * The C++ interface (formgate.h and the headers beside it) is the same
 * library: a request read here is the request those headers read. Like the
 * rest of the library this is for one thread at a time.
 */
#ifndef FORMGATE_C_H
#define FORMGATE_C_H

#include <stddef.h>
#include <stdint.h>

/** @def FG_API
 * FG_API marks the functions the library exports: exported while the library
 * itself is built (FORMGATE_BUILDING), imported by a program that links the
 * Windows DLL, neither in a static build (FORMGATE_STATIC).
 */
/** @def FG_CALL
 * The calling convention of every function here: __cdecl on 32-bit Windows. */
#if defined(_WIN32)
#if defined(FORMGATE_STATIC)
#define FG_API
#elif defined(FORMGATE_BUILDING)
#define FG_API __declspec(dllexport)
#else
#define FG_API __declspec(dllimport)
#endif
#define FG_CALL __cdecl
#else
#define FG_API __attribute__((visibility("default")))
#define FG_CALL
#endif

/** @def FG_NOEXCEPT
 * C++ callers see that no function throws. */
#ifdef __cplusplus
#define FG_NOEXCEPT noexcept
#else
#define FG_NOEXCEPT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/** What a function that can fail returns. */
enum fg_result {
    FG_OK = 0,              /**< done */
    FG_NO_MEMORY = 1,       /**< an allocation failed; nothing was changed */
    FG_INVALID_ARGUMENT = 2 /**< an argument the function cannot take; nothing was changed */
};

/** One request read by the library: its form fields and whether it had any. */
typedef struct fg_request fg_request;

/* ---- Reading a request ------------------------------------------------ */

/**
 * Reads this process's request, as `CgiInterface`'s default constructor does:
 * the body of a POST request from standard input, the query string of a GET
 * request, a multipart body with its uploads. The body is read once a
 * request: a second handle of the same request gets the fields the first
 * read.
 *
 * On success `*request` is a new handle, to be released with
 * fg_request_free. Returns FG_NO_MEMORY (and `*request` null) when memory ran
 * out, FG_INVALID_ARGUMENT when `request` is null. A request without data is
 * no failure: fg_gotdata tells it.
 */
FG_API int FG_CALL fg_request_read(fg_request** request) FG_NOEXCEPT;

/**
 * Reads a field file, as `CgiInterface`'s file constructor does: the first
 * 32766 bytes of `file`, split at `separator` and decoded like form data.
 *
 * Returns as fg_request_read does; FG_INVALID_ARGUMENT also for a null
 * `file`. A file that cannot be opened gives a request without data
 * (fg_gotdata 0).
 */
FG_API int FG_CALL fg_request_read_file(const char* file, char separator,
                                        fg_request** request) FG_NOEXCEPT;

/** Releases a request and its fields; a null `request` is ignored. */
FG_API void FG_CALL fg_request_free(fg_request* request) FG_NOEXCEPT;

/**
 * 1 when the request had data (or the field file was read) and was split,
 * else 0; 0 for a null `request`.
 */
FG_API int FG_CALL fg_gotdata(const fg_request* request) FG_NOEXCEPT;

/* ---- Fields ----------------------------------------------------------- */

/*
 * A request holds up to 32 fields, normally name=value, in slots 0 to 31. A
 * text that a field function returns lies in the field's own slot: it stays
 * valid until the request is released or its fields are converted
 * (fg_convert_fields), and no other call changes it.
 */

/**
 * One past the last slot that holds a field (0 to 32): a loop from 0 below
 * it visits every field. A segment of the request that decoded to the empty
 * text leaves an empty slot before it, for which fg_field gives "". 0 for a
 * null `request`.
 */
FG_API int FG_CALL fg_field_count(const fg_request* request) FG_NOEXCEPT;

/**
 * The whole text of the field at `index` (name=value), as `operator[]`
 * gives it; "" for an empty slot, an `index` outside 0 to 31 or a null
 * `request`.
 */
FG_API const char* FG_CALL fg_field(const fg_request* request, int index) FG_NOEXCEPT;

/**
 * The value of the first field named `name` (the text after "name="), as
 * `CgiInterface::Property(name)` finds it; letter case counts. "" when no
 * field has that name, for an empty value, and for a null or empty `name`
 * or a null `request`.
 */
FG_API const char* FG_CALL fg_value(const fg_request* request, const char* name) FG_NOEXCEPT;

/**
 * The value part (after the first '=') of the field at `index`, as
 * `CgiInterface::Property(index)` gives it; "" for a field without '=', an
 * empty slot, an `index` outside 0 to 31 or a null `request`.
 */
FG_API const char* FG_CALL fg_value_at(const fg_request* request, int index) FG_NOEXCEPT;

/* ---- The CGI environment ---------------------------------------------- */

/**
 * The value of the environment variable `name`, cut to its first 511 bytes,
 * as `CgiInterface::getenv(name)` gives it. The text is the library's one
 * environment buffer: it stays valid until the next fg_getenv or
 * fg_getenv_number that finds a variable (or a C++ getenv). "" for an unset
 * variable or a null `name`.
 */
FG_API const char* FG_CALL fg_getenv(const char* name) FG_NOEXCEPT;

/**
 * The value of the variable that fg_env_name(`number`) names, as
 * `CgiInterface::getenv(number)` gives it; valid as fg_getenv's result. ""
 * for a `number` outside 0 to 13 or an unset variable.
 */
FG_API const char* FG_CALL fg_getenv_number(int number) FG_NOEXCEPT;

/**
 * The name of the CGI variable number `number` in the library's table
 * (`CgiInterface::env_name`: 0 SERVER_NAME ... 12 CONTENT_LENGTH, 13 the
 * empty text that closes it). Constant text, valid while the library is
 * loaded; "" for a `number` outside 0 to 13.
 */
FG_API const char* FG_CALL fg_env_name(int number) FG_NOEXCEPT;

/** CONTENT_LENGTH as a number, as `CgiBase::Lenght()` reads it; 0 when unset. */
FG_API int FG_CALL fg_content_length(void) FG_NOEXCEPT;

/** The library's three-line banner; constant text, valid while the library is loaded. */
FG_API const char* FG_CALL fg_version(void) FG_NOEXCEPT;

/* ---- Uploads ---------------------------------------------------------- */

/*
 * The files of the current request (formgate_upload.h). An upload is named
 * by its index, 0 to fg_upload_count() - 1, in the order of the parts. Its
 * texts and bytes belong to the request: they stay valid until the next
 * request begins (the process's end for a CGI program; CgiSource::Use,
 * formgate_source.h, for a gateway), and releasing a request handle does not
 * end them. For an index outside the uploads every text is "" and the size 0.
 */

/** How reading the last request's multipart body ended (`CgiUpload::Status`). */
enum fg_upload_result {
    FG_UPLOAD_OK = 0,          /**< no multipart body, or one read to its end */
    FG_UPLOAD_TOO_LARGE,       /**< CONTENT_LENGTH beyond the body limit */
    FG_UPLOAD_NO_BOUNDARY,     /**< CONTENT_TYPE gives no usable boundary */
    FG_UPLOAD_NO_DELIMITER,    /**< the body holds no delimiter line */
    FG_UPLOAD_TRUNCATED,       /**< the body ends before its closing delimiter */
    FG_UPLOAD_TOO_MANY_PARTS,  /**< a part beyond the 32 fields or the upload limit */
    FG_UPLOAD_HEADER_TOO_LONG, /**< a part's header block beyond the header limit */
    FG_UPLOAD_BAD_PART,        /**< a part that is not form-data or has no name, or a
                                    malformed header block */
    FG_UPLOAD_BARE_LF,         /**< a delimiter or header line that ends in LF without CR */
    FG_UPLOAD_SPOOL_FULL,      /**< an upload's temporary file met a full disk */
    FG_UPLOAD_SPOOL_FAILED     /**< an upload's temporary file could not be written */
};

/** The number of uploads of the last request read. */
FG_API int FG_CALL fg_upload_count(void) FG_NOEXCEPT;

/** The index of the first upload whose field is named `name`, or -1 (also for a null `name`). */
FG_API int FG_CALL fg_upload_find(const char* name) FG_NOEXCEPT;

/** The name of the upload's field. */
FG_API const char* FG_CALL fg_upload_name(int index) FG_NOEXCEPT;

/** The last path component of the file name the client sent. */
FG_API const char* FG_CALL fg_upload_filename(int index) FG_NOEXCEPT;

/** The file name as the client sent it (some send a whole path). */
FG_API const char* FG_CALL fg_upload_sent_filename(int index) FG_NOEXCEPT;

/** The part's Content-Type; "" when it had none. */
FG_API const char* FG_CALL fg_upload_type(int index) FG_NOEXCEPT;

/** The file's fg_upload_size(index) bytes, of any value; not zero-terminated. */
FG_API const char* FG_CALL fg_upload_data(int index) FG_NOEXCEPT;

/** The file's size in bytes. */
FG_API int32_t FG_CALL fg_upload_size(int index) FG_NOEXCEPT;

/**
 * The upload's size in bytes as a 64-bit count (`CgiUpload::Length`), exact
 * past 2 GiB too; fg_upload_size gives the same while it fits in 32 bits and
 * the bytes could be mapped, else 0 (and fg_upload_data ""), when
 * fg_upload_read reaches them.
 */
FG_API int64_t FG_CALL fg_upload_length(int index) FG_NOEXCEPT;

/** 1 when the upload's bytes are in a temporary file rather than memory, else 0. */
FG_API int FG_CALL fg_upload_spooled(int index) FG_NOEXCEPT;

/**
 * Copies up to `count` bytes of the upload from `offset` into `out` and
 * returns how many (`CgiUpload::Read`): fewer only at its end, 0 past it,
 * -1 on a read error, a negative argument or a null `out`.
 */
FG_API int64_t FG_CALL fg_upload_read(int index, int64_t offset, char* out,
                                      int64_t count) FG_NOEXCEPT;

/**
 * The descriptor of a spooled upload's temporary file (on Windows its
 * HANDLE), which the library closes when the next request begins; -1 for an
 * upload in memory or another index.
 */
FG_API intptr_t FG_CALL fg_upload_descriptor(int index) FG_NOEXCEPT;

/** How fg_upload_save ended (`CgiUpload::SaveStatus`), and FG_SAVE_NO_MEMORY. */
enum fg_save_result {
    FG_SAVE_SAVED = 0,      /**< the file has its name in the folder */
    FG_SAVE_NAME_TAKEN,     /**< a file of that name exists, and replacing was not asked */
    FG_SAVE_BAD_NAME,       /**< a name that fg_upload_safe_name would not leave as it is */
    FG_SAVE_NO_FOLDER,      /**< the folder does not exist or is no folder */
    FG_SAVE_NOT_ALLOWED,    /**< the folder cannot be written */
    FG_SAVE_DISK_FULL,      /**< the folder's file system is full */
    FG_SAVE_FAILED,         /**< another fault of the system, or no such upload */
    FG_SAVE_NO_MEMORY = 100 /**< memory ran out; nothing was saved under the name */
};

/**
 * Saves the upload as the file `name` in `folder` (`CgiUpload::Save`),
 * replacing an existing file only when `replace` is 1; returns an
 * fg_save_result.
 */
FG_API int FG_CALL fg_upload_save(int index, const char* folder, const char* name,
                                  int replace) FG_NOEXCEPT;

/**
 * A name for the upload's file that is safe to join to a folder
 * (`CgiUpload::SafeName`); it lives as long as the upload. "" for another
 * index.
 */
FG_API const char* FG_CALL fg_upload_safe_name(int index) FG_NOEXCEPT;

/**
 * Writes into `out` (room for `size` bytes, the zero included) the safe name
 * made of `name` and returns its length (`CgiUpload::MakeSafeName`): 0 for a
 * null argument or too little room, -1 when memory ran out.
 */
FG_API int32_t FG_CALL fg_make_safe_name(const char* name, char* out, int32_t size) FG_NOEXCEPT;

/** How reading the last request's multipart body ended: an fg_upload_result value. */
FG_API int FG_CALL fg_upload_status(void) FG_NOEXCEPT;

/**
 * The limits that reading a request keeps to (`CgiUpload`): the body in
 * bytes, the uploads kept, a part's header block in bytes. Each setter holds
 * the value within its range (0 to 2147483647 bytes, 0 to 32 uploads) and
 * returns what it set; set them before reading the request.
 */
FG_API int32_t FG_CALL fg_body_limit(void) FG_NOEXCEPT;
/** Sets the body limit; see fg_body_limit. */
FG_API int32_t FG_CALL fg_set_body_limit(int32_t bytes) FG_NOEXCEPT;
/** The number of uploads kept; see fg_body_limit. */
FG_API int32_t FG_CALL fg_upload_limit(void) FG_NOEXCEPT;
/** Sets the number of uploads kept; see fg_body_limit. */
FG_API int32_t FG_CALL fg_set_upload_limit(int32_t count) FG_NOEXCEPT;
/** The limit of a part's header block; see fg_body_limit. */
FG_API int32_t FG_CALL fg_header_limit(void) FG_NOEXCEPT;
/** Sets the limit of a part's header block; see fg_body_limit. */
FG_API int32_t FG_CALL fg_set_header_limit(int32_t bytes) FG_NOEXCEPT;
/** The body limit as a 64-bit count (`CgiUpload::BodyLimit64`), for bodies past 2 GiB. */
FG_API int64_t FG_CALL fg_body_limit64(void) FG_NOEXCEPT;
/** Sets the body limit, held within 0 to INT64_MAX bytes, and returns it. */
FG_API int64_t FG_CALL fg_set_body_limit64(int64_t bytes) FG_NOEXCEPT;
/** The size past which an upload goes to a temporary file (`CgiUpload::SpoolThreshold`). */
FG_API int64_t FG_CALL fg_spool_threshold(void) FG_NOEXCEPT;
/** Sets the spool threshold, held within 0 to INT64_MAX bytes, and returns it. */
FG_API int64_t FG_CALL fg_set_spool_threshold(int64_t bytes) FG_NOEXCEPT;
/** The folder of the temporary files as the program named it; "" for the system's own. */
FG_API const char* FG_CALL fg_spool_folder(void) FG_NOEXCEPT;
/**
 * Names the folder of the temporary files (a copy is kept; null or "" for
 * the system's own). Returns FG_OK, or FG_NO_MEMORY with the folder as it
 * was.
 */
FG_API int FG_CALL fg_set_spool_folder(const char* folder) FG_NOEXCEPT;

/* ---- Whether the request was read whole (formgate_status.h) ----------- */

/*
 * The faults that reading the current request met (`CgiStatus::Fault`), one
 * bit each; fg_request_faults gives their union. The status belongs to the
 * request: it is clear when a request begins and fg_request_read records in
 * it what reading met; fg_request_read_file leaves it as it is.
 */
/** A field too long for its slot: its rest became the next field. */
#define FG_FAULT_FIELD_SPLIT 0x001u
/** More than 32 fields (or multipart parts): the rest was not read. */
#define FG_FAULT_TOO_MANY_FIELDS 0x002u
/** CONTENT_LENGTH past the cap of the body: the rest was not read. */
#define FG_FAULT_BODY_TOO_LARGE 0x004u
/** The body ended before CONTENT_LENGTH bytes came. */
#define FG_FAULT_BODY_SHORT 0x008u
/** A GET query string longer than 32766 bytes: it set no field. */
#define FG_FAULT_QUERY_TOO_LONG 0x010u
/** A byte 0x1A ended a form body's text early. */
#define FG_FAULT_END_OF_TEXT_BYTE 0x020u
/** The system gave no memory for the rest of the body. */
#define FG_FAULT_NO_MEMORY 0x040u
/** The multipart body ended in another fault: fg_upload_status names it. */
#define FG_FAULT_MULTIPART_FAULT 0x080u
/** A multipart text part or file name too long for a field was cut. */
#define FG_FAULT_FIELD_CUT 0x100u
/** An upload's temporary file met a full disk or a folder that cannot be
 *  written: a fault of the server; fg_upload_status says which. */
#define FG_FAULT_SPOOL_FAULT 0x200u

/** The faults of the current request as a union of FG_FAULT_ bits; 0 when it was read whole. */
FG_API uint32_t FG_CALL fg_request_faults(void) FG_NOEXCEPT;

/** 1 when the current request was read whole (no fault), else 0. */
FG_API int FG_CALL fg_request_whole(void) FG_NOEXCEPT;

/* ---- Query fields (formgate_query.h) ---------------------------------- */

/*
 * The fields of QUERY_STRING for any request method, apart from the 32
 * slots (`CgiQuery`): read once a request, at the first call, each kept
 * whole. Every text stays valid until the next request begins. Reading them
 * allocates: when memory runs out the functions below say so, and a later
 * call reads the query string again.
 */

/** The number of query fields; 0 without a query string, -1 when memory ran out. */
FG_API int32_t FG_CALL fg_query_count(void) FG_NOEXCEPT;

/**
 * The query field at `index` (0 to fg_query_count() - 1), name=value as
 * decoded; "" for another index; null when memory ran out.
 */
FG_API const char* FG_CALL fg_query_field(int index) FG_NOEXCEPT;

/**
 * The value of the first query field named exactly `name`; "" when there is
 * none, the value is empty, or `name` is null or empty; null when memory ran
 * out.
 */
FG_API const char* FG_CALL fg_query_value(const char* name) FG_NOEXCEPT;

/* ---- Cookies ---------------------------------------------------------- */

/**
 * The value of the first cookie named `name` in HTTP_COOKIE, as
 * `CgiCookie::Get` gives it: HTTP_COOKIE is read once a request, and every
 * value stays valid until the next request begins. "" when there is no
 * such cookie; a null pointer when memory ran out reading the cookies (a
 * later call reads them again).
 */
FG_API const char* FG_CALL fg_cookie(const char* name) FG_NOEXCEPT;

/* ---- Shift-JIS and UTF-8 (formgate_convert.h) ------------------------- */

/** The mapping a conversion follows (`SjisUtf8::Map`). */
enum fg_map {
    FG_MAP_WINDOWS = 0, /**< code page 932 as Windows converts it */
    FG_MAP_WHATWG = 1   /**< Shift_JIS as browsers decode pages and encode forms */
};

/** The encodings of form fields (`SjisUtf8::Charset`). */
enum fg_charset {
    FG_CHARSET_SHIFT_JIS = 0, /**< code page 932 bytes */
    FG_CHARSET_UTF8 = 1       /**< UTF-8 */
};

/** The replacement that asks fg_from_utf8 for "&#N;" instead of a byte. */
#define FG_FORM_REFERENCE (-1)

/** The most bytes fg_to_utf8 writes for `n` input bytes (3 n; `n` up to SIZE_MAX / 8). */
FG_API size_t FG_CALL fg_to_utf8_bound(size_t n) FG_NOEXCEPT;

/** The most bytes fg_from_utf8 writes for `n` input bytes with `replacement`. */
FG_API size_t FG_CALL fg_from_utf8_bound(size_t n, int replacement) FG_NOEXCEPT;

/**
 * Converts the `n` Shift-JIS bytes at `in` into UTF-8 at `out`, which has room
 * for `room` bytes, as `SjisUtf8::ToUtf8` does; writes no terminator. An
 * invalid sequence becomes U+FFFD; with too small a room the conversion stops
 * before the first character that does not fit. `*read`, `*written` and
 * `*replaced` (each may be null) receive the input bytes converted, the
 * output bytes written and the replacements made.
 *
 * Returns FG_OK, or FG_INVALID_ARGUMENT (and nothing written, the counts
 * 0) for a `map` that is no fg_map, a null `in` with `n` above 0 or a null
 * `out` with `room` above 0.
 */
FG_API int FG_CALL fg_to_utf8(const char* in, size_t n, char* out, size_t room, int map,
                              size_t* read, size_t* written, size_t* replaced) FG_NOEXCEPT;

/**
 * Converts the `n` UTF-8 bytes at `in` into Shift-JIS at `out`, as
 * `SjisUtf8::FromUtf8` does: what cannot be converted becomes `replacement`
 * (a byte, 0 to 255) or, with FG_FORM_REFERENCE, "&#N;". Counts and failures
 * as fg_to_utf8; FG_INVALID_ARGUMENT also for a `replacement` outside those.
 */
FG_API int FG_CALL fg_from_utf8(const char* in, size_t n, char* out, size_t room, int map,
                                int replacement, size_t* read, size_t* written,
                                size_t* replaced) FG_NOEXCEPT;

/**
 * The encoding a _charset_ field's value names (a browser's label of UTF-8 or
 * Shift_JIS, any letter case), or `otherwise` for any other text and for
 * null.
 */
FG_API int FG_CALL fg_charset_of(const char* label, int otherwise) FG_NOEXCEPT;

/**
 * Converts the request's fields into `want` (an fg_charset) when they
 * arrived in the other encoding, as `SjisUtf8::Fields` does: the first field
 * named _charset_ says which, and without one `assumed` does. Texts taken
 * from the fields before are no longer valid afterwards.
 *
 * `*arrived` (the encoding the fields came in), `*converted` (fields
 * converted), `*replaced` (replacements made) and `*cut` (fields cut at the
 * longest field) may each be null. Returns FG_OK; FG_NO_MEMORY when memory
 * ran out, with every field as it was; FG_INVALID_ARGUMENT for a null
 * `request` or a `want` or `assumed` that is no fg_charset.
 */
FG_API int FG_CALL fg_convert_fields(fg_request* request, int want, int assumed, int* arrived,
                                     int* converted, int* replaced, int* cut) FG_NOEXCEPT;

/* ---- The answer (formgate_answer.h) ----------------------------------- */

/*
 * An answer writes the program's CGI answer to standard output, headers
 * before the body, each header checked whole and refused unwritten when it
 * cannot be written safely. It writes through the library's own standard
 * output: a program that writes anything itself (with a C runtime of its
 * own, or the system's calls) calls fg_answer_flush before, so that the
 * bytes go out in order.
 */

/** One CGI answer being written. */
typedef struct fg_answer fg_answer;

/** What an answer's function did (`CgiAnswer::Status`), and FG_ANSWER_NO_MEMORY. */
enum fg_answer_result {
    FG_ANSWER_OK = 0,           /**< written */
    FG_ANSWER_BODY_BEGUN,       /**< a header after the body began */
    FG_ANSWER_DUPLICATE,        /**< a second Status, Content-Type or Location header */
    FG_ANSWER_BAD_STATUS,       /**< a status code outside 200-599, or no redirect or error code */
    FG_ANSWER_BAD_NAME,         /**< a header or cookie name that is no token */
    FG_ANSWER_BAD_VALUE,        /**< a header value holding CR, LF, a zero byte or a control */
    FG_ANSWER_BAD_URL,          /**< a redirect target that is empty or no valid header value */
    FG_ANSWER_NOT_LOCAL,        /**< a redirect target that is not a local path */
    FG_ANSWER_BAD_COOKIE_VALUE, /**< a cookie value outside RFC 6265's cookie-octets */
    FG_ANSWER_BAD_ATTRIBUTE,    /**< a cookie's Path, Domain or Expires that cannot be written */
    FG_ANSWER_NEEDS_SECURE,    /**< SameSite=None, or a __Secure- or __Host- name, without Secure */
    FG_ANSWER_WRITE_FAILED,    /**< the stream refused bytes (the client went away) */
    FG_ANSWER_NO_MEMORY = 100, /**< memory ran out: what was being written may be cut */
    FG_ANSWER_INVALID = 101    /**< a null answer */
};

/** The SameSite attribute of a cookie (`CgiCookieAttributes::SameSite`). */
enum fg_same_site {
    FG_SAME_SITE_LAX = 0,    /**< sent with top-level navigations from other sites */
    FG_SAME_SITE_STRICT = 1, /**< never sent with a request from another site */
    FG_SAME_SITE_NONE = 2,   /**< sent with every request; needs Secure */
    FG_SAME_SITE_UNSET = 3   /**< no SameSite attribute */
};

/** The max_age or expires of fg_answer_set_cookie that leaves the attribute out. */
#define FG_COOKIE_NOT_SET INT64_MIN

/**
 * Makes an answer that writes to standard output, for pages in `charset`
 * (an fg_charset), as `CgiAnswer(nullptr, charset)` does; nothing is written
 * yet. Release it with fg_answer_free. Returns FG_OK, FG_NO_MEMORY (and
 * `*answer` null), or FG_INVALID_ARGUMENT for a null `answer` or another
 * `charset`.
 */
FG_API int FG_CALL fg_answer_new(int charset, fg_answer** answer) FG_NOEXCEPT;

/** Releases an answer (its bytes stay written); a null `answer` is ignored. */
FG_API void FG_CALL fg_answer_free(fg_answer* answer) FG_NOEXCEPT;

/*
 * The writes below return FG_ANSWER_OK or an fg_answer_result that says why
 * nothing was written, as the CgiAnswer member of the same name does;
 * FG_ANSWER_INVALID for a null `answer`.
 */

/** Writes the Status header of `code` with its reason phrase (`CgiAnswer::Code`). */
FG_API int FG_CALL fg_answer_code(fg_answer* answer, int code) FG_NOEXCEPT;

/** Writes the Content-Type header, with the charset for a text/ type; null means "text/html". */
FG_API int FG_CALL fg_answer_type(fg_answer* answer, const char* type) FG_NOEXCEPT;

/** Writes the header `name`: `value` (`CgiAnswer::Header`). */
FG_API int FG_CALL fg_answer_header(fg_answer* answer, const char* name,
                                    const char* value) FG_NOEXCEPT;

/** Redirects to `url` with `code` (0 means 303; or 301, 302, 307, 308). */
FG_API int FG_CALL fg_answer_redirect(fg_answer* answer, const char* url, int code) FG_NOEXCEPT;

/** As fg_answer_redirect, but only to a local path; FG_ANSWER_NOT_LOCAL otherwise. */
FG_API int FG_CALL fg_answer_redirect_local(fg_answer* answer, const char* path,
                                            int code) FG_NOEXCEPT;

/** 1 when `path` is a local path of this site (`CgiAnswer::isLocal`), else 0. */
FG_API int FG_CALL fg_answer_is_local(const char* path) FG_NOEXCEPT;

/**
 * Writes a Set-Cookie header (`CgiAnswer::SetCookie`): `path` and `domain`
 * may be null (left out), `max_age` and `expires` (seconds since 1970)
 * FG_COOKIE_NOT_SET, `secure` and `http_only` 1 or 0, `same_site` an
 * fg_same_site. The safe defaults of C++ are http_only 1 and
 * FG_SAME_SITE_LAX. FG_ANSWER_BAD_ATTRIBUTE also for another `same_site`.
 */
FG_API int FG_CALL fg_answer_set_cookie(fg_answer* answer, const char* name, const char* value,
                                        const char* path, const char* domain, int64_t max_age,
                                        int64_t expires, int secure, int http_only,
                                        int same_site) FG_NOEXCEPT;

/** Writes a Set-Cookie header that deletes the cookie `name` set with `path` and `domain`. */
FG_API int FG_CALL fg_answer_delete_cookie(fg_answer* answer, const char* name, const char* path,
                                           const char* domain, int secure) FG_NOEXCEPT;

/** Ends the headers (a Content-Type first when none was written); the body follows. */
FG_API int FG_CALL fg_answer_begin(fg_answer* answer) FG_NOEXCEPT;

/** Writes the zero-terminated `text` into the body escaped for HTML (null writes nothing). */
FG_API int FG_CALL fg_answer_text(fg_answer* answer, const char* text) FG_NOEXCEPT;

/** Writes `n` bytes of text into the body escaped for HTML. */
FG_API int FG_CALL fg_answer_text_n(fg_answer* answer, const char* text, size_t n) FG_NOEXCEPT;

/** Writes the zero-terminated `text` into the body URL-encoded as a query component. */
FG_API int FG_CALL fg_answer_url(fg_answer* answer, const char* text) FG_NOEXCEPT;

/** Writes the zero-terminated `text` into the body as a JSON string, quotes included. */
FG_API int FG_CALL fg_answer_json(fg_answer* answer, const char* text) FG_NOEXCEPT;

/** Writes `n` bytes into the body as they are: never text a request brought. */
FG_API int FG_CALL fg_answer_verbatim(fg_answer* answer, const char* bytes, size_t n) FG_NOEXCEPT;

/** Answers with the error page of `code` (400-599), headers and body (`CgiAnswer::Error`). */
FG_API int FG_CALL fg_answer_error(fg_answer* answer, int code) FG_NOEXCEPT;

/** Flushes standard output; FG_ANSWER_WRITE_FAILED when that fails. */
FG_API int FG_CALL fg_answer_flush(fg_answer* answer) FG_NOEXCEPT;

/** 1 when the body has begun, else 0 (also for a null `answer`). */
FG_API int FG_CALL fg_answer_is_begun(const fg_answer* answer) FG_NOEXCEPT;

/** The answer's first refusal, or FG_ANSWER_OK; FG_ANSWER_INVALID for a null `answer`. */
FG_API int FG_CALL fg_answer_outcome(const fg_answer* answer) FG_NOEXCEPT;

/** The reason phrase of status `code` ("Not Found"); static text, or null outside 200-599. */
FG_API const char* FG_CALL fg_answer_reason(int code) FG_NOEXCEPT;

/**
 * Escapes the `n` bytes at `in` (text of `charset`) for HTML into `out` of
 * `room` bytes (`CgiAnswer::EscapeHtml`; 8 n always suffices). Counts as
 * fg_to_utf8; FG_INVALID_ARGUMENT for buffers it cannot use or another
 * `charset`.
 */
FG_API int FG_CALL fg_escape_html(const char* in, size_t n, char* out, size_t room, int charset,
                                  size_t* read, size_t* written, size_t* replaced) FG_NOEXCEPT;

/** URL-encodes `n` bytes as a form sends them (`CgiAnswer::EncodeUrl`; 3 n suffices). */
FG_API int FG_CALL fg_encode_url(const char* in, size_t n, char* out, size_t room, size_t* read,
                                 size_t* written) FG_NOEXCEPT;

/**
 * Writes `n` bytes of `charset` text as a JSON string into `out`
 * (`CgiAnswer::EncodeJson`, converting Shift-JIS under `map`); with `room`
 * below 6 n + 2 nothing is written and the counts are 0. Returns FG_OK,
 * FG_NO_MEMORY (a long Shift-JIS text is converted in a buffer of its own;
 * nothing written, counts 0) or FG_INVALID_ARGUMENT as fg_escape_html.
 */
FG_API int FG_CALL fg_encode_json(const char* in, size_t n, char* out, size_t room, int charset,
                                  int map, size_t* read, size_t* written,
                                  size_t* replaced) FG_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* FORMGATE_C_H */
