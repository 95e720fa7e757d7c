/*
 * The process environment during a FastCGI request (environment.h).
 */
#include "fcgi/environment.h"

#include <cstdint>
#include <cstring>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace formgate_fcgi {

#ifdef _WIN32
/* On Windows the process environment stays the process's own during a
 * request: the C library keeps a copy of its own beside the system's
 * (GetEnvironmentVariable), which no array of the adapter's could stand
 * for. The library reads the request's variables through its request
 * source, so the fields, uploads and cookies are the request's all the
 * same; only the program's own std::getenv sees the process's variables. */
void RequestEnvironment::Enter(char* const*, std::size_t) { inside_ = true; }

void RequestEnvironment::Leave() { inside_ = false; }
#else

namespace {

std::size_t NameLength(const char* entry)
{
    const char* eq = std::strchr(entry, '=');
    return eq ? static_cast<std::size_t>(eq - entry) : std::strlen(entry);
}

/* Names of the request's parameters, as bits: a process variable whose bit
 * no parameter has set is named by none of them, so that most of them are
 * passed over without comparing names. */
class NameBits {
public:
    void Add(const char* name, std::size_t n) { bits_[Slot(name, n) >> 6] |= Bit(name, n); }
    bool Maybe(const char* name, std::size_t n) const
    {
        return (bits_[Slot(name, n) >> 6] & Bit(name, n)) != 0;
    }

private:
    static unsigned Slot(const char* name, std::size_t n)
    {
        const unsigned first = n ? static_cast<unsigned char>(name[0]) : 0;
        const unsigned last = n ? static_cast<unsigned char>(name[n - 1]) : 0;
        return (static_cast<unsigned>(n) * 31 + first * 7 + last) & 255;
    }
    static uint64_t Bit(const char* name, std::size_t n)
    {
        return uint64_t{1} << (Slot(name, n) & 63);
    }
    uint64_t bits_[4] = {0, 0, 0, 0};
};

} // namespace

void RequestEnvironment::Enter(char* const* params, std::size_t count)
{
    if (inside_)
        Leave();
    /* The process's variables as they are now; environ may be after_ itself,
     * so they are copied aside before anything is written. */
    scratch_.clear();
    for (char** e = environ; e && *e; ++e)
        scratch_.push_back(*e);
    own_.swap(scratch_);

    during_.clear();
    names_.clear();
    NameBits bits;
    for (std::size_t i = 0; i < count; ++i) {
        during_.push_back(params[i]);
        names_.push_back(NameLength(params[i]));
        bits.Add(params[i], names_.back());
    }
    for (char* e : own_) {
        const std::size_t n = NameLength(e);
        if (!bits.Maybe(e, n)) {
            during_.push_back(e);
            continue;
        }
        bool named = false;
        for (std::size_t i = 0; i < count && !named; ++i)
            named = names_[i] == n && std::memcmp(params[i], e, n) == 0;
        if (!named)
            during_.push_back(e);
    }
    during_.push_back(nullptr);
    environ = during_.data();
    inside_ = true;
}

void RequestEnvironment::Leave()
{
    if (!inside_)
        return;
    after_.assign(own_.begin(), own_.end());
    after_.push_back(nullptr);
    environ = after_.data();
    inside_ = false;
}
#endif

} // namespace formgate_fcgi
