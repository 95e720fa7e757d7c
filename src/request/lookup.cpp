/*
 * Field lookup: values by field name and by position. The CgiBase forms
 * return null when there is nothing; the CgiInterface forms return nodata.
 */
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "formgate.h"
#include "request/nodata.h"
#include "text/moji.h"

using formgate::nodata;

KString CgiBase::val;

/* Compares `s` with `head` byte for byte, letter case counting, for as long as
 * `head` has bytes. Returns the length of `head` when `s` begins with it, else
 * 0; an empty `head` gives 0 too, which callers read as no match. A head too
 * long for the 16-bit result also gives 0; no field is that long. */
int16_t CgiBase::isHeadinc(const char* s, const char* head)
{
    if (!s || !head)
        return 0;
    std::size_t k = 0;
    for (; head[k] != '\0'; ++k) {
        if (s[k] != head[k])
            return 0;
    }
    return k <= INT16_MAX ? static_cast<int16_t>(k) : 0;
}

namespace {

/* val = text, as assignment from a text does it (the empty text empties it),
 * in one allocation of the text's size. Returns val's buffer. */
char* SetValue(KString& val, const char* text)
{
    const std::size_t n = std::strlen(text);
    char* fresh = nullptr;
    if (n > 0) {
        fresh = new char[n + 1];
        std::memcpy(fresh, text, n + 1);
    }
    delete[] val.str;
    val.str = fresh;
    val.len = static_cast<int16_t>(n);
    return fresh;
}

} // namespace

/* The value of the first slot whose text is `name` followed by '='. The value
 * is copied into val, releasing the previous result; an empty value leaves val
 * empty and gives null. When no slot matches, val is unchanged.
 *
 * The test is isHeadinc's, made cheap for a walk over all 32 slots: the
 * name's length is measured once, a slot whose buffer cannot hold the name
 * and '=' is passed over, and the byte after the name and the name's last
 * byte are looked at first: together they pass few slots, where names share
 * their first bytes (k1, k2, ...) as often as not. A zero byte in the text
 * before those places differs from the name's byte there, so the text's end
 * needs no test of its own. */
char* CgiBase::Property(const char* name)
{
    if (!name || name[0] == '\0')
        return nullptr;
    const std::size_t k = std::strlen(name);
    const char last = name[k - 1];
    for (const KString& slot : item) {
        const char* p = slot.str;
        if (!p || static_cast<std::size_t>(slot.len) <= k || p[k] != '=' || p[k - 1] != last)
            continue;
        std::size_t j = 0;
        while (j < k - 1 && p[j] == name[j])
            ++j;
        if (j == k - 1)
            return SetValue(val, p + k + 1);
    }
    return nullptr;
}

/* The text after the first '=' of slot `index`. The field is read by
 * characters, as the text classes read any text: Moji's search steps over a
 * double-byte character as one. '=' (0x3D) is never the trail byte of one, so
 * the '=' found is the field's first '=' byte, the one that Property(name)
 * looks for after a name. Copied into val as Property(name) does; a field
 * without '=' gives null and leaves val as is. */
char* CgiBase::Property(const int index)
{
    const char* p = Get(index);
    if (!p)
        return nullptr;
    if (!Moji("=").Find(p))
        return nullptr;
    return SetValue(val, p + 1);
}

char* CgiInterface::Property(const char* name)
{
    char* p = CgiBase::Property(name);
    return p ? p : nodata;
}

char* CgiInterface::Property(const int index)
{
    char* p = CgiBase::Property(index);
    return p ? p : nodata;
}

char* CgiInterface::operator[](int index) const
{
    char* p = Get(index);
    return p ? p : nodata;
}
