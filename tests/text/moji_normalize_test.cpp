#include <gtest/gtest.h>

#include <cstdint>
#include <iomanip>
#include <ios>
#include <sstream>
#include <streambuf>
#include <string>

#include "moji.h"
#include "moji_support.h"

using moji_test::Bytes;
using moji_test::Hex;
using moji_test::MojiSettings;

namespace {

struct NormRow {
    int32_t mode;
    uint16_t in;
    uint16_t out;
};

std::string Trace(const NormRow& row)
{
    return "mode " + Hex(static_cast<uint32_t>(row.mode)) + " code " + Hex(row.in);
}

std::string Written(const Moji& m)
{
    std::ostringstream os;
    os << m;
    return os.str();
}

} // namespace

using MojiMode = MojiSettings;
using MojiNormalized = MojiSettings;
using MojiSets = MojiSettings;
using MojiPeek = MojiSettings;
using MojiWrite = MojiSettings;
using MojiFindNormalized = MojiSettings;

/* The fixture resets the mode before each test; that the mode is 0 at load
 * shows in the text consumer's recorded page, which a fresh program writes
 * under it. */
TEST_F(MojiMode, EachOperationReturnsTheNewMode)
{
    EXPECT_EQ(Moji::SetMode(0x01), 0x01);
    EXPECT_EQ(Moji::AddMode(0x10), 0x11);
    EXPECT_EQ(Moji::RemoveMode(0), 0x11);
    EXPECT_EQ(Moji::RemoveMode(0x01 | 0x40), 0x10);
    EXPECT_EQ(Moji::Mode(), 0x10);
    EXPECT_EQ(Moji::SetMode(-1), -1);
    Moji::ResetMode();
    EXPECT_EQ(Moji::Mode(), 0);
}

/* Programs pass the mode bits and compare the kinds as plain numbers, so their
 * values are fixed; the compiler checks them. */
static_assert(Moji::TO_HIRAGANA == 0x01 && Moji::TO_KATAKANA == 0x02 && Moji::TO_UPPER == 0x04 &&
              Moji::TO_LOWER == 0x08 && Moji::TO_DOUBLE == 0x10 && Moji::TO_SINGLE == 0x20 &&
              Moji::NARROW_NUMERIC == 0x40);
static_assert(Moji::KIND_NONE == 0 && Moji::KIND_ASCII == 0x7F01 && Moji::KIND_KANA == 0x7F02 &&
              Moji::KIND_DOUBLE == 0x7F11);

TEST(MojiConstants, SetsHoldTheirMembersInOrder)
{
    EXPECT_EQ(std::string(Moji::space_set), Bytes({0x81, 0x40, 0x20, 0x0D, 0x0A, 0x09}));
    EXPECT_EQ(std::string(Moji::numeric_set),
              Bytes({0x81, 0x43, 0x81, 0x44, 0x81, 0x7B, 0x81, 0x7C, 0x81, 0x5E, 0x81,
                     0x96, 0x81, 0x81, 0x81, 0x94, 0x81, 0x90, 0x81, 0x93, 0x81, 0x8F,
                     0x81, 0x97, 0x81, 0x69, 0x81, 0x6A, 0x81, 0x6D, 0x81, 0x6E}));
}

