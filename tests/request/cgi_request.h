/*
 * A CGI request as a program meets it, for tests that run in the test
 * process: environment variables and standard input set for one request and
 * restored afterwards.
 */
#ifndef FORMGATE_TESTS_CGI_REQUEST_H
#define FORMGATE_TESTS_CGI_REQUEST_H

#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "formgate.h"
#include "formgate_source.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <unistd.h>
#endif

namespace testing_cgi {

using Opt = std::optional<std::string>;
inline const Opt unset = std::nullopt;

/* The filled slots of a store, up to the first empty one after which no
 * slot is filled; an empty slot before a filled one reads as "<null>". */
inline std::vector<std::string> Fields(const CgiBase& store)
{
    std::vector<std::string> out;
    for (int i = 0; i < CgiBase::FIELD_COUNT; ++i) {
        const char* p = store.Get(i);
        out.push_back(p ? p : "<null>");
    }
    while (!out.empty() && out.back() == "<null>")
        out.pop_back();
    return out;
}

/* Sets or, for nullopt, removes one environment variable. On Windows an
 * empty value removes the variable, so "set to empty" reads as unset there. */
inline void SetEnv(const std::string& name, const std::optional<std::string>& value)
{
#ifdef _WIN32
    _putenv_s(name.c_str(), value ? value->c_str() : "");
#else
    if (value)
        setenv(name.c_str(), value->c_str(), 1);
    else
        unsetenv(name.c_str());
#endif
}

inline std::optional<std::string> GetEnv(const std::string& name)
{
    const char* v = std::getenv(name.c_str());
    return v ? std::optional<std::string>(v) : std::nullopt;
}

/* A temporary file with the given bytes; removed with the object. */
class TempFile {
public:
    explicit TempFile(const std::string& bytes)
    {
#ifdef _WIN32
        /* _tempnam names a file that does not exist, but leaves none: tests
         * started in the same instant may be given the same name. The file
         * is created exclusively here, and another name taken if it exists. */
        for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
            char* name = _tempnam(nullptr, "fg");
            if (!name)
                break;
            int fd = _open(name, _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
            if (fd != -1) {
                _close(fd);
                path_ = name;
            }
            std::free(name);
        }
        if (path_.empty())
            path_ = "formgate_test.tmp";
#else
        const char* dir = std::getenv("TMPDIR");
        std::string pattern = std::string(dir && *dir ? dir : "/tmp") + "/formgate_XXXXXX";
        int fd = mkstemp(pattern.data());
        if (fd != -1)
            close(fd);
        path_ = pattern;
#endif
        std::FILE* f = std::fopen(path_.c_str(), "wb");
        if (f) {
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() { std::remove(path_.c_str()); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

/*
 * One request: Env() and Stdin() set its variables and its standard input;
 * the destructor puts back every variable it touched and the original
 * standard input. It stands for a CGI process's start, so it begins a new
 * request of the process's own (CgiSource::Use(nullptr)): what the request
 * before left in the library is forgotten, and the next constructor reads
 * the body again.
 */
class CgiRequest {
public:
    CgiRequest() { CgiSource::Use(nullptr); }
    CgiRequest(const CgiRequest&) = delete;
    CgiRequest& operator=(const CgiRequest&) = delete;
    ~CgiRequest()
    {
        for (const auto& [name, old] : saved_)
            SetEnv(name, old);
        if (saved_stdin_ != -1) {
#ifdef _WIN32
            _dup2(saved_stdin_, _fileno(stdin));
            _close(saved_stdin_);
#else
            dup2(saved_stdin_, fileno(stdin));
            close(saved_stdin_);
#endif
            std::clearerr(stdin);
        }
    }

    /* Sets (or with nullopt removes) a variable for this request. */
    CgiRequest& Env(const std::string& name, const std::optional<std::string>& value)
    {
        if (!saved_.count(name))
            saved_[name] = GetEnv(name);
        SetEnv(name, value);
        return *this;
    }

    /* Standard input delivers exactly these bytes and then ends. */
    CgiRequest& Stdin(const std::string& bytes)
    {
        if (saved_stdin_ == -1) {
#ifdef _WIN32
            saved_stdin_ = _dup(_fileno(stdin));
#else
            saved_stdin_ = dup(fileno(stdin));
#endif
        }
        body_.emplace(bytes);
        if (std::freopen(body_->path().c_str(), "rb", stdin))
            std::setvbuf(stdin, nullptr, _IONBF, 0); /* nothing stale is left after the request */
        return *this;
    }

private:
    std::map<std::string, std::optional<std::string>> saved_;
    std::optional<TempFile> body_;
    int saved_stdin_ = -1;
};

} // namespace testing_cgi

#endif
