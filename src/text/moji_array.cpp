/*
 * MojiArray storage and access: construction, release, slot access with the
 * out-of-range sentinel, refilling, counting, output of the array's text and
 * the KString made from an array.
 */
#include "moji_array.h"

#include <cstddef>
#include <memory>
#include <ostream>
#include <streambuf>

#include "fixed_stream.h"
#include "formgate.h"

const char* MojiArray::stop_set = "";

namespace {

bool UsableCount(long n) { return n >= 1 && n <= MojiArray::MAX_COUNT; }

/* The number of characters of `s` as Assign reads them: a lead byte and a
 * trail byte are one character, every other byte (a lead byte before a byte
 * that is no trail byte, or before the terminator, included) is one. Counting
 * stops once the limit is passed, so a long text is not scanned to its end. */
long CharsOfText(const char* s)
{
    long n = 0;
    while (*s != '\0' && n <= MojiArray::MAX_COUNT) {
        s += Moji(s).Width();
        ++n;
    }
    return n;
}

/* A stream that keeps no byte and counts every byte put to it. */
class CountingBuffer : public std::streambuf {
public:
    std::size_t counted() const { return counted_; }

protected:
    int_type overflow(int_type c) override
    {
        if (!traits_type::eq_int_type(c, traits_type::eof()))
            ++counted_;
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char*, std::streamsize n) override
    {
        counted_ += static_cast<std::size_t>(n);
        return n;
    }

private:
    std::size_t counted_ = 0;
};

/* The number of bytes operator<< writes for `a` under the current mode and
 * sets: the normalized widths, which differ from ByteCount when the mode
 * converts between single-byte and double-byte forms. */
std::size_t WrittenBytes(const MojiArray& a)
{
    CountingBuffer counter;
    std::ostream os(&counter);
    os << a;
    return counter.counted();
}

} // namespace

MojiArray::MojiArray(int16_t n) : Moji(), count(0), owns(0), chars(nullptr)
{
    if (UsableCount(n)) {
        chars = new Moji[static_cast<std::size_t>(n)];
        count = n;
        owns = 1;
    }
}

MojiArray::MojiArray(const char* s) : Moji(), count(0), owns(0), chars(nullptr)
{
    if (!s)
        return;
    long n = CharsOfText(s);
    if (UsableCount(n)) {
        chars = new Moji[static_cast<std::size_t>(n)];
        count = static_cast<int16_t>(n);
        owns = 1;
        Assign(s);
    }
}

MojiArray::MojiArray(Moji* buffer, int16_t n) : Moji(), count(0), owns(0), chars(nullptr)
{
    if (buffer && UsableCount(n)) {
        chars = buffer;
        count = n;
    }
}

/* Writes other into one temporary text buffer, sized by the bytes operator<<
 * writes, and reads the slots back from that text, so that the copy holds
 * exactly what other writes. The buffer is released before returning. */
MojiArray::MojiArray(const MojiArray& other) : Moji(), count(0), owns(0), chars(nullptr)
{
    std::size_t bytes = WrittenBytes(other);
    if (bytes < 1 || bytes > static_cast<std::size_t>(KString::MAX_LEN))
        return;
    std::unique_ptr<char[]> text(new char[bytes + 1]());
    {
        formgate::FixedStream os(text.get(), bytes);
        os << other;
    }
    long n = CharsOfText(text.get());
    if (UsableCount(n)) {
        chars = new Moji[static_cast<std::size_t>(n)];
        count = static_cast<int16_t>(n);
        owns = 1;
        Assign(text.get());
    }
}

MojiArray::~MojiArray()
{
    if (owns && chars)
        delete[] chars;
    chars = nullptr;
    count = 0;
    owns = 0;
}

Moji& MojiArray::operator[](int16_t i)
{
    if (i >= 0 && i < count)
        return chars[i];
    code = NO_CHAR;
    return *this;
}

int32_t MojiArray::Fill(uint16_t value)
{
    code = value;
    for (int16_t i = 0; i < count; ++i)
        chars[i].code = value;
    return count;
}

/* Stores the characters of `s` from slot 0 on, each read as Moji's
 * constructor from text reads it; characters beyond the last slot are not
 * stored. */
MojiArray& MojiArray::Assign(const char* s)
{
    if (!s || count < 1)
        return *this;
    Fill(NO_CHAR);
    for (int16_t i = 0; i < count && *s != '\0'; ++i) {
        chars[i] = Moji(s);
        s += chars[i].Width();
    }
    return *this;
}

/* Copies other's slots that are not skip characters forward, then marks the
 * rest of this array's slots as ended. Each slot of other is read before any
 * slot at or after it is written (the write position never passes the read
 * position), so other may be this array itself. */
MojiArray& MojiArray::Assign(const MojiArray& other)
{
    if (count < 1)
        return *this;
    int16_t w = 0;
    for (int16_t r = 0; r < other.count && w < count; ++r) {
        if (!other.chars[r].isSkip())
            chars[w++].code = other.chars[r].code;
    }
    code = NO_CHAR;
    for (; w < count; ++w)
        chars[w].code = NO_CHAR;
    return *this;
}

int32_t MojiArray::CharCount() const
{
    int32_t n = 0;
    for (int16_t i = 0; i < count && chars[i].code != NO_CHAR; ++i) {
        if (!chars[i].isSkipNormalized())
            ++n;
    }
    return n;
}

int16_t MojiArray::ByteCount() const
{
    int n = 0;
    for (int16_t i = 0; i < count && chars[i].code != NO_CHAR; ++i) {
        if (!chars[i].isSkipNormalized())
            n += chars[i].Width();
    }
    return static_cast<int16_t>(n);
}

/* Writes each slot until the first end marker or stop_set member; the stop
 * character itself is not written, and no end mark follows the text. */
std::ostream& operator<<(std::ostream& os, const MojiArray& a)
{
    for (int16_t i = 0; os.good() && i < a.count; ++i) {
        const Moji& m = a.chars[i];
        if (m.code == Moji::NO_CHAR || m.isIn(MojiArray::stop_set))
            break;
        if (!m.isSkip())
            m.Write(os);
    }
    return os;
}

/* A buffer of exactly the bytes operator<< writes for `a`, and its zero
 * terminator; the fixed-buffer stream keeps the writing within it. */
KString::KString(const MojiArray& a) : len(0), str(nullptr)
{
    std::size_t bytes = WrittenBytes(a);
    if (bytes < 1 || bytes > static_cast<std::size_t>(MAX_LEN))
        return;
    str = new char[bytes + 1]();
    len = static_cast<int16_t>(bytes);
    formgate::FixedStream os(str, bytes);
    os << a;
}