/* One row per rule of precedence or order, and per boundary of a table. */
TEST_F(MojiNormalized, AppliesTheModeWithItsPrecedence)
{
    const int32_t H = Moji::TO_HIRAGANA, K = Moji::TO_KATAKANA, U = Moji::TO_UPPER,
                  L = Moji::TO_LOWER, D = Moji::TO_DOUBLE, S = Moji::TO_SINGLE,
                  N = Moji::NARROW_NUMERIC;
    const NormRow rows[] = {
        {0, 0x41, 0x41},
        {0, 0x82A0, 0x82A0}, /* HIRAGANA A */
        {0, Moji::NO_CHAR, Moji::NO_CHAR},
        {0, 0, 0},
        {0x80, 0x61, 0x61}, /* a bit that means nothing */
        {D, 0x41, 0x8260},
        {D, 0x20, 0x8140},
        {D, 0xB1, 0x8341}, /* half-width A to KATAKANA A */
        {D, 0x0A, 0x0A},
        {D, 0x7F, 0x7F},
        {D, 0xA0, 0xA0},
        {D, 0xDF, 0x814B},
        {D, 0xE0, 0xE0},
        {D, 0x8260, 0x8260},
        {D | U, 0x61, 0x8281}, /* full-width small a: the case bit has no effect */
        {D | L, 0x41, 0x8260},
        {D | S, 0x8260, 0x41},
        {D | S, 0x61, 0x61},
        {D | S | U, 0x61, 0x61}, /* TO_DOUBLE still switches the case bits off */
        {S | L, 0x8260, 0x61},
        {S | U, 0x8281, 0x41},
        {U | L, 0x61, 0x41},
        {U | L, 0x41, 0x41},
        {L, 0x41, 0x61},
        {L, 0x8260, 0x8260}, /* full-width letters keep their case */
        {U, 0x7B, 0x7B},
        {H | K, 0x82A0, 0x8341},
        {H | K, 0x8341, 0x8341},
        {H, 0x8380, 0x82DE}, /* MU to mu, past the gap at 0x837F */
        {H, 0x837E, 0x82DD},
        {H, 0x8394, 0x8394}, /* VU has no hiragana */
        {H, 0x837F, 0x837F},
        {K, 0x82DE, 0x8380},
        {K, 0x82F1, 0x8393},
        {K, 0x829F, 0x8340},
        {S, 0x82AA, 0xB6}, /* GA (hiragana) to half-width KA */
        {S, 0x8394, 0xB3},
        {S, 0x837F, 0x837F},
        {S, 0x889F, 0x889F}, /* a kanji */
        {S, 0x8370, 0xCA},   /* PA to half-width HA */
        {S, 0x8140, 0x20},
        {S | H, 0x8341, 0xB1}, /* to single first: the kana step sees 0xB1 */
        {S | K, 0x82A0, 0xB1},
        {N, 0x8250, 0x31},
        {N, 0x8181, 0x3D},
        {N, 0x8260, 0x8260}, /* full-width letters are no numbers */
        {N, 0x8140, 0x8140},
        {N | D, 0x31, 0x31}, /* narrowed after widening */
        {H | N, 0x8250, 0x31},
    };
    for (const NormRow& row : rows) {
        SCOPED_TRACE(Trace(row));
        Moji::SetMode(row.mode);
        Moji m(row.in);
        EXPECT_EQ(m.Normalized().code, row.out);
        EXPECT_EQ(m.code, row.in) << "Normalized changed the character itself";
    }
}

TEST_F(MojiNormalized, TurnsSkipCharactersIntoZeroAfterConversion)
{
    Moji::skip_set = "a\x81\x40"; /* a, ideographic space */
    const NormRow rows[] = {
        {0, 0x61, 0},
        {0, 0x8140, 0},
        {0, 0x62, 0x62},
        {Moji::TO_LOWER, 0x41, 0},    /* A becomes a, which is skipped */
        {Moji::TO_UPPER, 0x61, 0x41}, /* a becomes A, which is not */
        {Moji::TO_DOUBLE, 0x20, 0},   /* space widens to the ideographic space */
        {Moji::TO_SINGLE, 0x8140, 0x20},
        {0, Moji::NO_CHAR, Moji::NO_CHAR},
    };
    for (const NormRow& row : rows) {
        SCOPED_TRACE(Trace(row));
        Moji::SetMode(row.mode);
        EXPECT_EQ(Moji(row.in).Normalized().code, row.out);
    }
}

TEST_F(MojiNormalized, NarrowNumericConvertsDigitsAndTheSixteenSymbolsInPlace)
{
    const char* symbols = ",.+-/*=#$%\\@()[]";
    for (int i = 0; i < 16; ++i) {
        Moji m(Moji::numeric_set + 2 * i);
        SCOPED_TRACE(Hex(m.code));
        EXPECT_EQ(&m.NarrowNumeric(), &m);
        EXPECT_EQ(m.code, static_cast<unsigned char>(symbols[i]));
    }
    for (uint16_t d = 0; d < 10; ++d) {
        Moji m(static_cast<uint16_t>(0x824F + d));
        EXPECT_EQ(m.NarrowNumeric().code, 0x30 + d);
    }
    /* Full-width letters, a symbol outside the set and the code just past the
     * digits stay, under any mode: NarrowNumeric does not read the mode. */
    Moji::SetMode(Moji::TO_SINGLE);
    for (uint16_t code : {0x8260, 0x8281, 0x8149, 0x8259, 0x824E, 0x31, 0x82A0}) {
        Moji m(code);
        EXPECT_EQ(m.NarrowNumeric().code, code) << Hex(code);
    }
}

