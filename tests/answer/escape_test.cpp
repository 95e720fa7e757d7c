/*
 * The escapers: HTML escaping of every byte class of Shift-JIS and of
 * ill-formed UTF-8, URL encoding read back through the library's own form
 * decoding, and JSON strings read back by Python's json module.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "answer/escape.h"
#include "form/form_decode.h"
#include "formgate_answer.h"

namespace {

/* The byte classes of Shift-JIS, written out here by their ranges. */
bool Lead(int b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
bool Trail(int b) { return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC); }

std::string Escape(const std::string& text, SjisUtf8::Charset charset = SjisUtf8::SHIFT_JIS)
{
    std::string out(CgiAnswer::HtmlBound(text.size()), '\0');
    SjisUtf8::Result r =
        CgiAnswer::EscapeHtml(text.data(), text.size(), &out[0], out.size(), charset);
    EXPECT_EQ(r.read, text.size());
    out.resize(r.written);
    return out;
}

std::string Scalar(const std::string& text)
{
    std::string out(CgiAnswer::HtmlBound(text.size()), '\0');
    SjisUtf8::Result r = formgate::EscapeSjisScalar(text.data(), text.size(), &out[0], out.size());
    out.resize(r.written);
    return out;
}

const char R[] = "&#xFFFD;";

/* What one byte alone becomes in a Shift-JIS page. */
std::string Alone(int b)
{
    switch (b) {
    case '&':
        return "&amp;";
    case '<':
        return "&lt;";
    case '>':
        return "&gt;";
    case '"':
        return "&quot;";
    case '\'':
        return "&#39;";
    default:
        break;
    }
    if (Lead(b) || b == 0x80 || b == 0xA0 || b >= 0xFD)
        return R;
    return std::string(1, static_cast<char>(b));
}

std::string Hex(const std::string& s)
{
    std::string h;
    char two[4];
    for (unsigned char c : s) {
        std::snprintf(two, sizeof two, "%02X ", c);
        h += two;
    }
    return h;
}

/*
 * The Shift-JIS escaping's tests run once on every path the processor
 * offers (the test names end in /scalar, /sse2, /avx2, /avx512); a path it
 * lacks is reported as skipped.
 */
class EscapeOnEveryPath : public ::testing::TestWithParam<formgate::EscapePath> {
protected:
    void SetUp() override
    {
        if (!formgate::EscapePathAvailable(GetParam()))
            GTEST_SKIP() << "this processor or build lacks the path";
    }

    std::string On(const std::string& text)
    {
        std::string out(CgiAnswer::HtmlBound(text.size()), '\0');
        SjisUtf8::Result r =
            formgate::EscapeSjisOn(GetParam(), text.data(), text.size(), &out[0], out.size());
        EXPECT_EQ(r.read, text.size());
        out.resize(r.written);
        return out;
    }

    /* The escaping of `text` on the path. Short texts never fill a block,
     * so the text is also escaped between plain bytes ('a' before it, which
     * begins no pair, spaces after it, which end none), placed so that it
     * begins at and near a block's start and ends at and near a block's
     * end: each must give the same escaping between the same bytes. */
    std::string Escape(const std::string& text)
    {
        const std::string alone = On(text);
        std::vector<std::size_t> places = {0, 1, 63, 64, 65};
        for (std::size_t edge : {64, 128}) {
            for (std::size_t d = 0; d < 3; ++d) {
                if (edge + d >= text.size() + 1)
                    places.push_back(edge + d - text.size() - 1);
            }
        }
        for (std::size_t before : places) {
            const std::string a(before, 'a'), spaces(130, ' ');
            EXPECT_EQ(On(a + text + spaces), a + alone + spaces)
                << Hex(text) << " after " << before << " bytes";
        }
        return alone;
    }
};

const char* PathName(formgate::EscapePath path)
{
    switch (path) {
    case formgate::EscapePath::SSE2:
        return "sse2";
    case formgate::EscapePath::AVX2:
        return "avx2";
    case formgate::EscapePath::AVX512:
        return "avx512";
    default:
        return "scalar";
    }
}

std::string EscapePathTestName(const ::testing::TestParamInfo<formgate::EscapePath>& info)
{
    return PathName(info.param);
}

} // namespace

namespace formgate {
/* A failing test names its path. */
void PrintTo(EscapePath path, std::ostream* os) { *os << PathName(path); }
} // namespace formgate

