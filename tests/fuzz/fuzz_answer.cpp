/*
 * Fuzzes the answer's escapers. Every input is a block of its own size and
 * every output buffer a block of exactly the room it is given. Checked:
 *   - HTML escaping of Shift-JIS text gives the same bytes on the block paths
 *     (SSE2, AVX2, AVX-512BW) and the scalar one, within its bound, all input read;
 *   - its output holds no raw '<', '>', '"' or '\'', every '&' begins one of
 *     the escaper's entities, and every byte is part of a valid character:
 *     a single byte that begins one, or a lead byte with its trail byte;
 *   - the same for UTF-8 text, whose output is well-formed UTF-8;
 *   - into a fuzzed smaller room, the escaping writes exactly the start of
 *     the whole escaping, and stops only where the next character does not
 *     fit;
 *   - URL encoding holds only what a form's encoding writes, and the
 *     library's form decoding gives the bytes back (up to a zero byte, where
 *     a field's text ends);
 *   - a JSON string is ASCII within quotes, with no raw '<', '>', '&' or
 *     control character.
 */
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "answer/escape.h"
#include "form/form_decode.h"
#include "formgate_answer.h"
#include "fuzz_input.h"
#include "fuzz_support.h"

namespace {

std::unique_ptr<char[]> Exact(const std::string& s)
{
    std::unique_ptr<char[]> block(new char[s.size() > 0 ? s.size() : 1]);
    std::memcpy(block.get(), s.data(), s.size());
    return block;
}

using Escaper = SjisUtf8::Result (*)(const char*, std::size_t, char*, std::size_t);

std::string Run(Escaper escape, const std::string& in, std::size_t room, SjisUtf8::Result& r)
{
    std::unique_ptr<char[]> out(new char[room > 0 ? room : 1]);
    r = escape(Exact(in).get(), in.size(), out.get(), room);
    FUZZ_CHECK(r.written <= room && r.read <= in.size());
    return std::string(out.get(), r.written);
}

/* The length of the entity at s[i], or 0 when it is none of the escaper's. */
std::size_t EntityAt(const std::string& s, std::size_t i)
{
    for (const char* e : {"&amp;", "&lt;", "&gt;", "&quot;", "&#39;", "&#xFFFD;"}) {
        if (s.compare(i, std::strlen(e), e) == 0)
            return std::strlen(e);
    }
    return 0;
}

bool Lead(unsigned char b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
bool Trail(unsigned char b) { return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC); }

void CheckSjisOutput(const std::string& s)
{
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        FUZZ_CHECK(b != '<' && b != '>' && b != '"' && b != '\'');
        if (b == '&') {
            const std::size_t k = EntityAt(s, i);
            FUZZ_CHECK(k > 0);
            i += k;
        } else if (Lead(b)) {
            FUZZ_CHECK(i + 1 < s.size() && Trail(static_cast<unsigned char>(s[i + 1])));
            i += 2;
        } else {
            FUZZ_CHECK(b != 0x80 && b != 0xA0 && b < 0xFD);
            i += 1;
        }
    }
}

void CheckUtf8Output(const std::string& s)
{
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    for (std::size_t i = 0; i < s.size();) {
        const unsigned char b = p[i];
        if (b < 0x80) {
            FUZZ_CHECK(b != '<' && b != '>' && b != '"' && b != '\'');
            if (b == '&') {
                const std::size_t k = EntityAt(s, i);
                FUZZ_CHECK(k > 0 && k != 8); /* a UTF-8 page replaces with U+FFFD itself */
                i += k;
            } else {
                i += 1;
            }
            continue;
        }
        /* Unicode's table of well-formed byte sequences */
        std::size_t need;
        unsigned char lo = 0x80, hi = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) {
            need = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
            need = 2;
            lo = b == 0xE0 ? 0xA0 : 0x80;
            hi = b == 0xED ? 0x9F : 0xBF;
        } else {
            FUZZ_CHECK(b >= 0xF0 && b <= 0xF4);
            need = 3;
            lo = b == 0xF0 ? 0x90 : 0x80;
            hi = b == 0xF4 ? 0x8F : 0xBF;
        }
        FUZZ_CHECK(i + need < s.size());
        FUZZ_CHECK(p[i + 1] >= lo && p[i + 1] <= hi);
        for (std::size_t k = 2; k <= need; ++k)
            FUZZ_CHECK(p[i + k] >= 0x80 && p[i + k] <= 0xBF);
        i += need + 1;
    }
}

/* The block paths; one the processor lacks runs the scalar path. */
SjisUtf8::Result EscapeSse2(const char* in, std::size_t n, char* out, std::size_t room)
{
    return formgate::EscapeSjisOn(formgate::EscapePath::SSE2, in, n, out, room);
}

SjisUtf8::Result EscapeAvx2(const char* in, std::size_t n, char* out, std::size_t room)
{
    return formgate::EscapeSjisOn(formgate::EscapePath::AVX2, in, n, out, room);
}

