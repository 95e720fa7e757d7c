/*
 * Fuzzes the character: the first character of a text, reading and peeking a
 * stream, Find and FindNormalized, set membership, normalization, kinds and
 * output, under a fuzzed mode and skip set. Every text lies in a block of
 * exactly its size. Checked: reading takes one Shift-JIS character at a time
 * and never yields an illegal code; Peek gives what the next Read gives and
 * leaves the stream where it was; Find agrees with a reference walk and never
 * stops inside a character; Write puts out the normalized character.
 */
#include <cstdint>
#include <sstream>
#include <string>

#include "text_support.h"

namespace {

void CheckKind(const Moji& m)
{
    const int k = m.Kind();
    FUZZ_CHECK(k == Moji::KIND_NONE || k == Moji::KIND_ASCII || k == Moji::KIND_KANA ||
               k == Moji::KIND_DOUBLE);
}

/* Write puts out the bytes of the normalized code: none for 0, two for a
 * legal double-byte code, else its low byte. */
void CheckWrite(const Moji& m)
{
    std::ostringstream os;
    m.Write(os);
    const uint16_t n = m.Normalized().code;
    std::string want;
    if (n == 0)
        want = "";
    else if (fuzz::LegalDouble(n))
        want = {static_cast<char>(n >> 8), static_cast<char>(n & 0xFF)};
    else
        want = std::string(1, static_cast<char>(n & 0xFF));
    FUZZ_CHECK(os.str() == want);
}

/* Reads the whole stream, peeking before every read. */
void CheckStream(const std::string& bytes)
{
    std::istringstream is(bytes);
    std::size_t pos = 0;
    for (int guard = 0; guard <= static_cast<int>(bytes.size()) + 1; ++guard) {
        Moji peeked;
        peeked.Peek(is);
        FUZZ_CHECK(!is.fail());
        if (pos == bytes.size()) { /* Peek at the end leaves the stream at the end */
            FUZZ_CHECK(peeked.code == 0x00FF && is.eof());
            Moji after;
            after.Read(is);
            FUZZ_CHECK(after.code == Moji::NO_CHAR);
            return;
        }
        FUZZ_CHECK(is.good());
        Moji read;
        read.Read(is);
        FUZZ_CHECK(peeked.code == read.code);
        int width = 1;
        const uint16_t want = fuzz::FirstChar(bytes.c_str() + pos, width);
        /* a lead byte before a zero byte inside the stream is one byte */
        FUZZ_CHECK(read.code == want);
        FUZZ_CHECK(read.Width() == width);
        FUZZ_CHECK(read.isSingle() + read.isDouble() == 1);
        CheckKind(read);
        CheckWrite(read);
        pos += static_cast<std::size_t>(width);
    }
    FUZZ_CHECK(false); /* every read takes at least one byte */
}

/* Find and FindNormalized from every character start of a text. */
void CheckFind(const fuzz::ExactText& text, Moji m)
{
    const char* start = text.get();
    const std::string& s = text.str();
    const uint16_t norm = m.Normalized().code;
    const char* cursor = start;
    const bool found = m.Find(cursor) == 1;
    const char* ncursor = start;
    const bool nfound = m.FindNormalized(ncursor) == 1;
    std::size_t want = std::string::npos;
    std::size_t nwant = std::string::npos;
    for (std::size_t p = 0; p < s.size();) {
        int width = 1;
        Moji c(fuzz::FirstChar(s.c_str() + p, width));
        if (want == std::string::npos && m.code != 0 && c.code == m.code)
            want = p;
        if (nwant == std::string::npos && norm != 0 && c.Normalized().code == norm)
            nwant = p;
        p += static_cast<std::size_t>(width);
    }
    FUZZ_CHECK(found == (want != std::string::npos));
    FUZZ_CHECK(cursor == (found ? start + want : start));
    FUZZ_CHECK(nfound == (nwant != std::string::npos));
    FUZZ_CHECK(ncursor == (nfound ? start + nwant : start));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Input in(data, size);
    fuzz::Settings settings(in);
    const auto code = in.Integral<uint16_t>();
    const fuzz::ExactText set(in.Text(16));
    const std::string bytes = in.Rest();
    const fuzz::ExactText text(bytes);

    Moji first(text.get());
    int width = 1;
    FUZZ_CHECK(first.code == fuzz::FirstChar(text.get(), width));
    FUZZ_CHECK(Moji(static_cast<const char*>(nullptr)).code == Moji::NO_CHAR);

    Moji m(code);
    CheckKind(m);
    CheckWrite(m);
    FUZZ_CHECK(m.Width() == (fuzz::LegalDouble(code) ? 2 : 1));
    const int in_set = m.isIn(set.get());
    FUZZ_CHECK(in_set == 0 || in_set == 1);
    FUZZ_CHECK(m.isIn(nullptr) == 0 && m.isInNormalized(nullptr) == 0);
    if (code == 0)
        FUZZ_CHECK(in_set == 0 && m.isSkip() == 1 && m.isSkipNormalized() == 1);
    const int in_norm = m.isInNormalized(set.get());
    FUZZ_CHECK(in_norm == 0 || in_norm == 1);
    const Moji n = m.Normalized();
    if (code == Moji::NO_CHAR)
        FUZZ_CHECK(n.code == Moji::NO_CHAR);
    /* the skip rule applies to the converted code */
    if (n.code != Moji::NO_CHAR)
        FUZZ_CHECK(n.code == 0 || n.isIn(Moji::skip_set) == 0);
    if (Moji::Mode() == 0 && m.isSkip())
        FUZZ_CHECK(n.code == 0);
    Moji narrow(code);
    narrow.NarrowNumeric();
    FUZZ_CHECK(narrow.code == code || narrow.code < 0x80);

    CheckFind(text, m);
    CheckFind(text, first);
    CheckStream(bytes);
    return 0;
}
