/*
 * A Windows CGI program built for Microsoft's ABI (clang for the
 * *-pc-windows-msvc targets, linked by lld-link against the import library
 * formgate.lib) that uses formgate.dll through formgate_c.h alone. It carries
 * no C runtime at all, neither MinGW's nor Microsoft's: its entry point is
 * start() below, it declares the few Windows functions it calls itself, and
 * it writes its answer with WriteFile. So it shows that a program of another
 * compiler and runtime than the DLL's own can read a request through it.
 *
 * It writes its headers through the library's answer, then the banner's
 * first line, whether the request had data, every field and its value in
 * UTF-8, the value of "name", the uploads and a cookie, every byte outside
 * printable ASCII as \xHH; last the field "t" escaped by the answer. The
 * answer writes through the DLL's own standard output, so the program
 * flushes it before it writes on its own.
 */
#include "formgate_c.h"

/* The Windows API the program uses, declared here: no SDK is needed. */
typedef void* HANDLE;
typedef unsigned long DWORD;
typedef int BOOL;
#define STD_OUTPUT_HANDLE ((DWORD)-11)
__declspec(dllimport) HANDLE __stdcall GetStdHandle(DWORD which);
__declspec(dllimport) BOOL __stdcall WriteFile(HANDLE file, const void* bytes, DWORD size,
                                               DWORD* written, void* overlapped);
__declspec(dllimport) __declspec(noreturn) void __stdcall ExitProcess(unsigned code);

static HANDLE out;

static void write_bytes(const char* p, size_t n)
{
    DWORD written;
    while (n > 0) {
        if (!WriteFile(out, p, (DWORD)n, &written, 0) || written == 0)
            ExitProcess(3);
        p += written;
        n -= written;
    }
}

static size_t length(const char* s)
{
    size_t n = 0;
    while (s[n])
        ++n;
    return n;
}

static void write_text(const char* s) { write_bytes(s, length(s)); }

static void write_number(long value)
{
    char digits[24];
    int at = (int)sizeof digits;
    unsigned long v = value < 0 ? 0UL - (unsigned long)value : (unsigned long)value;
    do {
        digits[--at] = (char)('0' + v % 10);
        v /= 10;
    } while (v);
    if (value < 0)
        digits[--at] = '-';
    write_bytes(digits + at, sizeof digits - (size_t)at);
}

static void write_escaped(const char* p, size_t n)
{
    static const char hex[] = "0123456789ABCDEF";
    size_t i;
    for (i = 0; i < n; ++i) {
        unsigned char c = (unsigned char)p[i];
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            write_bytes((const char*)&c, 1);
        } else {
            char e[4];
            e[0] = '\\';
            e[1] = 'x';
            e[2] = hex[c >> 4];
            e[3] = hex[c & 15];
            write_bytes(e, 4);
        }
    }
}

static void write_line(const char* label, const char* text)
{
    write_text(label);
    write_text(": ");
    write_escaped(text, length(text));
    write_text("\n");
}

static char utf8[3 * 1024];

void start(void)
{
    fg_request* request = 0;
    fg_answer* answer = 0;
    const char* version;
    int i, result;
    out = GetStdHandle(STD_OUTPUT_HANDLE);
    result = fg_request_read(&request);
    if (result != FG_OK) {
        write_text("reading the request failed: ");
        write_number(result);
        write_text("\n");
        ExitProcess(1);
    }
    /* The headers through the library's answer, flushed before the program
     * writes on its own. */
    if (fg_answer_new(FG_CHARSET_SHIFT_JIS, &answer) != FG_OK)
        ExitProcess(4);
    if (fg_answer_header(answer, "X-Bad", "a\r\nb") != FG_ANSWER_BAD_VALUE ||
        fg_answer_type(answer, "text/plain") != FG_ANSWER_OK ||
        fg_answer_begin(answer) != FG_ANSWER_OK || fg_answer_flush(answer) != FG_ANSWER_OK)
        ExitProcess(5);
    version = fg_version();
    for (i = 0; version[i] && version[i] != '\n'; ++i)
        ;
    write_bytes(version, (size_t)i + 1);
    write_text("gotdata: ");
    write_number(fg_gotdata(request));
    write_text("\nfields: ");
    write_number(fg_field_count(request));
    write_text("\n");
    for (i = 0; i < fg_field_count(request); ++i) {
        const char* value = fg_value_at(request, i);
        size_t n = length(value), written = 0;
        write_line("field", fg_field(request, i));
        if (n > 1024)
            n = 1024;
        if (fg_to_utf8(value, n, utf8, sizeof utf8, FG_MAP_WHATWG, 0, &written, 0) != FG_OK)
            ExitProcess(2);
        write_text("  utf-8: ");
        write_escaped(utf8, written);
        write_text("\n");
    }
    write_line("value of name", fg_value(request, "name"));
    write_text("uploads: ");
    write_number(fg_upload_count());
    write_text("\n");
    for (i = 0; i < fg_upload_count(); ++i) {
        write_line("  name", fg_upload_name(i));
        write_line("  filename", fg_upload_filename(i));
        write_text("  size: ");
        write_number(fg_upload_size(i));
        write_text("\n  bytes: ");
        write_escaped(fg_upload_data(i), (size_t)fg_upload_size(i));
        write_text("\n");
    }
    write_line("cookie formgate", fg_cookie("formgate"));
    write_text("escaped by the answer: ");
    if (fg_answer_text(answer, fg_value(request, "t")) != FG_ANSWER_OK ||
        fg_answer_verbatim(answer, "\n", 1) != FG_ANSWER_OK ||
        fg_answer_flush(answer) != FG_ANSWER_OK)
        ExitProcess(6);
    fg_answer_free(answer);
    fg_request_free(request);
    ExitProcess(0);
}
