/*
 * Shift-JIS <-> UTF-8 conversion, both directions, beside glibc's iconv
 * ("CP932") and ICU's converter "windows-932" (when the build found ICU), on
 * three texts of about 1 MiB:
 *   japanese     prose: kanji, hiragana and katakana words, 、 and 。, 「」,
 *                with ASCII digits, spaces, commas and line breaks between
 *                them, at irregular lengths
 *   ascii_heavy  form-like text: ASCII words and numbers with a Japanese
 *                word now and then
 *   ascii        pure ASCII, beside memcpy of the same bytes
 * Each converter gets an output buffer of its bound and converts the whole
 * text in one call. After the runs a table gives each converter's time
 * against the library's, in the same run.
 *
 *   ./build/default/bench/convert_bench --benchmark_repetitions=3 \
 *       --benchmark_report_aggregates_only=true
 */
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "formgate_convert.h"

#ifdef FORMGATE_BENCH_ICU
#include <unicode/ucnv.h>
#endif

namespace {

constexpr std::size_t TEXT_BYTES = 1 << 20;

/* A code page 932 pair from lead byte and an index among its 188 trail bytes. */
void PutPair(std::string& s, unsigned lead, unsigned index)
{
    unsigned trail = index < 63 ? 0x40 + index : 0x41 + index;
    s += static_cast<char>(lead);
    s += static_cast<char>(trail);
}

/* Words of the prose: level-1 kanji (lead bytes 0x88-0x98), hiragana,
 * katakana, in lengths of 1 to 4 characters. */
void PutWord(std::string& s, std::mt19937& rng)
{
    std::uniform_int_distribution<int> kind(0, 9);
    std::uniform_int_distribution<int> len(1, 4);
    int n = len(rng);
    int k = kind(rng);
    for (int i = 0; i < n; ++i) {
        if (k < 4) { /* kanji */
            unsigned lead = std::uniform_int_distribution<unsigned>(0x89, 0x97)(rng);
            PutPair(s, lead, std::uniform_int_distribution<unsigned>(0, 187)(rng));
        } else if (k < 8) { /* hiragana 0x829F-0x82F1 */
            PutPair(s, 0x82, std::uniform_int_distribution<unsigned>(94, 176)(rng));
        } else { /* katakana 0x8340-0x8396 */
            unsigned index = std::uniform_int_distribution<unsigned>(0, 85)(rng);
            PutPair(s, 0x83, index);
        }
    }
}

std::string JapaneseProse()
{
    std::mt19937 rng(932);
    std::string s;
    while (s.size() < TEXT_BYTES) {
        int words = std::uniform_int_distribution<int>(3, 14)(rng);
        if (rng() % 6 == 0)
            s += "\x81\x75"; /* 「 */
        for (int w = 0; w < words; ++w) {
            PutWord(s, rng);
            switch (rng() % 12) {
            case 0:
                s += "\x81\x41"; /* 、 */
                break;
            case 1:
                s += std::to_string(rng() % 2000);
                break;
            case 2:
                s += ", ";
                break;
            case 3:
                s += ' ';
                break;
            }
        }
        s += rng() % 6 == 0 ? "\x81\x76\x81\x42" : "\x81\x42"; /* 」。 */
        if (rng() % 5 == 0)
            s += '\n';
    }
    return s;
}

std::string AsciiHeavy()
{
    std::mt19937 rng(1252);
    static const char* const words[] = {
        "name", "value",           "the", "form", "submit", "address",  "Tokyo", "2024", "user_id",
        "a+b",  "mail@example.jp", "of",  "and",  "order",  "quantity", "12",    "price"};
    std::string s;
    while (s.size() < TEXT_BYTES) {
        if (rng() % 20 == 0)
            PutWord(s, rng);
        else
            s += words[rng() % (sizeof words / sizeof words[0])];
        s += rng() % 9 == 0 ? "&" : rng() % 7 == 0 ? "=" : " ";
    }
    return s;
}

std::string PureAscii()
{
    std::mt19937 rng(646);
    std::string s;
    while (s.size() < TEXT_BYTES)
        s += static_cast<char>(0x20 + rng() % 95);
    return s;
}

struct Texts {
    std::string sjis[3];
    std::string utf8[3];
};

const char* const NAMES[3] = {"japanese", "ascii_heavy", "ascii"};

const Texts& TheTexts()
{
    static const Texts texts = [] {
        Texts t;
        t.sjis[0] = JapaneseProse();
        t.sjis[1] = AsciiHeavy();
        t.sjis[2] = PureAscii();
        for (int i = 0; i < 3; ++i) {
            std::vector<char> out(SjisUtf8::ToUtf8Bound(t.sjis[i].size()));
            SjisUtf8::Result r =
                SjisUtf8::ToUtf8(t.sjis[i].data(), t.sjis[i].size(), out.data(), out.size());
            if (r.replaced != 0)
                std::abort();
            t.utf8[i].assign(out.data(), r.written);
        }
        return t;
    }();
    return texts;
}

const std::string& Input(int text, bool to_utf8)
{
    return to_utf8 ? TheTexts().sjis[text] : TheTexts().utf8[text];
}

void Formgate(benchmark::State& state, int text, bool to_utf8)
{
    const std::string& in = Input(text, to_utf8);
    std::vector<char> out(to_utf8 ? SjisUtf8::ToUtf8Bound(in.size())
                                  : SjisUtf8::FromUtf8Bound(in.size()));
    for (auto _ : state) {
        SjisUtf8::Result r = to_utf8
                                 ? SjisUtf8::ToUtf8(in.data(), in.size(), out.data(), out.size())
                                 : SjisUtf8::FromUtf8(in.data(), in.size(), out.data(), out.size());
        benchmark::DoNotOptimize(r);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(in.size()));
}

void Iconv(benchmark::State& state, int text, bool to_utf8)
{
    const std::string& in = Input(text, to_utf8);
    iconv_t cd = to_utf8 ? iconv_open("UTF-8", "CP932") : iconv_open("CP932", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        state.SkipWithError("iconv_open CP932 failed");
        return;
    }
    std::vector<char> out(in.size() * 3 + 16);
    for (auto _ : state) {
        char* src = const_cast<char*>(in.data());
        std::size_t left = in.size();
        char* dst = out.data();
        std::size_t room = out.size();
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        std::size_t r = iconv(cd, &src, &left, &dst, &room);
        if (r == static_cast<std::size_t>(-1) || left != 0)
            state.SkipWithError("iconv stopped");
        benchmark::DoNotOptimize(dst);
        benchmark::ClobberMemory();
    }
    iconv_close(cd);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(in.size()));
}

