/*
 * Moji core: the character's representation, reading one character from text
 * and from a stream, its width, and the exact search of a text.
 */
#include "moji.h"

#include <istream>
#include <streambuf>

#include "sjis.h"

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

} // namespace

Moji::Moji(const char* s) noexcept : code(s ? FirstChar(s) : NO_CHAR) {}

int Moji::isDouble() const { return IsDoubleCode(code) ? 1 : 0; }

int Moji::isSingle() const { return code <= 0xFF ? 1 : 0; }

int16_t Moji::Width() const { return IsDoubleCode(code) ? 2 : 1; }

/* Reads through the stream buffer so that the end of input sets only the
 * end-of-file state (a formatted get would also mark the stream failed) and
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
