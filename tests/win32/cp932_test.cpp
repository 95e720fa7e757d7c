/*
 * The library's code page 932 mapping against Windows' own conversion
 * functions: every single byte, every one of the 65,536 two-byte sequences
 * (MultiByteToWideChar) and every character of the Basic Multilingual Plane
 * (WideCharToMultiByte without best fit).
 *
 * Where Windows rejects a sequence (MB_ERR_INVALID_CHARS) the library must
 * replace it. How many characters an invalid sequence stands for is the
 * library's own rule (a lead byte without a trail byte is one replacement, and
 * the next byte starts a character): the sequences where Windows counts
 * otherwise are listed on the test's output, not failed. So are the sequences
 * that MB_ERR_INVALID_CHARS rejects although Windows converts them both ways
 * (the single bytes 0xA0 and 0xFD-0xFF, U+F8F0-U+F8F3), which the library
 * converts as Windows does without the check.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "formgate_convert.h"

namespace {

/* Windows' characters for `bytes`, or nothing when it rejects them. */
bool WindowsDecode(const std::string& bytes, std::u16string* out, DWORD flags)
{
    wchar_t buf[8];
    int n = MultiByteToWideChar(932, flags, bytes.data(), static_cast<int>(bytes.size()), buf, 8);
    if (n <= 0)
        return false;
    out->assign(buf, buf + n);
    return true;
}

/* The library's characters for `bytes`, as UTF-16 (all are below U+10000). */
std::u16string LibraryDecode(const std::string& bytes, std::size_t* replaced)
{
    char utf8[32];
    SjisUtf8::Result r =
        SjisUtf8::ToUtf8(bytes.data(), bytes.size(), utf8, sizeof utf8, SjisUtf8::WINDOWS);
    *replaced = r.replaced;
    std::u16string out;
    const auto* p = reinterpret_cast<const unsigned char*>(utf8);
    for (std::size_t i = 0; i < r.written;) {
        if (p[i] < 0x80) {
            out += static_cast<char16_t>(p[i]);
            i += 1;
        } else if (p[i] < 0xE0) {
            out += static_cast<char16_t>((p[i] & 0x1F) << 6 | (p[i + 1] & 0x3F));
            i += 2;
        } else {
            out += static_cast<char16_t>((p[i] & 0x0F) << 12 | (p[i + 1] & 0x3F) << 6 |
                                         (p[i + 2] & 0x3F));
            i += 3;
        }
    }
    return out;
}

std::string Codes(const std::u16string& s)
{
    std::string out;
    char buf[8];
    for (char16_t c : s) {
        std::snprintf(buf, sizeof buf, "U+%04X ", static_cast<unsigned>(c));
        out += buf;
    }
    return out;
}

std::string Bytes(const std::string& s)
{
    std::string out;
    char buf[4];
    for (unsigned char c : s) {
        std::snprintf(buf, sizeof buf, "%02X", c);
        out += buf;
    }
    return out;
}

/* Whether Windows converts `chars` back to exactly `bytes` without best fit. */
bool WindowsEncodesBack(const std::u16string& chars, const std::string& bytes)
{
    std::wstring w(chars.begin(), chars.end());
    char buf[16];
    BOOL used_default = FALSE;
    int n = WideCharToMultiByte(932, WC_NO_BEST_FIT_CHARS, w.data(), static_cast<int>(w.size()),
                                buf, sizeof buf, nullptr, &used_default);
    return n > 0 && !used_default && std::string(buf, n) == bytes;
}

struct Lists {
    std::vector<std::string> both_ways;         /* flagged invalid, yet converted both ways */
    std::vector<std::string> counted_otherwise; /* invalid, read as other characters */
};

/* Compares one byte sequence: one that Windows accepts must convert to the
 * same characters without replacement; one that it rejects must be replaced,
 * unless Windows converts it without the check to characters that it
 * converts back to the same bytes. Returns whether Windows accepted it. */
