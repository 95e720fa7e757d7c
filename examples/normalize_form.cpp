/*
 * normalize_form: the CGI program of examples/normalize.html, a registration
 * form in Shift_JIS. For each field it shows what was typed and what the text
 * classes made of it, with the character count and the width (bytes of
 * Shift-JIS: 1 a half-width, 2 a full-width character) of each:
 *
 *   name     spaces of either width trimmed at both ends
 *   reading  trimmed; half-width voiced marks joined with their kana, then
 *            half-width katakana and hiragana as full-width katakana
 *   tel      trimmed; full-width digits and symbols as ASCII, and the
 *            hyphen-like characters a user types for a hyphen as '-'
 *   zip      as tel, and a postal mark before the code dropped
 *   email    trimmed; every full-width form as its single-byte ASCII
 *   comment  trimmed
 *
 * The UTF-8 twin of the page, examples/normalize_utf8.html, submits to the
 * same program with the hidden field _charset_. The program converts such
 * fields to Shift_JIS first (the bytes the Shift_JIS page sends for the same
 * text), tidies them the same way, and answers in the encoding of the page
 * the form came from. Each row carries the field's bytes as the text classes
 * got them, in hexadecimal, in its data-bytes attribute.
 *
 * It links the static library, which alone offers the text classes. Install
 * it as cgi-bin/normalize_form beside examples/normalize.html and
 * examples/normalize_utf8.html.
 */
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include <formgate_answer.h>
#include <formgate_convert.h>
#include <formgate_text.h>

namespace {

/* How one field of the form is tidied. The mode and the skip set apply
 * while the field's characters are normalized in place, and only then: both
 * are process-wide, so each field sets its own and puts them back. */
struct Field {
    const char* name;  /* the form field */
    const char* label; /* its label on the page, Shift-JIS */
    int32_t mode;      /* the normalization mode for NormalizeAll */
    const char* skips; /* characters dropped, as Moji::skip_set */
    bool compose;      /* join half-width voiced marks first */
    bool hyphens;      /* hyphen-like characters become '-' */
};

const Field fields[] = {
    {"name", "\x8E\x81\x96\xBC" /* shimei, name */, 0, "", false, false},
    {"reading", "\x83\x74\x83\x8A\x83\x4B\x83\x69" /* furigana, reading */,
     Moji::TO_DOUBLE | Moji::TO_KATAKANA, "", true, false},
    {"tel", "\x93\x64\x98\x62\x94\xD4\x8D\x86" /* denwa bangou, phone number */,
     Moji::NARROW_NUMERIC, "", false, true},
    {"zip", "\x97\x58\x95\xD6\x94\xD4\x8D\x86" /* yuubin bangou, postal code */,
     Moji::NARROW_NUMERIC, "\x81\xA7" /* postal mark */, false, true},
    {"email",
     "\x83\x81\x81\x5B\x83\x8B\x83\x41\x83\x68\x83\x8C\x83\x58" /* meeru adoresu, e-mail */,
     Moji::TO_SINGLE, "", false, false},
    {"comment", "\x83\x52\x83\x81\x83\x93\x83\x67" /* komento, comment */, 0, "", false, false},
};

/* What users type for the hyphen of a phone number or a postal code, besides
 * the full-width hyphen-minus that NARROW_NUMERIC narrows itself. */
const char hyphen_like[] = "\x81\x5D" /* hyphen */
                           "\x81\x5C" /* horizontal bar */
                           "\x81\x5B" /* prolonged sound mark */
                           "\xB0";    /* half-width prolonged sound mark */

/* Writes the array's characters escaped for HTML, each as Moji's own output
 * writes it (under mode 0: as stored). Skip characters, such as the spaces
 * that TrimLeft blanked, write nothing. */
void PutEscaped(std::ostream& os, MojiArray& text)
{
    std::ostringstream chars;
    for (int16_t i = 0; i < text.count && text[i].code != Moji::NO_CHAR; ++i)
        chars << text[i];
    const std::string raw = chars.str();
    std::vector<char> escaped(CgiAnswer::HtmlBound(raw.size()));
    const SjisUtf8::Result r =
        CgiAnswer::EscapeHtml(raw.data(), raw.size(), escaped.data(), escaped.size());
    os.write(escaped.data(), static_cast<std::streamsize>(r.written));
}

/* The text cell and the two count cells of one column. */
void PutColumn(std::ostream& os, const char* column, MojiArray& text)
{
    os << "<td class=\"" << column << "\">";
    PutEscaped(os, text);
    os << "</td><td class=\"" << column << "-chars\">" << text.CharCount() << "</td><td class=\""
       << column << "-width\">" << text.ByteCount() << "</td>";
}

/* The field's characters as the form sent them, then tidied in place. */
void PutField(std::ostream& os, const Field& f, const char* value)
{
    MojiArray typed(value);
    MojiArray tidy(value);
    tidy.TrimLeft();
    tidy.TrimRight();
    if (f.compose)
        tidy.Compose();
    Moji::skip_set = f.skips;
    Moji::SetMode(f.mode);
    tidy.NormalizeAll();
    Moji::ResetMode();
    Moji::skip_set = "";
    if (f.hyphens) {
        for (int16_t i = 0; i < tidy.count && tidy[i].code != Moji::NO_CHAR; ++i) {
            if (tidy[i].isIn(hyphen_like))
                tidy[i].code = '-';
        }
    }

    static const char hex[] = "0123456789abcdef";
    os << "<tr id=\"" << f.name << "\" data-bytes=\"";
    for (const char* p = value; *p; ++p) {
        const auto b = static_cast<unsigned char>(*p);
        os << hex[b >> 4] << hex[b & 0x0F];
    }
    os << "\"><th>" << f.label << "</th>";
    PutColumn(os, "typed", typed);
    PutColumn(os, "result", tidy);
    os << "</tr>\n";
}

} // namespace

