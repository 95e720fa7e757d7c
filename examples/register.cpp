/*
 * register: the registration form of examples/register.html as a site
 * answers it, through CgiAnswer.
 *
 *   GET                the form, empty (a "next" in the query is kept in it)
 *   POST               the form's fields checked: a name is required, the
 *                      e-mail address must be one, the postal code must be
 *                      seven digits once tidied (full-width digits narrowed,
 *                      hyphens and a postal mark dropped). On an error the
 *                      form comes back (422) with every value as it was
 *                      typed and a message by each field at fault; on
 *                      success the program sets the cookie "member"
 *                      (HttpOnly, SameSite=Lax) and answers 303, to the
 *                      local path "next" names or else to its result page,
 *                      which the browser then fetches with GET: a reload
 *                      never posts the form again.
 *   GET ?done=1&...    the result page: the values, carried in the query.
 *
 * Every text a request brought (fields, the file's name, cookies) reaches
 * the page through CgiAnswer::Text, and the query of the result page through
 * CgiAnswer::EncodeUrl, so that the library's decoding gives each value back.
 * It links the static library, which alone offers the text classes. Install
 * it as cgi-bin/register beside examples/register.html.
 */
#include <cctype>
#include <cstring>
#include <sstream>
#include <string>

#include <formgate_answer.h>
#include <formgate_cookie.h>
#include <formgate_text.h>
#include <formgate_upload.h>

