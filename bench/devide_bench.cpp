/*
 * Throughput of the field store's Devide beside memcpy of the same bytes and
 * beside a baseline that does the least work the job needs: one pass that
 * splits at the separator and decodes into one preallocated buffer. Devide
 * runs once on every decoding path this processor offers. Beside them: the
 * floor the store's design leaves (building and destroying the 32 slots and
 * one exact allocation per field, and the store alone), the splitting and
 * decoding alone (DecodeFields, for the short inputs), and the lookup of the
 * last field by name beside a plain loop that compares names.
 *
 * At the end a summary gives each input's figures side by side: time per
 * request, bytes per second, and the ratios to the baseline and to memcpy.
 */
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "form/form_decode.h"
#include "formgate.h"

namespace {

using formgate::DecodePath;

/* The inputs; the first three are regular patterns, the last three text as a
 * browser sends it. */
enum Input {
    SMALL_QUERY,
    PLAIN_FIELDS,
    REGULAR_ESCAPES,
    BROWSER_2x10,
    BROWSER_32x40,
    BROWSER_32x32000,
    INPUT_COUNT
};

const char* const input_names[INPUT_COUNT] = {
    "23-byte query",   "32 x 1000 letters", "32 x 32000 regular",
    "2 x ~10 browser", "32 x ~40 browser",  "32 x ~32000 browser",
};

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
 * escapes of Shift-JIS text, the rest ASCII, in a pattern that repeats. */
std::string RegularEscapes()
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

/* One byte of a character as a browser encodes form text: ASCII letters and
 * digits as they are, every other byte as %XX. */
void AppendEncoded(std::string& s, unsigned char b)
{
    static const char digits[] = "0123456789ABCDEF";
    if ((b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z')) {
        s += static_cast<char>(b);
        return;
    }
    s += '%';
    s += digits[b >> 4];
    s += digits[b & 15];
}

/*
 * Japanese form text as a browser sends it: `fields` fields "kN=" followed by
 * words of 1 to 6 random characters, '+' between the words, each field about
 * `size` bytes long (`size` within `jitter` percent, and at most 2 bytes
 * more). A character is hiragana
 * (0x82 0x9F to 0x82 0xF1) or a kanji of the rows 0x89 to 0x97 (any trail
 * byte) with equal odds; its lead byte always becomes an escape, its trail
 * byte stays raw when it is a letter. The seed is fixed, so every run splits
 * the same text.
 */
std::string BrowserFields(int fields, std::size_t size, int jitter, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> percent(-jitter, jitter);
    std::uniform_int_distribution<int> word_length(1, 6);
    std::uniform_int_distribution<int> coin(0, 1);
    std::uniform_int_distribution<int> hiragana(0x9F, 0xF1);
    std::uniform_int_distribution<int> kanji_lead(0x89, 0x97);
    std::uniform_int_distribution<int> kanji_trail(0x40, 0xFB); /* 0x7F is no trail byte */
    std::string s;
    for (int i = 0; i < fields; ++i) {
        if (i)
            s += '&';
        std::string seg = "k" + std::to_string(i) + "=";
        const std::size_t want = size * static_cast<std::size_t>(100 + percent(rng)) / 100;
        for (bool first = true; seg.size() < want; first = false) {
            std::string word = first ? "" : "+";
            for (int n = word_length(rng); n > 0; --n) {
                std::string ch;
                if (coin(rng)) {
                    AppendEncoded(ch, 0x82);
                    AppendEncoded(ch, static_cast<unsigned char>(hiragana(rng)));
                } else {
                    int trail = kanji_trail(rng);
                    AppendEncoded(ch, static_cast<unsigned char>(kanji_lead(rng)));
                    AppendEncoded(ch, static_cast<unsigned char>(trail + (trail >= 0x7F)));
                }
                /* The field's first character always; others while they fit. */
                if (seg.size() + word.size() + ch.size() > want + 2 && !(first && word.empty()))
                    break;
                word += ch;
            }
            if (!first && word.size() == 1)
                break;
            seg += word;
        }
        s += seg;
    }
    return s;
}

const std::string& InputText(int which)
{
    static std::string cache[INPUT_COUNT];
    std::string& s = cache[which];
    if (s.empty()) {
        switch (which) {
        case SMALL_QUERY:
            s = SmallQuery();
            break;
        case PLAIN_FIELDS:
            s = PlainFields();
            break;
        case REGULAR_ESCAPES:
            s = RegularEscapes();
            break;
        case BROWSER_2x10:
            s = BrowserFields(2, 10, 25, 1602);
            break;
        case BROWSER_32x40:
            s = BrowserFields(32, 40, 25, 1632);
            break;
        default:
            s = BrowserFields(32, 32000, 2, 1616);
            break;
        }
    }
    return s;
}

/* The baseline: split and decode in one scalar pass into one buffer; the
 * start of every field (at most 32) goes to `starts`. Its loop takes 20 %
 * longer or less on a short request depending on where the linker puts it
 * (17.7 or 21.7 ns on the 23-byte query): it starts at a 64-byte boundary in
 * every build, where it runs the faster of the two, so that the ratios to it
 * do not move with the code around it. */
__attribute__((noinline, aligned(64))) std::size_t
Baseline(const char* data, std::size_t n, char sep, char* out, std::size_t* starts)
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

/* The paths as benchmark arguments: 0 to 2 force one, 3 is the processor's
 * own choice. */
constexpr int OWN_CHOICE = 3;
const DecodePath paths[] = {DecodePath::SCALAR, DecodePath::SSE41, DecodePath::AVX2};

/* Forces the path for one benchmark and puts back the processor's choice
 * afterwards; false when this processor lacks it. */
class ForcedPath {
public:
    explicit ForcedPath(int arg) : ok_(arg == OWN_CHOICE || formgate::SetDecodePath(paths[arg])) {}
    ~ForcedPath() { formgate::SetDecodePath(formgate::BestDecodePath()); }
    bool ok() const { return ok_; }

private:
    bool ok_;
};

void BM_Devide(benchmark::State& state)
{
    const std::string& text = InputText(static_cast<int>(state.range(0)));
    ForcedPath path(static_cast<int>(state.range(1)));
    if (!path.ok()) {
        state.SkipWithError("this processor lacks the path");
        return;
    }
    std::string data = text;
    for (auto _ : state) {
        CgiBase store;
        benchmark::DoNotOptimize(store.Devide(data.data(), static_cast<int>(data.size()), '&'));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

/* DecodeFields alone, into a buffer on the stack as Devide gives it: the
 * splitting and decoding without the store and its allocations. */
void BM_DecodeFields(benchmark::State& state)
{
    const std::string& data = InputText(static_cast<int>(state.range(0)));
    ForcedPath path(static_cast<int>(state.range(1)));
    if (!path.ok() || data.size() > formgate::FIELDS_BLOCK) {
        state.SkipWithError(path.ok() ? "too long for one block" : "this processor lacks the path");
        return;
    }
    char out[formgate::FIELDS_BLOCK + formgate::FIELDS_PADDING];
    formgate::DecodedField fields[CgiBase::FIELD_COUNT];
    for (auto _ : state) {
        benchmark::DoNotOptimize(formgate::DecodeFields(data.data(), data.size(), '&', out, fields,
                                                        CgiBase::FIELD_COUNT));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

void BM_Memcpy(benchmark::State& state)
{
    const std::string& data = InputText(static_cast<int>(state.range(0)));
    std::vector<char> out(data.size());
    for (auto _ : state) {
        std::memcpy(out.data(), data.data(), data.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

void BM_Baseline(benchmark::State& state)
{
    const std::string& data = InputText(static_cast<int>(state.range(0)));
    std::vector<char> out(data.size() + 1);
    std::size_t starts[32];
    for (auto _ : state) {
        benchmark::DoNotOptimize(Baseline(data.data(), data.size(), '&', out.data(), starts));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

/* The store alone, built and destroyed: the part of the floor that is the
 * same for every request. */
void BM_Store(benchmark::State& state)
{
    for (auto _ : state) {
        CgiBase store;
        benchmark::DoNotOptimize(&store);
        benchmark::ClobberMemory();
    }
}

/* A store built and destroyed, with one allocation of exactly its size and a
 * copy for each decoded field: what Devide costs beyond its decoding. */
void BM_Floor(benchmark::State& state)
{
    const std::string& data = InputText(static_cast<int>(state.range(0)));
    std::vector<char> out(data.size() + 1);
    std::size_t starts[32];
    const std::size_t count = Baseline(data.data(), data.size(), '&', out.data(), starts);
    std::vector<std::size_t> sizes;
    for (std::size_t i = 0; i < count; ++i)
        sizes.push_back(std::strlen(out.data() + starts[i]));
    struct Slots : CgiBase {
        KString& operator[](std::size_t i) { return item[i]; }
    };
    for (auto _ : state) {
        Slots store;
        for (std::size_t i = 0; i < count; ++i) {
            char* p = new char[sizes[i] + 1];
            std::memcpy(p, out.data() + starts[i], sizes[i] + 1);
            store[i].str = p;
            store[i].len = static_cast<int16_t>(sizes[i]);
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

/* The name of the last of 32 fields. */
const char* const last_name = "k31";

void BM_PropertyLast(benchmark::State& state)
{
    std::string data = InputText(BROWSER_32x40);
    CgiBase store;
    store.Devide(data.data(), static_cast<int>(data.size()), '&');
    for (auto _ : state)
        benchmark::DoNotOptimize(store.Property(last_name));
}

/* The plain loop: the fields' texts in an array, the first whose name
 * matches gives a pointer to its value. */
const char* FindByName(const char* const* fields, std::size_t count, const char* name)
{
    for (std::size_t i = 0; i < count; ++i) {
        const char* p = fields[i];
        std::size_t k = 0;
        while (name[k] != '\0' && p[k] == name[k])
            ++k;
        if (k > 0 && name[k] == '\0' && p[k] == '=')
            return p + k + 1;
    }
    return nullptr;
}

void BM_PlainLookupLast(benchmark::State& state)
{
    const std::string& data = InputText(BROWSER_32x40);
    std::vector<char> out(data.size() + 1);
    std::size_t starts[32];
    const std::size_t count = Baseline(data.data(), data.size(), '&', out.data(), starts);
    const char* fields[32];
    for (std::size_t i = 0; i < count; ++i)
        fields[i] = out.data() + starts[i];
    for (auto _ : state) {
        benchmark::DoNotOptimize(FindByName(fields, count, last_name));
        benchmark::ClobberMemory();
    }
}

void Inputs(benchmark::internal::Benchmark* b)
{
    for (int i = 0; i < INPUT_COUNT; ++i)
        b->Arg(i);
}

void InputsAndPaths(benchmark::internal::Benchmark* b)
{
    for (int i = 0; i < INPUT_COUNT; ++i)
        for (int p = 0; p <= OWN_CHOICE; ++p)
            b->Args({i, p});
}

/* With repetitions, the fastest of them too: on a shared machine the other
 * programs only ever add time, so the minimum is the steadiest figure. */
double Fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

BENCHMARK(BM_Memcpy)->Apply(Inputs)->ComputeStatistics("min", Fastest);
BENCHMARK(BM_Baseline)->Apply(Inputs)->ComputeStatistics("min", Fastest);
BENCHMARK(BM_Devide)->Apply(InputsAndPaths)->ComputeStatistics("min", Fastest);
BENCHMARK(BM_DecodeFields)
    ->ArgsProduct({{SMALL_QUERY, BROWSER_2x10, BROWSER_32x40}, {0, 1, 2}})
    ->ComputeStatistics("min", Fastest);
BENCHMARK(BM_Store)->ComputeStatistics("min", Fastest);
BENCHMARK(BM_Floor)
    ->Arg(SMALL_QUERY)
    ->Arg(BROWSER_2x10)
    ->Arg(BROWSER_32x40)
    ->ComputeStatistics("min", Fastest);
BENCHMARK(BM_PropertyLast)->ComputeStatistics("min", Fastest);
BENCHMARK(BM_PlainLookupLast)->ComputeStatistics("min", Fastest);

/*
 * The console report, and the summary after it: for each input the time of
 * one request, memcpy and the baseline beside Devide on each path. With
 * repetitions the fastest of them is used.
 */
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred)
                continue;
            const bool fastest = run.run_type == Run::RT_Aggregate && run.aggregate_name == "min";
            if (run.run_type == Run::RT_Aggregate && !fastest)
                continue;
            std::string name = run.run_name.str();
            if (fastest || !ns_.count(name))
                ns_[name] = run.GetAdjustedCPUTime();
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\nSummary (ns per request; GB/s of input; ratios of times):\n");
        std::printf("%-22s %8s %10s %10s  %-10s %10s %7s %8s %8s\n", "input", "bytes", "memcpy",
                    "baseline", "Devide", "ns", "GB/s", "x base", "x memcpy");
        for (int i = 0; i < INPUT_COUNT; ++i) {
            const double bytes = static_cast<double>(InputText(i).size());
            const double copy = Get("BM_Memcpy/" + std::to_string(i));
            const double base = Get("BM_Baseline/" + std::to_string(i));
            for (int p = 0; p <= OWN_CHOICE; ++p) {
                const double t = Get("BM_Devide/" + std::to_string(i) + "/" + std::to_string(p));
                if (t <= 0)
                    continue;
                const char* path =
                    p == OWN_CHOICE ? "own choice" : formgate::DecodePathName(paths[p]);
                std::printf("%-22s %8.0f %10.1f %10.1f  %-10s %10.1f %7.2f %8.2f %8.2f\n",
                            input_names[i], bytes, copy, base, path, t, bytes / t, t / base,
                            t / copy);
            }
            const double floor = Get("BM_Floor/" + std::to_string(i));
            if (floor > 0)
                std::printf("%-22s %8.0f %10.1f %10.1f  %-10s %10.1f %7.2f %8.2f %8.2f\n",
                            input_names[i], bytes, copy, base, "floor", floor, bytes / floor,
                            floor / base, floor / copy);
            for (int p = 0; p < OWN_CHOICE; ++p) {
                const double t =
                    Get("BM_DecodeFields/" + std::to_string(i) + "/" + std::to_string(p));
                if (t <= 0)
                    continue;
                const std::string split =
                    std::string("split ") + formgate::DecodePathName(paths[p]);
                std::printf("%-22s %8.0f %10.1f %10.1f  %-10s %10.1f %7.2f %8.2f %8.2f\n",
                            input_names[i], bytes, copy, base, split.c_str(), t, bytes / t,
                            t / base, t / copy);
            }
        }
        const double store = Get("BM_Store");
        const double small_base = Get("BM_Baseline/" + std::to_string(SMALL_QUERY));
        if (store > 0 && small_base > 0)
            std::printf(
                "\nThe empty store built and destroyed: %.1f ns, %.2f x the baseline of the "
                "%s\n",
                store, store / small_base, input_names[SMALL_QUERY]);
        const double lookup = Get("BM_PropertyLast");
        const double loop = Get("BM_PlainLookupLast");
        std::printf("\nProperty(\"%s\") of 32 x ~40 browser fields: %.1f ns, plain loop %.1f ns, "
                    "%.2f x\n",
                    last_name, lookup, loop, lookup / loop);
        std::printf("The processor's own choice: %s\n",
                    formgate::DecodePathName(formgate::BestDecodePath()));
    }

private:
    double Get(const std::string& name) const
    {
        auto it = ns_.find(name);
        return it == ns_.end() ? 0.0 : it->second;
    }

    std::map<std::string, double> ns_;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
