/*
 * MojiArray: a fixed number of Moji slots that turns Shift-JIS text into
 * characters addressable by position and back into text. NO_CHAR in a slot
 * ends the array's text; code 0 and members of Moji::skip_set stay in their
 * slots but are passed over by counting, comparing and writing.
 *
 * The inherited Moji is the array's sentinel: operator[] hands it out, set to
 * NO_CHAR, for a position outside the array, so a walk past the end reads the
 * end marker. The Moji operations the array inherits act on the sentinel only.
 */
#ifndef FORMGATE_TEXT_MOJI_ARRAY_H
#define FORMGATE_TEXT_MOJI_ARRAY_H

#include <cstdint>
#include <iosfwd>

#include "moji.h"

class MojiArray : public virtual Moji {
public:
    /* The largest number of slots: a request for 10879 (0x2A7F) or more gives
     * an empty array. With at most 2 bytes a slot, the longest text an array
     * can hold or write, 21756 bytes, stays within a signed 16-bit byte count
     * and within one KString (32766 bytes), so ByteCount, the writers' sums,
     * the copy's text buffer and the KString made from an array never overflow
     * or lose a character to a length limit. */
    static constexpr int16_t MAX_COUNT = 10878;

    /* Characters at which operator<< ends its output. The empty text at load;
     * a program may point it at a set of its own; the library never changes it. */
    static const char* stop_set;

    int16_t count; /* number of slots, 0 for an empty array */
    uint16_t owns; /* 1 when the array allocated its slots and releases them */
    Moji* chars;   /* count slots, or null */

    /* n slots, each NO_CHAR, when 1 <= n <= MAX_COUNT; else empty. */
    explicit MojiArray(int16_t n);
    /* One slot for each character of `s`, filled by Assign(s); empty for a
     * null or empty text or one of more than MAX_COUNT characters. */
    explicit MojiArray(const char* s);
    /* Over the caller's n slots, which keep their contents and are never
     * released by the array; empty for a null buffer or n outside 1..MAX_COUNT. */
    MojiArray(Moji* buffer, int16_t n);
    /* Holds other's text as operator<< writes it, re-read: its characters up
     * to its first end marker or stop_set member, without skip characters,
     * normalized under the current mode, one slot each. */
    MojiArray(const MojiArray& other);
    /* Arrays are refilled with Assign, never assigned as objects. */
    MojiArray& operator=(const MojiArray&) = delete;
    ~MojiArray();

    /* The inherited operations on the sentinel stay reachable beside the
     * array's own Read and Write. */
    using Moji::Read;
    using Moji::Write;

    /* Slot i, or the sentinel set to NO_CHAR when i is outside the array. */
    Moji& operator[](int16_t i);
    /* Sets the sentinel and every slot to value; returns count. */
    int32_t Fill(uint16_t value);
    /* Refills the slots from the characters of `s`; the slots after the text
     * hold NO_CHAR. A null text or an array without slots changes nothing. */
    MojiArray& Assign(const char* s);
    /* Refills the slots from other's slots that are not skip characters, codes
     * as stored, end markers included. other may be this array itself. */
    MojiArray& Assign(const MojiArray& other);
    /* The characters before the first end marker that are not skip characters
     * after normalization, and the sum of their widths as stored. */
    int32_t CharCount() const;
    int16_t ByteCount() const;

    /* Writers: each slot goes through Moji::Write (normalized, nothing for a
     * character that normalizes to 0); the stream is tested before every slot.
     * Each returns the sum of the widths of the slots handed to Write, as stored. */
    int16_t Write(std::ostream& os, int16_t n) const;       /* slots 0..n-1 */
    int16_t WriteFrom(std::ostream& os, int16_t pos) const; /* from 1-based pos */
    int16_t WriteRange(std::ostream& os, int16_t pos, int16_t n) const;
    int16_t WriteReverse(std::ostream& os) const; /* end markers passed over */
    int16_t WriteAscii(std::ostream& os) const;   /* codes below 0x80 only */

    /* Readers: characters are taken with Moji::Read, no white space skipped.
     * Slots after the last one written keep their contents. */
    std::istream& ReadUntil(std::istream& is, const char* stops);
    std::istream& ReadPrintable(std::istream& is, const char* stops);
    int16_t Read(std::istream& is, int16_t n);

    /* Search, trimming and comparison. */
    int32_t IndexOf(Moji m) const;
    int32_t IndexInRange(Moji lo, Moji hi) const;
    int32_t TrimLeft();
    int16_t TrimRight();
    int16_t NormalizeAll();
    int Equals(const MojiArray& other) const;
    int EqualsFirst(MojiArray& other, int16_t n);
};

/* Writes a's text: its characters up to the first end marker or member of
 * MojiArray::stop_set, skip characters left out, each normalized. */
std::ostream& operator<<(std::ostream& os, const MojiArray& a);
/* Refills a from is within the stream's field width, taken as a byte budget;
 * the field width is left as it was. */
std::istream& operator>>(std::istream& is, MojiArray& a);

#endif
