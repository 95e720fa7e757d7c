/*
 * MojiArray::Compose: a half-width kana and the half-width voiced or
 * semi-voiced mark after it become one full-width katakana. A table of cases,
 * the order with the normalization mode, and every single-byte base with
 * both marks against an independent source (Python's cp932 codec and NFKC,
 * see data/make_voiced_pairs.py).
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>

#include "moji_array.h"
#include "moji_array_support.h"

using moji_test::CodeArray;
using moji_test::Codes;
using moji_test::CodesOf;
using moji_test::MojiSettings;
using moji_test::NO;
using moji_test::SentinelOf;

namespace {

constexpr uint16_t DAKU = 0xDE;    /* half-width voiced mark */
constexpr uint16_t HANDAKU = 0xDF; /* half-width semi-voiced mark */
constexpr uint16_t H_A = 0xB1;     /* half-width A */
constexpr uint16_t H_U = 0xB3;     /* half-width U */
constexpr uint16_t H_KA = 0xB6;    /* half-width KA */
constexpr uint16_t H_KI = 0xB7;    /* half-width KI */
constexpr uint16_t H_TA = 0xC0;    /* half-width TA */
constexpr uint16_t H_HA = 0xCA;    /* half-width HA */
constexpr uint16_t H_HO = 0xCE;    /* half-width HO */
constexpr uint16_t H_WA = 0xDC;    /* half-width WA */
constexpr uint16_t H_SMALL_YA = 0xAC;
constexpr uint16_t KA = 0x834A; /* full-width KA */
constexpr uint16_t GA = 0x834B;
constexpr uint16_t GI = 0x834D;
constexpr uint16_t DA = 0x835F;
constexpr uint16_t PA = 0x8370;
constexpr uint16_t BO = 0x837B;
constexpr uint16_t PO = 0x837C;
constexpr uint16_t VU = 0x8394;
constexpr uint16_t HIRA_KA = 0x82A9;
constexpr uint16_t FULL_DAKU = 0x814A; /* full-width voiced mark */

using MojiArrayCompose = MojiSettings;

} // namespace

