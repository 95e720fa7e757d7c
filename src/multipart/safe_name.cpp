/*
 * Safe file names. The name is read one Shift-JIS character at a time, as
 * the text classes read text, so that a trail byte (0x5C among them) is
 * never taken for a separator or a byte to drop. What is left must mean the
 * same on Linux and on Windows: one path component that names a plain file
 * and that Windows does not change on its way (no trailing dots or spaces)
 * or take for a device (CON, NUL, COM1, ...).
 */
#include "multipart/safe_name.h"

#include <cstdint>

#include "formgate_upload.h"
#include "multipart/multipart.h"
#include "request/platform.h"
#include "text/sjis.h"

namespace formgate {

namespace {

/* Bytes that no file name may hold: the ASCII controls, and the characters
 * that Windows refuses in a name. */
bool Refused(uint8_t b)
{
    if (b < 0x20 || b == 0x7F)
        return true;
    switch (b) {
    case '<':
    case '>':
    case ':':
    case '"':
    case '|':
    case '?':
    case '*':
    case '/':
    case '\\':
        return true;
    default:
        return false;
    }
}

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

/* The names that Windows takes for devices, whatever extension follows. */
bool DeviceName(const std::string& name)
{
    std::string base = name.substr(0, name.find('.'));
    while (!base.empty() && base.back() == ' ')
        base.pop_back();
    for (char& c : base)
        c = Upper(c);
    static const char* const devices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (const char* d : devices) {
        if (base == d)
            return true;
    }
    return base.size() == 4 && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0) &&
           base[3] >= '0' && base[3] <= '9';
}

/* The length of the character at `i`: 2 for a lead byte and its trail byte,
 * else 1. */
std::size_t CharAt(const std::string& s, std::size_t i)
{
    return IsLeadByte(static_cast<uint8_t>(s[i])) && i + 1 < s.size() &&
                   IsTrailByte(static_cast<uint8_t>(s[i + 1]))
               ? 2
               : 1;
}

/* The first bytes of `s`, at most `limit`, ending on a character's end. */
std::string CutAt(const std::string& s, std::size_t limit)
{
    std::size_t end = 0;
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t n = CharAt(s, i);
        if (i + n > limit)
            break;
        i += n;
        end = i;
    }
    return s.substr(0, end);
}

/* The extensions that a cut name keeps: a dot and up to 16 bytes. */
constexpr std::size_t MAX_KEPT_EXTENSION = 17;

} // namespace

std::string SafeFileName(const std::string& name)
{
    const std::string last = LastPathComponent(name);
    std::string out;
    for (std::size_t i = 0; i < last.size();) {
        const std::size_t n = CharAt(last, i);
        if (n == 2 || !Refused(static_cast<uint8_t>(last[i])))
            out.append(last, i, n);
        i += n;
    }
    /* Windows drops trailing dots and spaces, and a leading dot hides a file
     * or names one a server reads (.htaccess). */
    std::size_t lead = 0;
    while (lead < out.size() && (out[lead] == '.' || out[lead] == ' '))
        ++lead;
    out.erase(0, lead);
    while (!out.empty() && (out.back() == '.' || out.back() == ' '))
        out.pop_back();
    if (DeviceName(out))
        out.insert(0, 1, '_');
    const auto limit = static_cast<std::size_t>(CgiUpload::MAX_SAFE_NAME_BYTES);
    if (out.size() > limit) {
        /* Cut the stem, keep a short extension; a stem that ends in a dot or
         * a space keeps them, being no longer the name's end. */
        std::size_t dot = std::string::npos;
        for (std::size_t i = 0; i < out.size(); i += CharAt(out, i)) {
            if (out[i] == '.')
                dot = i;
        }
        std::string extension;
        if (dot != std::string::npos && out.size() - dot <= MAX_KEPT_EXTENSION)
            extension = out.substr(dot);
        out = CutAt(out.substr(0, out.size() - extension.size()), limit - extension.size()) +
              extension;
        while (!out.empty() && (out.back() == '.' || out.back() == ' '))
            out.pop_back();
    }
    return out.empty() ? RandomName("upload-") : out;
}

} // namespace formgate
