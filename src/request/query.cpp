/*
 * Query fields: QUERY_STRING split and decoded once a request, for any
 * method, into storage that lives until the next request begins.
 */
#include <cstring>
#include <memory>

#include "form/form_decode.h"
#include "formgate_query.h"
#include "request/nodata.h"
#include "request/platform.h"
#include "request/query_store.h"

using formgate::nodata;

namespace {

/*
 * The query fields of the current request, read at its first lookup: their
 * decoded texts one after another in one buffer, each zero-terminated. The
 * constructor is constexpr, so the store is empty before any code of the
 * program runs; its destructor releases the fields at unload.
 */
class QueryStore {
public:
    constexpr QueryStore() noexcept = default;
    QueryStore(const QueryStore&) = delete;
    QueryStore& operator=(const QueryStore&) = delete;
    ~QueryStore() { Clear(); }

    void Clear() noexcept
    {
        delete[] text_;
        delete[] fields_;
        text_ = nullptr;
        fields_ = nullptr;
        count_ = 0;
        read_ = false;
    }

    std::size_t count()
    {
        if (!read_)
            Read(formgate::EnvValue("QUERY_STRING"));
        return count_;
    }
    char* at(std::size_t i) const noexcept { return fields_[i]; }

private:
    /* Splits `query` at '&' and decodes each segment, as the field store
     * does. Decoding never lengthens a segment, and each terminator takes
     * its separator's place, so field k is written at or before where its
     * segment starts: one buffer of the query's size holds all. When memory
     * runs out the exception leaves, the store stays unread, and the next
     * lookup tries again. */
    void Read(const char* query)
    {
        if (!query || *query == '\0') {
            read_ = true;
            return;
        }
        const std::size_t n = std::strlen(query);
        const std::size_t room = n + 1 + formgate::DECODE_SLACK;
        std::unique_ptr<char[]> text(new char[room]);
        std::size_t most = 1;
        for (std::size_t i = 0; i < n; ++i)
            most += query[i] == '&';
        std::unique_ptr<char*[]> fields(new char*[most]);
        std::size_t count = 0;
        std::size_t w = 0;
        const char* end = query + n;
        for (const char* p = query;;) {
            const auto* sep =
                static_cast<const char*>(std::memchr(p, '&', static_cast<std::size_t>(end - p)));
            if (!sep)
                sep = end;
            const auto size = static_cast<std::size_t>(sep - p);
            if (size > 0) {
                char* out = text.get() + w;
                const formgate::DecodedSpan d = formgate::DecodeSpan(p, size, out);
                if (d.size > 0) {
                    if (d.text != out)
                        std::memcpy(out, d.text, d.size);
                    out[d.size] = '\0';
                    fields[count++] = out;
                    w += d.size + 1;
                }
            }
            if (sep == end)
                break;
            p = sep + 1;
        }
        text_ = text.release();
        fields_ = fields.release();
        count_ = count;
        read_ = true;
    }

    char* text_ = nullptr;
    char** fields_ = nullptr;
    std::size_t count_ = 0;
    bool read_ = false;
};

QueryStore store;

} // namespace

namespace formgate {

void ForgetQuery() noexcept { store.Clear(); }

} // namespace formgate

int32_t CgiQuery::Count() { return static_cast<int32_t>(store.count()); }

char* CgiQuery::Get(const int index)
{
    if (index < 0 || static_cast<std::size_t>(index) >= store.count())
        return nodata;
    return store.at(static_cast<std::size_t>(index));
}

/* As the field lookup by name: the name is the text before the field's
 * first '=' and must equal `name` byte for byte. */
char* CgiQuery::Property(const char* name)
{
    if (!name || *name == '\0')
        return nodata;
    const std::size_t name_len = std::strlen(name);
    for (std::size_t i = 0; i < store.count(); ++i) {
        char* field = store.at(i);
        if (std::strncmp(field, name, name_len) == 0 && field[name_len] == '=')
            return field[name_len + 1] != '\0' ? field + name_len + 1 : nodata;
    }
    return nodata;
}