namespace {

/* A field's value, copied: a lookup's result lives until the next one. */
std::string Field(CgiInterface& cgi, const char* name) { return cgi.Property(name); }

/* The characters of `text` as they are now, skip characters left out. */
std::string Written(MojiArray& text)
{
    std::ostringstream os;
    for (int16_t i = 0; i < text.count && text[i].code != Moji::NO_CHAR; ++i)
        os << text[i];
    return os.str();
}

/* The text trimmed of spaces of either width, and normalized under `mode`
 * with the characters of `skips` dropped. */
std::string Tidy(const std::string& value, int32_t mode, const char* skips = "")
{
    MojiArray text(value.c_str());
    text.TrimLeft();
    text.TrimRight();
    Moji::skip_set = skips;
    Moji::SetMode(mode);
    text.NormalizeAll();
    Moji::ResetMode();
    Moji::skip_set = "";
    return Written(text);
}

/* An e-mail address as forms take one: a local part of letters, digits and
 * ".!#$%&'*+/=?^_`{|}~-", an '@', and a domain of two or more labels of
 * letters, digits and '-'. */
bool IsEmail(const std::string& s)
{
    const std::size_t at = s.find('@');
    if (at == 0 || at == std::string::npos || s.find('@', at + 1) != std::string::npos)
        return false;
    for (std::size_t i = 0; i < at; ++i) {
        const char c = s[i];
        if (!std::isalnum(static_cast<unsigned char>(c)) && !std::strchr(".!#$%&'*+/=?^_`{|}~-", c))
            return false;
    }
    std::size_t label = 0, labels = 0;
    for (std::size_t i = at + 1; i <= s.size(); ++i) {
        if (i == s.size() || s[i] == '.') {
            if (label == 0)
                return false;
            ++labels;
            label = 0;
        } else if (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '-') {
            ++label;
        } else {
            return false;
        }
    }
    return labels >= 2;
}

/* The digits of a postal code: full-width digits narrowed, a postal mark
 * dropped, and the hyphens users type (ASCII, full-width, the minus sign
 * and the prolonged sound mark) left out. */
std::string PostalDigits(const std::string& value)
{
    const std::string narrow = Tidy(value, Moji::NARROW_NUMERIC, "\x81\xA7" /* postal mark */);
    MojiArray text(narrow.c_str());
    std::string digits;
    for (int16_t i = 0; i < text.count && text[i].code != Moji::NO_CHAR; ++i) {
        const uint16_t c = text[i].code;
        if (c == '-' || c == 0x815D /* hyphen */ || c == 0x815C /* horizontal bar */ ||
            c == 0x817C /* minus */ || c == 0x815B /* prolonged sound mark */)
            continue;
        if (c < '0' || c > '9')
            return "";
        digits += static_cast<char>(c);
    }
    return digits.size() == 7 ? digits : "";
}

/* What the form brought, and what is wrong with it. */
struct Form {
    std::string name, email, zip, comment, file, next;
    const char* name_error = nullptr;
    const char* email_error = nullptr;
    const char* zip_error = nullptr;
};

/* The head of every page, and the cookie "formgate" the browser sent. */
void PutHead(CgiAnswer& out, const char* title)
{
    out.Verbatim(
        "<!DOCTYPE html>\n<html lang=\"ja\">\n<head>\n<meta charset=\"Shift_JIS\">\n<title>");
    out.Verbatim(title);
    out.Verbatim("</title>\n</head>\n<body>\n<h1>");
    out.Verbatim(title);
    out.Verbatim("</h1>\n");
    const std::string cookie = CgiCookie::Get("formgate");
    if (!cookie.empty()) {
        out.Verbatim("<p>Cookie formgate: <span id=\"cookie\">");
        out.Text(cookie.c_str());
        out.Verbatim("</span></p>\n");
    }
}

/* One labelled text input with its value and the message about it. */
void PutInput(CgiAnswer& out, const char* label, const char* name, const std::string& value,
              const char* error)
{
    out.Verbatim("<p><label>");
    out.Verbatim(label);
    out.Verbatim(" <input type=\"text\" name=\"");
    out.Verbatim(name);
    out.Verbatim("\" value=\"");
    out.Text(value.c_str());
    out.Verbatim("\" size=\"30\"></label>");
    if (error) {
        out.Verbatim(" <strong class=\"error\" id=\"");
        out.Verbatim(name);
        out.Verbatim("-error\">");
        out.Verbatim(error);
        out.Verbatim("</strong>");
    }
    out.Verbatim("</p>\n");
}

/* "Member registration" */
const char title[] = "\x89\xEF\x88\xF5\x93\x6F\x98\x5E";

void PutForm(CgiAnswer& out, const Form& f)
{
    PutHead(out, title);
    out.Verbatim("<form id=\"register-form\" method=\"post\" action=\"register\""
                 " enctype=\"multipart/form-data\">\n");
    PutInput(out, "\x8E\x81\x96\xBC" /* name */, "name", f.name, f.name_error);
    PutInput(out, "\x83\x81\x81\x5B\x83\x8B\x83\x41\x83\x68\x83\x8C\x83\x58" /* e-mail */, "email",
             f.email, f.email_error);
    PutInput(out, "\x97\x58\x95\xD6\x94\xD4\x8D\x86" /* postal code */, "zip", f.zip, f.zip_error);
    out.Verbatim("<p><label>\x83\x52\x83\x81\x83\x93\x83\x67" /* comment */
                 "<br>\n<textarea name=\"comment\" rows=\"4\" cols=\"40\">");
    out.Text(f.comment.c_str());
    out.Verbatim("</textarea></label></p>\n<p><label>\x8E\xCA\x90\x5E" /* photo */
                 " <input type=\"file\" name=\"photo\"></label>");
    if (!f.file.empty()) {
        out.Verbatim(" <span id=\"file-sent\">");
        out.Text(f.file.c_str());
        out.Verbatim("</span>");
    }
    out.Verbatim("</p>\n<input type=\"hidden\" name=\"next\" value=\"");
    out.Text(f.next.c_str());
    out.Verbatim("\">\n<p><button type=\"submit\">\x93\x6F\x98\x5E" /* register */
                 "</button></p>\n</form>\n</body>\n</html>\n");
}

/* The result page of a registration, from the query its redirect wrote. */
void PutDone(CgiAnswer& out, CgiInterface& cgi)
{
    PutHead(out, "\x93\x6F\x98\x5E\x82\xB5\x82\xDC\x82\xB5\x82\xBD" /* "Registered" */);
    out.Verbatim("<table id=\"done\">\n");
    for (const char* name : {"name", "email", "zip", "comment", "file"}) {
        out.Verbatim("<tr><th>");
        out.Verbatim(name);
        out.Verbatim("</th><td id=\"done-");
        out.Verbatim(name);
        out.Verbatim("\">");
        out.Text(Field(cgi, name).c_str());
        out.Verbatim("</td></tr>\n");
    }
    out.Verbatim("</table>\n<p><a href=\"register\">\x96\xDF\x82\xE9" /* back */
                 "</a></p>\n</body>\n</html>\n");
}

/* `name=value` URL-encoded, for the query of the result page. */
std::string Pair(const char* name, const std::string& value)
{
    std::string encoded(CgiAnswer::UrlBound(value.size()), '\0');
    SjisUtf8::Result r =
        CgiAnswer::EncodeUrl(value.data(), value.size(), &encoded[0], encoded.size());
    encoded.resize(r.written);
    return std::string("&") + name + "=" + encoded;
}

} // namespace

