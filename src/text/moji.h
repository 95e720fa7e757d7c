/*
 * Moji: one character of Shift-JIS text held as a 16-bit code, either a single
 * byte or a lead byte (high 8 bits) with its trail byte (low 8 bits). Text is
 * read one Moji at a time so that a trail byte is never taken for a character
 * of its own.
 */
#ifndef FORMGATE_TEXT_MOJI_H
#define FORMGATE_TEXT_MOJI_H

#include <cstdint>
#include <iosfwd>

class Moji {
public:
    /* No character: an empty slot, the end of a sequence, a failed read. Its
     * high byte 0xFF is no lead byte, so it is never a double-byte code. */
    static constexpr uint16_t NO_CHAR = 0xFFFF;

    /* Normalization mode bits. */
    static constexpr int32_t TO_HIRAGANA = 0x01;    /* katakana to hiragana */
    static constexpr int32_t TO_KATAKANA = 0x02;    /* hiragana to katakana */
    static constexpr int32_t TO_UPPER = 0x04;       /* ASCII letters to upper case */
    static constexpr int32_t TO_LOWER = 0x08;       /* ASCII letters to lower case */
    static constexpr int32_t TO_DOUBLE = 0x10;      /* single-byte to full-width */
    static constexpr int32_t TO_SINGLE = 0x20;      /* full-width to single-byte */
    static constexpr int32_t NARROW_NUMERIC = 0x40; /* full-width digits, symbols */

    /* Character kinds, the results of Kind(). */
    static constexpr int KIND_NONE = 0;
    static constexpr int KIND_ASCII = 0x7F01;
    static constexpr int KIND_KANA = 0x7F02;
    static constexpr int KIND_DOUBLE = 0x7F11;

    /* White space: ideographic space, space, carriage return, line feed, tab. */
    static const char space_set[];
    /* The 16 full-width symbols that NarrowNumeric turns into ASCII. */
    static const char numeric_set[];
    /* Characters that count as absent, besides code 0. The empty text at load;
     * a program may point it at a set of its own; the library never changes it. */
    static const char* skip_set;

    uint16_t code;

    Moji() noexcept : code(NO_CHAR) {}
    explicit Moji(uint16_t value) noexcept : code(value) {}
    /* The first character of `s`: code 0 for the empty text, NO_CHAR for null. */
    explicit Moji(const char* s) noexcept;

    /* 1 when code is a legal double-byte code (lead byte, then trail byte). */
    virtual int isDouble() const;
    /* 1 when code is at most 0xFF. */
    virtual int isSingle() const;

    /* 2 for a legal double-byte code, else 1. */
    int16_t Width() const;

    /* Replaces code with the next character of `is`; no white space is
     * skipped. NO_CHAR when the stream is not good, 0x00FF at the end of input. */
    Moji& Read(std::istream& is);

    /* Searches the text at `cursor` for this character, one Shift-JIS character
     * at a time; on success moves `cursor` to it and returns 1, else 0. */
    int Find(const char*& cursor) const;

    /* The class-wide normalization mode. */
    static int32_t Mode();
    static int32_t SetMode(int32_t bits);
    static int32_t AddMode(int32_t bits);
    static int32_t RemoveMode(int32_t bits);
    static void ResetMode();

    /* This character converted under the current mode; a skip character
     * becomes code 0, NO_CHAR stays as it is. */
    Moji Normalized() const;
    /* Converts a full-width digit or a member of numeric_set to ASCII. */
    Moji& NarrowNumeric();
    /* 1 when code is a member of `set`, exactly; never for code 0. */
    int isIn(const char* set) const;
    /* 1 when the normalized character equals a normalized member of `set`. */
    int isInNormalized(const char* set) const;
    /* A member of space_set. */
    int isSpace() const;
    /* Code 0 or a member of skip_set, exactly or after normalization. */
    int isSkip() const;
    int isSkipNormalized() const;
    /* KIND_ASCII, KIND_KANA, KIND_DOUBLE or KIND_NONE. */
    int Kind() const;
    /* As Find, comparing normalized characters. */
    int FindNormalized(const char*& cursor) const;
    /* Sets code to the next character of `is` without consuming it. */
    Moji& Peek(std::istream& is);
    /* Writes the normalized character as one formatted item. */
    std::ostream& Write(std::ostream& os) const;

private:
    static int32_t mode;
};

std::istream& operator>>(std::istream& is, Moji& m);
std::ostream& operator<<(std::ostream& os, const Moji& m);

#endif
