/*
 * What the character harnesses share: texts in heap blocks of exactly their
 * size (so a read past the terminator is caught), the fuzzed class-wide
 * settings, and the reference reading of one Shift-JIS character.
 */
#ifndef FORMGATE_FUZZ_TEXT_SUPPORT_H
#define FORMGATE_FUZZ_TEXT_SUPPORT_H

#include <cstring>
#include <memory>
#include <string>

#include "fuzz_input.h"
#include "fuzz_support.h"
#include "moji.h"

namespace fuzz {

/* A zero-terminated copy of `s` (cut at its first zero byte) in a block of
 * exactly its length plus one. */
class ExactText {
public:
    explicit ExactText(const std::string& s) : text_(s.substr(0, s.find('\0')))
    {
        block_.reset(new char[text_.size() + 1]);
        std::memcpy(block_.get(), text_.c_str(), text_.size() + 1);
    }
    const char* get() const { return block_.get(); }
    const std::string& str() const { return text_; }

private:
    std::string text_;
    std::unique_ptr<char[]> block_;
};

/* The first character of a text and its width, as a lead byte and a trail
 * byte make one character. */
inline uint16_t FirstChar(const char* s, int& width)
{
    auto b1 = static_cast<uint8_t>(s[0]);
    width = 1;
    if (!IsLead(b1))
        return b1;
    auto b2 = static_cast<uint8_t>(s[1]);
    if (!IsTrail(b2))
        return b1;
    width = 2;
    return static_cast<uint16_t>(b1 << 8 | b2);
}

inline bool LegalDouble(uint16_t c)
{
    return IsLead(static_cast<uint8_t>(c >> 8)) && IsTrail(static_cast<uint8_t>(c));
}

/* The class-wide mode and skip set for one input; the skip set's text lives
 * until the next input replaces it, and the settings are put back at the end
 * of the input. */
class Settings {
public:
    explicit Settings(Input& in) : skip_(in.Bool() ? in.Text(8) : std::string())
    {
        Moji::SetMode(in.Integral<uint8_t>() & 0x7F);
        Moji::skip_set = skip_.get();
    }
    ~Settings()
    {
        Moji::ResetMode();
        Moji::skip_set = "";
    }

private:
    ExactText skip_;
};

} // namespace fuzz

#endif
