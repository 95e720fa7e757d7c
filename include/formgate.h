/*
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

/*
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

/*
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

/*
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
    /* The largest capacity. A buffer is len + 1 bytes and its 1-based
     * positions run to len + 1, so both stay within a signed 16-bit count. */
    static constexpr int16_t MAX_LEN = 0x7FFE;

    int16_t len; /* capacity: character positions in the buffer, 0 when empty */
    char* str;   /* owned buffer of len + 1 bytes, or null */

    /* constexpr, so that a KString of static storage (the last lookup's
     * value) is empty before any code of the program runs. */
    constexpr KString() noexcept : len(0), str(nullptr) {}
    FORMGATE_STATIC_ONLY explicit KString(int16_t n);
    FORMGATE_STATIC_ONLY KString(const char* s);
    FORMGATE_STATIC_ONLY KString(const char* s, int16_t n);
    FORMGATE_STATIC_ONLY KString(const KString& other);
    FORMGATE_STATIC_ONLY explicit KString(const MojiArray& a);
    ~KString() { delete[] str; }

    FORMGATE_STATIC_ONLY char* Realloc(int16_t n);
    FORMGATE_STATIC_ONLY KString& operator=(const char* s);
    FORMGATE_STATIC_ONLY KString& operator=(const KString& other);
    FORMGATE_STATIC_ONLY char* At(int16_t pos);
    FORMGATE_STATIC_ONLY const char* At(int16_t pos) const;
    FORMGATE_STATIC_ONLY KString& SetAt(int16_t pos, char c);
    FORMGATE_STATIC_ONLY KString& DecodeFrom(const KString& source);

    /* Length changes that carry the text over. */
    FORMGATE_STATIC_ONLY KString& Grow(int16_t n);
    FORMGATE_STATIC_ONLY KString& Resize(int16_t n);
    FORMGATE_STATIC_ONLY KString& Left(int16_t n);
    FORMGATE_STATIC_ONLY KString& Left(const KString& src, int16_t n);
    FORMGATE_STATIC_ONLY KString& Left(const char* s, int16_t n);

    /* Writing into the existing buffer; the length never changes. */
    FORMGATE_STATIC_ONLY KString& Copy(const char* s);
    FORMGATE_STATIC_ONLY KString& Copy(const KString& src);
    FORMGATE_STATIC_ONLY KString& SetAt(int16_t pos, const char* s);
    FORMGATE_STATIC_ONLY KString& SetFirst(char c);
    FORMGATE_STATIC_ONLY KString& operator+=(const char* s);
    FORMGATE_STATIC_ONLY KString& operator+=(const KString& src);

    /* Parts of a text, taken by assignment. */
    FORMGATE_STATIC_ONLY KString& From(int16_t pos);
    FORMGATE_STATIC_ONLY KString& From(const KString& src, int16_t pos);
    FORMGATE_STATIC_ONLY KString& From(const char* s, int16_t pos);
    FORMGATE_STATIC_ONLY KString& Before(uint16_t code);
    FORMGATE_STATIC_ONLY KString& Before(const KString& src, uint16_t code);

    /* Numbers as text; they neither read nor change the string. */
    FORMGATE_STATIC_ONLY static KString Dec(int32_t value);
    FORMGATE_STATIC_ONLY static KString Hex(int32_t value);

    /* Comparison by Shift-JIS characters; this string is the left operand. */
    FORMGATE_STATIC_ONLY bool operator==(const KString& other) const;
    FORMGATE_STATIC_ONLY bool operator==(const char* s) const;
    FORMGATE_STATIC_ONLY bool operator<(const KString& other) const;
    FORMGATE_STATIC_ONLY bool operator<(const char* s) const;
    FORMGATE_STATIC_ONLY bool operator>(const KString& other) const;
    FORMGATE_STATIC_ONLY bool operator>(const char* s) const;

    FORMGATE_STATIC_ONLY KString operator+(const KString& b) const;
    FORMGATE_STATIC_ONLY KString operator+(const char* s) const;
};

/*
 * CgiBase: the store of a request's form fields. It keeps up to 32 decoded
 * fields, normally of the form name=value, fills them by splitting a block of
 * encoded text at a separator byte, and hands them out by position and name.
 */
class CgiBase {
public:
    CgiBase() = default;
    /* A store cannot be copied or moved: its slots' operations are internal
     * to the library, so a copy would link against the static library but
     * not against the shared one. Pass a store by reference instead. */
    CgiBase(const CgiBase&) = delete;
    CgiBase& operator=(const CgiBase&) = delete;

    /* The number of field slots; fields after the 32nd are not read. */
    static constexpr int FIELD_COUNT = 32;
    /* The longest field: one line buffer of KString::MAX_LEN positions holds
     * a segment and its terminator. A longer segment is cut there. */
    static constexpr int MAX_FIELD_BYTES = KString::MAX_LEN - 1;

    /* The value of the last lookup by number or by name; always
     * zero-terminated, since at most 511 bytes are ever written. */
    FORMGATE_API static char buf[512];

    /* Splits `size` bytes of `data` (up to its first zero byte when `size` is
     * 0) at `sep`, decodes each segment and assigns it to slots 0, 1, ...;
     * returns the number of segments read. A segment with no byte before its
     * first zero byte leaves its slot as it was; one that decodes to the
     * empty text empties the slot. `data` may be a slot's own text. A null
     * `data` or a negative `size` reads nothing and returns 0. */
    FORMGATE_API int Devide(char* data, int size, char sep);
    /* The text of slot `index`, or null for an empty slot or an index outside
     * 0..31. */
    FORMGATE_API char* Get(const int index) const;

    /* The length of `head` when `s` begins with it, else 0. */
    FORMGATE_API static int16_t isHeadinc(const char* s, const char* head);
    /* The value of the first field named `name`, or null. */
    FORMGATE_API char* Property(const char* name);
    /* The value part (after the first '=') of the field at `index`, or null. */
    FORMGATE_API char* Property(const int index);

    /* CONTENT_LENGTH as a decimal number; 0 when unset. */
    FORMGATE_API static int Lenght();

protected:
    KString item[FIELD_COUNT];

private:
    static KString val; /* the last value found by Property */

    /* Converts the fields to the encoding a program asks for (formgate_convert.h). */
    friend class SjisUtf8;
    /* Releases val when a new request begins (formgate_source.h). */
    friend class CgiSource;
};

/*
 * CgiInterface: the object a CGI program constructs once. The default
 * constructor reads the request (a POST body from standard input, a GET query
 * string from the environment); the file constructor reads a field file.
 * Where CgiBase returns null, CgiInterface returns an empty text instead.
 */
class CgiInterface : public CgiBase {
public:
    /* The CGI variables that getenv(int) knows by number; the empty name
     * closes the table. */
    FORMGATE_API static const char* const env_name[14];

    /* 1 when the constructor found request data, or opened and read a field
     * file, and split it; else 0. */
    int gotdata;

    FORMGATE_API CgiInterface();
    FORMGATE_API CgiInterface(const char* file, const char sep);
    FORMGATE_API ~CgiInterface();

    /* The library's three-line banner. */
    FORMGATE_API static char* Version();

    FORMGATE_API static char* getenv(const int index);
    FORMGATE_API static char* getenv(const char* name);
    FORMGATE_API static char* Servername();
    FORMGATE_API static char* Path();
    FORMGATE_API static char* Pathtrans();
    FORMGATE_API static char* Agent();

    FORMGATE_API char* Property(const char* name);
    FORMGATE_API char* Property(const int index);
    FORMGATE_API char* operator[](int index) const;
};

#endif /* FORMGATE_H */
