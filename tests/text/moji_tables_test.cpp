/*
 * The conversion tables, checked against what they must satisfy rather than
 * against a copy of themselves: their own inverse properties, and the images
 * that an independent source (Python's cp932 codec and Unicode database, see
 * data/make_width_pairs.py) gives, apart from the listed known differences.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "moji.h"
#include "moji_support.h"

using moji_test::Hex;

namespace {

constexpr uint32_t ALL_CODES = 0x10000;

uint16_t Under(int32_t mode, uint16_t code)
{
    Moji::SetMode(mode);
    return Moji(code).Normalized().code;
}

/* The expected images read from the data file. For each conversion: the
 * images the source gives (more than one where the code page has duplicate
 * characters), and the codes where the library's binding image differs. */
class Reference {
public:
    bool Load(const char* path)
    {
        std::ifstream in(path);
        std::string line;
        while (std::getline(in, line)) {
            line = line.substr(0, line.find('#'));
            std::istringstream fields(line);
            std::string conv;
            if (!(fields >> conv))
                continue;
            std::string word;
            std::vector<uint16_t> codes;
            if (conv == "known") {
                fields >> conv;
            }
            while (fields >> word) {
                codes.push_back(static_cast<uint16_t>(std::stoul(word, nullptr, 16)));
            }
            if (codes.size() < 2)
                return false;
            bool known = line.compare(0, 5, "known") == 0;
            if (known && codes.size() != 2)
                return false;
            auto& target = known ? known_[conv] : source_[conv];
            target[codes[0]].assign(codes.begin() + 1, codes.end());
        }
        return !source_.empty() && in.eof();
    }

    /* What the source gives for `code`: its images, or the code itself. */
    std::vector<uint16_t> Source(const std::string& conv, uint16_t code) const
    {
        auto table = source_.find(conv);
        if (table != source_.end()) {
            auto row = table->second.find(code);
            if (row != table->second.end())
                return row->second;
        }
        return {code};
    }

    bool IsKnown(const std::string& conv, uint16_t code) const { return Find(known_, conv, code); }

    /* The image the library must give: the binding one at a known
     * difference, else the source's only image. */
    uint16_t Image(const std::string& conv, uint16_t code) const
    {
        auto table = known_.find(conv);
        if (table != known_.end()) {
            auto row = table->second.find(code);
            if (row != table->second.end())
                return row->second.front();
        }
        std::vector<uint16_t> images = Source(conv, code);
        return images.size() == 1 ? images.front() : Moji::NO_CHAR;
    }

    const std::map<uint16_t, std::vector<uint16_t>>& Known(const std::string& conv) const
    {
        static const std::map<uint16_t, std::vector<uint16_t>> none;
        auto table = known_.find(conv);
        return table != known_.end() ? table->second : none;
    }

private:
    using Table = std::map<std::string, std::map<uint16_t, std::vector<uint16_t>>>;

    static bool Find(const Table& t, const std::string& conv, uint16_t code)
    {
        auto table = t.find(conv);
        return table != t.end() && table->second.count(code) != 0;
    }

    Table source_;
    Table known_;
};

class MojiTables : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        reference = new Reference;
        loaded = reference->Load(FORMGATE_WIDTH_PAIRS);
    }
    static void TearDownTestSuite()
    {
        delete reference;
        reference = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(loaded) << "cannot read " << FORMGATE_WIDTH_PAIRS;
        Moji::ResetMode();
    }
    void TearDown() override { Moji::ResetMode(); }

    static Reference* reference;
    static bool loaded;
};

Reference* MojiTables::reference = nullptr;
bool MojiTables::loaded = false;

struct Conversion {
    const char* name;
    int32_t bit;
};

const Conversion conversions[] = {
    {"double", Moji::TO_DOUBLE},     {"single", Moji::TO_SINGLE}, {"katakana", Moji::TO_KATAKANA},
    {"hiragana", Moji::TO_HIRAGANA}, {"upper", Moji::TO_UPPER},   {"lower", Moji::TO_LOWER},
};

/* The characters NarrowNumeric turns into ASCII: the digits and the 16
 * symbols of numeric_set, recognized by their narrowed form. */
bool IsNarrowedNumber(const Reference& ref, uint16_t code)
{
    static const std::string targets = "0123456789,.+-/*=#$%\\@()[]";
    uint16_t narrow = ref.Image("single", code);
    return code > 0xFF && narrow <= 0xFF &&
           targets.find(static_cast<char>(narrow)) != std::string::npos;
}

/* The mode applied as documented, step by step, with the reference images. */
uint16_t Expected(const Reference& ref, int32_t m, uint16_t c)
{
    if (c == Moji::NO_CHAR || m == 0)
        return c;
    const bool d = m & Moji::TO_DOUBLE, s = m & Moji::TO_SINGLE, u = m & Moji::TO_UPPER,
               l = m & Moji::TO_LOWER, h = m & Moji::TO_HIRAGANA, k = m & Moji::TO_KATAKANA;
    if (d && !s)
        c = ref.Image("double", c);
    if (s)
        c = ref.Image("single", c);
    if (!d && l && !u)
        c = ref.Image("lower", c);
    if (!d && u)
        c = ref.Image("upper", c);
    if (h && !k)
        c = ref.Image("hiragana", c);
    if (k)
        c = ref.Image("katakana", c);
    if ((m & Moji::NARROW_NUMERIC) && IsNarrowedNumber(ref, c))
        c = ref.Image("single", c);
    return c;
}

} // namespace

/* Each conversion alone, over every code: the source's image, or at a known
 * difference the binding image, which must then really differ from it. */