bool CompareDecode(const std::string& bytes, Lists* lists)
{
    std::u16string windows;
    std::size_t replaced = 0;
    const std::u16string mine = LibraryDecode(bytes, &replaced);
    if (WindowsDecode(bytes, &windows, MB_ERR_INVALID_CHARS)) {
        EXPECT_EQ(Codes(mine), Codes(windows)) << Bytes(bytes);
        EXPECT_EQ(replaced, 0u) << Bytes(bytes);
        return true;
    }
    /* Without the check Windows puts its default character where it cannot
     * convert: the number of characters shows how it reads the sequence. */
    std::u16string lenient;
    EXPECT_TRUE(WindowsDecode(bytes, &lenient, 0)) << Bytes(bytes);
    if (WindowsEncodesBack(lenient, bytes)) {
        lists->both_ways.push_back(Bytes(bytes));
        EXPECT_EQ(Codes(mine), Codes(lenient)) << Bytes(bytes);
        EXPECT_EQ(replaced, 0u) << Bytes(bytes);
        return false;
    }
    EXPECT_GT(replaced, 0u) << Bytes(bytes) << " is rejected by Windows, converted to "
                            << Codes(mine);
    if (lenient.size() != mine.size())
        lists->counted_otherwise.push_back(Bytes(bytes) + ": Windows " + Codes(lenient) +
                                           "library " + Codes(mine));
    return false;
}

void Report(const char* what, const std::vector<std::string>& list)
{
    std::printf("%s: %zu sequences\n", what, list.size());
    for (std::size_t i = 0; i < list.size() && i < 12; ++i)
        std::printf("  %s\n", list[i].c_str());
}

} // namespace

TEST(Cp932, EverySingleByteAndPairAsWindowsDecodesIt)
{
    Lists singles;
    std::size_t accepted = 0;
    for (unsigned b = 0; b < 0x100; ++b)
        accepted += CompareDecode(std::string(1, static_cast<char>(b)), &singles);
    /* 0x00-0x80 and 0xA1-0xDF; 0xA0 and 0xFD-0xFF are U+F8F0-U+F8F3 both ways,
     * though MB_ERR_INVALID_CHARS calls them invalid. */
    EXPECT_EQ(accepted, 192u);
    EXPECT_EQ(singles.both_ways, (std::vector<std::string>{"A0", "FD", "FE", "FF"}));
    EXPECT_TRUE(singles.counted_otherwise.empty());

    Lists pairs;
    accepted = 0;
    for (unsigned code = 0; code < 0x10000; ++code) {
        const std::string bytes = {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
        accepted += CompareDecode(bytes, &pairs);
    }
    std::printf("Windows accepts %zu two-byte sequences\n", accepted);
    Report("flagged invalid by Windows, converted both ways", pairs.both_ways);
    Report("invalid, and Windows reads other characters", pairs.counted_otherwise);
}

TEST(Cp932, EveryCharacterOfThePlaneAsWindowsEncodesIt)
{
    std::size_t mapped = 0;
    for (unsigned cp = 0; cp < 0x10000; ++cp) {
        if (cp >= 0xD800 && cp <= 0xDFFF)
            continue;
        const wchar_t wc = static_cast<wchar_t>(cp);
        char buf[8];
        BOOL used_default = FALSE;
        int n = WideCharToMultiByte(932, WC_NO_BEST_FIT_CHARS, &wc, 1, buf, sizeof buf, nullptr,
                                    &used_default);
        ASSERT_GT(n, 0) << std::hex << cp;

        char utf8[4];
        int len = cp < 0x80 ? 1 : cp < 0x800 ? 2 : 3;
        if (len == 1) {
            utf8[0] = static_cast<char>(cp);
        } else if (len == 2) {
            utf8[0] = static_cast<char>(0xC0 | cp >> 6);
            utf8[1] = static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            utf8[0] = static_cast<char>(0xE0 | cp >> 12);
            utf8[1] = static_cast<char>(0x80 | (cp >> 6 & 0x3F));
            utf8[2] = static_cast<char>(0x80 | (cp & 0x3F));
        }
        char mine[8];
        SjisUtf8::Result r = SjisUtf8::FromUtf8(utf8, static_cast<std::size_t>(len), mine,
                                                sizeof mine, SjisUtf8::WINDOWS);
        if (used_default) {
            EXPECT_EQ(r.replaced, 1u) << "U+" << std::hex << cp << " has no code for Windows, "
                                      << Bytes(std::string(mine, r.written)) << " here";
            continue;
        }
        ++mapped;
        EXPECT_EQ(r.replaced, 0u) << "U+" << std::hex << cp;
        EXPECT_EQ(Bytes(std::string(mine, r.written)), Bytes(std::string(buf, n)))
            << "U+" << std::hex << cp;
    }
    std::printf("Windows encodes %zu characters of the plane\n", mapped);
}
