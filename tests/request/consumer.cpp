/*
 * A CGI program as a user of the library writes one: it includes only the
 * public header, links only the shared library, and touches every exported
 * member. It prints one "key: value" line per result, bytes outside printable
 * ASCII as \xHH, so that a test can check each.
 *
 * Usage: consumer FIELD_FILE NAME...  (FIELD_FILE "-" for none)
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <utility>

#include <formgate.h>
#include <formgate_cookie.h>
#include <formgate_query.h>
#include <formgate_status.h>
#include <formgate_upload.h>

/* What the public header promises a program at compile time: a program's own
 * store can be constructed, but neither class can be copied or moved (a copy
 * would need the slots' internal operations), and every lookup hands out a
 * plain char*. */
static_assert(std::is_default_constructible_v<CgiBase>);
static_assert(std::is_default_constructible_v<CgiInterface>);
static_assert(!std::is_copy_constructible_v<CgiBase> && !std::is_copy_assignable_v<CgiBase>);
static_assert(!std::is_move_constructible_v<CgiBase> && !std::is_move_assignable_v<CgiBase>);
static_assert(!std::is_copy_constructible_v<CgiInterface> &&
              !std::is_copy_assignable_v<CgiInterface>);
static_assert(!std::is_move_constructible_v<CgiInterface> &&
              !std::is_move_assignable_v<CgiInterface>);
static_assert(std::is_same_v<decltype(std::declval<const CgiBase&>().Get(0)), char*>);
static_assert(std::is_same_v<decltype(std::declval<CgiBase&>().Property("")), char*>);
static_assert(std::is_same_v<decltype(std::declval<CgiBase&>().Property(0)), char*>);
static_assert(std::is_same_v<decltype(std::declval<CgiInterface&>().Property("")), char*>);
static_assert(std::is_same_v<decltype(std::declval<CgiInterface&>().Property(0)), char*>);
static_assert(std::is_same_v<decltype(std::declval<const CgiInterface&>()[0]), char*>);
static_assert(std::is_same_v<decltype(CgiInterface::getenv(0)), char*>);
static_assert(std::is_same_v<decltype(CgiInterface::getenv("")), char*>);
static_assert(std::is_same_v<decltype(CgiInterface::Servername()), char*>);
static_assert(std::is_same_v<decltype(CgiInterface::Path()), char*>);
static_assert(std::is_same_v<decltype(CgiInterface::Pathtrans()), char*>);
static_assert(std::is_same_v<decltype(CgiInterface::Agent()), char*>);
static_assert(std::is_same_v<decltype(CgiInterface::Version()), char*>);
static_assert(std::is_same_v<decltype(CgiCookie::Get("")), char*>);
static_assert(std::is_same_v<decltype(CgiQuery::Get(0)), char*>);
static_assert(std::is_same_v<decltype(CgiQuery::Property("")), char*>);
static_assert(std::is_same_v<decltype(CgiUpload::Get(0).name), char*>);
static_assert(std::is_same_v<decltype(CgiUpload::Get("").data), char*>);

namespace {

void PrintBytes(const char* key, const char* bytes, long size)
{
    std::printf("%s: ", key);
    for (long i = 0; i < size; ++i) {
        auto c = static_cast<unsigned char>(bytes[i]);
        if (c >= 0x20 && c < 0x7F && c != '\\')
            std::putchar(c);
        else
            std::printf("\\x%02X", c);
    }
    std::putchar('\n');
}

void Print(const char* key, const char* value)
{
    if (!value) {
        std::printf("%s: <null>\n", key);
        return;
    }
    PrintBytes(key, value, static_cast<long>(std::strlen(value)));
}

void PrintNumber(const char* key, long value) { std::printf("%s: %ld\n", key, value); }

} // namespace

