/*
 * Cost of the character array's text round trips on the largest array: the
 * construction from text, the copy (which writes the array into one text
 * buffer and reads it back), Equals (a copy and a walk) and the KString made
 * from an array, beside a plain byte copy of the same text.
 */
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "formgate.h"
#include "moji_array.h"

namespace {

/* 10878 characters, alternately hiragana a (0x82 0xA0) and 'a'. */
std::string MixedText()
{
    std::string s;
    for (int i = 0; i < MojiArray::MAX_COUNT; ++i)
        s += (i % 2) ? "a" : "\x82\xA0";
    return s;
}

void BM_ByteCopy(benchmark::State& state)
{
    std::string text = MixedText();
    std::vector<char> out(text.size() + 1);
    for (auto _ : state) {
        std::memcpy(out.data(), text.c_str(), text.size() + 1);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

void BM_FromText(benchmark::State& state)
{
    std::string text = MixedText();
    for (auto _ : state) {
        MojiArray a(text.c_str());
        benchmark::DoNotOptimize(a.chars);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

void BM_Copy(benchmark::State& state)
{
    Moji::SetMode(static_cast<int32_t>(state.range(0)));
    MojiArray a(MixedText().c_str());
    for (auto _ : state) {
        MojiArray copy(a);
        benchmark::DoNotOptimize(copy.chars);
    }
    Moji::ResetMode();
}

void BM_Equals(benchmark::State& state)
{
    MojiArray a(MixedText().c_str());
    MojiArray b(MixedText().c_str());
    for (auto _ : state)
        benchmark::DoNotOptimize(a.Equals(b));
}

void BM_KString(benchmark::State& state)
{
    MojiArray a(MixedText().c_str());
    for (auto _ : state) {
        KString s(a);
        benchmark::DoNotOptimize(s.str);
    }
}

} // namespace

BENCHMARK(BM_ByteCopy);
BENCHMARK(BM_FromText);
BENCHMARK(BM_Copy)->Arg(0)->Arg(Moji::TO_DOUBLE);
BENCHMARK(BM_Equals);
BENCHMARK(BM_KString);

BENCHMARK_MAIN();
