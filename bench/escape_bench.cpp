/*
 * HTML escaping of the answer's text beside memcpy of the same bytes, in one
 * run: Japanese prose in code page 932 (bench/japanese_prose.h) with about
 * one character to escape (& < > " ') in a hundred bytes, at random places
 * between characters, the shape of a page's text fields and comments. Two
 * sizes: 16 KiB, a form's page, and 1 MiB. Timed: formgate's escaping as
 * CgiAnswer::EscapeHtml runs it (64-byte blocks, classified with AVX2 where
 * the processor has it), each block path and the scalar escaping alone, the
 * UTF-8 escaping of the same prose in UTF-8 (by iconv), and memcpy. Each escaper's output must
 * equal a plain byte-by-byte model before anything is timed. After the runs a table gives the
 * speeds and each escaper's against memcpy's of the same text.
 *
 *   ./build/default/bench/escape_bench --benchmark_repetitions=5 \
 *       --benchmark_report_aggregates_only=true
 */
#include <benchmark/benchmark.h>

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

constexpr std::size_t SIZES[] = {16 << 10, 1 << 20};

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

/* The escapers of the table: CgiAnswer::EscapeHtml (the fastest block path
 * the processor has), each block path, the scalar path, and the UTF-8
 * escaping of the same prose in UTF-8. */
const char* const WHO[] = {"escape_html", "escape_avx2", "escape_sse2", "escape_scalar",
                           "escape_utf8"};
constexpr int ESCAPERS = 5;
constexpr int UTF8 = 4;

SjisUtf8::Result RunEscaper(int which, const std::string& in, char* out, std::size_t room)
{
    switch (which) {
    case 0:
        return CgiAnswer::EscapeHtml(in.data(), in.size(), out, room);
    case 1:
        return formgate::EscapeSjisOn(formgate::EscapePath::AVX2, in.data(), in.size(), out, room);
    case 2:
        return formgate::EscapeSjisOn(formgate::EscapePath::SSE2, in.data(), in.size(), out, room);
    case 3:
        return formgate::EscapeSjisScalar(in.data(), in.size(), out, room);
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
    /* The escapers must give the model's bytes before they are timed. */
    for (int which = 0; which < ESCAPERS; ++which) {
        const std::string& in = which == UTF8 ? t.utf8 : t.sjis;
        std::string out(CgiAnswer::HtmlBound(in.size()), '\0');
        SjisUtf8::Result r = RunEscaper(which, in, &out[0], out.size());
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
        /* Side by side: memcpy of the same bytes before each escaper. */
        for (int which = 0; which < ESCAPERS; ++which) {
            if (which == 1 && !formgate::EscapePathAvailable(formgate::EscapePath::AVX2))
                continue;
            benchmark::RegisterBenchmark(
                Name(which == UTF8 ? "memcpy_utf8" : "memcpy", size).c_str(), Memcpy, size,
                which == UTF8);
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
