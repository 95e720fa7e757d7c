/*
 * KString operations: length changes that carry the text over, writing into
 * the existing buffer, parts of a text, numbers as text, comparison by
 * Shift-JIS characters, concatenation and stream insertion.
 *
 * A source may be this same string or a text inside its buffer. Every
 * operation reads its source in full before it rewrites or releases the
 * buffer: a new buffer is filled before the old one goes, and writes into
 * the existing buffer measure the source first and move it with memmove.
 */
#include "kstring.h"

#include <algorithm>
#include <cstring>
#include <ios>
#include <locale>
#include <ostream>
#include <utility>

#include "fixed_stream.h"
#include "moji.h"
#include "sjis.h"

namespace {

/* Room for the widest 32-bit number, "-2147483648" (11 bytes) in decimal and
 * "ffffffff" (8 bytes) in hexadecimal; the results keep these capacities as
 * their len, so callers may append to them. */
constexpr int16_t DEC_CAPACITY = 32;
constexpr int16_t HEX_CAPACITY = 24;

/* A new length is tested at full width, before it is narrowed to 16 bits. */
bool UsableLength(int m) { return m >= 1 && m <= KString::MAX_LEN; }

/* The length of a text, 0 for null, counting at most `max` bytes. */
std::size_t TextLength(const char* s, std::size_t max) { return s ? strnlen(s, max) : 0; }

std::size_t TextLength(const KString& k)
{
    return TextLength(k.str, static_cast<std::size_t>(k.len));
}

/* Puts the buffer of `fresh` in place of k's; k's old buffer leaves with
 * `fresh`. */
void Adopt(KString& k, KString& fresh)
{
    std::swap(k.len, fresh.len);
    std::swap(k.str, fresh.str);
}

/* Gives k a zero-filled buffer of length m holding `text` (null for none) up
 * to its terminator, at most m bytes; outside 1..MAX_LEN k becomes empty.
 * `text` may lie in k's own buffer: it is copied before that buffer goes. */
void CarryOver(KString& k, const char* text, int m)
{
    if (!UsableLength(m)) {
        k.Realloc(0);
        return;
    }
    KString fresh(static_cast<int16_t>(m));
    std::memcpy(fresh.str, text ? text : "", TextLength(text, static_cast<std::size_t>(m)));
    Adopt(k, fresh);
}

/* Makes k the first `n` bytes of `text` (empty when n is 0), as assignment
 * of that part would; n is below MAX_LEN, since the part lies in a text. */
void TakePart(KString& k, const char* text, std::ptrdiff_t n)
{
    KString part(text, static_cast<int16_t>(n));
    Adopt(k, part);
}

/* Makes k the text of `text` (capacity `cap`) from 1-based position `pos`:
 * empty when `pos` lies at or beyond the text's end, unchanged when there is
 * no text or `pos` is outside 1..cap. */
void TakeFrom(KString& k, const char* text, int16_t cap, int16_t pos)
{
    if (!text || pos < 1 || pos > cap)
        return;
    std::size_t at = static_cast<std::size_t>(pos) - 1;
    k = at <= TextLength(text, static_cast<std::size_t>(cap)) ? text + at : "";
}

/* Writes `text` at k's position `pos` up to its terminator, at most up to
 * position len, and zero-fills the rest of the buffer; nothing happens for a
 * null text or a position outside 1..len. */
void WriteAt(KString& k, int16_t pos, const char* text)
{
    char* at = k.At(pos);
    if (!at || !text)
        return;
    std::size_t room = static_cast<std::size_t>(k.len - pos) + 1;
    std::size_t n = strnlen(text, room);
    std::memmove(at, text, n);
    std::memset(at + n, 0, room - n);
}

/* Appends `text` after k's text, as much as fits before position len + 1,
 * and ends it with a zero byte. */
void Append(KString& k, const char* text)
{
    if (!k.str || !text)
        return;
    std::size_t cur = TextLength(k);
    std::size_t n = strnlen(text, static_cast<std::size_t>(k.len) - cur);
    std::memmove(k.str + cur, text, n);
    k.str[cur + n] = '\0';
}

/* The next character of a text as its code, advancing past it; -1 at the
 * text's end. A lead byte pairs with any non-zero byte after it; a lead byte
 * directly before the terminator ends the text. */
int NextChar(const char*& p)
{
    auto b1 = static_cast<uint8_t>(p[0]);
    if (b1 == 0)
        return -1;
    if (!formgate::IsLeadByte(b1)) {
        ++p;
        return b1;
    }
    auto b2 = static_cast<uint8_t>(p[1]);
    if (b2 == 0)
        return -1;
    p += 2;
    return b1 << 8 | b2;
}

/* Negative, zero or positive as text `a` orders before, equal to or after
 * text `b`, walking both one Shift-JIS character at a time and comparing
 * codes; a null text is the empty text, and a text that ends orders before
 * any character. */
int Compare(const char* a, const char* b)
{
    a = a ? a : "";
    b = b ? b : "";
    for (;;) {
        int ca = NextChar(a);
        int cb = NextChar(b);
        if (ca != cb)
            return ca < cb ? -1 : 1;
        if (ca < 0)
            return 0;
    }
}

/* The text of `value` in the stream's default format for `base`, in a string
 * whose len is `capacity`. The stream is bounded by the capacity, so the
 * buffer's last byte stays zero. It uses the classic locale, so that a global
 * locale set by the program cannot group the digits. */
KString Number(int32_t value, int16_t capacity, std::ios_base& (*base)(std::ios_base&))
{
    KString out(capacity);
    formgate::FixedStream os(out.str, static_cast<std::size_t>(capacity));
    os.imbue(std::locale::classic());
    os << base << value << '\0';
    return out;
}

/* The text of `a` followed by the first `lb` bytes of `b`; empty when the sum
 * lies outside 1..MAX_LEN. */
KString Join(const KString& a, const char* b, std::size_t lb)
{
    std::size_t la = TextLength(a);
    std::size_t m = la + lb;
    if (m < 1 || m > static_cast<std::size_t>(KString::MAX_LEN))
        return KString();
    KString out(static_cast<int16_t>(m));
    std::memcpy(out.str, a.str ? a.str : "", la);
    std::memcpy(out.str + la, b ? b : "", lb);
    return out;
}

} // namespace