int main()
{
    CgiInterface cgi;
    /* The text classes read Shift-JIS: a UTF-8 page's fields are converted,
     * as its _charset_ field says. The answer goes out in the page's encoding. */
    const SjisUtf8::Recoded fields_in = SjisUtf8::Fields(cgi, SjisUtf8::SHIFT_JIS);
    const bool utf8 = fields_in.arrived == SjisUtf8::UTF8;
    const char* charset = utf8 ? "UTF-8" : "Shift_JIS";

    std::ostringstream os;
    os << "<!DOCTYPE html>\n<html lang=\"ja\">\n<head>\n<meta charset=\"" << charset
       << "\">\n"
          /* "Confirm the registration" */
          "<title>\x93\x6F\x98\x5E\x93\xE0\x97\x65\x82\xCC\x8A\x6D\x94\x46</title>\n"
          "<style>td, th { border: 1px solid #999; padding: 2px 6px; white-space: pre-wrap; }"
          " table { border-collapse: collapse; }</style>\n"
          "</head>\n<body>\n"
          "<h1>\x93\x6F\x98\x5E\x93\xE0\x97\x65\x82\xCC\x8A\x6D\x94\x46</h1>\n";
    if (!cgi.gotdata) {
        /* "No data was sent" */
        os << "<p id=\"no-data\">\x91\x97\x90\x4D\x82\xB3\x82\xEA\x82\xBD\x83\x66\x81\x5B\x83\x5E"
              "\x82\xAA\x82\xA0\x82\xE8\x82\xDC\x82\xB9\x82\xF1</p>\n";
    } else {
        /* field, typed, characters, width, normalized, characters, width */
        os << "<table id=\"fields\">\n<tr><th>\x8D\x80\x96\xDA</th>"
              "<th>\x93\xFC\x97\xCD</th><th>\x95\xB6\x8E\x9A\x90\x94</th><th>\x95\x9D</th>"
              "<th>\x90\xB3\x8B\x4B\x89\xBB</th><th>\x95\xB6\x8E\x9A\x90\x94</th>"
              "<th>\x95\x9D</th></tr>\n";
        for (const Field& f : fields) {
            /* A lookup's result lives until the next lookup: copy it. */
            std::string value = cgi.Property(f.name);
            PutField(os, f, value.c_str());
        }
        os << "</table>\n";
    }
    /* "To the registration form" */
    os << "<p><a href=\"../" << (utf8 ? "normalize_utf8.html" : "normalize.html")
       << "\">\x93\x6F\x98\x5E\x83\x74\x83\x48\x81\x5B\x83\x80"
          "\x82\xD6</a> | <a href=\"../form.html\">form.html</a></p>\n</body>\n</html>\n";

    std::string page = os.str();
    if (utf8) {
        /* As a browser reads the Shift_JIS page. */
        std::vector<char> out(SjisUtf8::ToUtf8Bound(page.size()));
        SjisUtf8::Result r =
            SjisUtf8::ToUtf8(page.data(), page.size(), out.data(), out.size(), SjisUtf8::WHATWG);
        page.assign(out.data(), r.written);
    }
    /* Standard output, byte for byte on every platform. */
    CgiAnswer answer(nullptr, utf8 ? SjisUtf8::UTF8 : SjisUtf8::SHIFT_JIS);
    answer.Type();
    answer.Verbatim(page.data(), page.size());
    return 0;
}
