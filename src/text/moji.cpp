/*
 * Moji: the character's representation, reading one character from text and
 * from a stream, its width, the exact search of a text; the class-wide
 * normalization mode, membership in sets, kinds, the normalizing search,
 * looking ahead in a stream and writing a character out.
 */
#include "moji.h"

#include <istream>
#include <ostream>
#include <streambuf>

#include "moji_tables.h"
#include "sjis.h"

using formgate::Convert;
using formgate::IsDoubleCode;
using formgate::IsLeadByte;
using formgate::IsTrailByte;

namespace {

/* The first character of a non-null text, reading at most two bytes and the
 * second only after a lead byte, so nothing past the terminator is read. */
uint16_t FirstChar(const char* s)
{
    auto b1 = static_cast<uint8_t>(s[0]);
    if (!IsLeadByte(b1))
        return b1;
    auto b2 = static_cast<uint8_t>(s[1]);
    return IsTrailByte(b2) ? static_cast<uint16_t>(b1 << 8 | b2) : b1;
}

uint16_t ToDoubleByte(uint16_t c)
{
    return Convert<formgate::to_double_first>(formgate::to_double, c);
}

/* Hiragana first become katakana; a full-width form then becomes the
 * single-byte code it is the image of, and a katakana without a half-width
 * form of its own that of its base. The steps cover disjoint codes, so each
 * is applied to the result of the one before without a test between them. */
uint16_t ToSingleByte(uint16_t c)
{
    c = Convert<formgate::to_katakana_first>(formgate::to_katakana, c);
    c = Convert<formgate::to_single_first>(formgate::to_single, c);
    return Convert<formgate::voiced_to_single_first>(formgate::voiced_to_single, c);
}

uint16_t ToHiragana(uint16_t c)
{
    return Convert<formgate::to_hiragana_first>(formgate::to_hiragana, c);
}

uint16_t ToKatakana(uint16_t c)
{
    return Convert<formgate::to_katakana_first>(formgate::to_katakana, c);
}

uint16_t ToUpper(uint16_t c) { return Convert<formgate::to_upper_first>(formgate::to_upper, c); }

uint16_t ToLower(uint16_t c) { return Convert<formgate::to_lower_first>(formgate::to_lower, c); }

/* The read position of `is`, asked of its buffer: the stream's own tellg
 * reports -1 once the end of input is reached, and the end state must survive
 * a look-ahead. A failed stream reports -1, as tellg does; a stream that
 * cannot tell its position reports -1 and is marked failed. */
std::streamoff TellRead(std::istream& is)
{
    if (is.fail())
        return -1;
    std::streambuf* sb = is.rdbuf();
    std::streamoff pos = sb ? std::streamoff(sb->pubseekoff(0, std::ios::cur, std::ios::in)) : -1;
    if (pos < 0) {
        is.setstate(std::ios::failbit);
        return -1;
    }
    return pos;
}

/* Moves the read position of a stream that has not failed, to `pos` or by
 * `off` from where it is, leaving its states alone; a move the stream cannot
 * make marks it failed. A failed stream is not moved, as seekg would not. */
void SeekReadTo(std::istream& is, std::streamoff pos)
{
    if (is.fail())
        return;
    if (std::streamoff(is.rdbuf()->pubseekpos(pos, std::ios::in)) < 0)
        is.setstate(std::ios::failbit);
}

void SeekReadBy(std::istream& is, std::streamoff off)
{
    if (is.fail())
        return;
    if (std::streamoff(is.rdbuf()->pubseekoff(off, std::ios::cur, std::ios::in)) < 0)
        is.setstate(std::ios::failbit);
}

} // namespace

const char Moji::space_set[] = "\x81\x40" /* ideographic space */ " \r\n\t";
/* Full-width , . + - / * = # $ % yen @ ( ) [ ] */
const char Moji::numeric_set[] = "\x81\x43\x81\x44\x81\x7B\x81\x7C\x81\x5E\x81\x96\x81\x81\x81\x94"
                                 "\x81\x90\x81\x93\x81\x8F\x81\x97\x81\x69\x81\x6A\x81\x6D\x81\x6E";
