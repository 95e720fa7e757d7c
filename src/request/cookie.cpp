/*
 * Cookies: a value by name from HTTP_COOKIE, copied into the shared value
 * of the cookie lookup.
 */
#include <cstring>

#include "formgate_cookie.h"
#include "request/nodata.h"
#include "request/platform.h"

using formgate::nodata;

KString CgiCookie::val;

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

} // namespace

/* Walks the pairs of HTTP_COOKIE, separated by ';'; white space around a
 * pair, its name and its value is dropped. The first pair whose name equals
 * `name` exactly wins: its value, without the double quotes around it, is
 * copied into val, releasing the previous result. A pair without '=' has no
 * name. When no pair matches, val is unchanged. */
char* CgiCookie::Get(const char* name)
{
    if (!name || *name == '\0')
        return nodata;
    const char* p = formgate::EnvValue("HTTP_COOKIE");
    if (!p)
        return nodata;
    const std::size_t name_len = std::strlen(name);
    for (;;) {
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
            if (static_cast<std::size_t>(k_end - k) == name_len &&
                std::memcmp(k, name, name_len) == 0) {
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
                if (n == 0) {
                    val = "";
                    return nodata;
                }
                val = KString(v, static_cast<int16_t>(n));
                return val.str;
            }
        }
        if (*end == '\0')
            return nodata;
        p = end + 1;
    }
}
