/*
 * Shift-JIS (code page 932) byte classes. The library carries this
 * classification itself instead of asking the system's locale, so that every
 * platform reads the same text as the same characters.
 */
#ifndef FORMGATE_TEXT_SJIS_H
#define FORMGATE_TEXT_SJIS_H

#include <cstdint>

namespace formgate {

enum : uint8_t {
    SJIS_LEAD = 0x01,  /* may start a double-byte character */
    SJIS_TRAIL = 0x02, /* may end a double-byte character */
};

/* Lead bytes 0x81-0x9F and 0xE0-0xFC; trail bytes 0x40-0x7E and 0x80-0xFC. */
inline constexpr uint8_t sjis_class[256] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, /* 0x00 */
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, /* 0x10 */
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, /* 0x20 */
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, /* 0x30 */
    2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, /* 0x40 */
    2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, /* 0x50 */
    2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, /* 0x60 */
    2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 0, /* 0x70 */
    2, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, /* 0x80 */
    3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, /* 0x90 */
    2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, /* 0xA0 */
    2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, /* 0xB0 */
    2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, /* 0xC0 */
    2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, /* 0xD0 */
    3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, /* 0xE0 */
    3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 0, 0, 0, /* 0xF0 */
};

constexpr bool IsLeadByte(uint8_t b) { return (sjis_class[b] & SJIS_LEAD) != 0; }
constexpr bool IsTrailByte(uint8_t b) { return (sjis_class[b] & SJIS_TRAIL) != 0; }

/* A code whose high byte is a lead byte and whose low byte is a trail byte. */
constexpr bool IsDoubleCode(uint16_t code)
{
    return IsLeadByte(static_cast<uint8_t>(code >> 8)) &&
           IsTrailByte(static_cast<uint8_t>(code & 0xFF));
}

static_assert(IsLeadByte(0x81) && IsLeadByte(0x9F) && IsLeadByte(0xE0) && IsLeadByte(0xFC));
static_assert(!IsLeadByte(0x80) && !IsLeadByte(0xA0) && !IsLeadByte(0xDF) && !IsLeadByte(0xFD));
static_assert(IsTrailByte(0x40) && IsTrailByte(0x7E) && IsTrailByte(0x80) && IsTrailByte(0xFC));
static_assert(!IsTrailByte(0x3F) && !IsTrailByte(0x7F) && !IsTrailByte(0xFD));

} // namespace formgate

#endif
