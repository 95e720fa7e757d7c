/*
 * Shared pieces of the fuzz harnesses: a check that aborts with a message (so
 * that libFuzzer records the input as a crash), the invariants of a counted
 * string, and a small reference model of splitting and decoding form text.
 *
 * The model is written from the rules of the field store, byte by byte and
 * without the library's fast paths, so that the harnesses compare two
 * independent readings of the same input.
 */
#ifndef FORMGATE_FUZZ_SUPPORT_H
#define FORMGATE_FUZZ_SUPPORT_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>

#include "form/form_decode.h"
#include "formgate.h"

#define FUZZ_CHECK(cond)                                                                           \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            std::fprintf(stderr, "%s:%d: invariant violated: %s\n", __FILE__, __LINE__, #cond);    \
            std::abort();                                                                          \
        }                                                                                          \
    } while (0)

namespace fuzz {

/* The exit status of a harness told to run on a path that this processor
 * lacks: the run is reported as skipped, never as a test of another path. */
constexpr int SKIPPED = 77;

/* The decoding path a harness runs on: the one that FORMGATE_DECODE_PATH
 * names ("scalar", "sse4.1" or "avx2"), else the processor's own choice. A
 * named path that this processor lacks ends the harness with SKIPPED, an
 * unknown name aborts it. Returns the path's name. Called from
 * LLVMFuzzerInitialize, before any input: libFuzzer counts an exit during
 * an input as a failure. */
inline const char* ForceDecodePath()
{
    const char* want = std::getenv("FORMGATE_DECODE_PATH");
    if (!want || !*want)
        return formgate::DecodePathName(formgate::CurrentDecodePath());
    for (formgate::DecodePath path :
         {formgate::DecodePath::SCALAR, formgate::DecodePath::SSE41, formgate::DecodePath::AVX2}) {
        if (std::strcmp(want, formgate::DecodePathName(path)) != 0)
            continue;
        if (!formgate::SetDecodePath(path)) {
            std::fprintf(stderr, "FORMGATE_DECODE_PATH=%s: this processor lacks the path\n", want);
            std::exit(SKIPPED);
        }
        return want;
    }
    std::fprintf(stderr, "FORMGATE_DECODE_PATH=%s: no such path (scalar, sse4.1, avx2)\n", want);
    std::abort();
}

/* A counted string is either empty (no buffer, len 0) or holds len + 1 bytes
 * with a zero after position len, and len lies in 1..32766. */
inline void CheckKString(const KString& s)
{
    FUZZ_CHECK(s.len >= 0 && s.len <= KString::MAX_LEN);
    FUZZ_CHECK((s.str == nullptr) == (s.len == 0));
    if (s.str)
        FUZZ_CHECK(s.str[s.len] == '\0');
}

inline bool IsLead(uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
inline bool IsTrail(uint8_t b) { return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC); }

inline int Hex(uint8_t c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

/* Form decoding of a text without zero bytes: '+' is a space, '%' and two
 * hexadecimal digits are one byte, any other '%' stands for itself. The result
 * ends at the first decoded zero byte. */
inline std::string DecodeForm(const std::string& text)
{
    std::string out;
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n;) {
        auto b = static_cast<uint8_t>(text[i]);
        uint8_t c = b;
        if (b == '+') {
            c = ' ';
            i += 1;
        } else if (b == '%' && i + 2 < n && Hex(static_cast<uint8_t>(text[i + 1])) >= 0 &&
                   Hex(static_cast<uint8_t>(text[i + 2])) >= 0) {
            int high = Hex(static_cast<uint8_t>(text[i + 1]));
            int low = Hex(static_cast<uint8_t>(text[i + 2]));
            c = static_cast<uint8_t>(high * 16 + low);
            i += 3;
        } else {
            i += 1;
        }
        if (c == 0)
            break;
        out += static_cast<char>(c);
    }
    return out;
}

/* The 32 slots of a field store: an empty slot has no value. */
struct Fields {
    std::optional<std::string> slot[CgiBase::FIELD_COUNT];
};

/* The longest segment the store keeps; a longer run is cut there. */
constexpr std::size_t MAX_SEGMENT = 32765;

/* Splits `bytes` at `sep` as the field store does and assigns the decoded
 * segments to slots 0, 1, ...; returns the number of segments read. A segment
 * whose text is empty (it is empty or begins with a raw zero byte) leaves its
 * slot as it was; one whose text decodes to the empty text (it begins with
 * %00) empties the slot.
 * A segment is read byte by byte: at the end of the source it ends and the
 * source is exhausted; a separator ends it and is consumed, also right after
 * the 32765th byte; otherwise the 32765th byte cuts it and the rest starts
 * the next segment. A raw zero byte ends the segment's text. */
inline int Devide(Fields& f, const std::string& bytes, char sep)
{
    std::size_t p = 0;
    bool good = true;
    int i = 0;
    while (good && i < CgiBase::FIELD_COUNT) {
        std::string seg;
        for (;;) {
            if (p == bytes.size()) {
                good = false;
                break;
            }
            if (bytes[p] == sep) {
                ++p;
                break;
            }
            if (seg.size() == MAX_SEGMENT)
                break;
            seg += bytes[p++];
        }
        std::string text = seg.substr(0, seg.find('\0'));
        if (!text.empty()) {
            std::string value = DecodeForm(text);
            if (value.empty())
                f.slot[i].reset();
            else
                f.slot[i] = value;
        }
        ++i;
    }
    return i;
}

/* Compares a store's slots with the model: the same texts, each a counted
 * string whose capacity is its text's length, none longer than a field may
 * be. `Store::Slot` gives the counted string of a slot. */
template <typename Store> void CheckSlots(const Store& store, const Fields& f)
{
    for (int i = 0; i < CgiBase::FIELD_COUNT; ++i) {
        const KString& k = store.Slot(i);
        CheckKString(k);
        const char* got = store.Get(i);
        FUZZ_CHECK(got == k.str);
        if (!f.slot[i]) {
            FUZZ_CHECK(got == nullptr);
            continue;
        }
        FUZZ_CHECK(got != nullptr);
        FUZZ_CHECK(static_cast<std::size_t>(k.len) == f.slot[i]->size());
        FUZZ_CHECK(k.len <= CgiBase::MAX_FIELD_BYTES);
        FUZZ_CHECK(std::memcmp(got, f.slot[i]->data(), f.slot[i]->size() + 1) == 0);
    }
}

/* The text after the '=' of the first slot whose text is `name` followed by
 * '=' (possibly empty), or nothing when no slot is. */
inline std::optional<std::string> ValueByName(const Fields& f, const std::string& name)
{
    if (name.empty())
        return std::nullopt;
    for (const auto& slot : f.slot) {
        if (slot && slot->compare(0, name.size(), name) == 0 && slot->size() > name.size() &&
            (*slot)[name.size()] == '=')
            return slot->substr(name.size() + 1);
    }
    return std::nullopt;
}

/* The offset of the first '=' of a text read one Shift-JIS character at a
 * time (a lead byte and a trail byte are one character), or npos. */
inline std::size_t FirstEquals(const std::string& text)
{
    for (std::size_t p = 0; p < text.size();) {
        auto b = static_cast<uint8_t>(text[p]);
        if (IsLead(b) && p + 1 < text.size() && IsTrail(static_cast<uint8_t>(text[p + 1]))) {
            p += 2;
            continue;
        }
        if (b == '=')
            return p;
        ++p;
    }
    return std::string::npos;
}

} // namespace fuzz

#endif
