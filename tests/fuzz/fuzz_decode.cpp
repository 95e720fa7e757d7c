/*
 * Fuzzes form decoding: the field store's fast DecodeSpan, Decode with and
 * without a limit, and DecodeFrom into a string of fuzzed capacity and content,
 * the source being the target itself included. Each result is compared with
 * the byte-by-byte reference decoding. DecodeSpan runs on the path that
 * FORMGATE_DECODE_PATH names, or on the processor's own choice.
 */
#include <algorithm>
#include <memory>
#include <vector>

#include "form/form_decode.h"
#include "fuzz_input.h"
#include "fuzz_support.h"

namespace {

/* The bytes of a string's whole buffer, terminator included; empty without one. */
std::string Buffer(const KString& s)
{
    return s.str ? std::string(s.str, static_cast<std::size_t>(s.len) + 1) : std::string();
}

/* DecodeSpan reads exactly n bytes and writes at most n and the slack: both
 * buffers are sized exactly, so a step past either is caught. Its text ends at the first
 * zero byte, raw or decoded, and is the span's own bytes when that text
 * holds no '%' and no '+'. */
void CheckSpan(const std::string& raw)
{
    const std::size_t n = raw.size();
    std::unique_ptr<char[]> src(new char[n ? n : 1]);
    std::unique_ptr<char[]> out(new char[n + formgate::DECODE_SLACK]);
    std::memcpy(src.get(), raw.data(), n);
    const formgate::DecodedSpan got = formgate::DecodeSpan(src.get(), n, out.get());
    const std::string text = raw.substr(0, raw.find('\0'));
    const std::string want = fuzz::DecodeForm(text);
    const bool plain = text.find_first_of("%+") == std::string::npos;
    FUZZ_CHECK(got.text == (plain ? src.get() : out.get()));
    FUZZ_CHECK(got.size == want.size());
    FUZZ_CHECK(std::memcmp(got.text, want.data(), got.size) == 0);
    FUZZ_CHECK(std::memcmp(src.get(), raw.data(), n) == 0);
}

/* Decode keeps the source's capacity, or the limit, as its len. */
void CheckDecode(const std::string& raw, int16_t count)
{
    const std::string text = raw.substr(0, raw.find('\0'));
    KString source(text.c_str());
    fuzz::CheckKString(source);

    KString whole = formgate::Decode(source);
    fuzz::CheckKString(whole);
    if (text.empty() || text.size() > static_cast<std::size_t>(KString::MAX_LEN)) {
        FUZZ_CHECK(whole.str == nullptr);
    } else {
        std::string want = fuzz::DecodeForm(text);
        FUZZ_CHECK(static_cast<std::size_t>(whole.len) == text.size());
        std::string buffer(static_cast<std::size_t>(whole.len) + 1, '\0');
        buffer.replace(0, want.size(), want);
        FUZZ_CHECK(Buffer(whole) == buffer);
    }

    KString limited = formgate::Decode(source, count);
    fuzz::CheckKString(limited);
    if (!source.str || count < 1 || count > KString::MAX_LEN) {
        FUZZ_CHECK(limited.str == nullptr);
    } else {
        std::string want = fuzz::DecodeForm(text);
        /* decoding stops after count bytes: the decoded text of a prefix */
        want = want.substr(0, static_cast<std::size_t>(count));
        std::string buffer(static_cast<std::size_t>(count) + 1, '\0');
        buffer.replace(0, want.size(), want);
        FUZZ_CHECK(limited.len == count);
        FUZZ_CHECK(Buffer(limited) == buffer);
    }
}

/* DecodeFrom overwrites the target's positions 1.. with the decoded bytes,
 * zero bytes included, drops what does not fit, and leaves the rest. */
void CheckDecodeFrom(const std::string& target_text, int16_t capacity, const std::string& raw,
                     bool self)
{
    KString target(target_text.c_str(), capacity);
    fuzz::CheckKString(target);
    const std::string before = Buffer(target);
    std::string text = raw.substr(0, raw.find('\0'));
    KString source(text.c_str());
    if (self)
        text = target.str ? std::string(target.str) : std::string();

    target.DecodeFrom(self ? target : source);
    fuzz::CheckKString(target);
    const KString& used = self ? target : source;
    if (!before.size() || (!self && !used.str)) {
        FUZZ_CHECK(Buffer(target) == before);
        return;
    }
    /* the decoded bytes, zero bytes included, without the stop at a zero */
    std::string decoded;
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == '+') {
            decoded += ' ';
            i += 1;
        } else if (text[i] == '%' && i + 2 < text.size() &&
                   fuzz::Hex(static_cast<uint8_t>(text[i + 1])) >= 0 &&
                   fuzz::Hex(static_cast<uint8_t>(text[i + 2])) >= 0) {
            decoded += static_cast<char>(fuzz::Hex(static_cast<uint8_t>(text[i + 1])) * 16 +
                                         fuzz::Hex(static_cast<uint8_t>(text[i + 2])));
            i += 3;
        } else {
            decoded += text[i];
            i += 1;
        }
    }
    std::string want = before;
    const std::size_t fit = std::min(decoded.size(), static_cast<std::size_t>(target.len));
    want.replace(0, fit, decoded.substr(0, fit));
    FUZZ_CHECK(Buffer(target) == want);
}

} // namespace

/* Before the first input: the decoding path to run on. */
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::ForceDecodePath();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Input in(data, size);
    const auto count = in.Integral<int16_t>();
    const auto capacity = in.Integral<int16_t>();
    const bool self = in.Bool();
    const std::string target = in.Text();
    const std::string raw = in.Rest();
    CheckSpan(raw);
    CheckDecode(raw, count);
    CheckDecodeFrom(target, capacity, raw, self);
    return 0;
}