int main(int argc, char** argv)
{
    /* The limits are set before the request is read; here to what they are,
     * or the body limit to CONSUMER_BODY_LIMIT where the test sets one. */
    const char* body_limit = std::getenv("CONSUMER_BODY_LIMIT");
    PrintNumber("body limit", CgiUpload::SetBodyLimit(body_limit ? std::atoi(body_limit)
                                                                 : CgiUpload::BodyLimit()));
    PrintNumber("upload limit", CgiUpload::SetUploadLimit(CgiUpload::UploadLimit()));
    PrintNumber("header limit", CgiUpload::SetHeaderLimit(CgiUpload::HeaderLimit()));
    CgiInterface cgi;
    /* buf still holds the method the constructor looked up. */
    Print("buf", CgiBase::buf);
    PrintNumber("gotdata", cgi.gotdata);
    PrintNumber("lenght", CgiBase::Lenght());

    char key[64];
    for (int i = 0; i < CgiBase::FIELD_COUNT && cgi.Get(i); ++i) {
        std::snprintf(key, sizeof key, "field %d", i);
        Print(key, cgi[i]);
        std::snprintf(key, sizeof key, "value %d", i);
        Print(key, cgi.Property(i));
        std::snprintf(key, sizeof key, "base value %d", i);
        Print(key, cgi.CgiBase::Property(i));
    }
    for (int a = 2; a < argc; ++a) {
        std::snprintf(key, sizeof key, "name %s", argv[a]);
        char* value = cgi.Property(argv[a]); /* as programs of this interface hold it */
        Print(key, value);
        std::snprintf(key, sizeof key, "base name %s", argv[a]);
        Print(key, cgi.CgiBase::Property(argv[a]));
    }
    Print("missing", cgi.Property("no such field"));

    PrintNumber("faults", static_cast<long>(CgiStatus::Faults()));
    PrintNumber("whole", CgiStatus::isWhole());
    PrintNumber("body short", CgiStatus::Has(CgiStatus::BODY_SHORT));
    PrintNumber("upload status", CgiUpload::Outcome());
    PrintNumber("uploads", CgiUpload::Count());
    for (int i = 0; i < CgiUpload::Count(); ++i) {
        const CgiUpload& u = CgiUpload::Get(i);
        const char* texts[][2] = {{"name", u.name},
                                  {"filename", u.filename},
                                  {"sent filename", u.sent_filename},
                                  {"type", u.type}};
        for (const auto& text : texts) {
            std::snprintf(key, sizeof key, "upload %d %s", i, text[0]);
            Print(key, text[1]);
        }
        std::snprintf(key, sizeof key, "upload %d size", i);
        PrintNumber(key, u.size);
        std::snprintf(key, sizeof key, "upload %d bytes", i);
        PrintBytes(key, u.data, u.size);
    }
    for (int a = 2; a < argc; ++a) {
        std::snprintf(key, sizeof key, "upload named %s", argv[a]);
        PrintNumber(key, CgiUpload::Get(argv[a]).size);
        std::snprintf(key, sizeof key, "cookie %s", argv[a]);
        Print(key, CgiCookie::Get(argv[a]));
    }
    PrintNumber("query count", CgiQuery::Count());
    for (int i = 0; i < CgiQuery::Count(); ++i) {
        std::snprintf(key, sizeof key, "query field %d", i);
        Print(key, CgiQuery::Get(i));
    }
    for (int a = 2; a < argc; ++a) {
        std::snprintf(key, sizeof key, "query name %s", argv[a]);
        Print(key, CgiQuery::Property(argv[a]));
    }
    Print("subscript 40", cgi[40]);

    for (int i = 0; i < 14; ++i) {
        std::snprintf(key, sizeof key, "env %d %s", i, CgiInterface::env_name[i]);
        Print(key, CgiInterface::getenv(i));
    }
    Print("servername", CgiInterface::Servername());
    Print("path", CgiInterface::Path());
    Print("pathtrans", CgiInterface::Pathtrans());
    Print("agent", CgiInterface::Agent());
    Print("env by name", CgiInterface::getenv("QUERY_STRING"));

    char* version = CgiInterface::Version();
    const char* end = std::strchr(version, '\n');
    std::printf("version: %.*s\n", static_cast<int>(end ? end - version : 0), version);

    /* A field store of the program's own, filled and destroyed here. */
    {
        CgiBase own;
        char text[] = "p=1&q=%41%42";
        PrintNumber("own count", own.Devide(text, 0, '&'));
        Print("own field 1", own.Get(1));
        Print("own name q", own.Property("q"));
        Print("own value 0", own.Property(0));
        PrintNumber("own head", CgiBase::isHeadinc(own.Get(1), "q="));
    }

    if (argc > 1 && std::strcmp(argv[1], "-") != 0) {
        CgiInterface file(argv[1], '\n');
        PrintNumber("file gotdata", file.gotdata);
        for (int i = 0; i < CgiBase::FIELD_COUNT && file.Get(i); ++i) {
            std::snprintf(key, sizeof key, "file field %d", i);
            Print(key, file[i]);
        }
    }
    return 0;
}
