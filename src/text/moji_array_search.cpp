/*
 * MojiArray search, trimming and comparison: the first slot with a code or a
 * code in a range, white space blanked at the front and cut at the back,
 * normalization in place, and comparison with normalization that passes over
 * skip characters.
 */
#include "moji_array.h"

/* Every slot, end markers included, compared exactly. */
int32_t MojiArray::IndexOf(Moji m) const
{
    for (int16_t i = 0; i < count; ++i) {
        if (chars[i].code == m.code)
            return i;
    }
    return -1;
}

/* The bounds may come in either order; codes compare as unsigned numbers. */
int32_t MojiArray::IndexInRange(Moji lo, Moji hi) const
{
    uint16_t low = lo.code < hi.code ? lo.code : hi.code;
    uint16_t high = lo.code < hi.code ? hi.code : lo.code;
    for (int16_t i = 0; i < count; ++i) {
        if (chars[i].code >= low && chars[i].code <= high)
            return i;
    }
    return -1;
}

/* Leading white space becomes code 0, a skip character that stays in place;
 * returns the number of slots blanked. Code 0 is no white space, so a second
 * call blanks nothing. */
int32_t MojiArray::TrimLeft()
{
    int16_t i = 0;
    while (i < count && chars[i].code != NO_CHAR && chars[i].isSpace()) {
        chars[i].code = 0;
        ++i;
    }
    return i;
}

/* Trailing white space and end markers become NO_CHAR; returns the index of
 * the last slot that keeps a character, or -1 when none does. */
int16_t MojiArray::TrimRight()
{
    int i = count - 1;
    while (i >= 0 && (chars[i].code == NO_CHAR || chars[i].isSpace())) {
        chars[i].code = NO_CHAR;
        --i;
    }
    return static_cast<int16_t>(i);
}

/* Replaces each character before the first end marker by its normalized
 * form, skip characters becoming code 0. Returns 0 for an array without
 * slots and 1 otherwise. */
int16_t MojiArray::NormalizeAll()
{
    if (count < 1)
        return 0;
    for (int16_t i = 0; i < count && chars[i].code != NO_CHAR; ++i)
        chars[i].code = chars[i].Normalized().code;
    return 1;
}

/* Compares this array's characters, up to its first end marker or stop_set
 * member and without skip characters, with a copy of other as operator<<
 * writes it; both sides are normalized. The copy ends where other's output
 * ends, so this walk ends at the same kind of slot, and an array equals
 * itself whatever stop_set holds. */
int MojiArray::Equals(const MojiArray& other) const
{
    MojiArray copy(other);
    int result = 1;
    int16_t p = 0;
    for (int16_t q = 0; result == 1 && q < count; ++q) {
        const Moji& m = chars[q];
        if (m.code == NO_CHAR || m.isIn(stop_set))
            break;
        if (m.isSkipNormalized())
            continue;
        result = copy[p].Normalized().code == m.Normalized().code ? 1 : 0;
        ++p;
    }
    if (result == 1 && copy[p].code != NO_CHAR)
        result = 0;
    return result;
}

/* Compares this array's first n slots, passing over its skip characters and
 * ending at its first end marker, with other's slots from its start as they
 * stand: other's skip characters and end markers are compared too, and other
 * may hold more characters than were compared. */
int MojiArray::EqualsFirst(MojiArray& other, int16_t n)
{
    if (n < 1)
        return 0;
    int result = 1;
    int16_t p = 0;
    for (int16_t q = 0; result == 1 && q < n; ++q) {
        const Moji& m = (*this)[q];
        if (m.code == NO_CHAR)
            break;
        if (m.isSkipNormalized())
            continue;
        result = other[p].Normalized().code == m.Normalized().code ? 1 : 0;
        ++p;
    }
    return result;
}
