#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <set>
#include <string>

#include "cgi_request.h"
#include "formgate.h"
#include "request/version.h"

using testing_cgi::CgiRequest;

TEST(Module, VersionIsOneConstantBannerOfThreeLines)
{
    const char* v = CgiInterface::Version();
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(CgiInterface::Version(), v);
    std::string text(v);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.rfind("Formgate for Win32 Ver. " FORMGATE_VERSION "\n", 0), 0u);
    /* Every line, the last included, ends in a line feed; the count below
     * relies on that to end. */
    ASSERT_EQ(text.back(), '\n');
    std::size_t lines = 0;
    for (std::size_t start = 0; start < text.size(); ++lines) {
        std::size_t end = text.find('\n', start);
        EXPECT_GT(end, start) << "an empty line";
        start = end + 1;
    }
    EXPECT_EQ(lines, 3u);
}

/* Objects keep their own fields; the environment buffer is one for all. */
TEST(Module, ObjectsShareOnlyTheBuffers)
{
    CgiRequest request;
    request.Env("REQUEST_METHOD", "GET").Env("QUERY_STRING", "a=1");
    CgiInterface first;
    request.Env("REQUEST_METHOD", "get").Env("QUERY_STRING", "b=2&c=3");
    CgiInterface second;
    EXPECT_STREQ(first[0], "a=1");
    EXPECT_STREQ(first[1], "");
    EXPECT_STREQ(second[0], "b=2");
    EXPECT_STREQ(second[1], "c=3");
    EXPECT_STREQ(CgiBase::buf, "get");
}

/* The shared library's exports, read with nm. formgate.dll's export table is
 * read against the same list on the build machine, by the cross binutils
 * (Win32.DllExportsExactlyTheInterface): none run inside Wine. */
#ifndef _WIN32
namespace {

/* The names of one list, one demangled name a line. In the list of additions
 * "size_t", "int64_t" and "intptr_t" stand for the platform's spellings of
 * those types, and "FILE*" for the C library's name of the structure
 * (glibc's _IO_FILE). */
void ReadNames(const char* path, std::set<std::string>* names)
{
    std::FILE* f = std::fopen(path, "r");
    if (!f)
        return;
    const char* size_t_name = sizeof(std::size_t) == sizeof(unsigned)        ? "unsigned int"
                              : sizeof(std::size_t) == sizeof(unsigned long) ? "unsigned long"
                                                                             : "unsigned long long";
    const char* int64_t_name = sizeof(long) == 8 ? "long" : "long long";
    const char* intptr_t_name = sizeof(std::intptr_t) == sizeof(int)    ? "int"
                                : sizeof(std::intptr_t) == sizeof(long) ? "long"
                                                                        : "long long";
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
        std::string s(line);
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
            s.pop_back();
        for (std::size_t at; (at = s.find("size_t")) != std::string::npos;)
            s.replace(at, 6, size_t_name);
        if (std::size_t at = s.find("FILE*"); at != std::string::npos)
            s.replace(at, 5, "_IO_FILE*");
        for (std::size_t at; (at = s.find("intptr_t")) != std::string::npos;)
            s.replace(at, 8, intptr_t_name);
        for (std::size_t at; (at = s.find("int64_t")) != std::string::npos;)
            s.replace(at, 7, int64_t_name);
        if (!s.empty())
            names->insert(s);
    }
    std::fclose(f);
}

/* The exported interface: the original members, the additions and the
 * functions of the C interface, kept in three lists; the check of the Windows
 * DLL's export table reads the same. */
std::set<std::string> ExpectedExports()
{
    std::set<std::string> names;
    ReadNames(FORMGATE_EXPORTS_FILE, &names);
    std::set<std::string> additions;
    ReadNames(FORMGATE_ADDITIONS_FILE, &additions);
    std::set<std::string> c_functions;
    ReadNames(FORMGATE_C_INTERFACE_FILE, &c_functions);
    if (names.empty() || additions.empty() || c_functions.empty())
        return {};
    names.insert(additions.begin(), additions.end());
    names.insert(c_functions.begin(), c_functions.end());
    return names;
}

/* The library's defined dynamic symbols, demangled; "" when nm fails. */
std::set<std::string> ExportedSymbols(const std::string& library)
{
    std::set<std::string> names;
    std::string command = "nm -D --defined-only -C '" + library + "'";
    std::FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return {""};
    char line[1024];
    while (std::fgets(line, sizeof line, pipe)) {
        std::string s(line);
        if (!s.empty() && s.back() == '\n')
            s.pop_back();
        /* "address type name" */
        std::size_t type = s.find(' ');
        std::size_t name = type == std::string::npos ? type : s.find(' ', type + 1);
        if (name == std::string::npos)
            continue;
#ifdef FORMGATE_SANITIZE
        /* AddressSanitizer's indicators beside each exported variable */
        if (s.compare(name + 1, 11, "__odr_asan.") == 0)
            continue;
#endif
        names.insert(s.substr(name + 1));
    }
    if (pclose(pipe) != 0)
        names.insert("");
    return names;
}

} // namespace

/* Exactly the members a CGI program may call, and the destructor it needs;
 * the text classes and the lookup result stay inside the library. */
TEST(Module, SharedLibraryExportsExactlyTheInterface)
{
    const std::set<std::string> expected = ExpectedExports();
    ASSERT_FALSE(expected.empty()) << "cannot read " << FORMGATE_EXPORTS_FILE;
    const std::set<std::string> exported = ExportedSymbols(FORMGATE_LIBRARY_FILE);
    for (const std::string& name : expected)
        EXPECT_TRUE(exported.count(name)) << "not exported: " << name;
    for (const std::string& name : exported)
        EXPECT_TRUE(expected.count(name)) << "exported but not part of the interface: " << name;
}
#endif