TEST_F(MojiSets, IsInAndIsInNormalizedWalkASetDifferently)
{
    const char* lead_space = "\x81\x20"; /* a lead byte before a non-trail byte */
    EXPECT_EQ(Moji(0x20).isIn(lead_space), 0);
    EXPECT_EQ(Moji(0x8120).isIn(lead_space), 1);
    EXPECT_EQ(Moji(0x20).isInNormalized(lead_space), 1);
    EXPECT_EQ(Moji(0x81).isInNormalized(lead_space), 1);
    EXPECT_EQ(Moji(0x8120).isInNormalized(lead_space), 0);

    struct Row {
        uint16_t code;
        const char* set;
        int in;
    };
    /* clang-format off */
    const Row rows[] = {
        {0x61, "abc", 1},
        {0x64, "abc", 0},
        {0, "abc", 0},
        {0x61, "", 0},
        {0x61, nullptr, 0},
        {0x82A0, "x\x82\xA0", 1}, /* HIRAGANA A */
        {0xA0, "\x82\xA0", 0},    /* a trail byte is no member */
        {0x82, "a\x82", 0},       /* a lead byte before the terminator ends the set */
        {0x61, "\x82\x61", 0},    /* 0x82 0x61 is one member */
        {0x8261, "\x82\x61", 1},
    };
    /* clang-format on */
    for (const Row& row : rows) {
        SCOPED_TRACE(Hex(row.code));
        EXPECT_EQ(Moji(row.code).isIn(row.set), row.in);
    }
    EXPECT_EQ(Moji(uint16_t{0}).isInNormalized("abc"), 0);
    EXPECT_EQ(Moji(0x61).isInNormalized(nullptr), 0);
    EXPECT_EQ(Moji(0x61).isInNormalized(""), 0);
}

TEST_F(MojiSets, IsInNormalizedNormalizesBothSides)
{
    Moji::SetMode(Moji::TO_UPPER);
    EXPECT_EQ(Moji(0x61).isInNormalized("xA"), 1);
    EXPECT_EQ(Moji(0x41).isInNormalized("xa"), 1);
    EXPECT_EQ(Moji(0x61).isIn("xA"), 0);
    Moji::SetMode(Moji::TO_SINGLE);
    EXPECT_EQ(Moji(0xB1).isInNormalized("\x82\xA0"), 1); /* half-width A in HIRAGANA A */
    EXPECT_EQ(Moji(0x41).isInNormalized("\x82\x60"), 1); /* FULLWIDTH A */
}

TEST_F(MojiSets, SpaceAndSkip)
{
    for (uint16_t code : {0x8140, 0x20, 0x0D, 0x0A, 0x09}) {
        EXPECT_EQ(Moji(code).isSpace(), 1) << Hex(code);
    }
    for (uint16_t code : {0x0B, 0x0C, 0x00, 0x81, 0x40, 0xA0}) {
        EXPECT_EQ(Moji(code).isSpace(), 0) << Hex(code);
    }

    EXPECT_EQ(Moji(uint16_t{0}).isSkip(), 1);
    EXPECT_EQ(Moji(uint16_t{0}).isSkipNormalized(), 1);
    EXPECT_EQ(Moji(0x61).isSkip(), 0);
    Moji::skip_set = "-\x81\x5B"; /* hyphen, long vowel mark */
    Moji::SetMode(Moji::TO_SINGLE);
    EXPECT_EQ(Moji(0x2D).isSkip(), 1);
    EXPECT_EQ(Moji(0x815B).isSkip(), 1);
    EXPECT_EQ(Moji(0xB0).isSkip(), 0);           /* half-width long vowel mark */
    EXPECT_EQ(Moji(0xB0).isSkipNormalized(), 1); /* ... is the set's member once narrowed */
    EXPECT_EQ(Moji(0x817C).isSkipNormalized(), 1);
    EXPECT_EQ(Moji(0x61).isSkipNormalized(), 0);
}

TEST(MojiKind, ClassifiesByTheFirstRuleThatApplies)
{
    struct Row {
        uint16_t code;
        int kind;
    };
    const Row rows[] = {
        {0x0A, Moji::KIND_ASCII},    {0x09, Moji::KIND_ASCII},         {0x0D, Moji::KIND_ASCII},
        {0x20, Moji::KIND_ASCII},    {0x7F, Moji::KIND_ASCII},         {0x8140, Moji::KIND_ASCII},
        {0xA0, Moji::KIND_KANA},     {0xDF, Moji::KIND_KANA},          {0x82A0, Moji::KIND_DOUBLE},
        {0xFCFC, Moji::KIND_DOUBLE}, {0x8540, Moji::KIND_DOUBLE},      {0x80, Moji::KIND_NONE},
        {0, Moji::KIND_NONE},        {0x0B, Moji::KIND_NONE},          {0x1F, Moji::KIND_NONE},
        {0x9F, Moji::KIND_NONE},     {0xE0, Moji::KIND_NONE},          {0xFF, Moji::KIND_NONE},
        {0x8120, Moji::KIND_NONE},   {Moji::NO_CHAR, Moji::KIND_NONE},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(Moji(row.code).Kind(), row.kind) << Hex(row.code);
    }
}

