/*
 * Throughput of the field store's Devide beside memcpy of the same bytes and
 * beside a baseline that does the least work the job needs: one pass that
 * splits at the separator and decodes into one preallocated buffer.
 */
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "formgate.h"

namespace {

std::string SmallQuery() { return "name=%93%fa%96%7b&x=a+b"; }

/* 32 fields of 1000 plain ASCII bytes. */
std::string PlainFields()
{
    std::string s;
    for (int i = 0; i < 32; ++i) {
        if (i)
            s += '&';
        std::string field = "f" + std::to_string(i) + "=";
        field.resize(1000, 'x');
        s += field;
    }
    return s;
}

/* About 1 MiB: 32 segments of about 32000 bytes, half of their bytes percent
 * escapes of Shift-JIS text, the rest ASCII. */
std::string EscapedFields()
{
    const std::string word = "%82%A0%8A%BF"; /* hiragana a, a kanji: 12 bytes */
    std::string s;
    for (int i = 0; i < 32; ++i) {
        if (i)
            s += '&';
        std::string seg = "k" + std::to_string(i) + "=";
        while (seg.size() + 24 <= 32000) {
            seg += word;
            seg += "abcdefghijkl";
        }
        s += seg;
    }
    return s;
}

/* The baseline: split and decode in one scalar pass into one buffer. */
std::size_t Baseline(const char* data, std::size_t n, char sep, char* out, std::size_t* starts)
{
    static const signed char hex[256] = {
#define H(c)                                                                                       \
    (c >= '0' && c <= '9'   ? c - '0'                                                              \
     : c >= 'a' && c <= 'f' ? c - 'a' + 10                                                         \
     : c >= 'A' && c <= 'F' ? c - 'A' + 10                                                         \
                            : -1)
#define R(b) H(b), H(b + 1), H(b + 2), H(b + 3), H(b + 4), H(b + 5), H(b + 6), H(b + 7)
        R(0),   R(8),   R(16),  R(24),  R(32),  R(40),  R(48),  R(56),  R(64),  R(72),  R(80),
        R(88),  R(96),  R(104), R(112), R(120), R(128), R(136), R(144), R(152), R(160), R(168),
        R(176), R(184), R(192), R(200), R(208), R(216), R(224), R(232), R(240), R(248),
#undef R
#undef H
    };
    std::size_t o = 0, fields = 0;
    starts[fields++] = 0;
    for (std::size_t i = 0; i < n; ++i) {
        auto c = static_cast<unsigned char>(data[i]);
        if (c == static_cast<unsigned char>(sep)) {
            out[o++] = '\0';
            if (fields < 32)
                starts[fields++] = o;
        } else if (c == '+') {
            out[o++] = ' ';
        } else if (c == '%' && i + 2 < n && hex[static_cast<unsigned char>(data[i + 1])] >= 0 &&
                   hex[static_cast<unsigned char>(data[i + 2])] >= 0) {
            out[o++] = static_cast<char>(hex[static_cast<unsigned char>(data[i + 1])] * 16 +
                                         hex[static_cast<unsigned char>(data[i + 2])]);
            i += 2;
        } else {
            out[o++] = static_cast<char>(c);
        }
    }
    out[o] = '\0';
    return fields;
}

std::string Input(int which)
{
    switch (which) {
    case 0:
        return SmallQuery();
    case 1:
        return PlainFields();
    default:
        return EscapedFields();
    }
}

void BM_Devide(benchmark::State& state)
{
    std::string data = Input(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        CgiBase store;
        benchmark::DoNotOptimize(store.Devide(data.data(), static_cast<int>(data.size()), '&'));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

void BM_Memcpy(benchmark::State& state)
{
    std::string data = Input(static_cast<int>(state.range(0)));
    std::vector<char> out(data.size());
    for (auto _ : state) {
        std::memcpy(out.data(), data.data(), data.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

void BM_Baseline(benchmark::State& state)
{
    std::string data = Input(static_cast<int>(state.range(0)));
    std::vector<char> out(data.size() + 1);
    std::size_t starts[32];
    for (auto _ : state) {
        benchmark::DoNotOptimize(Baseline(data.data(), data.size(), '&', out.data(), starts));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

/* Argument: 0 the small query, 1 32 plain fields, 2 1 MiB with escapes. */
BENCHMARK(BM_Devide)->Arg(0)->Arg(1)->Arg(2);
BENCHMARK(BM_Baseline)->Arg(0)->Arg(1)->Arg(2);
BENCHMARK(BM_Memcpy)->Arg(0)->Arg(1)->Arg(2);

} // namespace

BENCHMARK_MAIN();
