/*
 * HTML escaping of the answer's text beside memcpy of the same bytes, in one
 * run: Japanese prose in code page 932 (bench/japanese_prose.h) with about
 * one character to escape (& < > " ') in a hundred bytes, at random places
 * between characters, the shape of a page's text fields and comments. Four
 * sizes: 4 KiB and 16 KiB (a form's page), 64 KiB and 1 MiB. Timed:
 * formgate's escaping as CgiAnswer::EscapeHtml runs it (the fastest block
 * path the processor has), each block path and the scalar escaping alone, the
 * UTF-8 escaping of the same prose in UTF-8 (by iconv), memcpy, and two
 * floors on AVX-512BW: what an escaper that checks every byte must do at
 * least, without writing a single entity. "floor" loads each block,
 * classifies its bytes as the AVX-512BW path does (specials, lead bytes,
 * bytes that cannot end a pair or stand alone), pairs lead and trail bytes
 * with the carry from block to block, tests the block, and stores it;
 * "floor_classes" leaves out the pairing. Each escaper's output must equal a
 * plain byte-by-byte model before anything is timed. After the runs a table
 * gives the speeds and each one's against memcpy's of the same text.
 *
 *   taskset -c 14 ./build/default/bench/escape_bench --benchmark_repetitions=9 \
 *       --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
 */
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "answer/escape.h"
#include "formgate_answer.h"
#include "japanese_prose.h"

