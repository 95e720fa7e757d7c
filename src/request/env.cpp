/*
 * Environment access: CGI variables by number or by name, copied into the
 * shared buffer, and the content length.
 */
#include <cstdint>
#include <cstring>

#include "formgate.h"
#include "request/nodata.h"
#include "request/platform.h"

using formgate::EnvValue;
using formgate::nodata;

namespace {

/* At most this many bytes of a value are copied, so that the last byte of
 * buf stays zero and buf always holds a terminated text. */
constexpr std::size_t MAX_VALUE_BYTES = sizeof CgiBase::buf - 1;

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

} // namespace

char CgiBase::buf[512];

/* Programs address these variables by number, the request intake too (5 is
 * the method), so the order is fixed. Entry 4 reads the variable named
 * "SEVER_ROOT", spelled so; programs that set and read it rely on that. */
const char* const CgiInterface::env_name[14] = {
    "SERVER_NAME",       "SERVER_SOFTWARE",
    "GATEWAY_INTERFACE", "SERVER_PROTOCOL",
    "SEVER_ROOT",        "REQUEST_METHOD",
    "PATH_INFO",         "PATH_TRANSLATED",
    "REMOTE_HOST",       "REMOTE_USER",
    "SCRIPT_NAME",       "CONTENT_TYPE",
    "CONTENT_LENGTH",    "",
};

char* CgiInterface::getenv(const int index)
{
    if (index < 0 || index > 13)
        return nodata;
    return getenv(env_name[index]);
}

/* Copies the variable's value into buf, cut to its first 511 bytes, and
 * zero-fills the rest of those 511 bytes. An unset variable returns nodata
 * and leaves buf as it was. */
char* CgiInterface::getenv(const char* name)
{
    if (!name)
        return nodata;
    const char* value = EnvValue(name);
    if (!value)
        return nodata;
    std::size_t n = 0;
    while (n < MAX_VALUE_BYTES && value[n] != '\0')
        ++n;
    std::memcpy(buf, value, n);
    std::memset(buf + n, 0, MAX_VALUE_BYTES - n);
    return buf;
}

char* CgiInterface::Servername() { return getenv(0); }

char* CgiInterface::Path() { return getenv(6); }

char* CgiInterface::Pathtrans() { return getenv(7); }

char* CgiInterface::Agent() { return getenv("HTTP_USER_AGENT"); }

/* CONTENT_LENGTH as a decimal number: leading white space, one optional sign,
 * then digits up to the first other byte; no digits give 0. A value outside
 * the signed 32-bit range saturates at its nearer end, so that a huge length
 * never wraps to a small or negative one. buf is not touched. */
int CgiBase::Lenght()
{
    const char* p = EnvValue("CONTENT_LENGTH");
    if (!p)
        return 0;
    while (IsSpace(*p))
        ++p;
    bool negative = *p == '-';
    if (*p == '+' || *p == '-')
        ++p;
    constexpr int64_t cap = int64_t{INT32_MAX} + 1; /* the magnitude of INT32_MIN */
    int64_t magnitude = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        magnitude = magnitude * 10 + (*p - '0');
        if (magnitude > cap)
            magnitude = cap;
    }
    if (negative)
        return static_cast<int>(-magnitude);
    return magnitude > INT32_MAX ? INT32_MAX : static_cast<int>(magnitude);
}
