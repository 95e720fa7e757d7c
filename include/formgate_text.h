/** @file
 * formgate's Shift-JIS text classes, for programs: Moji, one character of
 * Shift-JIS text (code page 932) that never splits a double-byte code, with
 * the class-wide normalization between full-width and half-width forms,
 * hiragana and katakana, and letter case; MojiArray, a fixed number of
 * characters addressable by position, with stream input and output,
 * trimming, comparison and the joining of half-width voiced marks; and the
 * stream insertion of KString, whose other operations formgate.h declares.
 *
 * These classes are in the static library only (libformgate.a, CMake's
 * formgate::formgate_static, pkg-config's formgate-static; a Windows program
 * defines FORMGATE_STATIC). The shared library and the DLL keep them hidden:
 * a program that uses them and links the shared library fails to compile, with
 * a message that names the static library (FORMGATE_STATIC_ONLY, formgate.h).
 *
 * The normalization mode, Moji::skip_set and MojiArray::stop_set are one per
 * process, shared by every character and array, and unprotected: use the
 * classes from one thread at a time.
 */
#ifndef FORMGATE_TEXT_H
#define FORMGATE_TEXT_H

#include <cstdint>
#include <iosfwd>

#include "formgate.h"

/** Inserts the string as a zero-terminated text is inserted: field width, fill
 * and adjustment apply. A string without a buffer inserts nothing and leaves
 * the stream, its field width included, untouched. */
FORMGATE_STATIC_ONLY std::ostream& operator<<(std::ostream& os, const KString& s);

/**
 * Moji: one character of Shift-JIS text held as a 16-bit code, either a single
 * byte or a lead byte (high 8 bits) with its trail byte (low 8 bits). Text is
 * read one Moji at a time so that a trail byte is never taken for a character
 * of its own.
 */
class Moji {
public:
    /** No character: an empty slot, the end of a sequence, a failed read. Its
     * high byte 0xFF is no lead byte, so it is never a double-byte code. */
    static constexpr uint16_t NO_CHAR = 0xFFFF;

    /** Normalization mode bits. */
    static constexpr int32_t TO_HIRAGANA = 0x01;    ///< katakana to hiragana
    static constexpr int32_t TO_KATAKANA = 0x02;    ///< hiragana to katakana
    static constexpr int32_t TO_UPPER = 0x04;       ///< ASCII letters to upper case
    static constexpr int32_t TO_LOWER = 0x08;       ///< ASCII letters to lower case
    static constexpr int32_t TO_DOUBLE = 0x10;      ///< single-byte to full-width
    static constexpr int32_t TO_SINGLE = 0x20;      ///< full-width to single-byte
    static constexpr int32_t NARROW_NUMERIC = 0x40; ///< full-width digits, symbols

    /** Kind() of a character of no known kind (a control byte, 0x80, 0xA0
     * and above 0xDF as a single byte, an illegal double-byte code). */
    static constexpr int KIND_NONE = 0;
    /** Kind() of white space and of the single bytes 0x20 to 0x7F. */
    static constexpr int KIND_ASCII = 0x7F01;
    /** Kind() of a half-width katakana byte (0xA0 to 0xDF). */
    static constexpr int KIND_KANA = 0x7F02;
    /** Kind() of a legal double-byte character. */
    static constexpr int KIND_DOUBLE = 0x7F11;

    /** White space: ideographic space, space, carriage return, line feed, tab. */
    FORMGATE_STATIC_ONLY static const char space_set[];
    /** The 16 full-width symbols that NarrowNumeric turns into ASCII. */
    FORMGATE_STATIC_ONLY static const char numeric_set[];
    /** Characters that count as absent, besides code 0. The empty text at load;
     * a program may point it at a set of its own; the library never changes it. */
    FORMGATE_STATIC_ONLY static const char* skip_set;

    /** The character: a single byte, or a lead byte (high 8 bits) with its
     * trail byte; NO_CHAR for none. */
    uint16_t code;

