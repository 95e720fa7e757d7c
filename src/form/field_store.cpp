/*
 * The field store: splitting a block of form text into decoded fields.
 */
#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>

#include "form/field_store.h"
#include "form/form_decode.h"
#include "formgate.h"
#include "formgate_status.h"

namespace {

/* One segment of the source: its bytes, and whether the source is still good
 * for another segment afterwards. */
struct Segment {
    const char* bytes;
    std::size_t size;
    bool more;
};

/* Takes the next segment from [pos, end): bytes up to the separator (which is
 * consumed), or up to the end of the source, or the first MAX_FIELD_BYTES
 * bytes of a longer run, whose rest starts the next segment. A run of exactly
 * MAX_FIELD_BYTES still takes its separator. */
Segment NextSegment(const char*& pos, const char* end, char sep)
{
    constexpr std::size_t limit = CgiBase::MAX_FIELD_BYTES;
    const char* start = pos;
    std::size_t rest = static_cast<std::size_t>(end - start);
    std::size_t look = rest < limit ? rest : limit;
    if (const void* hit = std::memchr(start, static_cast<unsigned char>(sep), look)) {
        std::size_t n = static_cast<std::size_t>(static_cast<const char*>(hit) - start);
        pos = start + n + 1;
        return {start, n, true};
    }
    if (rest <= limit) {
        pos = end;
        return {start, rest, false};
    }
    pos = start + limit;
    if (*pos == sep)
        ++pos;
    return {start, limit, true};
}

/* Gives `slot` a buffer of exactly n + 1 bytes holding the n bytes at `text`,
 * or, for n 0, no buffer: the empty text empties a slot as assignment does.
 * The new buffer is filled before the old one is released, so a failed
 * allocation leaves the slot as it was. */
void Assign(KString& slot, const char* text, std::size_t n)
{
    char* fresh = nullptr;
    if (n > 0) {
        fresh = new char[n + 1];
        std::memcpy(fresh, text, n);
        fresh[n] = '\0';
    }
    delete[] slot.str;
    slot.str = fresh;
    slot.len = static_cast<int16_t>(n);
}

/* The new buffers of a short block's fields, each of exactly its text's
 * length and the terminator, all made before any text is copied into them:
 * the vector paths have just stored the decoded text in pieces of eight
 * bytes, and a copy that read a field at once, across those pieces, would
 * wait for the stores to reach the cache; making the buffers first gives
 * them that time. When making one fails, those made are released again and
 * no slot has changed. */
class FreshBuffers {
public:
    FreshBuffers() = default;
    FreshBuffers(const FreshBuffers&) = delete;
    FreshBuffers& operator=(const FreshBuffers&) = delete;
    ~FreshBuffers()
    {
        while (made_ > 0)
            delete[] buffer_[--made_];
    }

    /* The next field's buffer for a text of n bytes; none for n 0. */
    void Make(std::size_t n) { buffer_[made_++] = n > 0 ? new char[n + 1] : nullptr; }

    /* Hands buffer i over; the slots own them all once each is handed over. */
    char* Take(std::size_t i) { return buffer_[i]; }
    void AllTaken() { made_ = 0; }

private:
    char* buffer_[CgiBase::FIELD_COUNT];
    std::size_t made_ = 0;
};

/* Copies the n bytes at `text` (n at least 1) and a terminator to `buffer`,
 * which holds exactly n + 1 bytes; the byte after the text is read too. A
 * field of a short block is copied by two moves of a fixed size that
 * overlap, the second ending with the terminator's place (which it fills
 * with the byte after the text, overwritten at once), instead of a call
 * that sorts the length out again. */
void CopyField(char* buffer, const char* text, std::size_t n)
{
    const std::size_t m = n + 1;
    if (m > 32) {
        std::memcpy(buffer, text, n);
    } else if (m >= 16) {
        std::memcpy(buffer, text, 16);
        std::memcpy(buffer + m - 16, text + m - 16, 16);
    } else if (m >= 8) {
        std::memcpy(buffer, text, 8);
        std::memcpy(buffer + m - 8, text + m - 8, 8);
    } else if (m >= 4) {
        std::memcpy(buffer, text, 4);
        std::memcpy(buffer + m - 4, text + m - 4, 4);
    } else {
        std::memcpy(buffer, text, 2);
        std::memcpy(buffer + m - 2, text + m - 2, 2);
    }
    buffer[n] = '\0';
}

/* True when the bytes [begin, end) share a byte with the buffer of `slot`. */
bool Overlaps(const char* begin, const char* end, const KString& slot)
{
    const std::less<const char*> before;
    return slot.str && before(begin, slot.str + slot.len + 1) && before(slot.str, end);
}

/* Segments up to this length are decoded into a buffer on the stack; most
 * requests hold nothing longer. A longer one takes a buffer from the heap,
 * made once and as long as the longest segment the rest can hold. */
constexpr std::size_t SHORT_SEGMENT = 2048;

} // namespace

