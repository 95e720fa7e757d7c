/*
 * MojiArray stream input and output: writers that put out a chosen part of
 * the slots, and readers that fill the slots from an input stream one
 * character at a time.
 */
#include <istream>
#include <ostream>

#include "moji_array.h"

/* Every slot in 0..n-1 that exists, end markers included (one byte 0xFF). */
int16_t MojiArray::Write(std::ostream& os, int16_t n) const
{
    int sum = 0;
    for (int16_t i = 0; os.good() && i < n && i < count; ++i) {
        sum += chars[i].Width();
        chars[i].Write(os);
    }
    return static_cast<int16_t>(sum);
}

/* Every slot from the 1-based position pos to the last; nothing for pos <= 0. */
int16_t MojiArray::WriteFrom(std::ostream& os, int16_t pos) const
{
    if (pos <= 0)
        return 0;
    int sum = 0;
    for (int16_t i = static_cast<int16_t>(pos - 1); os.good() && i < count; ++i) {
        sum += chars[i].Width();
        chars[i].Write(os);
    }
    return static_cast<int16_t>(sum);
}

/* At most n slots from the 1-based position pos; nothing for pos <= 0. */
int16_t MojiArray::WriteRange(std::ostream& os, int16_t pos, int16_t n) const
{
    if (pos <= 0)
        return 0;
    int sum = 0;
    int16_t i = static_cast<int16_t>(pos - 1);
    for (int16_t written = 0; os.good() && written < n && i < count; ++written, ++i) {
        sum += chars[i].Width();
        chars[i].Write(os);
    }
    return static_cast<int16_t>(sum);
}

/* The slots from the last to the first, passing over end markers wherever
 * they stand. */
int16_t MojiArray::WriteReverse(std::ostream& os) const
{
    int sum = 0;
    for (int i = count - 1; os.good() && i >= 0; --i) {
        if (chars[i].code == NO_CHAR)
            continue;
        sum += chars[i].Width();
        chars[i].Write(os);
    }
    return static_cast<int16_t>(sum);
}

/* The slots before the first end marker whose stored code is below 0x80. */
int16_t MojiArray::WriteAscii(std::ostream& os) const
{
    int sum = 0;
    for (int16_t i = 0; os.good() && i < count && chars[i].code != NO_CHAR; ++i) {
        if (chars[i].code >= 0x80)
            continue;
        sum += chars[i].Width();
        chars[i].Write(os);
    }
    return static_cast<int16_t>(sum);
}

/* Stores characters from slot 0 until the end of input or a member of
 * `stops`, which is taken from the stream and not stored; either ends the text
 * with NO_CHAR in the next slot. A full array gets no end marker. */
std::istream& MojiArray::ReadUntil(std::istream& is, const char* stops)
{
    for (int16_t i = 0; is.good() && i < count; ++i) {
        Moji c;
        c.Read(is);
        if (is.eof() || c.isIn(stops)) {
            chars[i].code = NO_CHAR;
            break;
        }
        chars[i].code = c.code;
    }
    return is;
}

/* As ReadUntil, but a character of no known kind is dropped and the slot
 * waits for the next one. The end of input reads 0x00FF, which is dropped
 * like any such byte, so no end marker is written then. */
std::istream& MojiArray::ReadPrintable(std::istream& is, const char* stops)
{
    int16_t i = 0;
    while (is.good() && i < count) {
        Moji c;
        c.Read(is);
        if (is.fail() || c.isIn(stops)) {
            chars[i].code = NO_CHAR;
            break;
        }
        if (c.Kind() != KIND_NONE)
            chars[i++].code = c.code;
    }
    return is;
}

/* Reads at most n characters straight into the slots from slot 0 and returns
 * the sum of their widths. A stream that is not good, or the end of input,
 * leaves NO_CHAR in the slot it would have filled. */
int16_t MojiArray::Read(std::istream& is, int16_t n)
{
    int sum = 0;
    for (int16_t i = 0; i < n && i < count; ++i) {
        if (!is.good()) {
            chars[i].code = NO_CHAR;
            break;
        }
        chars[i].Read(is);
        if (is.eof()) {
            chars[i].code = NO_CHAR;
            break;
        }
        sum += chars[i].Width();
    }
    return static_cast<int16_t>(sum);
}

/* Fills the array, the sentinel included, with NO_CHAR and stores characters
 * while the byte budget lasts: the stream's field width, or 32767 when it is 0
 * or negative as a signed 16-bit number. The budget is tested before each
 * character, so a double-byte character may take the last byte and one more.
 * The field width is not reset. */
std::istream& operator>>(std::istream& is, MojiArray& a)
{
    auto width = static_cast<int16_t>(is.width());
    int budget = width <= 0 ? 32767 : width;
    a.Fill(Moji::NO_CHAR);
    for (int16_t i = 0; is.good() && budget > 0 && i < a.count; ++i) {
        Moji c;
        c.Read(is);
        if (is.eof()) {
            a.chars[i].code = Moji::NO_CHAR;
            break;
        }
        a.chars[i].code = c.code;
        budget -= c.Width();
    }
    return is;
}