namespace {

INSTANTIATE_TEST_SUITE_P(, EscapeOnEveryPath,
                         ::testing::Values(formgate::EscapePath::SCALAR, formgate::EscapePath::SSE2,
                                           formgate::EscapePath::AVX2,
                                           formgate::EscapePath::AVX512),
                         EscapePathTestName);

TEST_P(EscapeOnEveryPath, EachByteAlone)
{
    for (int b = 0; b < 256; ++b) {
        SCOPED_TRACE(b);
        const std::string one(1, static_cast<char>(b));
        EXPECT_EQ(Escape(one), Alone(b));
        /* the same byte at the end of a longer text, and in its middle */
        EXPECT_EQ(Escape("ab" + one), "ab" + Alone(b));
        if (!Lead(b)) {
            EXPECT_EQ(Escape("a" + one + "b"), "a" + Alone(b) + "b");
        }
    }
}

/* Each lead byte followed by each kind of byte: a trail byte makes one
 * character, copied; any other byte leaves the lead byte stray, replaced,
 * and is escaped as the character it begins. */
TEST_P(EscapeOnEveryPath, EachLeadByteBeforeEachKindOfByte)
{
    const int kinds[] = {0x00, 0x09, 0x0A, 0x20, '"',  '&',  '\'', '<',  '>',
                         0x3F, 0x40, 'A',  0x7E, 0x7F, 0x80, 0x81, 0x9F, 0xA0,
                         0xA1, 0xDF, 0xE0, 0xFC, 0xFD, 0xFE, 0xFF};
    for (int lead = 0; lead < 256; ++lead) {
        if (!Lead(lead))
            continue;
        for (int next : kinds) {
            SCOPED_TRACE(Hex(std::string{static_cast<char>(lead), static_cast<char>(next)}));
            const std::string pair{static_cast<char>(lead), static_cast<char>(next)};
            const std::string expected = Trail(next) ? pair : R + Alone(next);
            EXPECT_EQ(Escape(pair), expected);
            EXPECT_EQ(Escape(pair + "z"), expected + "z");
            EXPECT_EQ(Escape("x" + pair), "x" + expected);
        }
        /* at the end of the text */
        EXPECT_EQ(Escape(std::string("abc") + static_cast<char>(lead)), std::string("abc") + R);
    }
}

/* The attacks on attribute values: a lead byte that would swallow the
 * closing quote or the '<' of the markup after it. */
TEST_P(EscapeOnEveryPath, StrayLeadBytesCannotSwallowMarkup)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"\x82\"", std::string(R) + "&quot;"},
        {"\x82<script>", std::string(R) + "&lt;script&gt;"},
        {"\x82'", std::string(R) + "&#39;"},
        {"\x82&", std::string(R) + "&amp;"},
        {"\xE0\x22 onmouseover=alert(1)", std::string(R) + "&quot; onmouseover=alert(1)"},
        /* a run of bytes that may lead: pairs from its start */
        {"\x82\x82\x82\"", std::string("\x82\x82") + R + "&quot;"},
        {"\x82\x82\x82\x82\"", "\x82\x82\x82\x82&quot;"},
        {"\x93\xFA\x96\x7B", "\x93\xFA\x96\x7B"}, /* nihon */
        {"\x83\x80\x82\xA0", "\x83\x80\x82\xA0"}, /* trail bytes 0x80 and 0xA0 */
        {"\x80\xA0\xFD\xFE\xFF", std::string(R) + R + R + R + R},
        {"\xB1\xDF", "\xB1\xDF"}, /* half-width katakana */
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Hex(c.first));
        EXPECT_EQ(Escape(c.first), c.second);
    }
}

/* A block path gives the scalar path's bytes for texts shaped to cross its
 * 64-byte blocks at every place: runs of bytes that may lead, of odd and
 * even length, ending at and across a block's end (a block that ends in a
 * lead byte, whose trail byte is the next block's first, or a byte that
 * leaves it stray), each special and each byte that cannot stand where it
 * is at every offset of the first blocks of text in pairs, and random
 * bytes. */
