/*
 * A FastCGI responder for the adapter's tests, listening on the address of
 * its first argument (FcgiRequest::Listen). Before its loop it sets TZ and a
 * variable of its own with setenv and sets the text classes' settings, as a
 * program does at its start. Each answer says, one "key value" line each:
 *
 *   pid P, served N              the process, the requests it began
 *   tz TEXT, gmtoff SECONDS      getenv("TZ") and localtime's offset
 *   own TEXT                     getenv("FORMGATE_OWN"), set before the loop
 *   set TEXT                     getenv("FORMGATE_SET") as the request began
 *   mode N, skip TEXT, stop TEXT the text settings as the request began
 *   method TEXT                  REQUEST_METHOD (through the request source)
 *   body BYTES FNV               the body it read, through the request source
 *
 * Parameters of the request ask for more: T_READ=N reads at most N bytes of
 * the body; T_SETENV=VALUE calls setenv("FORMGATE_SET", VALUE) and
 * setenv("TZ", "UTC0"); T_TEXT=1 changes the text settings; T_SLEEP_MS=N
 * waits that long before it reads the body; T_EARLY=N writes N bytes ('-')
 * before it reads the body, so that a client sees the request begun once
 * more than the adapter's outbox arrives; T_BIG=N writes N bytes more.
 *
 * When the loop ends (SIGUSR1 or the socket gone) it exits 0 when its own
 * variables are as it set them and FORMGATE_SET is unset, else 3.
 */
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <unistd.h>

#include <formgate_fcgi.h>
#include <formgate_source.h>
#include <formgate_text.h>

namespace {

const char* Show(const char* s) { return s ? s : "<unset>"; }

uint64_t Fnv(const std::vector<char>& bytes)
{
    uint64_t h = 0xcbf29ce484222325u;
    for (char c : bytes) {
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001b3u;
    }
    return h;
}

long GmtOffset()
{
    /* localtime reads TZ again at each call (localtime_r only after tzset). */
    const std::time_t now = std::time(nullptr);
    return std::localtime(&now)->tm_gmtoff;
}

const char* Param(const char* name)
{
    const CgiSource* s = CgiSource::Current();
    return s && s->variable ? s->variable(s->context, name) : nullptr;
}

long Number(const char* name, long otherwise)
{
    const char* v = Param(name);
    return v ? std::strtol(v, nullptr, 10) : otherwise;
}

long RssKib()
{
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (!f)
        return -1;
    char line[256];
    long kib = -1;
    while (std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, "VmRSS:", 6) == 0)
            kib = std::strtol(line + 6, nullptr, 10);
    }
    std::fclose(f);
    return kib;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || !FcgiRequest::Listen(argv[1])) {
        std::fprintf(stderr, "fcgi_responder: cannot listen on %s\n", argc > 1 ? argv[1] : "?");
        return 2;
    }
    FcgiLimits limits;
    if (argc > 2)
        limits.silence_ms = std::atoi(argv[2]);
    if (argc > 3)
        limits.drain = static_cast<std::size_t>(std::atol(argv[3]));
    if (argc > 4)
        limits.connections = std::atoi(argv[4]);
    FcgiRequest::SetLimits(limits);

    setenv("TZ", "JST-9", 1);
    setenv("FORMGATE_OWN", "own", 1);
    Moji::SetMode(Moji::TO_UPPER);
    static const char skip[] = "#";
    static const char stop[] = "!";
    Moji::skip_set = skip;
    MojiArray::stop_set = stop;

    long served = 0;
    while (FcgiRequest::Accept()) {
        ++served;
        std::FILE* out = FcgiRequest::Out();
        std::fputs("Content-Type: text/plain\r\n\r\n", out);
        std::fprintf(out, "pid %ld\nserved %ld\n", static_cast<long>(getpid()), served);
        std::fprintf(out, "tz %s\ngmtoff %ld\nown %s\nset %s\n", Show(std::getenv("TZ")),
                     GmtOffset(), Show(std::getenv("FORMGATE_OWN")),
                     Show(std::getenv("FORMGATE_SET")));
        std::fprintf(out, "mode %d\nskip %s\nstop %s\n", static_cast<int>(Moji::Mode()),
                     Moji::skip_set, MojiArray::stop_set);
        std::fprintf(out, "method %s\n", Show(Param("REQUEST_METHOD")));
        if (const char* value = Param("T_SETENV")) {
            setenv("FORMGATE_SET", value, 1);
            setenv("TZ", "UTC0", 1);
        }
        if (Param("T_TEXT")) {
            Moji::SetMode(Moji::TO_KATAKANA);
            Moji::skip_set = "";
            MojiArray::stop_set = "";
        }
        if (const long ms = Number("T_SLEEP_MS", 0))
            usleep(static_cast<useconds_t>(ms) * 1000);
        if (const long early = Number("T_EARLY", 0)) {
            for (long i = 0; i < early; ++i)
                std::fputc('-', out);
            std::fputc('\n', out);
        }
        const long want = Number("T_READ", -1);
        std::vector<char> body;
        const CgiSource* source = CgiSource::Current();
        char chunk[7000];
        while (want < 0 || static_cast<long>(body.size()) < want) {
            std::size_t ask = sizeof chunk;
            if (want >= 0 && static_cast<long>(ask) > want - static_cast<long>(body.size()))
                ask = static_cast<std::size_t>(want) - body.size();
            const std::size_t got = source->read(source->context, chunk, ask);
            if (got == 0)
                break;
            body.insert(body.end(), chunk, chunk + got);
        }
        std::fprintf(out, "body %zu %016llx\n", body.size(),
                     static_cast<unsigned long long>(Fnv(body)));
        std::fprintf(out, "rss %ld\n", RssKib());
        for (long big = Number("T_BIG", 0); big > 0; --big)
            std::fputc('a' + static_cast<int>(big % 26), out);
        std::fputs("end\n", out);
    }
    const char* tz = std::getenv("TZ");
    const char* own = std::getenv("FORMGATE_OWN");
    const bool ok = tz && std::strcmp(tz, "JST-9") == 0 && own && std::strcmp(own, "own") == 0 &&
                    !std::getenv("FORMGATE_SET") && Moji::Mode() == Moji::TO_UPPER &&
                    Moji::skip_set == skip && MojiArray::stop_set == stop;
    return ok ? 0 : 3;
}
