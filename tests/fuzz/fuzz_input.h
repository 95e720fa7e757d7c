/*
 * The fuzz input as a source of values: numbers are taken from its end and
 * texts from its front, so that the dictionary's words, which the fuzzer puts
 * anywhere, mostly land in the texts. Exhausted input gives zeros and empty
 * texts. The harnesses use only this reader, so that they build with any
 * compiler and replay their corpora in the ordinary tests.
 */
#ifndef FORMGATE_FUZZ_INPUT_H
#define FORMGATE_FUZZ_INPUT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

namespace fuzz {

class Input {
public:
    Input(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    std::size_t Remaining() const { return size_; }

    /* An integer built from up to sizeof(T) bytes taken from the end. */
    template <typename T> T Integral()
    {
        static_assert(std::is_integral_v<T>);
        uint64_t v = 0;
        for (std::size_t i = 0; i < sizeof(T) && size_ > 0; ++i)
            v = v << 8 | data_[--size_];
        return static_cast<T>(v);
    }

    /* An integer in lo..hi, both included. */
    template <typename T> T InRange(T lo, T hi)
    {
        const uint64_t span = static_cast<uint64_t>(hi) - static_cast<uint64_t>(lo);
        uint64_t v = 0;
        for (uint64_t seen = 0; seen < span && size_ > 0; seen = seen << 8 | 0xFF)
            v = v << 8 | data_[--size_];
        if (span != UINT64_MAX)
            v %= span + 1;
        return static_cast<T>(static_cast<uint64_t>(lo) + v);
    }

    bool Bool() { return Integral<uint8_t>() & 1; }

    /* Bytes from the front up to a backslash that is not doubled (a doubled
     * one stands for one backslash), at most `max` of them. */
    std::string Text(std::size_t max = 1 << 20)
    {
        std::string out;
        while (size_ > 0 && out.size() < max) {
            char c = static_cast<char>(*data_);
            ++data_;
            --size_;
            if (c == '\\' && size_ > 0) {
                c = static_cast<char>(*data_);
                ++data_;
                --size_;
                if (c != '\\')
                    break;
            }
            out += c;
        }
        return out;
    }

    /* Every byte left. */
    std::string Rest()
    {
        std::string out(reinterpret_cast<const char*>(data_), size_);
        data_ += size_;
        size_ = 0;
        return out;
    }

private:
    const uint8_t* data_;
    std::size_t size_;
};

} // namespace fuzz

#endif