TEST_P(EscapeOnEveryPath, BlocksEscapeAsTheScalarPath)
{
    if (GetParam() == formgate::EscapePath::SCALAR)
        GTEST_SKIP() << "the scalar path is the reference";
    std::mt19937 random(23);
    std::vector<std::string> texts;
    for (int run = 0; run < 200; ++run) {
        for (const char* after : {"", "\"", "A", "\xFD", "<", "\x81", "\x7F", " ", "\xA0"}) {
            for (int offset = 0; offset < 3; ++offset)
                texts.push_back(std::string(static_cast<std::size_t>(offset), 'a') +
                                std::string(static_cast<std::size_t>(run), '\x88') + after +
                                std::string(70, 'b'));
        }
    }
    for (int at = 0; at < 260; ++at) {
        for (char c : {'"', '&', '<', '>', '\'', '\0', '\x7F', '\x80', '\xA0', '\xFD', '\xFF',
                       '\x82', '\x3F'}) {
            std::string t;
            while (t.size() < 330)
                t += "\x93\xFA\x96\x7B\x82\xA0\x83\x80 ";
            t[static_cast<std::size_t>(at)] = c;
            texts.push_back(t);
            /* and a second one, a block on */
            t[static_cast<std::size_t>(at + 64)] = c;
            texts.push_back(t);
        }
    }
    const char alphabet[] = {'\x81', '\x82', '\x9F', '\xE0', '\xFC', '\x40', '\x7E', '\x80',
                             '\xA0', '\xDF', '\xFD', '\xFF', '"',    '<',    'a',    '\0'};
    for (int i = 0; i < 3000; ++i) {
        std::string t(random() % 300, '\0');
        for (char& c : t)
            c = i % 2 ? alphabet[random() % sizeof alphabet] : static_cast<char>(random());
        texts.push_back(t);
    }
    /* mostly pairs and plain bytes, a special or a bad byte now and then */
    const char* const pieces[] = {"\x93\xFA", "\x96\x7B", "\x82\xA0", "\x83\x80", "\x81\x40",
                                  "a",        " ",        "\xB1",     "&",        "\"",
                                  "<",        "\x82",     "\x80"};
    for (int i = 0; i < 2000; ++i) {
        std::string t;
        const std::size_t size = random() % 600;
        while (t.size() < size) {
            const std::size_t k = random() % 64;
            t += pieces[k < 50 ? k % 7 : k < 62 ? 7 + k % 4 : 11 + k % 2];
        }
        texts.push_back(t);
    }
    for (const std::string& t : texts) {
        std::string blocks(CgiAnswer::HtmlBound(t.size()), '\0');
        SjisUtf8::Result r =
            formgate::EscapeSjisOn(GetParam(), t.data(), t.size(), &blocks[0], blocks.size());
        blocks.resize(r.written);
        ASSERT_EQ(r.read, t.size());
        ASSERT_EQ(blocks, Scalar(t)) << Hex(t);
    }
}

/* With too small an output the escaping stops before the first character
 * that does not fit, and the rest escapes as the whole. */
TEST_P(EscapeOnEveryPath, StopsBeforeACharacterThatDoesNotFit)
{
    std::string t;
    for (int i = 0; i < 30; ++i)
        t += "\x93\xFA<\x82\"abc\x80 ";
    const std::string whole = Scalar(t);
    for (std::size_t room = 0; room <= whole.size(); ++room) {
        SCOPED_TRACE(room);
        std::string out(room + 1, '#');
        SjisUtf8::Result r = formgate::EscapeSjisOn(GetParam(), t.data(), t.size(), &out[0], room);
        ASSERT_LE(r.written, room);
        EXPECT_EQ(out[room], '#');
        EXPECT_EQ(out.substr(0, r.written), whole.substr(0, r.written));
        const std::string rest = Scalar(t.substr(r.read));
        EXPECT_EQ(out.substr(0, r.written) + rest, whole);
        EXPECT_TRUE(r.read == t.size() || r.written + 8 > room);
    }
}

/* CgiAnswer::EscapeHtml runs the fastest path, with the same bytes. */
TEST(EscapeHtml, RunsTheFastestPath)
{
    std::string t;
    for (int i = 0; i < 40; ++i)
        t += "\x93\xFA<\x82\"abc\x80 \x82";
    std::string best(CgiAnswer::HtmlBound(t.size()), '\0');
    SjisUtf8::Result r = formgate::EscapeSjisOn(formgate::BestEscapePath(), t.data(), t.size(),
                                                &best[0], best.size());
    best.resize(r.written);
    EXPECT_EQ(Escape(t), best);
    EXPECT_EQ(best, Scalar(t));
}

