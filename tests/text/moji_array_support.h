/*
 * Helpers shared by the MojiArray tests: an array built from a list of codes
 * and the codes an array holds (the settings fixture is in moji_support.h).
 */
#ifndef FORMGATE_TESTS_MOJI_ARRAY_SUPPORT_H
#define FORMGATE_TESTS_MOJI_ARRAY_SUPPORT_H

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "moji_array.h"
#include "moji_support.h"

namespace moji_test {

constexpr uint16_t NO = Moji::NO_CHAR;

using Codes = std::vector<uint16_t>;

/* An owning array whose slots hold the given codes, one slot each. */
class CodeArray : public MojiArray {
public:
    explicit CodeArray(const Codes& codes) : MojiArray(static_cast<int16_t>(codes.size()))
    {
        for (int16_t i = 0; i < count; ++i)
            chars[i].code = codes[static_cast<std::size_t>(i)];
    }
};

inline Codes CodesOf(const MojiArray& a)
{
    Codes out;
    for (int16_t i = 0; i < a.count; ++i)
        out.push_back(a.chars[i].code);
    return out;
}

/* The inherited character, which the array uses as its sentinel. */
inline uint16_t SentinelOf(const MojiArray& a) { return static_cast<const Moji&>(a).code; }

} // namespace moji_test

#endif
