/** @file
 * formgate: ready access to a CGI program's web request.
 *
 * A CGI program constructs one CgiInterface at its start and then reads the
 * submitted form fields by position or by name, and the CGI environment by
 * number or by name. Text is byte text in the Shift-JIS code page (932).
 *
 * Every text the library returns is a plain char*, as programs written for
 * this interface hold it (char* name = cgi.Property("name");), and points
 * into storage that the library owns: a field slot, the environment buffer,
 * the last lookup's value, the one empty text that every lookup finding
 * nothing returns, or the version banner. Never release it, and write nothing
 * through it: the same storage serves later calls and other results. (The
 * empty text and the banner are writable arrays of the library, not constant
 * data, so that a program that writes a terminator into an empty result, as
 * trimming a text in place does, does no harm; any other byte written there
 * would change what every later call returns.) Results kept in shared storage
 * (the environment buffer, the last lookup's value) stay valid only until the
 * next call of the same kind. The library runs in the caller's thread and
 * takes no lock: use it from one thread at a time.
 */
#ifndef FORMGATE_H
#define FORMGATE_H

#include <cstdint>

/**
 * FORMGATE_API marks the members that the library exports. While the library
 * itself is built (FORMGATE_BUILDING) they are exported, a program that links
 * the Windows DLL imports them, and a static build (FORMGATE_STATIC) needs
 * neither. Everything else in the library stays hidden.
 */
#if defined(_WIN32)
#if defined(FORMGATE_STATIC)
#define FORMGATE_API
#elif defined(FORMGATE_BUILDING)
#define FORMGATE_API __declspec(dllexport)
#else
#define FORMGATE_API __declspec(dllimport)
#endif
#else
#define FORMGATE_API __attribute__((visibility("default")))
#endif

/**
 * FORMGATE_STATIC_ONLY marks the members that only the static library holds:
 * the operations of the text classes, which the shared library and the DLL
 * keep hidden. A program that links the shared library (it defines neither
 * FORMGATE_BUILDING nor FORMGATE_STATIC) and calls one fails to compile, with
 * a message that names the static library, instead of compiling and then
 * failing to link. A compiler that does not know the attribute (GCC before
 * 12) leaves the undefined reference for the linker to report.
 */
#if defined(FORMGATE_BUILDING) || defined(FORMGATE_STATIC)
#define FORMGATE_STATIC_ONLY
#elif defined(__has_attribute)
#if __has_attribute(unavailable)
#define FORMGATE_STATIC_ONLY                                                                       \
    __attribute__((                                                                                \
        unavailable("in formgate's static library only: link formgate::formgate_static "           \
                    "(libformgate.a, pkg-config formgate-static), which defines "                  \
                    "FORMGATE_STATIC")))
#endif
#endif
#ifndef FORMGATE_STATIC_ONLY
#define FORMGATE_STATIC_ONLY
#endif

class MojiArray;

/**
 * KString: the library's owned, zero-terminated byte string with a signed
 * 16-bit capacity. It is declared here because CgiBase embeds its field slots
 * by value; its operations are in the static library only (FORMGATE_STATIC_ONLY),
 * except for the inline default constructor and destructor, which let a
 * program build and destroy a CgiBase of its own.
 *
 * An empty string holds no buffer (str null, len 0). A holding string owns a
 * buffer of exactly len + 1 bytes; its text runs to the first zero byte, which
 * may come before position len. Positions are 1-based.
 */
class KString {
public:
    /** The largest capacity. A buffer is len + 1 bytes and its 1-based
     * positions run to len + 1, so both stay within a signed 16-bit count. */
    static constexpr int16_t MAX_LEN = 0x7FFE;

    int16_t len; ///< capacity: character positions in the buffer, 0 when empty
    char* str;   ///< owned buffer of len + 1 bytes, or null

    /** An empty string, without a buffer. It is constexpr, so that a KString
     * of static storage (the last lookup's value) is empty before any code of
     * the program runs. */
    constexpr KString() noexcept : len(0), str(nullptr) {}
    /** A string of capacity `n`, all zero bytes; empty when `n` is outside
     * 1..MAX_LEN. Throws std::bad_alloc when memory runs out. */
    FORMGATE_STATIC_ONLY explicit KString(int16_t n);
    /** A copy of the text `s`, its capacity the text's length; empty for null,
     * the empty text or a text longer than MAX_LEN. Throws std::bad_alloc when memory runs out. */
    FORMGATE_STATIC_ONLY KString(const char* s);
    /** A string of capacity `n` holding the first bytes of `s` up to its
     * terminator, at most `n`; empty when `n` is outside 1..MAX_LEN. Throws std::bad_alloc when
     * memory runs out. */
    FORMGATE_STATIC_ONLY KString(const char* s, int16_t n);
    /** A copy of `other`, its capacity and its text. Throws std::bad_alloc when memory runs out. */
    FORMGATE_STATIC_ONLY KString(const KString& other);
    /** The text of the characters of `a`, as `<<` writes them (the normalization
     * mode applied, skip characters left out, up to a stop character). Throws std::bad_alloc when
     * memory runs out. */
    FORMGATE_STATIC_ONLY explicit KString(const MojiArray& a);
    /** Releases the buffer. */
    ~KString() { delete[] str; }