TEST(EscapeHtml, Utf8IllFormedPartsAreReplaced)
{
    const std::string U = "\xEF\xBF\xBD";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a<b>&\"'", "a&lt;b&gt;&amp;&quot;&#39;"},
        {"\xE6\x97\xA5\xE6\x9C\xAC", "\xE6\x97\xA5\xE6\x9C\xAC"},
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"\xC2\x80\xDF\xBF\xEF\xBF\xBF\xF4\x8F\xBF\xBF",
         "\xC2\x80\xDF\xBF\xEF\xBF\xBF\xF4\x8F\xBF\xBF"},
        {"\x80", U},
        {"\xBF", U},
        {"\xC0\xAF", U + U}, /* overlong */
        {"\xC1\xBF", U + U},
        {"\xE0\x80\xAF", U + U + U},         /* overlong */
        {"\xED\xA0\x80", U + U + U},         /* a surrogate */
        {"\xF4\x90\x80\x80", U + U + U + U}, /* past U+10FFFF */
        {"\xF5\x80", U + U},
        {"\xFF", U},
        {"\xE6\x97", U},              /* cut short at the end */
        {"\xE6\x97\"", U + "&quot;"}, /* cut short before a quote */
        {"\xF0\x9F\x98<", U + "&lt;"},
        {"\xC3", U},
        {"\xC3\x22", U + "&quot;"},
        {"\xE1\x80\xE2\xF0\x91\x92\xF1\xBF\x41", U + U + U + U + "A"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Hex(c.first));
        EXPECT_EQ(Escape(c.first, SjisUtf8::UTF8), c.second);
    }
}

/* The bytes the library's form decoding gives back. */
std::string Decoded(const std::string& encoded)
{
    std::vector<char> out(encoded.size() + formgate::DECODE_SLACK + 1);
    formgate::DecodedSpan d = formgate::DecodeSpan(encoded.data(), encoded.size(), out.data());
    return std::string(d.text, d.size);
}

std::string Encoded(const std::string& text)
{
    std::string out(CgiAnswer::UrlBound(text.size()), '\0');
    SjisUtf8::Result r = CgiAnswer::EncodeUrl(text.data(), text.size(), &out[0], out.size());
    EXPECT_EQ(r.read, text.size());
    out.resize(r.written);
    return out;
}

/* Every byte but the zero byte (at which a field's text ends) decodes back
 * alone and among others; the encoding holds only what a form's encoding
 * writes. */
TEST(EncodeUrl, EveryByteDecodesBack)
{
    std::string all;
    for (int b = 1; b < 256; ++b) {
        SCOPED_TRACE(b);
        const std::string one(1, static_cast<char>(b));
        const std::string e = Encoded(one);
        EXPECT_EQ(Decoded(e), one);
        const bool kept = (b >= '0' && b <= '9') || (b >= 'a' && b <= 'z') ||
                          (b >= 'A' && b <= 'Z') || b == '*' || b == '-' || b == '.' || b == '_';
        char hex[4];
        std::snprintf(hex, sizeof hex, "%%%02X", b);
        EXPECT_EQ(e, kept ? one : b == ' ' ? "+" : hex);
        all += one;
    }
    EXPECT_EQ(Decoded(Encoded(all)), all);
    /* "Nihongo" and a Shift-JIS text with the bytes a form's syntax uses */
    EXPECT_EQ(Encoded("\x93\xFA\x96\x7B\x8C\xEA"), "%93%FA%96%7B%8C%EA");
    const std::string text = "a=b&c d+e%20\x82\xA0\x81\x60\x5C";
    EXPECT_EQ(Decoded(Encoded(text)), text);
    EXPECT_EQ(Encoded(std::string("a\0b", 3)), "a%00b");
}

TEST(EncodeUrl, StopsBeforeAByteThatDoesNotFit)
{
    char out[4];
    SjisUtf8::Result r = CgiAnswer::EncodeUrl("a\x82\xA0", 3, out, sizeof out);
    EXPECT_EQ(r.read, 2u);
    EXPECT_EQ(std::string(out, r.written), "a%82");
}

TEST(EncodeJson, RefusesTooSmallAnOutput)
{
    char out[8];
    SjisUtf8::Result r = CgiAnswer::EncodeJson("abc", 3, out, sizeof out);
    EXPECT_EQ(r.read, 0u);
    EXPECT_EQ(r.written, 0u);
}

std::string Json(const std::string& text, SjisUtf8::Charset charset)
{
    std::string out(CgiAnswer::JsonBound(text.size()), '\0');
    SjisUtf8::Result r =
        CgiAnswer::EncodeJson(text.data(), text.size(), &out[0], out.size(), charset);
    out.resize(r.written);
    return out;
}

