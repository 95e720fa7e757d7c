/*
 * The fields of a request in the encoding the program asks for: the hidden
 * field _charset_ (or the program's default) says what the browser sent, and
 * every field is converted when that is the other encoding. Conversion uses
 * the browsers' mapping in both directions, so that fields from a UTF-8 page
 * become the bytes the same form on a Shift_JIS page sends.
 */
#include <cstring>
#include <memory>

#include "formgate_convert.h"

namespace {

constexpr char CHARSET_FIELD[] = "_charset_=";

/* The labels of the two encodings, lower case. */
const char* const utf8_labels[] = {
    "unicode-1-1-utf-8", "unicode11utf8", "unicode20utf8", "utf-8", "utf8", "x-unicode20utf8",
};
const char* const shift_jis_labels[] = {
    "csshiftjis", "ms932", "ms_kanji", "shift-jis", "shift_jis", "sjis", "windows-31j", "x-sjis",
};

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

/* Whether the n bytes at s are `label` in any ASCII letter case. */
bool SameLabel(const char* s, std::size_t n, const char* label)
{
    if (std::strlen(label) != n)
        return false;
    for (std::size_t i = 0; i < n; ++i)
        if (Lower(s[i]) != label[i])
            return false;
    return true;
}

} // namespace

SjisUtf8::Charset SjisUtf8::CharsetOf(const char* label, Charset otherwise)
{
    if (!label)
        return otherwise;
    std::size_t n = std::strlen(label);
    while (n > 0 && IsSpace(label[n - 1]))
        --n;
    while (n > 0 && IsSpace(*label)) {
        ++label;
        --n;
    }
    for (const char* l : utf8_labels)
        if (SameLabel(label, n, l))
            return UTF8;
    for (const char* l : shift_jis_labels)
        if (SameLabel(label, n, l))
            return SHIFT_JIS;
    return otherwise;
}

SjisUtf8::Recoded SjisUtf8::Fields(CgiBase& cgi, Charset want, Charset assumed)
{
    Recoded done = {assumed, 0, 0, 0};
    /* The first field named _charset_, read without Property, which would
     * replace the caller's last lookup result. */
    for (const KString& slot : cgi.item) {
        if (slot.str && std::strncmp(slot.str, CHARSET_FIELD, sizeof CHARSET_FIELD - 1) == 0) {
            done.arrived = CharsetOf(slot.str + sizeof CHARSET_FIELD - 1, assumed);
            break;
        }
    }
    if (done.arrived == want)
        return done;

    /* Every field is converted into a buffer of its own before any slot
     * changes, so that running out of memory leaves all of them as they were
     * rather than some in one encoding and some in the other. */
    const std::size_t room = CgiBase::MAX_FIELD_BYTES;
    std::unique_ptr<char[]> out(new char[room + 1]);
    std::unique_ptr<char[]> fresh[CgiBase::FIELD_COUNT];
    int16_t length[CgiBase::FIELD_COUNT] = {};
    Recoded counted = done;
    for (int i = 0; i < CgiBase::FIELD_COUNT; ++i) {
        const char* text = cgi.item[i].str;
        if (!text)
            continue;
        const std::size_t n = std::strlen(text);
        const Result r = want == SHIFT_JIS
                             ? FromUtf8(text, n, out.get(), room, WHATWG, FORM_REFERENCE)
                             : ToUtf8(text, n, out.get(), room, WHATWG);
        ++counted.converted;
        counted.replaced += static_cast<int>(r.replaced);
        counted.cut += r.read < n;
        if (r.written == 0)
            continue; /* the empty text: the slot becomes empty */
        fresh[i].reset(new char[r.written + 1]);
        std::memcpy(fresh[i].get(), out.get(), r.written);
        fresh[i][r.written] = '\0';
        length[i] = static_cast<int16_t>(r.written);
    }
    for (int i = 0; i < CgiBase::FIELD_COUNT; ++i) {
        KString& slot = cgi.item[i];
        if (!slot.str)
            continue;
        delete[] slot.str;
        slot.str = fresh[i].release();
        slot.len = length[i];
    }
    return counted;
}
