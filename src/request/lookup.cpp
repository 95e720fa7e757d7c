/*
 * Field lookup: values by field name and by position. The CgiBase forms
 * return null when there is nothing; the CgiInterface forms return nodata.
 */
#include <cstddef>
#include <cstdint>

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

/* The value of the first slot whose text is `name` followed by '='. The value
 * is copied into val, releasing the previous result; an empty value leaves val
 * empty and gives null. When no slot matches, val is unchanged. */
char* CgiBase::Property(const char* name)
{
    if (!name)
        return nullptr;
    for (int i = 0; i < FIELD_COUNT; ++i) {
        const char* p = Get(i);
        if (!p)
            continue;
        int16_t k = isHeadinc(p, name);
        if (k == 0 || p[k] != '=')
            continue;
        val = p + k + 1;
        return val.str;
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
    val = p + 1;
    return val.str;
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