TEST_F(MojiTables, AgreeWithTheIndependentSourceExceptKnownDifferences)
{
    for (const Conversion& conv : conversions) {
        SCOPED_TRACE(conv.name);
        int mismatches = 0;
        for (uint32_t code = 0; code < ALL_CODES && mismatches < 10; ++code) {
            auto c = static_cast<uint16_t>(code);
            uint16_t got = Under(conv.bit, c);
            std::vector<uint16_t> source = reference->Source(conv.name, c);
            bool in_source = std::find(source.begin(), source.end(), got) != source.end();
            if (reference->IsKnown(conv.name, c)) {
                EXPECT_EQ(got, reference->Image(conv.name, c)) << Hex(c);
                EXPECT_FALSE(in_source) << Hex(c) << " is listed as a difference but agrees";
            } else if (!in_source) {
                ++mismatches;
                ADD_FAILURE() << Hex(c) << " became " << Hex(got) << ", the source gives "
                              << Hex(source.front());
            }
        }
    }
    EXPECT_EQ(reference->Known("double").size(), 7u);
    EXPECT_EQ(reference->Known("single").size(), 22u);
}

/* Every code under every mode bit alone and the combinations whose precedence
 * matters, against the documented order of the steps. */
TEST_F(MojiTables, EveryCodeUnderEveryModeFollowsTheStepsInOrder)
{
    const int32_t H = Moji::TO_HIRAGANA, K = Moji::TO_KATAKANA, U = Moji::TO_UPPER,
                  L = Moji::TO_LOWER, D = Moji::TO_DOUBLE, S = Moji::TO_SINGLE,
                  N = Moji::NARROW_NUMERIC;
    /* clang-format off */
    const int32_t modes[] = {0,     H,     K,     U,     L,     D,         S,     N,
                             0x80,  D | S, D | U, D | L, S | U, S | L,     U | L, D | S | U,
                             H | K, S | H, S | K, D | H, D | K, D | N,     S | N, H | N,
                             K | N, U | N, 0x7F,  -1,    U | L | H | K | N};
    /* clang-format on */
    for (int32_t mode : modes) {
        SCOPED_TRACE("mode " + Hex(static_cast<uint32_t>(mode)));
        int mismatches = 0;
        for (uint32_t code = 0; code < ALL_CODES && mismatches < 10; ++code) {
            auto c = static_cast<uint16_t>(code);
            uint16_t want = Expected(*reference, mode, c);
            uint16_t got = Under(mode, c);
            if (got != want) {
                ++mismatches;
                ADD_FAILURE() << Hex(c) << " became " << Hex(got) << ", expected " << Hex(want);
            }
        }
    }
}

/* NarrowNumeric does not read the mode; it changes exactly the ten digits and
 * the sixteen symbols. */
TEST_F(MojiTables, NarrowNumericChangesExactlyTheDigitsAndSymbols)
{
    int changed = 0;
    for (uint32_t code = 0; code < ALL_CODES; ++code) {
        auto c = static_cast<uint16_t>(code);
        Moji m(c);
        uint16_t want = IsNarrowedNumber(*reference, c) ? reference->Image("single", c) : c;
        EXPECT_EQ(m.NarrowNumeric().code, want) << Hex(c);
        changed += m.code != c;
    }
    EXPECT_EQ(changed, 26);
}

/* The width conversions undo each other on the 158 codes that have a
 * full-width form, and no two of them share one. */
TEST_F(MojiTables, WidthConversionsUndoEachOther)
{
    std::set<uint16_t> images;
    for (uint16_t c = 0; c <= 0xFF; ++c) {
        uint16_t wide = Under(Moji::TO_DOUBLE, c);
        if (wide == c)
            continue;
        SCOPED_TRACE(Hex(c));
        EXPECT_EQ(Moji(wide).isDouble(), 1);
        EXPECT_EQ(Under(Moji::TO_SINGLE, wide), c);
        images.insert(wide);
        bool printable = (c >= 0x20 && c <= 0x7E) || (c >= 0xA1 && c <= 0xDF);
        EXPECT_TRUE(printable);
    }
    EXPECT_EQ(images.size(), 158u);
    /* Nothing above 0xFF is widened. */
    for (uint32_t code = 0x100; code < ALL_CODES; ++code) {
        auto c = static_cast<uint16_t>(code);
        ASSERT_EQ(Under(Moji::TO_DOUBLE, c), c) << Hex(c);
    }
}

/* The kana conversions undo each other on hiragana 0x829F-0x82F1 and katakana
 * 0x8340-0x8393 (less the gap at 0x837F), and touch nothing else. */
TEST_F(MojiTables, KanaConversionsUndoEachOther)
{
    int to_katakana = 0, to_hiragana = 0;
    for (uint32_t code = 0; code < ALL_CODES; ++code) {
        auto c = static_cast<uint16_t>(code);
        uint16_t k = Under(Moji::TO_KATAKANA, c);
        uint16_t h = Under(Moji::TO_HIRAGANA, c);
        bool hiragana = c >= 0x829F && c <= 0x82F1;
        bool katakana = c >= 0x8340 && c <= 0x8393 && c != 0x837F;
        SCOPED_TRACE(Hex(c));
        EXPECT_EQ(k != c, hiragana);
        EXPECT_EQ(h != c, katakana);
        if (hiragana) {
            EXPECT_TRUE(k >= 0x8340 && k <= 0x8393 && k != 0x837F);
            EXPECT_EQ(Under(Moji::TO_HIRAGANA, k), c);
            ++to_katakana;
        }
        if (katakana) {
            EXPECT_TRUE(h >= 0x829F && h <= 0x82F1);
            EXPECT_EQ(Under(Moji::TO_KATAKANA, h), c);
            ++to_hiragana;
        }
    }
    EXPECT_EQ(to_katakana, 83);
    EXPECT_EQ(to_hiragana, 83);
}