SjisUtf8::Result EscapeAvx512(const char* in, std::size_t n, char* out, std::size_t room)
{
    return formgate::EscapeSjisOn(formgate::EscapePath::AVX512, in, n, out, room);
}

SjisUtf8::Result EscapeUtf8Html(const char* in, std::size_t n, char* out, std::size_t room)
{
    return CgiAnswer::EscapeHtml(in, n, out, room, SjisUtf8::UTF8);
}

/* The whole escaping, then into a smaller room: a prefix of the whole that
 * stops only where the next character does not fit, and whose rest escapes
 * as the whole's rest. */
void CheckRoom(Escaper escape, const std::string& text, const std::string& whole, std::size_t room)
{
    if (room >= whole.size())
        return;
    SjisUtf8::Result r;
    const std::string part = Run(escape, text, room, r);
    FUZZ_CHECK(whole.compare(0, part.size(), part) == 0);
    FUZZ_CHECK(r.read < text.size());
    FUZZ_CHECK(room - r.written < 8); /* the next character needs more than what is left */
    SjisUtf8::Result rest_r;
    const std::string rest =
        Run(escape, text.substr(r.read), CgiAnswer::HtmlBound(text.size()), rest_r);
    FUZZ_CHECK(part + rest == whole);
}

void CheckHtml(const std::string& text, std::size_t small)
{
    const std::size_t bound = CgiAnswer::HtmlBound(text.size());
    SjisUtf8::Result blocks_r, scalar_r, utf8_r;
    const std::string scalar = Run(formgate::EscapeSjisScalar, text, bound, scalar_r);
    FUZZ_CHECK(scalar_r.read == text.size());
    CheckSjisOutput(scalar);
    CheckRoom(formgate::EscapeSjisScalar, text, scalar, small);
    for (Escaper blocks_path : {EscapeSse2, EscapeAvx2, EscapeAvx512}) {
        const std::string blocks = Run(blocks_path, text, bound, blocks_r);
        FUZZ_CHECK(blocks_r.read == text.size());
        FUZZ_CHECK(blocks == scalar && blocks_r.replaced == scalar_r.replaced);
        CheckRoom(blocks_path, text, scalar, small);
    }

    const std::string utf8 = Run(EscapeUtf8Html, text, bound, utf8_r);
    FUZZ_CHECK(utf8_r.read == text.size());
    CheckUtf8Output(utf8);
    CheckRoom(EscapeUtf8Html, text, utf8, small);
}

void CheckUrl(const std::string& text)
{
    const std::size_t room = CgiAnswer::UrlBound(text.size());
    std::unique_ptr<char[]> out(new char[room > 0 ? room : 1]);
    SjisUtf8::Result r = CgiAnswer::EncodeUrl(Exact(text).get(), text.size(), out.get(), room);
    FUZZ_CHECK(r.read == text.size() && r.written <= room);
    const std::string encoded(out.get(), r.written);
    for (char c : encoded) {
        FUZZ_CHECK((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                   std::strchr("*-._+%", c) != nullptr);
    }
    std::unique_ptr<char[]> decoded(new char[encoded.size() + formgate::DECODE_SLACK + 1]);
    /* The span may be the encoded bytes themselves (nothing to decode): they
     * stay alive until it is read. */
    const std::unique_ptr<char[]> source = Exact(encoded);
    formgate::DecodedSpan d = formgate::DecodeSpan(source.get(), encoded.size(), decoded.get());
    const std::string want = text.substr(0, text.find('\0'));
    FUZZ_CHECK(std::string(d.text, d.size) == want);
}

void CheckJson(const std::string& text, SjisUtf8::Charset charset)
{
    const std::size_t room = CgiAnswer::JsonBound(text.size());
    std::unique_ptr<char[]> out(new char[room]);
    SjisUtf8::Result r =
        CgiAnswer::EncodeJson(Exact(text).get(), text.size(), out.get(), room, charset);
    FUZZ_CHECK(r.read == text.size() && r.written >= 2 && r.written <= room);
    const std::string json(out.get(), r.written);
    FUZZ_CHECK(json.front() == '"' && json.back() == '"');
    for (std::size_t i = 1; i + 1 < json.size(); ++i) {
        const auto c = static_cast<unsigned char>(json[i]);
        FUZZ_CHECK(c >= 0x20 && c < 0x7F && c != '<' && c != '>' && c != '&');
        if (c == '\\') {
            ++i; /* the escaped character */
            FUZZ_CHECK(i + 1 < json.size());
        } else {
            FUZZ_CHECK(c != '"');
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Input input(data, size);
    const std::size_t small = input.Integral<uint16_t>() % 1024;
    const std::string text = input.Rest();
    CheckHtml(text, small);
    CheckUrl(text);
    CheckJson(text, SjisUtf8::SHIFT_JIS);
    CheckJson(text, SjisUtf8::UTF8);
    return 0;
}