TEST_F(MojiFindNormalized, ComparesNormalizedCodesAndStepsByTheWidthAsRead)
{
    Moji::SetMode(Moji::TO_UPPER);
    const char* text = "xa";
    const char* cursor = text;
    EXPECT_EQ(Moji(0x41).Find(cursor), 0);
    EXPECT_EQ(Moji(0x41).FindNormalized(cursor), 1);
    EXPECT_EQ(cursor, text + 1);

    Moji::SetMode(Moji::TO_SINGLE);
    const char* kana = "\x82\xA0\x82\xA2"; /* HIRAGANA A, HIRAGANA I */
    cursor = kana;
    EXPECT_EQ(Moji(0xB2).FindNormalized(cursor), 1); /* half-width I */
    EXPECT_EQ(cursor, kana + 2);
    /* 0xA0 here is the trail byte of the first character, never a character. */
    cursor = kana;
    EXPECT_EQ(Moji(0xA0).FindNormalized(cursor), 0);
    EXPECT_EQ(cursor, kana);

    Moji::ResetMode();
    const char* empty = "";
    const char* none = nullptr;
    EXPECT_EQ(Moji(0x61).FindNormalized(empty), 0);
    EXPECT_EQ(Moji(0x61).FindNormalized(none), 0);
    EXPECT_EQ(none, nullptr);
    cursor = "abc";
    EXPECT_EQ(Moji(uint16_t{0}).FindNormalized(cursor), 0);
    EXPECT_EQ(Moji(Moji::NO_CHAR).FindNormalized(cursor), 0);
    /* A skip character is never found, even where the text holds it. */
    Moji::skip_set = "b";
    EXPECT_EQ(Moji(0x62).FindNormalized(cursor), 0);
}

TEST_F(MojiPeek, LooksAheadWithoutConsuming)
{
    std::istringstream is(Bytes({0x82, 0xA0, 0x61}));
    Moji m;
    EXPECT_EQ(m.Peek(is).code, 0x82A0);
    EXPECT_EQ(Moji().Read(is).code, 0x82A0);
    EXPECT_EQ(m.Peek(is).code, 0x61);
    EXPECT_EQ(m.Peek(is).code, 0x61);
    EXPECT_EQ(Moji().Read(is).code, 0x61);
    EXPECT_TRUE(is.good());

    EXPECT_EQ(m.Peek(is).code, 0x00FF);
    EXPECT_TRUE(is.eof());
    EXPECT_FALSE(is.fail());
    /* Once at the end of input the next read finds the stream not good. */
    EXPECT_EQ(m.Peek(is).code, Moji::NO_CHAR);
    EXPECT_TRUE(is.eof());
    EXPECT_FALSE(is.fail());
    EXPECT_EQ(Moji().Read(is).code, Moji::NO_CHAR);
}

TEST_F(MojiPeek, KeepsALeadByteBeforeANonTrailByteAlone)
{
    std::istringstream is(Bytes({0x82, 0x20, 0x82}));
    Moji m;
    EXPECT_EQ(m.Peek(is).code, 0x82);
    EXPECT_EQ(Moji().Read(is).code, 0x82);
    EXPECT_EQ(m.Peek(is).code, 0x20);
    EXPECT_EQ(Moji().Read(is).code, 0x20);
    EXPECT_EQ(m.Peek(is).code, 0x82);
    EXPECT_TRUE(is.good());
}

namespace {

/* A buffer that hands out its bytes but cannot tell or move its position,
 * like a pipe. */
class UnseekableBuf : public std::streambuf {
public:
    explicit UnseekableBuf(std::string bytes) : bytes_(std::move(bytes))
    {
        setg(bytes_.data(), bytes_.data(), bytes_.data() + bytes_.size());
    }

private:
    std::string bytes_;
};

} // namespace