    /** Replaces the buffer with a zero-filled one of capacity `n` (the text is
     * lost) and returns it; outside 1..MAX_LEN the string becomes empty and
     * null is returned. Throws std::bad_alloc when memory runs out. */
    FORMGATE_STATIC_ONLY char* Realloc(int16_t n);
    /** Makes the string a copy of `s`, its capacity the text's length; null
     * changes nothing, the empty text or one longer than MAX_LEN empties the
     * string. `s` may lie in this string's own buffer. Throws std::bad_alloc when memory runs out.
     */
    FORMGATE_STATIC_ONLY KString& operator=(const char* s);
    /** Makes the string a copy of `other`'s text, as assigning its text does. Throws std::bad_alloc
     * when memory runs out. */
    FORMGATE_STATIC_ONLY KString& operator=(const KString& other);
    /** The byte at 1-based position `pos`, or null for an empty string or a
     * position outside 1..len. The pointer lives as long as the buffer. */
    FORMGATE_STATIC_ONLY char* At(int16_t pos);
    /** The byte at 1-based position `pos`, or null (see the other At). */
    FORMGATE_STATIC_ONLY const char* At(int16_t pos) const;
    /** Writes the byte `c` at 1-based position `pos`; nothing happens outside
     * 1..len. */
    FORMGATE_STATIC_ONLY KString& SetAt(int16_t pos, char c);
    /** Writes the form decoding of `source` (percent escapes, plus signs) into
     * this string's buffer, as much as its capacity holds; nothing happens
     * when either string is empty. `source` may be this string. */
    FORMGATE_STATIC_ONLY KString& DecodeFrom(const KString& source);

    /** Grows the capacity by `n` (shrinks it for a negative `n`), keeping the
     * text as far as it fits; outside 1..MAX_LEN the string becomes empty. Throws std::bad_alloc
     * when memory runs out. */
    FORMGATE_STATIC_ONLY KString& Grow(int16_t n);
    /** Sets the capacity to `n`, keeping the text as far as it fits; outside
     * 1..MAX_LEN the string becomes empty. Throws std::bad_alloc when memory runs out. */
    FORMGATE_STATIC_ONLY KString& Resize(int16_t n);
    /** Keeps the first `n` bytes (the capacity becomes the smaller of len and
     * `n`); for `n` below 1 the string becomes empty. Throws std::bad_alloc when memory runs out.
     */
    FORMGATE_STATIC_ONLY KString& Left(int16_t n);
    /** Becomes the first bytes of `src`'s text, at most the smaller of len and
     * `n`, that smaller number its capacity; below 1 the string becomes empty. Throws
     * std::bad_alloc when memory runs out. */
    FORMGATE_STATIC_ONLY KString& Left(const KString& src, int16_t n);
    /** Becomes the first bytes of `s`, as Left(src, n) does. Throws std::bad_alloc when memory runs
     * out. */
    FORMGATE_STATIC_ONLY KString& Left(const char* s, int16_t n);

    /** Writes `s` from position 1 into the existing buffer, as much as fits,
     * and zero-fills the rest; the capacity never changes, and nothing happens
     * for null or an empty string. */
    FORMGATE_STATIC_ONLY KString& Copy(const char* s);
    /** Writes `src`'s text from position 1, as Copy(const char*) does. */
    FORMGATE_STATIC_ONLY KString& Copy(const KString& src);
    /** Writes `s` from 1-based position `pos` up to position len and
     * zero-fills the rest; nothing happens for null or a position outside
     * 1..len. */
    FORMGATE_STATIC_ONLY KString& SetAt(int16_t pos, const char* s);
    /** Writes the byte `c` at position 1, as SetAt(1, c). */
    FORMGATE_STATIC_ONLY KString& SetFirst(char c);
    /** Appends `s` after the text, as much as fits in the capacity; the
     * capacity never changes. */
    FORMGATE_STATIC_ONLY KString& operator+=(const char* s);
    /** Appends `src`'s text, as operator+=(const char*) does. */
    FORMGATE_STATIC_ONLY KString& operator+=(const KString& src);

