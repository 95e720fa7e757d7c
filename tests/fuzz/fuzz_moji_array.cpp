/*
 * Fuzzes the character array: construction by size, from a text, over the
 * caller's slots and as a copy; then a sequence of slot access, refilling,
 * counting, writers, readers, searches, trimming, normalizing, joining voiced
 * marks, comparison and conversion to a counted string, under a fuzzed mode
 * and skip set. The
 * caller's slots are one block of exactly their number, and the array's own
 * slots are allocated to size, so any read or write past count is caught.
 * Checked besides: results against reference walks over the slots, writer
 * sums against the widths of the slots handed out, and the counted string
 * made from an array: its invariants, and exactly the bytes the array writes.
 */
#include <cstdint>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kstring.h"
#include "moji_array.h"
#include "text_support.h"

namespace {

constexpr uint16_t NO = Moji::NO_CHAR;

/* Slot i as stored; the walk of the reference stays inside 0..count-1. */
uint16_t At(const MojiArray& a, int i) { return a.chars[i].code; }

void CheckCounts(const MojiArray& a)
{
    int chars = 0;
    int bytes = 0;
    for (int i = 0; i < a.count && At(a, i) != NO; ++i) {
        if (a.chars[i].isSkipNormalized())
            continue;
        ++chars;
        bytes += a.chars[i].Width();
    }
    FUZZ_CHECK(a.CharCount() == chars);
    FUZZ_CHECK(a.ByteCount() == bytes);
}

void CheckShape(const MojiArray& a)
{
    FUZZ_CHECK(a.count >= 0 && a.count <= MojiArray::MAX_COUNT);
    FUZZ_CHECK((a.chars == nullptr) == (a.count == 0));
}

std::vector<uint16_t> CodesOf(const MojiArray& a)
{
    std::vector<uint16_t> codes;
    for (int i = 0; i < a.count; ++i)
        codes.push_back(At(a, i));
    return codes;
}

/* The stored code `joined` narrows to the half-width kana `base`: every
 * joined katakana does, by the narrowing table rather than the joining one. */
bool NarrowsTo(uint16_t joined, uint16_t base)
{
    const int32_t mode = Moji::Mode();
    const char* skip = Moji::skip_set;
    Moji::SetMode(Moji::TO_SINGLE);
    Moji::skip_set = "";
    const bool narrows = Moji(joined).isDouble() && Moji(joined).Normalized().code == base;
    Moji::SetMode(mode);
    Moji::skip_set = skip;
    return narrows;
}

/* Compose against a walk over the slots as they were: up to the first end
 * marker each slot is kept, or it and a mark after it became one double-byte
 * katakana that narrows back to it; the freed slots hold end markers, the
 * slots after the first end marker are kept, and a second Compose changes
 * nothing. */
void CheckCompose(MojiArray& a)
{
    const std::vector<uint16_t> before = CodesOf(a);
    a.Compose();
    int w = 0;
    int r = 0;
    for (; r < a.count && before[r] != NO; ++r, ++w) {
        const uint16_t now = At(a, w);
        if (now != before[r]) {
            FUZZ_CHECK(r + 1 < a.count && (before[r + 1] == 0xDE || before[r + 1] == 0xDF));
            FUZZ_CHECK(NarrowsTo(now, before[r]));
            ++r;
        }
    }
    for (; w < r; ++w)
        FUZZ_CHECK(At(a, w) == NO);
    for (; w < a.count; ++w)
        FUZZ_CHECK(At(a, w) == before[w]);
    const std::vector<uint16_t> once = CodesOf(a);
    a.Compose();
    FUZZ_CHECK(CodesOf(a) == once);
}

/* A code from the input, often one with a meaning. */
uint16_t Code(fuzz::Input& in)
{
    static const uint16_t usual[] = {NO,     0,    ' ',  '\t',   0x8140, 'a',  'A',  0x82A0,
                                     0x8341, 0xB1, 0x81, 0x8120, 0xB6,   0xCA, 0xDE, 0xDF};
    const auto pick = in.Integral<uint8_t>();
    return pick < sizeof usual / sizeof usual[0] ? usual[pick] : in.Integral<uint16_t>();
}

void Step(MojiArray& a, MojiArray& b, fuzz::Input& in)
{
    switch (in.InRange<int>(0, 18)) {
    case 0: {
        const auto i = in.Integral<int16_t>();
        Moji& m = a[i];
        if (i >= 0 && i < a.count)
            FUZZ_CHECK(&m == &a.chars[i]);
        else
            FUZZ_CHECK(m.code == NO && &m == static_cast<Moji*>(&a));
        m.code = Code(in);
        break;
    }
    case 1:
        FUZZ_CHECK(a.Fill(Code(in)) == a.count);
        break;
    case 2: {
        const fuzz::ExactText t(in.Text(64));
        a.Assign(t.get());
        break;
    }
    case 3:
        a.Assign(in.Bool() ? a : b);
        break;
    case 4:
    case 5:
    case 6: {
        std::ostringstream os;
        const auto pos = in.Integral<int16_t>();
        const auto n = in.Integral<int16_t>();
        int want = 0;
        int16_t got = 0;
        int from = 0;
        int to = 0;
        if (in.Bool()) {
            got = a.Write(os, n);
            to = n;
        } else if (in.Bool()) {
            got = a.WriteFrom(os, pos);
            from = pos - 1;
            to = pos > 0 ? a.count : 0;
        } else {
            got = a.WriteRange(os, pos, n);
            from = pos - 1;
            to = pos > 0 ? from + std::max(0, static_cast<int>(n)) : 0;
        }
        for (int i = std::max(from, 0); i < std::min(to, static_cast<int>(a.count)); ++i)
            want += a.chars[i].Width();
        FUZZ_CHECK(got == want);
        break;
    }
    case 7: {
        std::ostringstream os;
        int want = 0;
        for (int i = a.count - 1; i >= 0; --i)
            if (At(a, i) != NO)
                want += a.chars[i].Width();
        FUZZ_CHECK(a.WriteReverse(os) == want);
        std::ostringstream ascii;
        int want_ascii = 0;
        for (int i = 0; i < a.count && At(a, i) != NO; ++i)
            if (At(a, i) < 0x80)
                want_ascii += 1;
        FUZZ_CHECK(a.WriteAscii(ascii) == want_ascii);
        break;
    }
    case 8: {
        const fuzz::ExactText stops(in.Text(4));
        std::istringstream is(in.Text(64));
        if (in.Bool())
            a.ReadUntil(is, in.Bool() ? stops.get() : nullptr);
        else
            a.ReadPrintable(is, in.Bool() ? stops.get() : nullptr);
        break;
    }
    case 9: {
        std::istringstream is(in.Text(64));
        const auto n = in.Integral<int16_t>();
        const int16_t got = a.Read(is, n);
        FUZZ_CHECK(got >= 0 && got <= 2 * std::max<int>(0, std::min<int>(n, a.count)));
        break;
    }
    case 10: {
        std::istringstream is(in.Text(64));
        is.width(in.InRange<int>(-1, 40));
        is >> a;
        break;
    }
    case 11: {
        const Moji m(Code(in));
        int want = -1;
        for (int i = 0; i < a.count && want < 0; ++i)
            if (At(a, i) == m.code)
                want = i;
        FUZZ_CHECK(a.IndexOf(m) == want);
        const Moji lo(Code(in));
        const Moji hi(Code(in));
        want = -1;
        for (int i = 0; i < a.count && want < 0; ++i) {
            const uint16_t c = At(a, i);
            if ((lo.code <= c && c <= hi.code) || (hi.code <= c && c <= lo.code))
                want = i;
        }
        FUZZ_CHECK(a.IndexInRange(lo, hi) == want);
        break;
    }
    case 12: {
        int want = 0;
        while (want < a.count && At(a, want) != NO && a.chars[want].isSpace())
            ++want;
        FUZZ_CHECK(a.TrimLeft() == want);
        break;
    }
    case 13: {
        int want = a.count - 1;
        while (want >= 0 && (At(a, want) == NO || a.chars[want].isSpace()))
            --want;
        FUZZ_CHECK(a.TrimRight() == want);
        for (int i = want + 1; i < a.count; ++i)
            FUZZ_CHECK(At(a, i) == NO);
        break;
    }
    case 14:
        a.NormalizeAll();
        break;
    case 15: {
        const int e = a.Equals(b);
        FUZZ_CHECK(e == 0 || e == 1);
        const int f = a.EqualsFirst(b, in.Integral<int16_t>());
        FUZZ_CHECK(f == 0 || f == 1);
        break;
    }
    case 16: { /* the counted string holds exactly what the array writes */
        std::ostringstream os;
        os << a;
        const std::string written = os.str();
        KString k(a);
        fuzz::CheckKString(k);
        if (written.empty()) {
            FUZZ_CHECK(k.str == nullptr);
        } else {
            FUZZ_CHECK(static_cast<std::size_t>(k.len) == written.size());
            FUZZ_CHECK(std::memcmp(k.str, written.data(), written.size()) == 0);
        }
        break;
    }
    case 17: { /* often with a kana and a mark planted side by side */
        static const uint16_t kana[] = {0xB1, 0xB3, 0xB6, 0xC4, 0xCA, 0xCE, 0xDC, 0xDE};
        if (a.count >= 2 && in.Bool()) {
            const int i = in.InRange<int>(0, a.count - 2);
            a.chars[i].code = kana[in.InRange<int>(0, 7)];
            a.chars[i + 1].code = in.Bool() ? 0xDE : 0xDF;
        }
        CheckCompose(a);
        break;
    }
    default: { /* the copy holds at most one slot per byte written */
        std::ostringstream os;
        os << a;
        MojiArray copy(a);
        CheckShape(copy);
        CheckCounts(copy);
        FUZZ_CHECK(static_cast<std::size_t>(copy.count) <= os.str().size());
        break;
    }
    }
    CheckShape(a);
    CheckCounts(a);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Input in(data, size);
    fuzz::Settings settings(in);
    MojiArray::stop_set = "";
    const fuzz::ExactText stop(in.Bool() ? in.Text(4) : std::string());
    MojiArray::stop_set = stop.get();

    /* The caller's slots: one block of exactly n. */
    const auto lent = static_cast<int16_t>(in.InRange<int>(1, 64));
    std::unique_ptr<Moji[]> slots(new Moji[static_cast<std::size_t>(lent)]);
    MojiArray over(slots.get(), lent);
    FUZZ_CHECK(over.count == lent && over.chars == slots.get() && over.owns == 0);

    /* The array under test lives on the stack: it is never destroyed through
     * a pointer, having no virtual destructor. */
    auto run = [&](MojiArray& a) {
        CheckShape(a);
        MojiArray& b = in.Bool() ? over : a;
        for (int step = 0; step < 48 && in.Remaining() > 0; ++step) {
            if (in.Bool())
                Step(a, b, in);
            else
                Step(over, a, in);
        }
    };
    switch (in.InRange<int>(0, 2)) {
    case 0: {
        MojiArray a(static_cast<int16_t>(in.InRange<int>(-2, MojiArray::MAX_COUNT + 2)));
        run(a);
        break;
    }
    case 1: {
        const fuzz::ExactText t(in.Text(200));
        MojiArray a(t.get());
        run(a);
        break;
    }
    default: {
        MojiArray a(slots.get(), static_cast<int16_t>(in.InRange<int>(-1, lent)));
        run(a);
        break;
    }
    }
    FUZZ_CHECK(over.chars == slots.get()); /* the caller keeps its slots */
    MojiArray::stop_set = "";
    return 0;
}
