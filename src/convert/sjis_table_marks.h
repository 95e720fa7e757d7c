/*
 * The two marks of the single-byte tables in cp932_tables.h and
 * whatwg_sjis_tables.h. Neither is a character of either code page: U+FFFF is
 * a noncharacter, and U+FFFD is what a byte that is no character becomes.
 */
#ifndef FORMGATE_TEXT_SJIS_TABLE_MARKS_H
#define FORMGATE_TEXT_SJIS_TABLE_MARKS_H

#include <cstdint>

namespace formgate {

inline constexpr uint16_t LEAD = 0xFFFF; /* the byte starts a pair */
inline constexpr uint16_t REPL = 0xFFFD; /* the byte is no character */

/* The row of a lead byte in the pair tables: 0x81-0x9F are rows 0-30,
 * 0xE0-0xFC rows 31-59. */
constexpr unsigned SjisRow(uint8_t lead) { return lead < 0xA0 ? lead - 0x81u : lead - 0xC1u; }

} // namespace formgate

#endif