const char* Moji::skip_set = "";
int32_t Moji::mode = 0;

Moji::Moji(const char* s) noexcept : code(s ? FirstChar(s) : NO_CHAR) {}

int Moji::isDouble() const { return IsDoubleCode(code) ? 1 : 0; }

int Moji::isSingle() const { return code <= 0xFF ? 1 : 0; }

int16_t Moji::Width() const { return IsDoubleCode(code) ? 2 : 1; }

/* Reads through the stream buffer so that the end of input sets only the
 * end-of-file state (istream::get would also mark the stream failed) and
 * the look-ahead for a trail byte never changes the state. */
Moji& Moji::Read(std::istream& is)
{
    using traits = std::istream::traits_type;
    code = NO_CHAR;
    if (!is.good())
        return *this;
    std::streambuf* sb = is.rdbuf();
    if (!sb) {
        is.setstate(std::ios::badbit);
        return *this;
    }
    traits::int_type first = sb->sbumpc();
    if (traits::eq_int_type(first, traits::eof())) {
        is.setstate(std::ios::eofbit);
        code = 0x00FF; /* the low byte of the end-of-input value -1 */
        return *this;
    }
    code = static_cast<uint8_t>(traits::to_char_type(first));
    if (!IsLeadByte(static_cast<uint8_t>(code)))
        return *this;
    traits::int_type next = sb->sgetc();
    if (traits::eq_int_type(next, traits::eof()))
        return *this;
    auto trail = static_cast<uint8_t>(traits::to_char_type(next));
    if (IsTrailByte(trail)) {
        sb->sbumpc();
        code = static_cast<uint16_t>(code << 8 | trail);
    }
    return *this;
}

std::istream& operator>>(std::istream& is, Moji& m)
{
    m.Read(is);
    return is;
}

int Moji::Find(const char*& cursor) const
{
    if (code == 0 || !cursor || *cursor == '\0')
        return 0;
    for (const char* p = cursor; *p != '\0';) {
        uint16_t c = FirstChar(p);
        if (c == code) {
            cursor = p;
            return 1;
        }
        p += IsDoubleCode(c) ? 2 : 1;
    }
    return 0;
}

int32_t Moji::Mode() { return mode; }

int32_t Moji::SetMode(int32_t bits) { return mode = bits; }

int32_t Moji::AddMode(int32_t bits) { return mode |= bits; }

int32_t Moji::RemoveMode(int32_t bits) { return mode &= ~bits; }

void Moji::ResetMode() { mode = 0; }

/* The steps run in a fixed order, each on the result of the one before:
 * width, letter case, kana, then the numeric symbols. TO_SINGLE wins over
 * TO_DOUBLE, and TO_DOUBLE, even when TO_SINGLE overrides it, switches the
 * case conversions off; TO_UPPER wins over TO_LOWER and TO_KATAKANA over
 * TO_HIRAGANA. The skip rule then looks at the converted code: 0 and the
 * members of skip_set become 0, so a member that a conversion turns into a
 * non-member is kept. NO_CHAR is returned as it is. */
Moji Moji::Normalized() const
{
    Moji r(code);
    if (code == NO_CHAR)
        return r;
    const int32_t m = mode;
    if (m != 0) {
        if ((m & TO_DOUBLE) && !(m & TO_SINGLE))
            r.code = ToDoubleByte(r.code);
        if (m & TO_SINGLE)
            r.code = ToSingleByte(r.code);
        if (!(m & TO_DOUBLE)) {
            if ((m & TO_LOWER) && !(m & TO_UPPER))
                r.code = ToLower(r.code);
            if (m & TO_UPPER)
                r.code = ToUpper(r.code);
        }
        if ((m & TO_HIRAGANA) && !(m & TO_KATAKANA))
            r.code = ToHiragana(r.code);
        if (m & TO_KATAKANA)
            r.code = ToKatakana(r.code);
        if (m & NARROW_NUMERIC)
            r.NarrowNumeric();
    }
    if (r.code == 0 || r.isIn(skip_set))
        r.code = 0;
    return r;
}