    /** No character: code NO_CHAR. */
    FORMGATE_STATIC_ONLY Moji() noexcept : code(NO_CHAR) {}
    /** The character of code `value`, taken as it is. */
    FORMGATE_STATIC_ONLY explicit Moji(uint16_t value) noexcept : code(value) {}
    /** The first character of `s`: code 0 for the empty text, NO_CHAR for null. */
    FORMGATE_STATIC_ONLY explicit Moji(const char* s) noexcept;

    /** 1 when code is a legal double-byte code (lead byte, then trail byte). */
    FORMGATE_STATIC_ONLY virtual int isDouble() const;
    /** 1 when code is at most 0xFF. */
    FORMGATE_STATIC_ONLY virtual int isSingle() const;

    /** 2 for a legal double-byte code, else 1. */
    FORMGATE_STATIC_ONLY int16_t Width() const;

    /** Replaces code with the next character of `is`; no white space is
     * skipped. NO_CHAR when the stream is not good, 0x00FF at the end of input. */
    FORMGATE_STATIC_ONLY Moji& Read(std::istream& is);

    /** Searches the text at `cursor` for this character, one Shift-JIS character
     * at a time; on success moves `cursor` to it and returns 1, else 0. */
    FORMGATE_STATIC_ONLY int Find(const char*& cursor) const;

    /** The normalization mode in force: one for the whole process, shared by
     * every character and array and read without a lock. */
    FORMGATE_STATIC_ONLY static int32_t Mode();
    /** Makes `bits` (TO_HIRAGANA, ..., NARROW_NUMERIC) the mode; returns it. */
    FORMGATE_STATIC_ONLY static int32_t SetMode(int32_t bits);
    /** Adds `bits` to the mode; returns the new mode. */
    FORMGATE_STATIC_ONLY static int32_t AddMode(int32_t bits);
    /** Takes `bits` out of the mode; returns the new mode. */
    FORMGATE_STATIC_ONLY static int32_t RemoveMode(int32_t bits);
    /** Sets the mode to 0: no conversion. */
    FORMGATE_STATIC_ONLY static void ResetMode();

    /** This character converted under the current mode, then the skip rule
     * applied to the converted code: 0 and a member of skip_set become code 0,
     * so a member that the mode converts into a non-member is kept, as its
     * converted form. NO_CHAR stays as it is. */
    FORMGATE_STATIC_ONLY Moji Normalized() const;
    /** Converts a full-width digit or a member of numeric_set to ASCII. */
    FORMGATE_STATIC_ONLY Moji& NarrowNumeric();
    /** 1 when code is a member of `set`, exactly; never for code 0. */
    FORMGATE_STATIC_ONLY int isIn(const char* set) const;
    /** 1 when the normalized character equals a normalized member of `set`. */
    FORMGATE_STATIC_ONLY int isInNormalized(const char* set) const;
    /** A member of space_set. */
    FORMGATE_STATIC_ONLY int isSpace() const;
    /** 1 for code 0 or an exact member of skip_set, else 0. */
    FORMGATE_STATIC_ONLY int isSkip() const;
    /** 1 for code 0 or a character whose normalized form equals a member's
     * normalized form (isInNormalized(skip_set)), else 0. */
    FORMGATE_STATIC_ONLY int isSkipNormalized() const;
    /** KIND_ASCII, KIND_KANA, KIND_DOUBLE or KIND_NONE. */
    FORMGATE_STATIC_ONLY int Kind() const;
    /** As Find, comparing normalized characters. */
    FORMGATE_STATIC_ONLY int FindNormalized(const char*& cursor) const;
    /** Sets code to the next character of `is` without consuming it. */
    FORMGATE_STATIC_ONLY Moji& Peek(std::istream& is);
    /** Writes the normalized character as one formatted item. */
    FORMGATE_STATIC_ONLY std::ostream& Write(std::ostream& os) const;

private:
    static int32_t mode;
};

/** Reads the next character of `is` into `m`, as Moji::Read does. */
FORMGATE_STATIC_ONLY std::istream& operator>>(std::istream& is, Moji& m);
/** Writes `m` normalized, as Moji::Write does. */
FORMGATE_STATIC_ONLY std::ostream& operator<<(std::ostream& os, const Moji& m);

