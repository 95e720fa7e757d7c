/*
 * The two marks of the single-byte tables in sjis_tables.h, and the run in
 * which a mapping lists what it has apart from the tables both share. Neither
 * mark is a character of either code page: U+FFFF is a noncharacter, and
 * U+FFFD is what a byte that is no character becomes.
 */
#ifndef FORMGATE_TEXT_SJIS_TABLE_MARKS_H
#define FORMGATE_TEXT_SJIS_TABLE_MARKS_H

#include <cstdint>

namespace formgate {

inline constexpr uint16_t LEAD = 0xFFFF; /* the byte starts a pair */
inline constexpr uint16_t REPL = 0xFFFD; /* the byte is no character */

/* A run of keys (single bytes, or code points) of one mapping whose values
 * differ from the shared table's: first has value, and each key after it up
 * to last the value after the one before. */
struct SjisRun {
    uint16_t first;
    uint16_t last;
    uint16_t value;
};

/* The row of a lead byte in the pair tables: 0x81-0x9F are rows 0-30,
 * 0xE0-0xFC rows 31-59. */
constexpr unsigned SjisRow(uint8_t lead) { return lead < 0xA0 ? lead - 0x81u : lead - 0xC1u; }

} // namespace formgate

#endif
