/*
 * KString core: construction, copying, reallocation, assignment and access to
 * one position. Every buffer is len + 1 bytes, zero-filled before any text is
 * copied in, so its last byte is always zero and every byte after the text is
 * zero; the other string operations rely on that.
 */
#include "kstring.h"

#include <cstring>

namespace {

/* A size is usable when it lies in 1..MAX_LEN; it is tested at full width
 * before anything narrows it to 16 bits. */
bool UsableLength(std::size_t n)
{
    return n >= 1 && n <= static_cast<std::size_t>(KString::MAX_LEN);
}
bool UsableLength(int n) { return n >= 1 && n <= KString::MAX_LEN; }

/* A zero-filled buffer of n + 1 bytes. */
char* NewBuffer(int n) { return new char[static_cast<std::size_t>(n) + 1](); }

std::size_t TextLength(const char* s, std::size_t max) { return s ? strnlen(s, max) : 0; }

} // namespace

KString::KString(int16_t n) : len(0), str(nullptr)
{
    if (UsableLength(int{n})) {
        str = NewBuffer(n);
        len = n;
    }
}

KString::KString(const char* s) : len(0), str(nullptr)
{
    if (!s)
        return;
    std::size_t n = std::strlen(s);
    if (UsableLength(n)) {
        str = NewBuffer(static_cast<int>(n));
        std::memcpy(str, s, n);
        len = static_cast<int16_t>(n);
    }
}

KString::KString(const char* s, int16_t n) : len(0), str(nullptr)
{
    if (UsableLength(int{n})) {
        str = NewBuffer(n);
        std::memcpy(str, s ? s : "", TextLength(s, static_cast<std::size_t>(n)));
        len = n;
    }
}

KString::KString(const KString& other) : len(0), str(nullptr)
{
    if (other.str && other.len >= 1) {
        str = NewBuffer(other.len);
        std::memcpy(str, other.str, TextLength(other.str, static_cast<std::size_t>(other.len)));
        len = other.len;
    }
}

char* KString::Realloc(int16_t n)
{
    delete[] str;
    str = nullptr;
    len = 0;
    if (UsableLength(int{n})) {
        str = NewBuffer(n);
        len = n;
    }
    return str;
}

/* The text may lie inside this string's own buffer: it is copied into the new
 * buffer before the old one is released. */
KString& KString::operator=(const char* s)
{
    if (!s)
        return *this;
    std::size_t n = std::strlen(s);
    if (!UsableLength(n)) {
        Realloc(0);
        return *this;
    }
    char* fresh = NewBuffer(static_cast<int>(n));
    std::memcpy(fresh, s, n);
    delete[] str;
    str = fresh;
    len = static_cast<int16_t>(n);
    return *this;
}

KString& KString::operator=(const KString& other)
{
    if (this != &other)
        *this = static_cast<const char*>(other.str);
    return *this;
}

char* KString::At(int16_t pos)
{
    return (str && pos >= 1 && pos <= len) ? str + (pos - 1) : nullptr;
}

const char* KString::At(int16_t pos) const
{
    return (str && pos >= 1 && pos <= len) ? str + (pos - 1) : nullptr;
}

KString& KString::SetAt(int16_t pos, char c)
{
    if (char* p = At(pos))
        *p = c;
    return *this;
}
