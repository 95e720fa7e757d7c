/*
 * Helpers shared by the character tests: a text from a list of byte values,
 * a code in hexadecimal for messages, and a fixture that keeps the
 * class-wide character settings at their load values around each test.
 */
#ifndef FORMGATE_TESTS_MOJI_SUPPORT_H
#define FORMGATE_TESTS_MOJI_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <sstream>
#include <string>

#include "moji.h"
#include "moji_array.h"

namespace moji_test {

/* The bytes, as a text; for Shift-JIS written as byte values. */
inline std::string Bytes(std::initializer_list<unsigned char> bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

/* "0x82A0" */
inline std::string Hex(uint32_t v)
{
    std::ostringstream os;
    os << std::hex << std::uppercase << "0x" << v;
    return os.str();
}

/* Every test starts and ends with the normalization mode, skip_set and
 * stop_set as they are at load, so that a failing test cannot leak a
 * setting into the next one. */
class MojiSettings : public ::testing::Test {
protected:
    void SetUp() override { Reset(); }
    void TearDown() override { Reset(); }
    static void Reset()
    {
        Moji::ResetMode();
        Moji::skip_set = "";
        MojiArray::stop_set = "";
    }
};

} // namespace moji_test

#endif