TEST(EncodeJson, EscapesWhatCouldEndAScriptBlock)
{
    EXPECT_EQ(Json("</script><!--&", SjisUtf8::SHIFT_JIS),
              "\"\\u003c/script\\u003e\\u003c!--\\u0026\"");
    EXPECT_EQ(Json("\"\\\n\r\t\b\f\x01\x7F", SjisUtf8::SHIFT_JIS),
              "\"\\\"\\\\\\n\\r\\t\\b\\f\\u0001\\u007f\"");
    EXPECT_EQ(Json("\x93\xFA\xB1", SjisUtf8::SHIFT_JIS), "\"\\u65e5\\uff71\"");
    EXPECT_EQ(Json("\xF0\x9F\x98\x80\xE2\x80\xA8", SjisUtf8::UTF8), "\"\\ud83d\\ude00\\u2028\"");
    EXPECT_EQ(Json(std::string("a\0b", 3), SjisUtf8::SHIFT_JIS), "\"a\\u0000b\"");
    EXPECT_EQ(Json("\x82", SjisUtf8::SHIFT_JIS), "\"\\ufffd\"");
}

#ifndef _WIN32
/* Python's json module reads every string back as the text the library's
 * converter makes of the bytes: each byte alone, each lead byte with each
 * byte after it, random Shift-JIS and UTF-8 texts. */
TEST(EncodeJson, PythonReadsEveryStringBack)
{
    struct Text {
        std::string bytes;
        SjisUtf8::Charset charset;
    };
    std::vector<Text> texts;
    for (int b = 0; b < 256; ++b) {
        texts.push_back({std::string(1, static_cast<char>(b)), SjisUtf8::SHIFT_JIS});
        texts.push_back({std::string(1, static_cast<char>(b)), SjisUtf8::UTF8});
        if (Lead(b)) {
            for (int next = 0; next < 256; next += 3)
                texts.push_back({std::string{static_cast<char>(b), static_cast<char>(next)},
                                 SjisUtf8::SHIFT_JIS});
        }
    }
    std::mt19937 random(6);
    for (int i = 0; i < 500; ++i) {
        std::string t(random() % 40, '\0');
        for (char& c : t)
            c = static_cast<char>(random());
        texts.push_back({t, i % 2 ? SjisUtf8::UTF8 : SjisUtf8::SHIFT_JIS});
    }
    texts.push_back({"\xF0\x9F\x98\x80</script>\xE6\x97\xA5", SjisUtf8::UTF8});

    char path[] = "formgate_json_cases.txt";
    std::FILE* f = std::fopen(path, "wb");
    ASSERT_NE(f, nullptr);
    for (const Text& t : texts) {
        /* the JSON, then the UTF-8 the converter makes of the text, in hex */
        std::string utf8;
        if (t.charset == SjisUtf8::UTF8) {
            utf8 = t.bytes; /* Python replaces ill-formed parts as the encoder does */
        } else {
            std::string out(SjisUtf8::ToUtf8Bound(t.bytes.size()), '\0');
            SjisUtf8::Result r =
                SjisUtf8::ToUtf8(t.bytes.data(), t.bytes.size(), &out[0], out.size());
            utf8.assign(out.data(), r.written);
        }
        std::string hex;
        for (unsigned char c : utf8) {
            char two[3];
            std::snprintf(two, sizeof two, "%02x", c);
            hex += two;
        }
        std::fprintf(f, "%s %s\n", Json(t.bytes, t.charset).c_str(),
                     hex.empty() ? "-" : hex.c_str());
    }
    std::fclose(f);
    const std::string script =
        "import json, sys\n"
        "bad = 0\n"
        "for n, line in enumerate(open(sys.argv[1], 'rb')):\n"
        "    j, h = line.rstrip(b'\\n').rsplit(b' ', 1)\n"
        "    want = bytes.fromhex('' if h == b'-' else h.decode()).decode('utf-8', 'replace')\n"
        "    s = j.decode('ascii')\n"
        "    got = json.loads(s)\n"
        "    if got != want or any(c in s for c in '<>&') or any(ord(c) < 0x20 for c in s):\n"
        "        bad += 1\n"
        "        print('line', n + 1, repr(s), repr(want))\n"
        "print(n + 1, 'strings,', bad, 'wrong')\n"
        "sys.exit(1 if bad else 0)\n";
    char script_path[] = "formgate_json_check.py";
    std::FILE* s = std::fopen(script_path, "wb");
    ASSERT_NE(s, nullptr);
    std::fputs(script.c_str(), s);
    std::fclose(s);
    const std::string command = std::string("python3 ") + script_path + " " + path + " 2>&1";
    std::FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe))
        output += buffer;
    const int status = pclose(pipe);
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find(std::to_string(texts.size()) + " strings, 0 wrong"), std::string::npos)
        << output;
    std::remove(path);
    std::remove(script_path);
}
#endif

} // namespace
