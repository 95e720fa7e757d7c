/*
 * Japanese prose in code page 932 for the benchmarks, made without the
 * library under test: kanji compounds drawn by frequency from the 2965 of
 * JIS level 1 (a few from level 2), followed by particles and endings in
 * hiragana, hiragana and katakana words, numbers in ASCII digits with a
 * counter, a few ASCII words, ideographic commas and stops, corner brackets,
 * parentheses, ideographic spaces and line breaks. glibc's iconv converts
 * the words from Unicode.
 */
#ifndef FORMGATE_BENCH_JAPANESE_PROSE_H
#define FORMGATE_BENCH_JAPANESE_PROSE_H

#include <iconv.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

namespace bench {

/* The UTF-8 form of BMP text. */
inline std::string Utf8(const char16_t* s)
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
inline std::string ByIconv(const std::string& in, const char* to, const char* from)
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

inline std::string Sjis(const char16_t* s)
{
    std::string out = ByIconv(Utf8(s), "CP932", "UTF-8");
    if (out.empty())
        std::abort();
    return out;
}

inline std::vector<std::string> SjisWords(std::initializer_list<const char16_t*> words)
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

inline const Vocabulary& Words()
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

template <class T> inline const T& Pick(const std::vector<T>& v, std::mt19937& rng)
{
    return v[std::uniform_int_distribution<std::size_t>(0, v.size() - 1)(rng)];
}

inline int Percent(std::mt19937& rng) { return std::uniform_int_distribution<int>(0, 99)(rng); }

/* One content word with the ending after it: a kanji compound of one to three
 * characters most of the time, else a hiragana or katakana word, a number
 * with its counter or an ASCII word. */
inline void PutPhrase(std::string& s, std::mt19937& rng)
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
inline std::string JapaneseProse(std::size_t bytes)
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
    while (s.size() < bytes) {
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

} // namespace bench

#endif
