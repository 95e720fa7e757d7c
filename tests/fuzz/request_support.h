/*
 * What the request harnesses share: a scratch file per process that stands in
 * for standard input or a field file, and the model of text-mode reading.
 */
#ifndef FORMGATE_FUZZ_REQUEST_SUPPORT_H
#define FORMGATE_FUZZ_REQUEST_SUPPORT_H

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_support.h"

namespace fuzz {

/* A file in the temporary folder, made once per process and rewritten for
 * each input; removed at exit. */
inline const std::string& ScratchFile()
{
    static const std::string path = [] {
        const char* dir = std::getenv("TMPDIR");
        std::string pattern = std::string(dir && *dir ? dir : "/tmp") + "/formgate-fuzz-XXXXXX";
        int fd = mkstemp(pattern.data());
        FUZZ_CHECK(fd != -1);
        close(fd);
        return pattern;
    }();
    static const bool cleanup = [] {
        return std::atexit([] { std::remove(path.c_str()); }) == 0;
    }();
    (void)cleanup;
    return path;
}

inline void WriteScratch(const std::string& bytes)
{
    std::FILE* f = std::fopen(ScratchFile().c_str(), "wb");
    FUZZ_CHECK(f != nullptr);
    FUZZ_CHECK(std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size());
    FUZZ_CHECK(std::fclose(f) == 0);
}

/* Text mode: every carriage return dropped, the first 0x1A ends the text. */
inline std::string AsText(const std::string& raw)
{
    std::string out;
    for (char c : raw) {
        if (c == '\x1A')
            break;
        if (c != '\r')
            out += c;
    }
    return out;
}

} // namespace fuzz

#endif
