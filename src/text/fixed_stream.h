/*
 * An output stream over a caller's fixed buffer. Bytes past the buffer's end
 * are dropped, and the stream stays good while it drops them, so that a
 * writer can format into a bounded buffer without checking for room.
 */
#ifndef FORMGATE_TEXT_FIXED_STREAM_H
#define FORMGATE_TEXT_FIXED_STREAM_H

#include <cstddef>
#include <ostream>
#include <streambuf>

namespace formgate {

class FixedBuffer : public std::streambuf {
public:
    FixedBuffer(char* buffer, std::size_t capacity) { setp(buffer, buffer + capacity); }
    std::size_t written() const { return static_cast<std::size_t>(pptr() - pbase()); }

protected:
    int_type overflow(int_type c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char* s, std::streamsize n) override
    {
        std::streamsize room = epptr() - pptr();
        std::streamsize take = n < room ? n : room;
        traits_type::copy(pptr(), s, static_cast<std::size_t>(take));
        pbump(static_cast<int>(take));
        return n;
    }
};

class FixedStream : public std::ostream {
public:
    FixedStream(char* buffer, std::size_t capacity) : std::ostream(nullptr), sb_(buffer, capacity)
    {
        rdbuf(&sb_);
    }
    std::size_t written() const { return sb_.written(); }

private:
    FixedBuffer sb_;
};

} // namespace formgate

#endif