KString& KString::Grow(int16_t n)
{
    CarryOver(*this, str, len + n);
    return *this;
}

KString& KString::Resize(int16_t n)
{
    CarryOver(*this, str, n);
    return *this;
}

KString& KString::Left(int16_t n)
{
    CarryOver(*this, str, std::min<int>(len, n));
    return *this;
}

KString& KString::Left(const KString& src, int16_t n)
{
    CarryOver(*this, src.str, std::min<int>(len, n));
    return *this;
}

KString& KString::Left(const char* s, int16_t n)
{
    CarryOver(*this, s, std::min<int>(len, n));
    return *this;
}

KString& KString::Copy(const char* s)
{
    WriteAt(*this, 1, s);
    return *this;
}

KString& KString::Copy(const KString& src)
{
    WriteAt(*this, 1, src.str);
    return *this;
}

KString& KString::SetAt(int16_t pos, const char* s)
{
    WriteAt(*this, pos, s);
    return *this;
}

KString& KString::SetFirst(char c) { return SetAt(1, c); }

KString& KString::operator+=(const char* s)
{
    Append(*this, s);
    return *this;
}

KString& KString::operator+=(const KString& src)
{
    Append(*this, src.str);
    return *this;
}

KString& KString::From(int16_t pos)
{
    TakeFrom(*this, str, len, pos);
    return *this;
}

KString& KString::From(const KString& src, int16_t pos)
{
    TakeFrom(*this, src.str, src.len, pos);
    return *this;
}

/* The text goes through a KString of its own first, so a text that a KString
 * cannot hold (empty, or longer than MAX_LEN) changes nothing. */
KString& KString::From(const char* s, int16_t pos)
{
    KString source(s);
    return From(source, pos);
}

/* Not found, the string keeps its whole text. */
KString& KString::Before(uint16_t code)
{
    const char* at = str;
    if (Moji(code).Find(at))
        TakePart(*this, str, at - str);
    return *this;
}

/* Not found, or without a text to search, the string becomes empty. */
KString& KString::Before(const KString& src, uint16_t code)
{
    const char* at = src.str;
    if (Moji(code).Find(at))
        TakePart(*this, src.str, at - src.str);
    else
        Realloc(0);
    return *this;
}

KString KString::Dec(int32_t value) { return Number(value, DEC_CAPACITY, std::dec); }

KString KString::Hex(int32_t value) { return Number(value, HEX_CAPACITY, std::hex); }

bool KString::operator==(const KString& other) const { return Compare(str, other.str) == 0; }
bool KString::operator==(const char* s) const { return Compare(str, s) == 0; }
bool KString::operator<(const KString& other) const { return Compare(str, other.str) < 0; }
bool KString::operator<(const char* s) const { return Compare(str, s) < 0; }
bool KString::operator>(const KString& other) const { return Compare(str, other.str) > 0; }
bool KString::operator>(const char* s) const { return Compare(str, s) > 0; }

KString KString::operator+(const KString& b) const { return Join(*this, b.str, TextLength(b)); }

/* The text is measured only up to one byte past the largest length, which is
 * enough to tell that the sum is too long. */
KString KString::operator+(const char* s) const
{
    return Join(*this, s, TextLength(s, static_cast<std::size_t>(MAX_LEN) + 1));
}

std::ostream& operator<<(std::ostream& os, const KString& s)
{
    if (s.str)
        os << static_cast<const char*>(s.str);
    return os;
}