#ifdef FORMGATE_BENCH_ICU
void Icu(benchmark::State& state, int text, bool to_utf8)
{
    const std::string& in = Input(text, to_utf8);
    UErrorCode err = U_ZERO_ERROR;
    UConverter* sjis = ucnv_open("windows-932", &err);
    UConverter* utf8 = ucnv_open("UTF-8", &err);
    if (U_FAILURE(err)) {
        state.SkipWithError("ucnv_open failed");
        return;
    }
    std::vector<char> out(in.size() * 3 + 16);
    std::vector<UChar> pivot(1024);
    for (auto _ : state) {
        const char* src = in.data();
        char* dst = out.data();
        UChar* pivot_source = pivot.data();
        UChar* pivot_target = pivot.data();
        err = U_ZERO_ERROR;
        ucnv_convertEx(to_utf8 ? utf8 : sjis, to_utf8 ? sjis : utf8, &dst, out.data() + out.size(),
                       &src, in.data() + in.size(), pivot.data(), &pivot_source, &pivot_target,
                       pivot.data() + pivot.size(), true, true, &err);
        if (U_FAILURE(err))
            state.SkipWithError("ucnv_convertEx failed");
        benchmark::DoNotOptimize(dst);
        benchmark::ClobberMemory();
    }
    ucnv_close(sjis);
    ucnv_close(utf8);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(in.size()));
}
#endif

void Memcpy(benchmark::State& state, int text, bool to_utf8)
{
    const std::string& in = Input(text, to_utf8);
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
            /* A single run, or the median of repetitions. */
            if (run.run_type == Run::RT_Iteration ||
                (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median"))
                seconds[run.run_name.str()] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

std::string Name(const char* who, int text, bool to_utf8)
{
    return std::string(who) + "/" + NAMES[text] + (to_utf8 ? "/to_utf8" : "/from_utf8");
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    for (int text = 0; text < 3; ++text) {
        for (bool to_utf8 : {true, false}) {
            benchmark::RegisterBenchmark(Name("formgate", text, to_utf8).c_str(), Formgate, text,
                                         to_utf8);
            benchmark::RegisterBenchmark(Name("iconv", text, to_utf8).c_str(), Iconv, text,
                                         to_utf8);
#ifdef FORMGATE_BENCH_ICU
            benchmark::RegisterBenchmark(Name("icu", text, to_utf8).c_str(), Icu, text, to_utf8);
#endif
            if (text == 2)
                benchmark::RegisterBenchmark(Name("memcpy", text, to_utf8).c_str(), Memcpy, text,
                                             to_utf8);
        }
    }
    Collect reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\ntime of each against formgate's (above 1: formgate is that many times faster;"
                " memcpy: formgate's time against memcpy's)\n");
    for (int text = 0; text < 3; ++text) {
        for (bool to_utf8 : {true, false}) {
            auto own = reporter.seconds.find(Name("formgate", text, to_utf8));
            if (own == reporter.seconds.end())
                continue;
            std::printf("%-12s %-10s", NAMES[text], to_utf8 ? "to_utf8" : "from_utf8");
            for (const char* who : {"iconv", "icu"}) {
                auto it = reporter.seconds.find(Name(who, text, to_utf8));
                if (it != reporter.seconds.end())
                    std::printf("  %s %.2fx", who, it->second / own->second);
            }
            auto copy = reporter.seconds.find(Name("memcpy", text, to_utf8));
            if (copy != reporter.seconds.end())
                std::printf("  memcpy: %.2fx its time", own->second / copy->second);
            std::printf("\n");
        }
    }
    benchmark::Shutdown();
    return 0;
}
