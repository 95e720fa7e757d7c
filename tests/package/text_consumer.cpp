/*
 * A CGI program that uses the text classes, as a user of the library writes
 * one: it includes <formgate_text.h> and links the static library. It reads
 * the field "kana" of its request, joins the half-width voiced marks,
 * normalizes the characters to full-width katakana with ASCII digits, and
 * prints each step's text with the bytes outside printable ASCII as <HH>.
 *
 * The same program built against the shared library must fail to compile:
 * the shared library and the DLL export none of the text classes, and their
 * declarations say so to a program that does not define FORMGATE_STATIC.
 */
#include <formgate_text.h>

#include <iostream>
#include <sstream>
#include <string>

namespace {

std::string Visible(const std::string& text)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if (c >= 0x20 && c < 0x7F) {
            out += ch;
        } else {
            out += '<';
            out += digits[c >> 4];
            out += digits[c & 0x0F];
            out += '>';
        }
    }
    return out;
}

template <typename T> std::string Written(const T& value)
{
    std::ostringstream os;
    os << value;
    return os.str();
}

} // namespace

int main()
{
    CgiInterface cgi;
    MojiArray kana(cgi.Property("kana"));
    std::cout << "typed " << Visible(Written(kana)) << ", " << kana.CharCount() << " characters\n";

    kana.TrimLeft();
    kana.TrimRight();
    kana.Compose();
    Moji::SetMode(Moji::TO_DOUBLE | Moji::TO_KATAKANA | Moji::NARROW_NUMERIC);
    kana.NormalizeAll();
    Moji::ResetMode();

    KString text(kana);
    KString label = KString("normalized ") + KString::Dec(kana.CharCount());
    std::cout << Visible(Written(label)) << " characters, " << kana.ByteCount()
              << " bytes: " << Visible(Written(text)) << "\n";
    /* Slot 0 holds the ideographic space that TrimLeft blanked to code 0. */
    std::cout << "slot 1 " << Visible(Written(kana[1])) << ", kind " << std::hex << kana[1].Kind()
              << std::dec << "\n";
    return cgi.gotdata ? 0 : 1;
}