int main()
{
    CgiInterface cgi;
    CgiAnswer answer; /* standard output, Shift_JIS */
    const bool post = std::strcmp(CgiBase::buf, "POST") == 0;
    Form f;
    f.next = Field(cgi, "next");
    if (!post) {
        if (Field(cgi, "done") == "1")
            PutDone(answer, cgi);
        else
            PutForm(answer, f);
        return 0;
    }
    if (CgiUpload::Outcome() == CgiUpload::TOO_LARGE) {
        answer.Error(413);
        return 0;
    }

    f.name = Field(cgi, "name");
    f.email = Field(cgi, "email");
    f.zip = Field(cgi, "zip");
    f.comment = Field(cgi, "comment");
    f.file = CgiUpload::Get("photo").sent_filename;
    const std::string name = Tidy(f.name, 0);
    const std::string email = Tidy(f.email, Moji::TO_SINGLE);
    const std::string zip = PostalDigits(f.zip);
    if (name.empty()) /* "Please enter your name." */
        f.name_error = "\x82\xA8\x96\xBC\x91\x4F\x82\xF0\x93\xFC\x97\xCD\x82\xB5\x82\xC4\x82\xAD"
                       "\x82\xBE\x82\xB3\x82\xA2\x81\x42";
    if (!IsEmail(email)) /* "This is not an e-mail address." */
        f.email_error = "\x83\x81\x81\x5B\x83\x8B\x83\x41\x83\x68\x83\x8C\x83\x58\x82\xC5\x82\xCD"
                        "\x82\xA0\x82\xE8\x82\xDC\x82\xB9\x82\xF1\x81\x42";
    if (zip.empty()) /* "Enter the postal code in seven digits." */
        f.zip_error = "\x97\x58\x95\xD6\x94\xD4\x8D\x86\x82\xCD\x82\x56\x8C\x85\x82\xCC\x90\x94"
                      "\x8E\x9A\x82\xC5\x93\xFC\x97\xCD\x82\xB5\x82\xC4\x82\xAD\x82\xBE\x82\xB3"
                      "\x82\xA2\x81\x42";
    if (f.name_error || f.email_error || f.zip_error) {
        answer.Code(422);
        PutForm(answer, f);
        return 0;
    }

    /* Registered: the cookie, then back where the form came from when that
     * is a page of this site, else to the result page. */
    CgiCookieAttributes with;
    with.path = "/";
    std::string member(CgiAnswer::UrlBound(email.size()), '\0');
    member.resize(
        CgiAnswer::EncodeUrl(email.data(), email.size(), &member[0], member.size()).written);
    answer.SetCookie("member", member.c_str(), with);
    if (answer.RedirectLocal(f.next.c_str()) != CgiAnswer::OK) {
        const std::string script = CgiInterface::getenv("SCRIPT_NAME");
        const std::string result = (CgiAnswer::isLocal(script.c_str()) ? script : "register") +
                                   "?done=1" + Pair("name", name) + Pair("email", email) +
                                   Pair("zip", zip.substr(0, 3) + "-" + zip.substr(3)) +
                                   Pair("comment", f.comment) + Pair("file", f.file);
        answer.Redirect(result.c_str());
    }
    answer.Begin();
    return 0;
}