TEST_F(MojiPeek, FailsOnAStreamThatCannotTellItsPosition)
{
    UnseekableBuf buf("ab");
    std::istream is(&buf);
    Moji m(0x41);
    EXPECT_EQ(m.Peek(is).code, Moji::NO_CHAR);
    EXPECT_TRUE(is.fail());
    is.clear();
    EXPECT_EQ(Moji().Read(is).code, 0x61) << "the failed peek consumed a byte";
}

namespace {

/* A buffer that can tell its position only while it has bytes left, and can
 * always be moved back. */
class TellWhileFullBuf : public std::streambuf {
public:
    explicit TellWhileFullBuf(std::string bytes) : bytes_(std::move(bytes))
    {
        setg(bytes_.data(), bytes_.data(), bytes_.data() + bytes_.size());
    }

protected:
    pos_type seekoff(off_type off, std::ios::seekdir dir, std::ios::openmode) override
    {
        if (off != 0 || dir != std::ios::cur || gptr() == egptr())
            return pos_type(off_type(-1));
        return pos_type(gptr() - eback());
    }
    pos_type seekpos(pos_type pos, std::ios::openmode) override
    {
        setg(eback(), eback() + off_type(pos), egptr());
        return pos;
    }

private:
    std::string bytes_;
};

} // namespace

/* When the position after the read cannot be told, the stream is cleared and
 * moved back to where it was. */
TEST_F(MojiPeek, MovesBackWhenThePositionIsLostByTheRead)
{
    TellWhileFullBuf buf("a");
    std::istream is(&buf);
    Moji m;
    EXPECT_EQ(m.Peek(is).code, 0x61);
    EXPECT_TRUE(is.good());
    EXPECT_EQ(Moji().Read(is).code, 0x61);
}

TEST_F(MojiPeek, OnAStreamThatIsNotGoodReadsNothing)
{
    std::istringstream is("ab");
    is.setstate(std::ios::failbit);
    Moji m;
    EXPECT_EQ(m.Peek(is).code, Moji::NO_CHAR);
    EXPECT_TRUE(is.fail());
    is.clear();
    EXPECT_EQ(Moji().Read(is).code, 0x61);
}

TEST_F(MojiWrite, WritesTheNormalizedCharacter)
{
    struct Row {
        int32_t mode;
        uint16_t code;
        std::string bytes;
    };
    const Row rows[] = {
        {0, 0x82A0, Bytes({0x82, 0xA0})},
        {0, 0x41, "A"},
        {0, 0, ""},
        {0, 0x8120, " "}, /* an illegal code: its low byte */
        {0, 0x8100, std::string(1, '\0')},
        {0, Moji::NO_CHAR, Bytes({0xFF})},
        {0, 0x0A, "\n"},
        {0, 0xB1, Bytes({0xB1})},
        {Moji::TO_DOUBLE, 0x41, Bytes({0x82, 0x60})},
        {Moji::TO_SINGLE, 0x82A0, Bytes({0xB1})},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(Trace({row.mode, row.code, 0}));
        Moji::SetMode(row.mode);
        EXPECT_EQ(Written(Moji(row.code)), row.bytes);
    }
    Moji::ResetMode();
    Moji::skip_set = "x";
    EXPECT_EQ(Written(Moji(0x78)), "");
}

TEST_F(MojiWrite, IsOneFormattedItem)
{
    std::ostringstream os;
    os << std::setw(4) << std::setfill('*') << Moji(0x82A0) << Moji(0x61);
    EXPECT_EQ(os.str(), Bytes({'*', '*', 0x82, 0xA0, 'a'}));
    os.str("");
    os << std::left << std::setw(3) << Moji(0x61) << '|';
    EXPECT_EQ(os.str(), "a**|");
    /* Nothing written leaves the width for the next item. */
    os.str("");
    os << std::right << std::setw(3) << Moji(uint16_t{0}) << 'b';
    EXPECT_EQ(os.str(), "**b");

    std::ostringstream failed;
    failed.setstate(std::ios::failbit);
    failed << Moji(0x41) << Moji(0x82A0);
    EXPECT_EQ(failed.str(), "");
}

namespace {

/* A destination that takes no byte at all. */
class FullBuf : public std::streambuf {
protected:
    int_type overflow(int_type) override { return traits_type::eof(); }
};

} // namespace

TEST_F(MojiWrite, MarksTheStreamWhenTheDestinationIsFull)
{
    FullBuf buf;
    std::ostream os(&buf);
    os << Moji(0x82A0);
    EXPECT_TRUE(os.fail());
    std::ostream single(&buf);
    single << Moji(0x61);
    EXPECT_TRUE(single.fail());
}