TEST_F(MojiArrayCompose, JoinsAKanaWithTheMarkAfterItWhereTheCodePageHasTheKatakana)
{
    struct Row {
        const char* what;
        Codes in;
        Codes out;
    };
    const Row rows[] = {
        {"voiced", {H_KA, DAKU}, {GA, NO}},
        {"semi-voiced", {H_HA, HANDAKU}, {PA, NO}},
        {"VU from U", {H_U, DAKU}, {VU, NO}},
        {"last of each table", {H_HO, DAKU, H_HO, HANDAKU}, {BO, PO, NO, NO}},
        {"inside a word, the rest moves forward",
         {0xD4, 0xCF, H_TA, DAKU, 0x20, H_TA, 0xDB, H_U},
         {0xD4, 0xCF, DA, 0x20, H_TA, 0xDB, H_U, NO}},
        {"a full array frees its last slot", {H_KI, DAKU, H_SMALL_YA}, {GI, H_SMALL_YA, NO}},
        {"A has no voiced form", {H_A, DAKU}, {H_A, DAKU}},
        {"voiced WA is not in the code page", {H_WA, DAKU}, {H_WA, DAKU}},
        {"KA has no semi-voiced form", {H_KA, HANDAKU}, {H_KA, HANDAKU}},
        {"a second mark stays", {H_KA, DAKU, DAKU}, {GA, DAKU, NO}},
        {"a mark first stays", {DAKU, H_KA}, {DAKU, H_KA}},
        {"a kana in the last slot", {H_KA}, {H_KA}},
        {"a full-width kana is mixed width", {KA, DAKU}, {KA, DAKU}},
        {"hiragana likewise", {HIRA_KA, DAKU}, {HIRA_KA, DAKU}},
        {"the full-width mark is no half-width mark", {H_KA, FULL_DAKU}, {H_KA, FULL_DAKU}},
        {"ASCII", {0x61, DAKU}, {0x61, DAKU}},
        {"a lone lead byte", {0x83, DAKU}, {0x83, DAKU}},
        {"a skip character between", {H_KA, 0, DAKU}, {H_KA, 0, DAKU}},
        {"a skip character before stays in place", {0, H_KA, DAKU, 0x61}, {0, GA, 0x61, NO}},
        {"no join across an end marker", {H_KA, NO, DAKU}, {H_KA, NO, DAKU}},
        {"slots after the first end marker are not touched",
         {H_KA, DAKU, NO, H_KA, DAKU},
         {GA, NO, NO, H_KA, DAKU}},
        {"an empty array", {}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        CodeArray a(row.in);
        EXPECT_EQ(CodesOf(a.Compose()), row.out);
    }
}

/* Compose reads and writes codes as stored: the mode changes neither what
 * joins nor what is stored, and the sentinel is left alone. */
TEST_F(MojiArrayCompose, WorksOnTheStoredCodesUnderAnyMode)
{
    const Codes in = {H_KA, DAKU, 0x61, H_HA, HANDAKU};
    const Codes out = {GA, 0x61, PA, NO, NO};
    for (int32_t mode :
         {0, Moji::TO_SINGLE | Moji::TO_HIRAGANA, Moji::TO_DOUBLE | Moji::TO_UPPER, 0x7F}) {
        SCOPED_TRACE(mode);
        Moji::SetMode(mode);
        CodeArray a(in);
        static_cast<Moji&>(a).code = 0x41;
        EXPECT_EQ(&a.Compose(), &a);
        EXPECT_EQ(CodesOf(a), out);
        EXPECT_EQ(SentinelOf(a), 0x41);
    }
}

/* The joined katakana is normalized like any stored katakana, so Compose
 * comes before NormalizeAll: under TO_DOUBLE the conversion, one character at
 * a time, would make a full-width kana and a full-width mark of the pair,
 * which Compose then leaves. Under TO_SINGLE a voiced katakana is written as
 * its half-width base alone. */
TEST_F(MojiArrayCompose, ComesBeforeTheNormalizationOfTheMode)
{
    /* YAMADA in half-width katakana (DA as TA and the voiced mark), TAROU in
     * hiragana */
    MojiArray reading("\xD4\xCF\xC0\xDE \x82\xBD\x82\xEB\x82\xA4");
    Moji::SetMode(Moji::TO_DOUBLE | Moji::TO_KATAKANA);
    reading.Compose().NormalizeAll();
    Moji::ResetMode();
    /* full-width YA MA DA, ideographic space, TA RO U */
    EXPECT_EQ(std::string(KString(reading).str),
              "\x83\x84\x83\x7D\x83\x5F\x81\x40\x83\x5E\x83\x8D\x83\x45");

    MojiArray late("\xB6\xDE"); /* half-width KA, voiced mark */
    Moji::SetMode(Moji::TO_DOUBLE);
    late.NormalizeAll();
    EXPECT_EQ(CodesOf(late.Compose()), (Codes{KA, FULL_DAKU}));

    MojiArray narrow("\xB6\xDE");
    narrow.Compose();
    Moji::SetMode(Moji::TO_SINGLE);
    std::ostringstream os;
    os << narrow;
    EXPECT_EQ(os.str(), "\xB6");
}

/* Over a caller's slots the joining happens in those slots. */
TEST_F(MojiArrayCompose, JoinsInTheCallersSlots)
{
    Moji slots[3] = {Moji(H_HA), Moji(HANDAKU), Moji(0x61)};
    {
        MojiArray a(slots, 3);
        a.Compose();
    }
    EXPECT_EQ(slots[0].code, PA);
    EXPECT_EQ(slots[1].code, 0x61);
    EXPECT_EQ(slots[2].code, NO);
}

/* Every single-byte base with each mark: the pairs the source joins, into
 * the code it gives, and no other pair. */
TEST_F(MojiArrayCompose, AgreesWithTheIndependentSource)
{
    std::map<std::pair<uint16_t, uint16_t>, uint16_t> joins;
    std::ifstream in(FORMGATE_VOICED_PAIRS);
    ASSERT_TRUE(in) << "cannot read " << FORMGATE_VOICED_PAIRS;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line.substr(0, line.find('#')));
        std::string word, base, mark, joined;
        if (!(fields >> word))
            continue;
        ASSERT_EQ(word, "join") << line;
        ASSERT_TRUE(fields >> base >> mark >> joined) << line;
        joins[{static_cast<uint16_t>(std::stoul(base, nullptr, 16)),
               static_cast<uint16_t>(std::stoul(mark, nullptr, 16))}] =
            static_cast<uint16_t>(std::stoul(joined, nullptr, 16));
    }
    /* 20 voiced and 5 semi-voiced katakana, and VU */
    EXPECT_EQ(joins.size(), 26u);
    for (uint16_t mark : {DAKU, HANDAKU}) {
        for (uint16_t base = 0; base <= 0xFF; ++base) {
            SCOPED_TRACE(testing::Message() << std::hex << base << " " << mark);
            auto it = joins.find({base, mark});
            const Codes want = it != joins.end() ? Codes{it->second, NO} : Codes{base, mark};
            CodeArray a({base, mark});
            EXPECT_EQ(CodesOf(a.Compose()), want);
        }
    }
}