/**
 * MojiArray: a fixed number of Moji slots that turns Shift-JIS text into
 * characters addressable by position and back into text. NO_CHAR in a slot
 * ends the array's text; code 0 and members of Moji::skip_set stay in their
 * slots but are passed over by counting, comparing and writing.
 *
 * The inherited Moji is the array's sentinel: operator[] hands it out, set to
 * NO_CHAR, for a position outside the array, so a walk past the end reads the
 * end marker. The Moji operations the array inherits act on the sentinel only.
 */
class MojiArray : public virtual Moji {
public:
    /** The largest number of slots: a request for 10879 (0x2A7F) or more gives
     * an empty array. With at most 2 bytes a slot, the longest text an array
     * can hold or write, 21756 bytes, stays within a signed 16-bit byte count
     * and within one KString (32766 bytes), so ByteCount, the writers' sums,
     * the copy's text buffer and the KString made from an array never overflow
     * or lose a character to a length limit. */
    static constexpr int16_t MAX_COUNT = 10878;

    /** Characters at which operator<< ends its output. The empty text at load;
     * a program may point it at a set of its own; the library never changes it. */
    FORMGATE_STATIC_ONLY static const char* stop_set;

    int16_t count; ///< number of slots, 0 for an empty array
    uint16_t owns; ///< 1 when the array allocated its slots and releases them
    Moji* chars;   ///< count slots, or null

    /** n slots, each NO_CHAR, when 1 <= n <= MAX_COUNT; else empty. */
    FORMGATE_STATIC_ONLY explicit MojiArray(int16_t n);
    /** One slot for each character of `s`, filled by Assign(s); empty for a
     * null or empty text or one of more than MAX_COUNT characters. */
    FORMGATE_STATIC_ONLY explicit MojiArray(const char* s);
    /** Over the caller's n slots, which keep their contents and are never
     * released by the array; empty for a null buffer or n outside 1..MAX_COUNT. */
    FORMGATE_STATIC_ONLY MojiArray(Moji* buffer, int16_t n);
    /** Holds other's text as operator<< writes it, re-read: its characters up
     * to its first end marker or stop_set member, without skip characters,
     * normalized under the current mode, one slot each. */
    FORMGATE_STATIC_ONLY MojiArray(const MojiArray& other);
    /** Arrays are refilled with Assign, never assigned as objects. */
    MojiArray& operator=(const MojiArray&) = delete;
    /** Releases the slots the array allocated; a caller's buffer is left. */
    FORMGATE_STATIC_ONLY ~MojiArray();

    /** The inherited operations on the sentinel stay reachable beside the
     * array's own Read and Write. */
    using Moji::Read;
    using Moji::Write;

    /** Slot i, or the sentinel set to NO_CHAR when i is outside the array. */
    FORMGATE_STATIC_ONLY Moji& operator[](int16_t i);
    /** Sets the sentinel and every slot to value; returns count. */
    FORMGATE_STATIC_ONLY int32_t Fill(uint16_t value);
    /** Refills the slots from the characters of `s`; the slots after the text
     * hold NO_CHAR. A null text or an array without slots changes nothing. */
    FORMGATE_STATIC_ONLY MojiArray& Assign(const char* s);
    /** Refills the slots from other's slots that are not skip characters, codes
     * as stored, end markers included. other may be this array itself. */
    FORMGATE_STATIC_ONLY MojiArray& Assign(const MojiArray& other);
    /** The number of characters before the first end marker that are not
     * skip characters after normalization (isSkipNormalized). */
    FORMGATE_STATIC_ONLY int32_t CharCount() const;
    /** The sum of the widths, as stored, of the characters CharCount counts. */
    FORMGATE_STATIC_ONLY int16_t ByteCount() const;

    /** Writers: each slot goes through Moji::Write (normalized, nothing for a
     * character that normalizes to 0); the stream is tested before every slot.
     * Each returns the sum of the widths of the slots handed to Write, as stored. */
    FORMGATE_STATIC_ONLY int16_t Write(std::ostream& os, int16_t n) const; ///< slots 0..n-1
    FORMGATE_STATIC_ONLY int16_t WriteFrom(std::ostream& os,
                                           int16_t pos) const; ///< from 1-based pos
    /** Writes at most `n` slots from 1-based position `pos`; nothing for a
     * `pos` below 1. */
    FORMGATE_STATIC_ONLY int16_t WriteRange(std::ostream& os, int16_t pos, int16_t n) const;
    FORMGATE_STATIC_ONLY int16_t WriteReverse(std::ostream& os) const; ///< end markers passed over
    FORMGATE_STATIC_ONLY int16_t WriteAscii(std::ostream& os) const;   ///< codes below 0x80 only

