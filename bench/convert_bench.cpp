/*
 * Shift-JIS <-> UTF-8 conversion, both directions and both mappings, beside
 * glibc's iconv ("CP932") and ICU's converter "windows-932" (when the build
 * found ICU), on three texts of about 1 MiB of code page 932:
 *   japanese     prose in paragraphs and sentences: kanji compounds drawn by
 *                frequency from the 2965 of JIS level 1 (a few from level 2),
 *                followed by particles and endings in hiragana, hiragana and
 *                katakana words, numbers in ASCII digits with a counter, a few
 *                ASCII words, ideographic commas and stops, corner brackets,
 *                parentheses, ideographic spaces and line breaks
 *   ascii_heavy  form-like text: ASCII words and numbers with a Japanese
 *                phrase now and then
 *   ascii        pure ASCII, beside memcpy of the same bytes
 * The texts are made and converted to UTF-8 by iconv, and both of formgate's
 * mappings must convert each exactly as iconv does before anything is timed.
 * Each converter gets an output buffer of its bound and converts the whole
 * text in one call. After the runs a table gives every converter's speed and
 * formgate's against the faster of iconv and ICU, from the same run.
 *
 *   ./build/default/bench/convert_bench --benchmark_repetitions=5 \
 *       --benchmark_report_aggregates_only=true
 */
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "formgate_convert.h"
#include "japanese_prose.h"

#ifdef FORMGATE_BENCH_ICU
#include <unicode/ucnv.h>
#endif

namespace {

constexpr std::size_t TEXT_BYTES = 1 << 20;

using bench::ByIconv;
using bench::JapaneseProse;
using bench::PutPhrase;

/* Form-like text: ASCII words and numbers between & and =, a Japanese phrase
 * now and then. */
std::string AsciiHeavy()
{
    std::mt19937 rng(1252);
    static const char* const words[] = {
        "name", "value",           "the", "form", "submit", "address",  "Tokyo", "2024", "user_id",
        "a+b",  "mail@example.jp", "of",  "and",  "order",  "quantity", "12",    "price"};
    std::string s;
    while (s.size() < TEXT_BYTES) {
        if (rng() % 20 == 0)
            PutPhrase(s, rng);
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

constexpr SjisUtf8::Map MAPS[2] = {SjisUtf8::WINDOWS, SjisUtf8::WHATWG};

/* The texts, in code page 932 and, by iconv, in UTF-8; both mappings must
 * convert each into the other exactly as iconv does. */
const Texts& TheTexts()
{
    static const Texts texts = [] {
        Texts t;
        t.sjis[0] = JapaneseProse(TEXT_BYTES);
        t.sjis[1] = AsciiHeavy();
        t.sjis[2] = PureAscii();
        for (int i = 0; i < 3; ++i) {
            t.utf8[i] = ByIconv(t.sjis[i], "UTF-8", "CP932");
            for (SjisUtf8::Map map : MAPS) {
                std::vector<char> out(SjisUtf8::ToUtf8Bound(t.sjis[i].size()));
                SjisUtf8::Result r = SjisUtf8::ToUtf8(t.sjis[i].data(), t.sjis[i].size(),
                                                      out.data(), out.size(), map);
                const bool to_same =
                    r.replaced == 0 && t.utf8[i] == std::string(out.data(), r.written);
                out.assign(t.utf8[i].size(), '\0');
                r = SjisUtf8::FromUtf8(t.utf8[i].data(), t.utf8[i].size(), out.data(), out.size(),
                                       map);
                const bool from_same =
                    r.replaced == 0 && t.sjis[i] == std::string(out.data(), r.written);
                if (!to_same || !from_same) {
                    std::fprintf(stderr, "%s: the conversion differs from iconv's\n", NAMES[i]);
                    std::abort();
                }
            }
        }
        return t;
    }();
    return texts;
}

const std::string& Input(int text, bool to_utf8)
{
    return to_utf8 ? TheTexts().sjis[text] : TheTexts().utf8[text];
}

void Formgate(benchmark::State& state, int text, bool to_utf8, SjisUtf8::Map map)
{
    const std::string& in = Input(text, to_utf8);
    std::vector<char> out(to_utf8 ? SjisUtf8::ToUtf8Bound(in.size())
                                  : SjisUtf8::FromUtf8Bound(in.size()));
    for (auto _ : state) {
        SjisUtf8::Result r =
            to_utf8 ? SjisUtf8::ToUtf8(in.data(), in.size(), out.data(), out.size(), map)
                    : SjisUtf8::FromUtf8(in.data(), in.size(), out.data(), out.size(), map);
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
                seconds[run.run_name.function_name] =
                    run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

std::string Name(const char* who, int text, bool to_utf8)
{
    return std::string(who) + "/" + NAMES[text] + (to_utf8 ? "/to_utf8" : "/from_utf8");
}

/* The converters of the table, in its column order: formgate under each
 * mapping, then the others. */
const char* const WHO[] = {"formgate", "formgate_whatwg", "iconv", "icu", "memcpy"};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    TheTexts();
    for (int text = 0; text < 3; ++text) {
        for (bool to_utf8 : {true, false}) {
            /* Each warms up first, so that the first of the run is not slower
             * for being first. */
            auto add = [&](const char* who, auto&&... args) {
                benchmark::RegisterBenchmark(Name(who, text, to_utf8).c_str(), args..., text,
                                             to_utf8)
                    ->MinWarmUpTime(0.2);
            };
            add(WHO[0],
                [](benchmark::State& s, int t, bool u) { Formgate(s, t, u, SjisUtf8::WINDOWS); });
            add(WHO[1],
                [](benchmark::State& s, int t, bool u) { Formgate(s, t, u, SjisUtf8::WHATWG); });
            add("iconv", Iconv);
#ifdef FORMGATE_BENCH_ICU
            add("icu", Icu);
#endif
            if (text == 2)
                add("memcpy", Memcpy);
        }
    }
    Collect reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    /* Each converter's speed in input bytes a second, then formgate's under
     * each mapping against the faster of iconv and ICU (the goal is 2 or
     * more), and on pure ASCII memcpy's time against formgate's. */
    std::printf("\nMB/s (10^6 input bytes a second)   formgate     whatwg      iconv        icu"
                "     memcpy   formgate/best  whatwg/best  formgate/memcpy\n");
    for (int text = 0; text < 3; ++text) {
        for (bool to_utf8 : {true, false}) {
            const std::size_t bytes = Input(text, to_utf8).size();
            double speed[5] = {};
            for (int k = 0; k < 5; ++k) {
                auto it = reporter.seconds.find(Name(WHO[k], text, to_utf8));
                if (it != reporter.seconds.end() && it->second > 0)
                    speed[k] = static_cast<double>(bytes) / it->second / 1e6;
            }
            std::printf("%-12s %-21s", NAMES[text], to_utf8 ? "to_utf8" : "from_utf8");
            for (double v : speed) {
                if (v > 0)
                    std::printf(" %10.0f", v);
                else
                    std::printf(" %10s", "-");
            }
            const double best = std::max(speed[2], speed[3]);
            for (int k = 0; k < 2; ++k) {
                if (speed[k] > 0 && best > 0)
                    std::printf(" %14.2fx", speed[k] / best);
                else
                    std::printf(" %15s", "-");
            }
            if (speed[0] > 0 && speed[4] > 0)
                std::printf(" %15.2fx", speed[0] / speed[4]);
            std::printf("\n");
        }
    }
    benchmark::Shutdown();
    return 0;
}