    /** Keeps the text from 1-based position `pos` on: empty when `pos` lies at
     * or past the text's end, unchanged when `pos` is outside 1..len. Throws std::bad_alloc when
     * memory runs out. */
    FORMGATE_STATIC_ONLY KString& From(int16_t pos);
    /** Becomes `src`'s text from position `pos` on, as From(pos) takes it; an
     * empty `src` or a position outside it changes nothing. Throws std::bad_alloc when memory runs
     * out. */
    FORMGATE_STATIC_ONLY KString& From(const KString& src, int16_t pos);
    /** Becomes the text of `s` from position `pos` on; a text a KString cannot
     * hold (null, empty, longer than MAX_LEN) changes nothing. Throws std::bad_alloc when memory
     * runs out. */
    FORMGATE_STATIC_ONLY KString& From(const char* s, int16_t pos);
    /** Keeps the text before the first Shift-JIS character of code `code`;
     * without one the string keeps its whole text. Throws std::bad_alloc when memory runs out. */
    FORMGATE_STATIC_ONLY KString& Before(uint16_t code);
    /** Becomes `src`'s text before its first character of code `code`; without
     * one, or for an empty `src`, the string becomes empty. Throws std::bad_alloc when memory runs
     * out. */
    FORMGATE_STATIC_ONLY KString& Before(const KString& src, uint16_t code);

    /** `value` in decimal, in a string of capacity 11 (room to append). Throws std::bad_alloc when
     * memory runs out. */
    FORMGATE_STATIC_ONLY static KString Dec(int32_t value);
    /** `value` in lower-case hexadecimal without a prefix (a negative value
     * as its 32 bits), in a string of capacity 8. Throws std::bad_alloc when memory runs out. */
    FORMGATE_STATIC_ONLY static KString Hex(int32_t value);

    /** True when both texts hold the same Shift-JIS characters; an empty
     * string equals the empty text. */
    FORMGATE_STATIC_ONLY bool operator==(const KString& other) const;
    /** True when the text equals `s` (null is the empty text). */
    FORMGATE_STATIC_ONLY bool operator==(const char* s) const;
    /** True when this text orders before `other`'s, comparing character codes
     * one Shift-JIS character at a time; a text that ends orders first. */
    FORMGATE_STATIC_ONLY bool operator<(const KString& other) const;
    /** True when this text orders before `s` (see operator<). */
    FORMGATE_STATIC_ONLY bool operator<(const char* s) const;
    /** True when this text orders after `other`'s (see operator<). */
    FORMGATE_STATIC_ONLY bool operator>(const KString& other) const;
    /** True when this text orders after `s` (see operator<). */
    FORMGATE_STATIC_ONLY bool operator>(const char* s) const;

    /** A new string: this string's text followed by `b`'s, its capacity the
     * sum of their lengths; empty when the sum is outside 1..MAX_LEN. Throws std::bad_alloc when
     * memory runs out. */
    FORMGATE_STATIC_ONLY KString operator+(const KString& b) const;
    /** A new string: this string's text followed by `s`, as operator+(b). Throws std::bad_alloc
     * when memory runs out. */
    FORMGATE_STATIC_ONLY KString operator+(const char* s) const;
};

/**
 * CgiBase: the store of a request's form fields. It keeps up to 32 decoded
 * fields, normally of the form name=value, fills them by splitting a block of
 * encoded text at a separator byte, and hands them out by position and name.
 */
class CgiBase {
public:
    /** An empty store: 32 empty slots, no buffer. */
    CgiBase() = default;
    /** A store cannot be copied or moved: its slots' operations are internal
     * to the library, so a copy would link against the static library but
     * not against the shared one. Pass a store by reference instead. */
    CgiBase(const CgiBase&) = delete;
    CgiBase& operator=(const CgiBase&) = delete;

    /** The number of field slots; fields after the 32nd are not read. */
    static constexpr int FIELD_COUNT = 32;
    /** The longest field: one line buffer of KString::MAX_LEN positions holds
     * a segment and its terminator. A longer segment is cut there. */
    static constexpr int MAX_FIELD_BYTES = KString::MAX_LEN - 1;

    /** The value of the last lookup by number or by name; always
     * zero-terminated, since at most 511 bytes are ever written. */
    FORMGATE_API static char buf[512];