    /** Readers: characters are taken with Moji::Read, no white space skipped.
     * Slots after the last one written keep their contents. */
    /** Stores characters from slot 0 until the end of input or a member of
     * `stops`, which is taken from the stream and not stored; either ends the
     * text with NO_CHAR in the next slot. A full array gets no end marker. */
    FORMGATE_STATIC_ONLY std::istream& ReadUntil(std::istream& is, const char* stops);
    /** As ReadUntil, but a character of no known kind (KIND_NONE) is dropped
     * and its slot waits for the next; the end of input writes no end marker. */
    FORMGATE_STATIC_ONLY std::istream& ReadPrintable(std::istream& is, const char* stops);
    /** Reads at most `n` characters into the slots from slot 0 and returns the
     * sum of their widths; a stream that is not good, or the end of input,
     * leaves NO_CHAR in the slot it would have filled. */
    FORMGATE_STATIC_ONLY int16_t Read(std::istream& is, int16_t n);

    /** The index of the first slot whose code is `m`'s, compared exactly over
     * every slot, end markers included; -1 for none. */
    FORMGATE_STATIC_ONLY int32_t IndexOf(Moji m) const;
    /** The index of the first slot whose code lies between `lo` and `hi` (in
     * either order, as unsigned numbers); -1 for none. */
    FORMGATE_STATIC_ONLY int32_t IndexInRange(Moji lo, Moji hi) const;
    /** Makes the leading white space (space_set) code 0, a skip character that
     * stays in its slot; returns the number of slots blanked. */
    FORMGATE_STATIC_ONLY int32_t TrimLeft();
    /** Makes the trailing white space and end markers NO_CHAR; returns the
     * index of the last slot that keeps a character, or -1 when none does. */
    FORMGATE_STATIC_ONLY int16_t TrimRight();
    /** Replaces each character before the first end marker with its
     * Normalized() form, in place: converted under the mode, and code 0 where
     * the converted code is 0 or a member of skip_set (a skip character that
     * the mode converts into a non-member is kept, converted). Returns 0 for
     * an array without slots, else 1. */
    FORMGATE_STATIC_ONLY int16_t NormalizeAll();
    /** 1 when this array's characters (up to its first end marker or stop_set
     * member, skip characters passed over) equal `other`'s as operator<<
     * writes them, both normalized; else 0. */
    FORMGATE_STATIC_ONLY int Equals(const MojiArray& other) const;
    /** 1 when this array's first `n` slots (skip characters passed over,
     * ending at an end marker) equal `other`'s slots from its start, both
     * normalized, `other`'s skip characters and end markers compared too;
     * 0 otherwise and for `n` below 1. */
    FORMGATE_STATIC_ONLY int EqualsFirst(MojiArray& other, int16_t n);

    /** Joins each half-width kana with the half-width voiced mark (0xDE) or
     * semi-voiced mark (0xDF) in the slot after it into the one full-width
     * katakana that has the mark: the 20 voiced and 5 semi-voiced katakana,
     * and VU from half-width U. Elsewhere the mark stays. Codes are read as
     * stored, without normalization, up to the first end marker; the
     * characters after a joined mark move forward a slot, and the slots freed
     * at the end of the text become end markers. */
    FORMGATE_STATIC_ONLY MojiArray& Compose();
};

/** Writes a's text: its characters up to the first end marker or member of
 * MojiArray::stop_set, skip characters left out, each normalized. */
FORMGATE_STATIC_ONLY std::ostream& operator<<(std::ostream& os, const MojiArray& a);
/** Refills a from is within the stream's field width, taken as a byte budget;
 * the field width is left as it was. */
FORMGATE_STATIC_ONLY std::istream& operator>>(std::istream& is, MojiArray& a);

#endif /* FORMGATE_TEXT_H */