namespace {

constexpr std::size_t SIZES[] = {4 << 10, 16 << 10, 64 << 10, 1 << 20};

bool Lead(unsigned char b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }

/* The prose with one of the five characters put between two characters
 * about once in a hundred bytes. */
std::string WithSpecials(const std::string& prose, std::size_t size)
{
    static const char specials[] = {'&', '<', '>', '"', '\''};
    std::mt19937 rng(100);
    std::string s;
    for (std::size_t i = 0; i < prose.size() && s.size() < size;) {
        const std::size_t width =
            Lead(static_cast<unsigned char>(prose[i])) && i + 1 < prose.size() ? 2 : 1;
        /* a chance of one in a hundred for each byte passed */
        if (rng() % 100 < width)
            s += specials[rng() % 5];
        s.append(prose, i, width);
        i += width;
    }
    return s;
}

/* The escaping of valid text with no stray byte: the five characters and
 * nothing else. */
std::string Model(const std::string& s)
{
    std::string out;
    for (char c : s) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

struct Text {
    std::string sjis;
    std::string utf8;
};

#if defined(__x86_64__) && defined(__GNUC__)
#define FLOORS 1
#include <immintrin.h>

#define TARGET_AVX512 __attribute__((target("avx512f,avx512bw,bmi,bmi2")))

/* The AVX-512BW path's classes of 64 bytes (src/answer/escape.cpp). */
struct Classes {
    uint64_t special, lead, not_trail, not_single;
};

TARGET_AVX512 inline __attribute__((always_inline)) __m512i set(int c)
{
    return _mm512_set1_epi8(static_cast<char>(c));
}

TARGET_AVX512 inline __attribute__((always_inline)) Classes Classify(__m512i x)
{
    alignas(64) static const char specials[64] = {
#define S16                                                                                        \
    '\x80', '\x80', '"', '\x80', '\x80', '\x80', '&', '\'', '\x80', '\x80', '\x80', '\x80', '<',   \
        '\x80', '>', '\x80'
        S16, S16, S16, S16
#undef S16
    };
    const __m512i x3 = _mm512_add_epi8(x, set(3));
    Classes c;
    c.special = _mm512_cmpeq_epi8_mask(_mm512_shuffle_epi8(_mm512_load_si512(specials), x), x);
    c.lead = _mm512_cmplt_epu8_mask(_mm512_sub_epi8(_mm512_xor_si512(x, set(0x20)), set(0xA1)),
                                    set(0x3C));
    c.not_trail = _mm512_cmplt_epu8_mask(x3, set(0x43)) | _mm512_cmpeq_epi8_mask(x, set(0x7F));
    c.not_single = _mm512_cmplt_epu8_mask(x3, set(3)) |
                   _mm512_cmpeq_epi8_mask(_mm512_and_si512(x, set(0xDF)), set(0x80));
    return c;
}

/* Loads, classifies, pairs (as the path does, carry included) and stores
 * each block; returns the specials it saw, or'd, or 0 where it saw unsound
 * bytes. */
TARGET_AVX512 __attribute__((noinline)) uint64_t Floor(const char* in, std::size_t n, char* out)
{
    constexpr uint64_t even = 0x5555555555555555ULL;
    uint64_t carry = 0, seen = 0, unsound = 0;
    std::size_t i = 0;
    for (; n - i >= 64; i += 64) {
        const __m512i x = _mm512_loadu_si512(in + i);
        const Classes c = Classify(x);
        const uint64_t follows = c.lead << 1;
        const uint64_t even_runs = (c.lead & ~even & ~follows) + c.lead;
        uint64_t second = (even ^ (even_runs << 1)) & follows;
        const uint64_t last_leads = (c.lead & ~second) >> 63;
        second ^= ((c.lead + 1) ^ c.lead) & (0 - carry);
        carry = c.lead == ~uint64_t{0} ? carry : last_leads;
        unsound |= (second & c.not_trail) | (~second & c.not_single);
        seen |= c.special;
        _mm512_storeu_si512(out + i, x);
    }
    std::memcpy(out + i, in + i, n - i);
    return unsound == 0 ? seen : 0;
}

/* Loads, classifies and stores each block, without the pairing. */
TARGET_AVX512 __attribute__((noinline)) uint64_t FloorClasses(const char* in, std::size_t n,
                                                              char* out)
{
    uint64_t seen = 0;
    std::size_t i = 0;
    for (; n - i >= 64; i += 64) {
        const __m512i x = _mm512_loadu_si512(in + i);
        const Classes c = Classify(x);
        seen |= c.special | c.lead | c.not_trail | c.not_single;
        _mm512_storeu_si512(out + i, x);
    }
    std::memcpy(out + i, in + i, n - i);
    return seen;
}

bool HasAvx512()
{
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2");
}
#else
bool HasAvx512() { return false; }
#endif

/* The escapers of the table: CgiAnswer::EscapeHtml (the fastest block path
 * the processor has), each block path, the scalar path, and the UTF-8
 * escaping of the same prose in UTF-8; then the floors. */
const char* const WHO[] = {"escape_html",   "escape_avx512", "escape_avx2", "escape_sse2",
                           "escape_scalar", "escape_utf8",   "floor",       "floor_classes"};
constexpr int ESCAPERS = 8;
constexpr int UTF8 = 5;
constexpr int FLOOR = 6;
constexpr int FLOOR_CLASSES = 7;

bool Offered(int which)
{
    switch (which) {
    case 1:
        return formgate::EscapePathAvailable(formgate::EscapePath::AVX512);
    case 2:
        return formgate::EscapePathAvailable(formgate::EscapePath::AVX2);
    case 3:
        return formgate::EscapePathAvailable(formgate::EscapePath::SSE2);
    case FLOOR:
    case FLOOR_CLASSES:
        return HasAvx512();
    default:
        return true;
    }
}

SjisUtf8::Result RunEscaper(int which, const std::string& in, char* out, std::size_t room)
{
    using formgate::EscapePath;
    switch (which) {
    case 0:
        return CgiAnswer::EscapeHtml(in.data(), in.size(), out, room);
    case 1:
        return formgate::EscapeSjisOn(EscapePath::AVX512, in.data(), in.size(), out, room);
    case 2:
        return formgate::EscapeSjisOn(EscapePath::AVX2, in.data(), in.size(), out, room);
    case 3:
        return formgate::EscapeSjisOn(EscapePath::SSE2, in.data(), in.size(), out, room);
    case 4:
        return formgate::EscapeSjisScalar(in.data(), in.size(), out, room);
#ifdef FLOORS
    case FLOOR:
        return {in.size(), in.size(), static_cast<std::size_t>(Floor(in.data(), in.size(), out))};
    case FLOOR_CLASSES:
        return {in.size(), in.size(),
                static_cast<std::size_t>(FloorClasses(in.data(), in.size(), out))};
#endif
    default:
        return CgiAnswer::EscapeHtml(in.data(), in.size(), out, room, SjisUtf8::UTF8);
    }
}

const Text& TheText(std::size_t size)
{
    static std::map<std::size_t, Text> texts;
    auto found = texts.find(size);
    if (found != texts.end())
        return found->second;
    Text t;
    t.sjis = WithSpecials(bench::JapaneseProse(size + size / 50), size);
    t.utf8 = bench::ByIconv(t.sjis, "UTF-8", "CP932");
    std::size_t specials = 0;
    for (char c : t.sjis)
        specials += std::strchr("&<>\"'", c) != nullptr && c != '\0';
    std::printf("%zu bytes of prose, %zu to escape (one in %zu bytes)\n", t.sjis.size(), specials,
                specials ? t.sjis.size() / specials : 0);
    /* The escapers must give the model's bytes before they are timed; the
     * floors must see the specials and nothing unsound, and copy. */
    for (int which = 0; which < ESCAPERS; ++which) {
        if (!Offered(which))
            continue;
        const std::string& in = which == UTF8 ? t.utf8 : t.sjis;
        std::string out(CgiAnswer::HtmlBound(in.size()), '\0');
        SjisUtf8::Result r = RunEscaper(which, in, &out[0], out.size());
        if (which == FLOOR || which == FLOOR_CLASSES) {
            out.resize(in.size());
            if (out != in || r.replaced == 0) {
                std::fprintf(stderr, "%s went wrong\n", WHO[which]);
                std::abort();
            }
            continue;
        }
        out.resize(r.written);
        if (out != Model(in) || r.replaced != 0) {
            std::fprintf(stderr, "escaper %d differs from the model\n", which);
            std::abort();
        }
    }
    return texts.emplace(size, t).first->second;
}

void Escape(benchmark::State& state, std::size_t size, int which)
{
    const Text& t = TheText(size);
    const std::string& in = which == UTF8 ? t.utf8 : t.sjis;
    std::vector<char> out(CgiAnswer::HtmlBound(in.size()));
    for (auto _ : state) {
        SjisUtf8::Result r = RunEscaper(which, in, out.data(), out.size());
        benchmark::DoNotOptimize(r);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(in.size()));
}

void Memcpy(benchmark::State& state, std::size_t size, bool utf8)
{
    const Text& t = TheText(size);
    const std::string& in = utf8 ? t.utf8 : t.sjis;
    std::vector<char> out(in.size());
    for (auto _ : state) {
        std::memcpy(out.data(), in.data(), in.size());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(in.size()));
}

/* Keeps each run's time per iteration by name for the table at the end (the
 * median, with --benchmark_repetitions). */
class Collect : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> seconds;

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.error_occurred)
                continue;
            if (run.run_type == Run::RT_Iteration ||
                (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median"))
                seconds[run.run_name.function_name] =
                    run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

std::string Name(const char* who, std::size_t size)
{
    return std::string(who) + "/" + std::to_string(size >> 10) + "KiB";
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    for (std::size_t size : SIZES) {
        TheText(size);
        /* Side by side: memcpy of the same bytes, then each escaper. */
        benchmark::RegisterBenchmark(Name("memcpy", size).c_str(), Memcpy, size, false);
        benchmark::RegisterBenchmark(Name("memcpy_utf8", size).c_str(), Memcpy, size, true);
        for (int which = 0; which < ESCAPERS; ++which) {
            if (Offered(which))
                benchmark::RegisterBenchmark(Name(WHO[which], size).c_str(), Escape, size, which);
        }
    }
    Collect reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n%-10s %-14s %10s %10s %8s\n", "text", "escaper", "MB/s", "memcpy", "ratio");
    for (std::size_t size : SIZES) {
        for (int which = 0; which < ESCAPERS; ++which) {
            const Text& t = TheText(size);
            const double bytes = static_cast<double>(which == UTF8 ? t.utf8.size() : t.sjis.size());
            auto mine = reporter.seconds.find(Name(WHO[which], size));
            auto base = reporter.seconds.find(Name(which == UTF8 ? "memcpy_utf8" : "memcpy", size));
            if (mine == reporter.seconds.end() || base == reporter.seconds.end())
                continue;
            std::printf("%-10s %-14s %10.0f %10.0f %8.2f\n", Name("", size).c_str() + 1, WHO[which],
                        bytes / mine->second / 1e6, bytes / base->second / 1e6,
                        base->second / mine->second);
        }
    }
    benchmark::Shutdown();
    return 0;
}