    /** Splits `size` bytes of `data` (up to its first zero byte when `size` is
     * 0) at `sep`, decodes each segment and assigns it to slots 0, 1, ...;
     * returns the number of segments read. A segment with no byte before its
     * first zero byte leaves its slot as it was; one that decodes to the
     * empty text empties the slot. `data` may be a slot's own text. A null
     * `data` or a negative `size` reads nothing and returns 0. */
    FORMGATE_API int Devide(char* data, int size, char sep);
    /** The text of slot `index`, or null for an empty slot or an index outside
     * 0..31. The text lives in the slot: until the store ends or the slot
     * changes (Devide, SjisUtf8::Fields). */
    FORMGATE_API char* Get(const int index) const;

    /** The length of `head` when `s` begins with it, else 0. */
    FORMGATE_API static int16_t isHeadinc(const char* s, const char* head);
    /** The value of the first field named `name` (bytes compared exactly), or
     * null for none and for a null or empty `name`. The value is a copy in one
     * buffer shared by every store, valid until the next Property call that
     * finds a field, on any object, or a new request. Throws std::bad_alloc
     * when memory runs out. */
    FORMGATE_API char* Property(const char* name);
    /** The value part (after the first '=') of the field at `index`, or null
     * for an empty slot, an index outside 0..31 and a field without '='. The
     * value lives as Property(name)'s does. */
    FORMGATE_API char* Property(const int index);

    /** CONTENT_LENGTH as a decimal number; 0 when unset. */
    FORMGATE_API static int Lenght();

protected:
    /** The field slots, 0 to 31, in the order the fields arrived; an empty
     * slot holds no buffer. */
    KString item[FIELD_COUNT];

private:
    static KString val; ///< the last value found by Property

    /** Converts the fields to the encoding a program asks for (formgate_convert.h). */
    friend class SjisUtf8;
    /** Releases val when a new request begins (formgate_source.h). */
    friend class CgiSource;
};

/**
 * CgiInterface: the object a CGI program constructs once. The default
 * constructor reads the request (a POST body from standard input, a GET query
 * string from the environment); the file constructor reads a field file.
 * Where CgiBase returns null, CgiInterface returns an empty text instead.
 */
class CgiInterface : public CgiBase {
public:
    /** The CGI variables that getenv(int) knows by number; the empty name
     * closes the table. */
    FORMGATE_API static const char* const env_name[14];

    /** 1 when the constructor found request data, or opened and read a field
     * file, and split it; else 0. */
    int gotdata;

    /** Reads the request: a POST body from standard input (as form text, or
     * a multipart body with its uploads, formgate_upload.h), a GET query
     * string from QUERY_STRING, both through the request source in force
     * (formgate_source.h). A request that gives nothing leaves every slot
     * empty and gotdata 0; how a request was cut is in CgiStatus
     * (formgate_status.h). Throws std::bad_alloc when memory runs out. */
    FORMGATE_API CgiInterface();
    /** Reads the first 32766 bytes of the field file `file`, split at `sep`,
     * each field encoded like form data. A file that cannot be opened (or a
     * FIFO without a writer) gives no field and gotdata 0. Throws
     * std::bad_alloc when memory runs out. */
    FORMGATE_API CgiInterface(const char* file, const char sep);
    /** Releases the field slots; the uploads stay until the next request. */
    FORMGATE_API ~CgiInterface();

    /** The library's three-line banner. */
    FORMGATE_API static char* Version();

    /** The value of the variable env_name[`index`] (0 to 13), as
     * getenv(name) gives it; the empty text for an index outside 0..13. */
    FORMGATE_API static char* getenv(const int index);
    /** The value of the request's variable `name`, cut to 511 bytes and
     * copied into buf, which the next environment lookup replaces; the empty
     * text (buf unchanged) for an unset variable or a null `name`. */
    FORMGATE_API static char* getenv(const char* name);
    /** SERVER_NAME, as getenv gives it (in buf, until the next lookup). */
    FORMGATE_API static char* Servername();
    /** PATH_INFO, as getenv gives it (in buf, until the next lookup). */
    FORMGATE_API static char* Path();
    /** PATH_TRANSLATED, as getenv gives it (in buf, until the next lookup). */
    FORMGATE_API static char* Pathtrans();
    /** HTTP_USER_AGENT, as getenv gives it (in buf, until the next lookup). */
    FORMGATE_API static char* Agent();

    /** The value of the first field named `name`, as CgiBase::Property gives
     * it (valid until the next Property call that finds a field), or the
     * empty text where that gives null; never null. */
    FORMGATE_API char* Property(const char* name);
    /** The value part of the field at `index`, as CgiBase::Property gives it,
     * or the empty text where that gives null; never null. */
    FORMGATE_API char* Property(const int index);
    /** The field at `index` (0 to 31) as it was sent, name and value, or the
     * empty text; never null. The text lives in the object's slot, as Get's. */
    FORMGATE_API char* operator[](int index) const;
};

#endif /* FORMGATE_H */