Moji& Moji::NarrowNumeric()
{
    if ((code >= 0x824F && code <= 0x8258) || isIn(numeric_set))
        code = ToSingleByte(code);
    return *this;
}

/* Exact membership. A lead byte and the byte after it are one member whatever
 * that byte is; a lead byte just before the terminator ends the set. */
int Moji::isIn(const char* set) const
{
    if (code == 0 || !set)
        return 0;
    for (auto p = reinterpret_cast<const unsigned char*>(set); *p != 0;) {
        uint16_t member = *p;
        if (IsLeadByte(*p)) {
            if (p[1] == 0)
                break;
            member = static_cast<uint16_t>(p[0] << 8 | p[1]);
            p += 2;
        } else {
            p += 1;
        }
        if (member == code)
            return 1;
    }
    return 0;
}

/* Membership after normalization, the set walked one character at a time as
 * Find walks a text: a lead byte not followed by a trail byte is a member of
 * its own, and so is the byte after it. */
int Moji::isInNormalized(const char* set) const
{
    const uint16_t n = Normalized().code;
    if (code == 0 || !set)
        return 0;
    for (const char* p = set; *p != '\0';) {
        Moji c(FirstChar(p));
        if (c.Normalized().code == n)
            return 1;
        p += c.Width();
    }
    return 0;
}

int Moji::isSpace() const { return isIn(space_set); }

int Moji::isSkip() const { return code == 0 || isIn(skip_set) ? 1 : 0; }

int Moji::isSkipNormalized() const { return code == 0 || isInNormalized(skip_set) ? 1 : 0; }

int Moji::Kind() const
{
    if (isSpace() || (code >= 0x20 && code <= 0x7F))
        return KIND_ASCII;
    if (code >= 0xA0 && code <= 0xDF)
        return KIND_KANA;
    if (IsDoubleCode(code))
        return KIND_DOUBLE;
    return KIND_NONE;
}

/* As Find, comparing normalized codes; the walk advances by the width of each
 * character as it stands in the text. A skip character is never found. */
int Moji::FindNormalized(const char*& cursor) const
{
    const uint16_t n = Normalized().code;
    if (n == 0 || !cursor)
        return 0;
    for (const char* p = cursor; *p != '\0';) {
        Moji c(FirstChar(p));
        if (c.Normalized().code == n) {
            cursor = p;
            return 1;
        }
        p += c.Width();
    }
    return 0;
}

/* Reads the next character and puts the read position back where it was. The
 * states the read set stay, so at the end of input the stream is left at end
 * of input; only when the position after the read cannot be told is the
 * stream cleared and moved back to where it was. */
Moji& Moji::Peek(std::istream& is)
{
    const std::streamoff old = TellRead(is);
    Moji c;
    c.Read(is);
    const std::streamoff now = TellRead(is);
    if (now < old) {
        is.clear();
        SeekReadTo(is, old);
    } else {
        SeekReadBy(is, old - now);
    }
    code = c.code;
    return *this;
}

/* One formatted item, so that the stream's width and fill apply and a stream
 * that is not good gets nothing: a double-byte character as a two-byte text,
 * anything else as the single byte of its low 8 bits (NO_CHAR as 0xFF). A
 * character that normalizes to 0 writes nothing at all. */
std::ostream& Moji::Write(std::ostream& os) const
{
    const uint16_t n = Normalized().code;
    if (n == 0)
        return os;
    if (IsDoubleCode(n)) {
        const char item[3] = {static_cast<char>(n >> 8), static_cast<char>(n & 0xFF), '\0'};
        return os << item;
    }
    return os << static_cast<char>(n & 0xFF);
}

std::ostream& operator<<(std::ostream& os, const Moji& m) { return m.Write(os); }