/* Each segment is decoded up to its first zero byte, raw or decoded, and
 * assigned to the next slot. A segment that gives no bytes at all (an empty
 * one, or one that begins with a raw zero byte) leaves its slot as it was;
 * one whose bytes decode to the empty text (it begins with %00) empties its
 * slot. Allocations grow with the fields, not with the bytes: one buffer per
 * field, and one scratch buffer for long segments with escapes.
 *
 * A short block (a query string, a short body) is split and decoded in one
 * pass into a buffer on the stack. A longer one is read one segment at a
 * time, once for the separator and once for the decoding.
 *
 * A source may lie in the store's own slots: a program may split again a
 * field it got from Get. A short block is read to its end before any slot
 * changes; of a longer one, the rest is moved to a copy of its own before a
 * slot's old buffer is released, when it lies in that buffer. Either way the
 * result is that of a separate copy wherever the data lie. */
int CgiBase::Devide(char* data, int size, char sep)
{
    if (!data || size < 0)
        return 0;
    const std::size_t n = size > 0 ? static_cast<std::size_t>(size) : std::strlen(data);
    if (n <= formgate::FIELDS_BLOCK) {
        char text[formgate::FIELDS_BLOCK + formgate::FIELDS_PADDING];
        formgate::DecodedField fields[FIELD_COUNT];
        const std::size_t count = formgate::DecodeFields(data, n, sep, text, fields, FIELD_COUNT);
        FreshBuffers fresh;
        for (std::size_t i = 0; i < count; ++i)
            fresh.Make(fields[i].bytes ? fields[i].size : 0);
        for (std::size_t i = 0; i < count; ++i) {
            if (!fields[i].bytes)
                continue; /* the slot keeps what it held */
            char* buffer = fresh.Take(i);
            if (buffer)
                CopyField(buffer, text + fields[i].start, fields[i].size);
            delete[] item[i].str;
            item[i].str = buffer;
            item[i].len = static_cast<int16_t>(fields[i].size);
        }
        fresh.AllTaken();
        return static_cast<int>(count);
    }
    const char* pos = data;
    const char* end = data + n;
    std::unique_ptr<char[]> rest; /* the unread source, once it had to move */
    char short_buffer[SHORT_SEGMENT + formgate::DECODE_SLACK];
    std::unique_ptr<char[]> long_buffer;
    int i = 0;
    while (i < FIELD_COUNT) {
        Segment seg = NextSegment(pos, end, sep);
        if (seg.size > 0 && seg.bytes[0] != '\0') {
            char* out = short_buffer;
            if (seg.size > SHORT_SEGMENT) {
                if (!long_buffer)
                    long_buffer.reset(
                        new char[std::min<std::size_t>(static_cast<std::size_t>(end - seg.bytes),
                                                       MAX_FIELD_BYTES) +
                                 formgate::DECODE_SLACK]);
                out = long_buffer.get();
            }
            /* The text may be the segment itself, in the source. */
            const formgate::DecodedSpan text = formgate::DecodeSpan(seg.bytes, seg.size, out);
            if (!rest && Overlaps(pos, end, item[i])) {
                /* The current segment may stay where it is: Assign copies it
                 * before it releases the old buffer. */
                const auto left = static_cast<std::size_t>(end - pos);
                rest.reset(new char[left > 0 ? left : 1]);
                std::memcpy(rest.get(), pos, left);
                pos = rest.get();
                end = pos + left;
            }
            Assign(item[i], text.text, text.size);
        }
        ++i;
        if (!seg.more)
            break;
    }
    return i;
}

/* Walks the segments as Devide reads them. A segment that NextSegment cut
 * ends exactly MAX_FIELD_BYTES after its start with no separator taken. */
uint32_t formgate::SplitFaults(const char* data, std::size_t n, char sep)
{
    uint32_t faults = 0;
    const char* pos = data;
    const char* end = data + n;
    for (int i = 0; i < CgiBase::FIELD_COUNT; ++i) {
        const Segment seg = NextSegment(pos, end, sep);
        if (!seg.more)
            return faults;
        if (seg.size == CgiBase::MAX_FIELD_BYTES && pos == seg.bytes + seg.size)
            faults |= CgiStatus::FIELD_SPLIT;
    }
    if (pos < end)
        faults |= CgiStatus::TOO_MANY_FIELDS;
    return faults;
}

char* CgiBase::Get(const int index) const
{
    return (index >= 0 && index < FIELD_COUNT) ? item[index].str : nullptr;
}
