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

#ifdef FORMGATE_BENCH_ICU
#include <unicode/ucnv.h>
#endif

namespace {

constexpr std::size_t TEXT_BYTES = 1 << 20;

/* The UTF-8 form of BMP text. */
std::string Utf8(const char16_t* s)
{
    std::string out;
    for (; *s != 0; ++s) {
        const unsigned u = *s;
        if (u < 0x80) {
            out += static_cast<char>(u);
        } else if (u < 0x800) {
            out += static_cast<char>(0xC0 | u >> 6);
            out += static_cast<char>(0x80 | (u & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | u >> 12);
            out += static_cast<char>(0x80 | (u >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (u & 0x3F));
        }
    }
    return out;
}

/* Converts by iconv, so that the texts are made without the library under
 * test; empty when iconv cannot convert all of it. */
std::string ByIconv(const std::string& in, const char* to, const char* from)
{
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        std::fprintf(stderr, "iconv_open %s from %s failed\n", to, from);
        std::abort();
    }
    std::string out(in.size() * 3 + 16, '\0');
    char* src = const_cast<char*>(in.data());
    std::size_t left = in.size();
    char* dst = &out[0];
    std::size_t room = out.size();
    const std::size_t r = iconv(cd, &src, &left, &dst, &room);
    iconv_close(cd);
    if (r == static_cast<std::size_t>(-1) || left != 0)
        return std::string();
    out.resize(out.size() - room);
    return out;
}

std::string Sjis(const char16_t* s)
{
    std::string out = ByIconv(Utf8(s), "CP932", "UTF-8");
    if (out.empty())
        std::abort();
    return out;
}

std::vector<std::string> SjisWords(std::initializer_list<const char16_t*> words)
{
    std::vector<std::string> out;
    for (const char16_t* w : words)
        out.push_back(Sjis(w));
    return out;
}

/* Ranks 0..n-1 drawn with a probability that falls as 1 / (rank + offset), as
 * word and character frequencies fall off in real text. */
class Zipf {
public:
    explicit Zipf(std::size_t n, double offset = 1)
    {
        double sum = 0;
        for (std::size_t k = 0; k < n; ++k)
            cdf_.push_back(sum += 1.0 / (static_cast<double>(k) + offset));
        for (double& c : cdf_)
            c /= sum;
    }
    std::size_t operator()(std::mt19937& rng) const
    {
        const double x = std::uniform_real_distribution<double>(0, 1)(rng);
        const std::size_t k = std::lower_bound(cdf_.begin(), cdf_.end(), x) - cdf_.begin();
        return k < cdf_.size() ? k : cdf_.size() - 1;
    }

private:
    std::vector<double> cdf_;
};

/* Words of Japanese prose as Shift-JIS: the endings and particles that follow
 * a content word (most frequent first), hiragana and katakana words, counters
 * after a number, and the kanji, level 1 of JIS X 0208 in an order of
 * frequency that does not follow the code order, plus the rarer level 2. */
struct Vocabulary {
    std::vector<std::string> tails;
    std::vector<std::string> hiragana;
    std::vector<std::string> katakana;
    std::vector<std::string> counters;
    std::vector<std::string> kanji;
    std::vector<std::string> rare_kanji;
    Zipf tail_rank{1};
    Zipf kanji_rank{1};
};

const Vocabulary& Words()
{
    static const Vocabulary words = [] {
        Vocabulary v;
        /* no ni ha wo ga to de mo ta shite suru shita desu masu kara teiru
         * sareta deha niha nado made mashita heno toiu nitsuite niyoru toshite
         * nai dearu yori node tameni youna shiteimasu sareteiru datta deshita
         * kamoshirenai kotogadekiru */
        v.tails = SjisWords({u"\u306E",
                             u"\u306B",
                             u"\u306F",
                             u"\u3092",
                             u"\u304C",
                             u"\u3068",
                             u"\u3067",
                             u"\u3082",
                             u"\u305F",
                             u"\u3057\u3066",
                             u"\u3059\u308B",
                             u"\u3057\u305F",
                             u"\u3067\u3059",
                             u"\u307E\u3059",
                             u"\u304B\u3089",
                             u"\u3066\u3044\u308B",
                             u"\u3055\u308C\u305F",
                             u"\u3067\u306F",
                             u"\u306B\u306F",
                             u"\u306A\u3069",
                             u"\u307E\u3067",
                             u"\u307E\u3057\u305F",
                             u"\u3078\u306E",
                             u"\u3068\u3044\u3046",
                             u"\u306B\u3064\u3044\u3066",
                             u"\u306B\u3088\u308B",
                             u"\u3068\u3057\u3066",
                             u"\u306A\u3044",
                             u"\u3067\u3042\u308B",
                             u"\u3088\u308A",
                             u"\u306E\u3067",
                             u"\u305F\u3081\u306B",
                             u"\u3088\u3046\u306A",
                             u"\u3057\u3066\u3044\u307E\u3059",
                             u"\u3055\u308C\u3066\u3044\u308B",
                             u"\u3060\u3063\u305F",
                             u"\u3067\u3057\u305F",
                             u"\u304B\u3082\u3057\u308C\u306A\u3044",
                             u"\u3053\u3068\u304C\u3067\u304D\u308B"});
        /* kono sono kore sore mata mou totemo yoku koto mono tokoro aru iru
         * naru dekiru shikashi tada subete watashi */
        v.hiragana = SjisWords({u"\u3053\u306E", u"\u305D\u306E", u"\u3053\u308C", u"\u305D\u308C",
                                u"\u307E\u305F", u"\u3082\u3046", u"\u3068\u3066\u3082",
                                u"\u3088\u304F", u"\u3053\u3068", u"\u3082\u306E",
                                u"\u3068\u3053\u308D", u"\u3042\u308B", u"\u3044\u308B",
                                u"\u306A\u308B", u"\u3067\u304D\u308B", u"\u3057\u304B\u3057",
                                u"\u305F\u3060", u"\u3059\u3079\u3066", u"\u308F\u305F\u3057"});
        /* shisutemu deta saba burauza peji fomu yuza puroguramu meru fairu
         * tekisuto nyusu konpyuta intanetto sabisu hoteru kohi chimu dezain
         * sekyuriti era messeji */
        v.katakana = SjisWords({u"\u30B7\u30B9\u30C6\u30E0",
                                u"\u30C7\u30FC\u30BF",
                                u"\u30B5\u30FC\u30D0\u30FC",
                                u"\u30D6\u30E9\u30A6\u30B6",
                                u"\u30DA\u30FC\u30B8",
                                u"\u30D5\u30A9\u30FC\u30E0",
                                u"\u30E6\u30FC\u30B6\u30FC",
                                u"\u30D7\u30ED\u30B0\u30E9\u30E0",
                                u"\u30E1\u30FC\u30EB",
                                u"\u30D5\u30A1\u30A4\u30EB",
                                u"\u30C6\u30AD\u30B9\u30C8",
                                u"\u30CB\u30E5\u30FC\u30B9",
                                u"\u30B3\u30F3\u30D4\u30E5\u30FC\u30BF",
                                u"\u30A4\u30F3\u30BF\u30FC\u30CD\u30C3\u30C8",
                                u"\u30B5\u30FC\u30D3\u30B9",
                                u"\u30DB\u30C6\u30EB",
                                u"\u30B3\u30FC\u30D2\u30FC",
                                u"\u30C1\u30FC\u30E0",
                                u"\u30C7\u30B6\u30A4\u30F3",
                                u"\u30BB\u30AD\u30E5\u30EA\u30C6\u30A3",
                                u"\u30A8\u30E9\u30FC",
                                u"\u30E1\u30C3\u30BB\u30FC\u30B8"});
        /* year month day hour minute person yen times items pieces ten thousand
         * years of age, and ASCII ones */
        v.counters =
            SjisWords({u"\u5E74", u"\u6708", u"\u65E5", u"\u6642", u"\u5206", u"\u4EBA", u"\u5186",
                       u"\u56DE", u"\u4EF6", u"\u500B", u"\u4E07", u"\u6B73", u"%", u"km", u"MB"});
        for (unsigned lead = 0x88; lead <= 0xEA; ++lead) {
            if (lead > 0x9F && lead < 0xE0)
                continue;
            for (unsigned trail = 0x40; trail <= 0xFC; ++trail) {
                const unsigned code = lead << 8 | trail;
                if (trail == 0x7F || code < 0x889F || code > 0xEAA4)
                    continue;
                const std::string pair{static_cast<char>(lead), static_cast<char>(trail)};
                if (ByIconv(pair, "UTF-8", "CP932").empty())
                    continue;
                (code <= 0x9872 ? v.kanji : v.rare_kanji).push_back(pair);
            }
        }
        std::mt19937 rng(1946);
        std::shuffle(v.kanji.begin(), v.kanji.end(), rng);
        v.tail_rank = Zipf(v.tails.size());
        /* The most frequent kanji about 2% of all, the first 500 about 70%. */
        v.kanji_rank = Zipf(v.kanji.size(), 10);
        return v;
    }();
    return words;
}

template <class T> const T& Pick(const std::vector<T>& v, std::mt19937& rng)
{
    return v[std::uniform_int_distribution<std::size_t>(0, v.size() - 1)(rng)];
}

int Percent(std::mt19937& rng) { return std::uniform_int_distribution<int>(0, 99)(rng); }

/* One content word with the ending after it: a kanji compound of one to three
 * characters most of the time, else a hiragana or katakana word, a number
 * with its counter or an ASCII word. */
void PutPhrase(std::string& s, std::mt19937& rng)
{
    const Vocabulary& v = Words();
    const int kind = Percent(rng);
    if (kind < 62) {
        const int len = std::discrete_distribution<int>({0, 25, 60, 15})(rng);
        for (int i = 0; i < len; ++i)
            s += Percent(rng) < 4 ? Pick(v.rare_kanji, rng) : v.kanji[v.kanji_rank(rng)];
    } else if (kind < 80) {
        s += Pick(v.hiragana, rng);
    } else if (kind < 94) {
        s += Pick(v.katakana, rng);
    } else if (kind < 98) {
        s += std::to_string(
            std::uniform_int_distribution<int>(1, Percent(rng) < 50 ? 31 : 2030)(rng));
        s += Pick(v.counters, rng);
    } else {
        static const char* const ascii[] = {"Web", "CGI", "HTML", "URL",     "PC",
                                            "OS",  "PDF", "ID",   "Unicode", "UTF-8"};
        s += ascii[rng() % (sizeof ascii / sizeof ascii[0])];
    }
    if (Percent(rng) < 85)
        s += v.tails[v.tail_rank(rng)];
}

/* Japanese prose in paragraphs: an ideographic space before most, two to
 * seven sentences of three to twelve phrases, commas between some, a quote or
 * a note in brackets now and then, a line break after each. */
std::string JapaneseProse()
{
    const std::string comma = "\x81\x41";                 /* ideographic comma */
    const std::string stop = "\x81\x42";                  /* ideographic full stop */
    const std::string open_quote = "\x81\x75";            /* left corner bracket */
    const std::string close_quote = "\x81\x76";           /* right corner bracket */
    const std::string open_paren = "\x81\x69";            /* fullwidth left parenthesis */
    const std::string close_paren = "\x81\x6A";           /* fullwidth right parenthesis */
    const std::string space = "\x81\x40";                 /* ideographic space */
    const std::string marks[] = {"\x81\x49", "\x81\x48"}; /* fullwidth ! and ? */
    std::mt19937 rng(932);
    std::string s;
    while (s.size() < TEXT_BYTES) {
        if (Percent(rng) < 70)
            s += space;
        const int sentences = std::uniform_int_distribution<int>(2, 7)(rng);
        for (int k = 0; k < sentences; ++k) {
            const bool quoted = Percent(rng) < 12;
            if (quoted)
                s += open_quote;
            const int phrases = std::uniform_int_distribution<int>(3, 12)(rng);
            for (int p = 0; p < phrases; ++p) {
                if (Percent(rng) < 4) {
                    s += open_paren;
                    PutPhrase(s, rng);
                    s += close_paren;
                }
                PutPhrase(s, rng);
                if (p + 1 < phrases && Percent(rng) < 25)
                    s += comma;
            }
            if (quoted)
                s += close_quote;
            else
                s += Percent(rng) < 5 ? marks[rng() % 2] : stop;
        }
        s += '\n';
    }
    return s;
}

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
        t.sjis[0] = JapaneseProse();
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
