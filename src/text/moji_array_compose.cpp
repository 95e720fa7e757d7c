/*
 * MojiArray composition: a half-width kana and the half-width voiced or
 * semi-voiced mark after it become the one full-width katakana that has the
 * mark. The character conversions of the normalization mode work one
 * character at a time, so they turn the two into a full-width kana and a
 * full-width mark; joining them is a step of the array, which sees both.
 */
#include "moji_array.h"

#include "moji_tables.h"

namespace {

constexpr uint16_t VOICED_MARK = 0xDE;      /* half-width voiced sound mark */
constexpr uint16_t SEMI_VOICED_MARK = 0xDF; /* half-width semi-voiced sound mark */

/* The katakana that `base` followed by `mark` join into, or `base` when the
 * two do not join. Codes outside the tables, double-byte ones included, do
 * not join. */
uint16_t Joined(uint16_t base, uint16_t mark)
{
    if (mark == VOICED_MARK)
        return formgate::Convert<formgate::voiced_join_first>(formgate::voiced_join, base);
    if (mark == SEMI_VOICED_MARK)
        return formgate::Convert<formgate::semi_voiced_join_first>(formgate::semi_voiced_join,
                                                                   base);
    return base;
}

} // namespace

/* One pass up to the first end marker, reading at r and writing at w. A
 * joined pair takes one slot, so w never passes r, and a slot is read before
 * anything is written to it. A mark is joined only with the slot directly
 * before it, and a joined katakana is no half-width kana, so a second mark
 * after a joined pair stays. The slots that the joined marks freed, between
 * the last character written and the first end marker, become end markers;
 * slots after the first end marker are not touched. */
MojiArray& MojiArray::Compose()
{
    int16_t w = 0;
    int16_t r = 0;
    while (r < count && chars[r].code != NO_CHAR) {
        uint16_t c = chars[r].code;
        if (r + 1 < count) {
            uint16_t joined = Joined(c, chars[r + 1].code);
            if (joined != c) {
                c = joined;
                ++r;
            }
        }
        chars[w++].code = c;
        ++r;
    }
    while (w < r)
        chars[w++].code = NO_CHAR;
    return *this;
}
