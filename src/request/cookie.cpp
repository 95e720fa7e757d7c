/*
 * Cookies: the pairs of HTTP_COOKIE, read once a request into storage that
 * lives until the next request begins, and looked up by name.
 */
#include <cstring>
#include <memory>
#include <string>

#include "formgate_cookie.h"
#include "request/cookie_store.h"
#include "request/nodata.h"
#include "request/platform.h"

using formgate::nodata;

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

/* One pair: its name, and its value cut at KString::MAX_LEN bytes (empty
 * when the value is). */
struct Cookie {
    std::string name;
    KString value;
};

/*
 * The cookies of the current request, read at its first lookup. The
 * constructor is constexpr, so the store is empty before any code of the
 * program runs; its destructor releases the pairs at unload.
 */
class CookieStore {
public:
    constexpr CookieStore() noexcept = default;
    CookieStore(const CookieStore&) = delete;
    CookieStore& operator=(const CookieStore&) = delete;
    ~CookieStore() { Clear(); }

    void Clear() noexcept
    {
        delete[] pairs_;
        pairs_ = nullptr;
        count_ = 0;
        read_ = false;
    }

    /* The pairs, read from HTTP_COOKIE if this request has not read them. */
    const Cookie* begin()
    {
        if (!read_)
            Read(formgate::EnvValue("HTTP_COOKIE"));
        return pairs_;
    }
    const Cookie* end() const noexcept { return pairs_ + count_; }

private:
    /* Walks the pairs of `text`, separated by ';'; white space around a
     * pair, its name and its value is dropped, and so are the double quotes
     * around a value. A pair without '=' has no name and is left out. When
     * memory runs out the exception leaves, the store stays unread, and the
     * next lookup tries again. */
    void Read(const char* text)
    {
        if (!text) {
            read_ = true;
            return;
        }
        std::size_t most = 1;
        for (const char* p = text; *p; ++p)
            most += *p == ';';
        std::unique_ptr<Cookie[]> pairs(new Cookie[most]);
        std::size_t count = 0;
        for (const char* p = text;;) {
            const char* end = std::strchr(p, ';');
            if (!end)
                end = p + std::strlen(p);
            const auto* eq =
                static_cast<const char*>(std::memchr(p, '=', static_cast<std::size_t>(end - p)));
            if (eq) {
                const char* k = p;
                const char* k_end = eq;
                while (k < k_end && IsBlank(*k))
                    ++k;
                while (k_end > k && IsBlank(k_end[-1]))
                    --k_end;
                const char* v = eq + 1;
                const char* v_end = end;
                while (v < v_end && IsBlank(*v))
                    ++v;
                while (v_end > v && IsBlank(v_end[-1]))
                    --v_end;
                if (v_end - v >= 2 && *v == '"' && v_end[-1] == '"') {
                    ++v;
                    --v_end;
                }
                std::size_t n = static_cast<std::size_t>(v_end - v);
                if (n > static_cast<std::size_t>(KString::MAX_LEN))
                    n = static_cast<std::size_t>(KString::MAX_LEN);
                Cookie& c = pairs[count++];
                c.name.assign(k, k_end);
                if (n > 0)
                    c.value = KString(v, static_cast<int16_t>(n));
            }
            if (*end == '\0')
                break;
            p = end + 1;
        }
        pairs_ = pairs.release();
        count_ = count;
        read_ = true;
    }

    Cookie* pairs_ = nullptr;
    std::size_t count_ = 0;
    bool read_ = false;
};

CookieStore store;

} // namespace

namespace formgate {

void ForgetCookies() noexcept { store.Clear(); }

} // namespace formgate

/* The first pair whose name equals `name` exactly wins. */
char* CgiCookie::Get(const char* name)
{
    if (!name || *name == '\0')
        return nodata;
    for (const Cookie* c = store.begin(); c != store.end(); ++c) {
        if (c->name == name)
            return c->value.str ? c->value.str : nodata;
    }
    return nodata;
}
