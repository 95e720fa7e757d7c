/*
 * Uploads past the spool threshold: where their bytes go (memory or an
 * unnamed temporary file), reading them alike through the record, Read()
 * and Descriptor(), saving them into a folder, the safe names made of what
 * clients send, and the faults of a spool folder that cannot take them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "formgate.h"
#include "formgate_source.h"
#include "formgate_upload.h"
#include "request/cgi_request.h"

#ifdef _WIN32
#include <direct.h>
#include <io.h>
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using testing_cgi::CgiRequest;

namespace {

const std::string type = "multipart/form-data; boundary=sp";

std::string File(const std::string& name, const std::string& filename, const std::string& bytes)
{
    return "--sp\r\nContent-Disposition: form-data; name=\"" + name + "\"; filename=\"" + filename +
           "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + bytes + "\r\n";
}
std::string Text(const std::string& name, const std::string& value)
{
    return "--sp\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
}
const std::string closing = "--sp--\r\n";

/* Bytes of every value, irregular, `n` of them; the body's own framing
 * (CR LF and dashes) among them. */
std::string Bytes(std::size_t n, unsigned seed = 1)
{
    std::string s(n, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (std::size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        s[i] = static_cast<char>(x >> 23);
        if (i % 997 == 5)
            s.replace(i, 1, "\r");
    }
    return s;
}

/* The limits and spool settings as at load, put back after each test. */
class Spool : public ::testing::Test {
protected:
    void TearDown() override
    {
        CgiUpload::SetSpoolThreshold(CgiUpload::DEFAULT_SPOOL_BYTES);
        CgiUpload::SetSpoolFolder(nullptr);
        CgiUpload::SetBodyLimit64(CgiUpload::DEFAULT_BODY_BYTES);
        CgiUpload::SetUploadLimit(CgiUpload::DEFAULT_UPLOADS);
        CgiSource::Use(nullptr);
    }

    /* Reads `body` as the request of a CGI program. */
    static void Post(const std::string& body)
    {
        CgiRequest request;
        request.Env("REQUEST_METHOD", "POST")
            .Env("CONTENT_TYPE", type)
            .Env("CONTENT_LENGTH", std::to_string(body.size()))
            .Stdin(body);
        CgiInterface cgi;
    }
};

/* An upload's bytes read back every way the record offers. */
std::string ThroughRead(const CgiUpload& u)
{
    std::string out;
    char block[777];
    for (int64_t at = 0;;) {
        const int64_t got = u.Read(at, block, sizeof block);
        EXPECT_GE(got, 0);
        if (got <= 0)
            break;
        out.append(block, static_cast<std::size_t>(got));
        at += got;
    }
    return out;
}

#ifdef _WIN32
/* A path whose folder is in the ANSI code page and whose last component is
 * Shift-JIS, as the library joins them, in UTF-16. */
std::wstring WidePath(const std::string& path)
{
    /* The last separator found one Shift-JIS character at a time: a name's
     * trail byte 0x5C is none (the test's folders are ASCII). */
    std::size_t cut = 0;
    for (std::size_t i = 0; i < path.size(); ++i) {
        const auto b = static_cast<unsigned char>(path[i]);
        if (((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC)) && i + 1 < path.size())
            ++i;
        else if (b == '\\')
            cut = i;
    }
    auto wide = [](const std::string& s, UINT cp) {
        std::wstring out(s.size() + 1, L'\0');
        int n = MultiByteToWideChar(cp, 0, s.data(), static_cast<int>(s.size()), &out[0],
                                    static_cast<int>(out.size()));
        out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        return out;
    };
    return wide(path.substr(0, cut + 1), CP_ACP) + wide(path.substr(cut + 1), 932);
}
#endif

std::string FileBytes(const std::string& path)
{
#ifdef _WIN32
    std::string out;
    HANDLE h = CreateFileW(WidePath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return out;
    char block[4096];
    DWORD got = 0;
    while (ReadFile(h, block, sizeof block, &got, nullptr) && got > 0)
        out.append(block, got);
    CloseHandle(h);
    return out;
#else
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
#endif
}

bool Exists(const std::string& path)
{
#ifdef _WIN32
    return GetFileAttributesW(WidePath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
#else
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
#endif
}

/* A folder of the test's own, removed with what it holds. */
class Folder {
public:
    Folder()
    {
#ifdef _WIN32
        char base[MAX_PATH + 1];
        GetTempPathA(sizeof base, base);
        for (int i = 0; path_.empty() && i < 100; ++i) {
            std::string p = std::string(base) + "fgspool" + std::to_string(GetCurrentProcessId()) +
                            "_" + std::to_string(i);
            if (_mkdir(p.c_str()) == 0)
                path_ = p;
        }
#else
        char templ[] = "/tmp/fgspoolXXXXXX";
        if (mkdtemp(templ))
            path_ = templ;
#endif
    }
    ~Folder()
    {
        for (const std::string& name : Names()) {
#ifdef _WIN32
            DeleteFileW(WidePath(Join(name)).c_str());
#else
            std::remove(Join(name).c_str());
#endif
        }
#ifdef _WIN32
        _rmdir(path_.c_str());
#else
        rmdir(path_.c_str());
#endif
    }
    const std::string& path() const { return path_; }
    std::string Join(const std::string& name) const
    {
#ifdef _WIN32
        return path_ + "\\" + name;
#else
        return path_ + "/" + name;
#endif
    }
    /* The names in the folder, dot names included. */
    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
#ifdef _WIN32
        /* Names as Shift-JIS, as the library writes them. */
        WIN32_FIND_DATAW d;
        HANDLE h = FindFirstFileW(WidePath(path_ + "\\*").c_str(), &d);
        if (h == INVALID_HANDLE_VALUE)
            return names;
        do {
            char name[MAX_PATH * 2];
            int n =
                WideCharToMultiByte(932, 0, d.cFileName, -1, name, sizeof name, nullptr, nullptr);
            if (n > 0 && std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0)
                names.push_back(name);
        } while (FindNextFileW(h, &d));
        FindClose(h);
#else
        if (DIR* dir = opendir(path_.c_str())) {
            while (dirent* e = readdir(dir)) {
                if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                    names.push_back(e->d_name);
            }
            closedir(dir);
        }
#endif
        return names;
    }

private:
    std::string path_;
};

void Write(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

} // namespace

/* An upload up to the threshold stays in memory, one byte more goes to a
 * file; either way the record, Read() and Length() give the bytes sent. */
TEST_F(Spool, ThresholdDecidesWhereBytesGo)
{
    Folder spool;
    CgiUpload::SetSpoolFolder(spool.path().c_str());
    struct Row {
        int64_t threshold;
        std::size_t size;
        bool spooled;
    } rows[] = {
        {1000, 999, false},
        {1000, 1000, false},
        {1000, 1001, true},
        {1000, 0, false},
        {0, 1, true},
        {0, 0, false},
        {1, 300000, true},
        {300000, 300000, false},
        {CgiUpload::DEFAULT_SPOOL_BYTES, CgiUpload::DEFAULT_SPOOL_BYTES, false},
        {CgiUpload::DEFAULT_SPOOL_BYTES, CgiUpload::DEFAULT_SPOOL_BYTES + 1, true},
        /* Past 2 MiB a file is written from a thread of its own. */
        {0, 2 << 20, true},
        {0, (2 << 20) + 1, true},
        {CgiUpload::DEFAULT_SPOOL_BYTES, (5 << 20) + 777, true},
    };
    CgiUpload::SetBodyLimit64(int64_t{64} << 20);
    for (const Row& row : rows) {
        SCOPED_TRACE("threshold " + std::to_string(row.threshold) + ", " +
                     std::to_string(row.size) + " bytes");
        EXPECT_EQ(CgiUpload::SetSpoolThreshold(row.threshold), row.threshold);
        const std::string bytes = Bytes(row.size, static_cast<unsigned>(row.size));
        Post(Text("t", "1") + File("f", "a.bin", bytes) + File("g", "b.bin", "small") + closing);
        ASSERT_EQ(CgiUpload::Outcome(), CgiUpload::OK);
        ASSERT_EQ(CgiUpload::Count(), 2);
        const CgiUpload& u = CgiUpload::Get("f");
        EXPECT_EQ(u.Spooled(), row.spooled);
        EXPECT_EQ(u.Length(), static_cast<int64_t>(row.size));
        EXPECT_EQ(u.size, static_cast<int32_t>(row.size));
        EXPECT_TRUE(std::string(u.data, static_cast<std::size_t>(u.size)) == bytes);
        EXPECT_TRUE(ThroughRead(u) == bytes);
        EXPECT_EQ(u.Descriptor() != -1, row.spooled);
        EXPECT_EQ(ThroughRead(CgiUpload::Get("g")), "small");
#ifndef _WIN32
        /* The temporary files have no name; on Windows they have one while
         * they are open, and go when they are closed. */
        EXPECT_EQ(spool.Names(), std::vector<std::string>{});
#endif
    }
    CgiSource::Use(nullptr);
    EXPECT_EQ(spool.Names(), std::vector<std::string>{});
    EXPECT_EQ(CgiUpload::SetSpoolThreshold(-5), 0);
}

/* A part with a large one behind it, so that more than the threshold of
 * the body is still to come while its bytes arrive: where it ends at the
 * threshold or below it is an upload in memory all the same, past it a
 * spooled one, and the large part behind it is spooled whole. */
TEST_F(Spool, PartBeforeALargeOneIsKeptWhereItsSizeSays)
{
    Folder spool;
    CgiUpload::SetSpoolFolder(spool.path().c_str());
    CgiUpload::SetBodyLimit64(int64_t{64} << 20);
    constexpr int64_t base = CgiUpload::DEFAULT_SPOOL_BYTES;
    constexpr std::size_t bytes = CgiUpload::DEFAULT_SPOOL_BYTES;
    struct Row {
        int64_t threshold;
        std::size_t size;
        bool spooled;
    } rows[] = {
        {base, bytes - 1, false},
        {base, bytes, false},
        {base, bytes + 1, true},
        {300000, 299999, false},
        {300000, 300000, false},
        {300000, 300001, true},
        {1 << 20, 900001, false},
        {1000, 600000, true},
        {(2 << 20) - 1, (2 << 20) - 1, false},
        {2 << 20, 2 << 20, false},
        {2 << 20, (2 << 20) + 1, true},
    };
    const std::string large = Bytes((std::size_t{3} << 20) + 5, 9);
    for (const Row& row : rows) {
        SCOPED_TRACE("threshold " + std::to_string(row.threshold) + ", " +
                     std::to_string(row.size) + " bytes");
        EXPECT_EQ(CgiUpload::SetSpoolThreshold(row.threshold), row.threshold);
        const std::string first = Bytes(row.size, static_cast<unsigned>(row.size));
        Post(Text("t", "1") + File("f", "a.bin", first) + File("g", "b.bin", large) + closing);
        ASSERT_EQ(CgiUpload::Outcome(), CgiUpload::OK);
        ASSERT_EQ(CgiUpload::Count(), 2);
        const CgiUpload& u = CgiUpload::Get("f");
        EXPECT_EQ(u.Spooled(), row.spooled);
        EXPECT_EQ(u.Descriptor() != -1, row.spooled);
        EXPECT_EQ(u.Length(), static_cast<int64_t>(row.size));
        EXPECT_TRUE(std::string(u.data, static_cast<std::size_t>(u.size)) == first);
        EXPECT_TRUE(ThroughRead(u) == first);
        EXPECT_TRUE(CgiUpload::Get("g").Spooled());
        EXPECT_TRUE(ThroughRead(CgiUpload::Get("g")) == large);
#ifndef _WIN32
        EXPECT_EQ(spool.Names(), std::vector<std::string>{});
#endif
    }
}

/* Read() of a part of an upload: offsets, counts, the end and wrong
 * arguments, for an upload in memory and a spooled one alike. */
TEST_F(Spool, ReadGivesPartsAlike)
{
    const std::string bytes = Bytes(5000, 7);
    for (int64_t threshold : {int64_t{100000}, int64_t{10}}) {
        SCOPED_TRACE("threshold " + std::to_string(threshold));
        CgiUpload::SetSpoolThreshold(threshold);
        Post(File("f", "x", bytes) + closing);
        const CgiUpload& u = CgiUpload::Get(0);
        ASSERT_EQ(u.Spooled(), threshold == 10);
        char out[100];
        EXPECT_EQ(u.Read(0, out, 100), 100);
        EXPECT_EQ(std::string(out, 100), bytes.substr(0, 100));
        EXPECT_EQ(u.Read(4950, out, 100), 50);
        EXPECT_EQ(std::string(out, 50), bytes.substr(4950));
        EXPECT_EQ(u.Read(5000, out, 100), 0);
        EXPECT_EQ(u.Read(1 << 30, out, 100), 0);
        EXPECT_EQ(u.Read(10, out, 0), 0);
        EXPECT_EQ(u.Read(-1, out, 10), -1);
        EXPECT_EQ(u.Read(0, out, -1), -1);
        EXPECT_EQ(u.Read(0, nullptr, 10), -1);
#ifndef _WIN32
        if (u.Spooled()) {
            char first[16];
            ASSERT_EQ(pread(static_cast<int>(u.Descriptor()), first, 16, 0), 16);
            EXPECT_EQ(std::string(first, 16), bytes.substr(0, 16));
        }
#endif
    }
    /* A missing upload and a copy of a record read as empty or as the copy's
     * own bytes. */
    char out[4];
    EXPECT_EQ(CgiUpload::Get("none").Read(0, out, 4), 0);
    EXPECT_EQ(CgiUpload::Get("none").Length(), 0);
    EXPECT_FALSE(CgiUpload::Get("none").Spooled());
    EXPECT_EQ(CgiUpload::Get("none").Descriptor(), -1);
}

/* The spooled files go when the next request begins, and with them the
 * descriptors; an upload's record of the request before is not used. */
TEST_F(Spool, NextRequestReleasesTheFiles)
{
    Folder spool;
    CgiUpload::SetSpoolFolder(spool.path().c_str());
    CgiUpload::SetSpoolThreshold(0);
    Post(File("f", "x", Bytes(10000)) + closing);
    ASSERT_TRUE(CgiUpload::Get(0).Spooled());
#ifndef _WIN32
    const int fd = static_cast<int>(CgiUpload::Get(0).Descriptor());
    ASSERT_NE(fcntl(fd, F_GETFD), -1);
    CgiSource::Use(nullptr);
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);
    EXPECT_EQ(errno, EBADF);
#else
    CgiSource::Use(nullptr);
#endif
    EXPECT_EQ(CgiUpload::Count(), 0);
    EXPECT_EQ(spool.Names(), std::vector<std::string>{});
}

/* Saving into a folder: a new name, a name taken, replacing it, names that
 * would leave the folder or that Windows reads otherwise, a Shift-JIS name
 * whose trail byte is 0x5C; for an upload in memory and a spooled one. */
TEST_F(Spool, SaveIntoAFolder)
{
    const std::string bytes = Bytes(3000, 3);
    for (int64_t threshold : {int64_t{100000}, int64_t{0}}) {
        SCOPED_TRACE("threshold " + std::to_string(threshold));
        Folder target;
        CgiUpload::SetSpoolThreshold(threshold);
        Post(File("f", "photo.jpg", bytes) + closing);
        const CgiUpload& u = CgiUpload::Get(0);
        ASSERT_EQ(u.Length(), 3000);
        Write(target.Join("taken.jpg"), "old");
        const std::string dir = target.path();
        struct Row {
            const char* name;
            bool replace;
            CgiUpload::SaveStatus status;
            const char* file_after; /* the file to look at, or null */
            std::string bytes_after;
        } rows[] = {
            {"new.jpg", false, CgiUpload::SAVED, "new.jpg", bytes},
            {"new.jpg", false, CgiUpload::NAME_TAKEN, "new.jpg", bytes},
            {"taken.jpg", false, CgiUpload::NAME_TAKEN, "taken.jpg", "old"},
            {"taken.jpg", true, CgiUpload::SAVED, "taken.jpg", bytes},
            {"\x95\x5C.txt", false, CgiUpload::SAVED, "\x95\x5C.txt", bytes}, /* U+8868 */
            {"..", false, CgiUpload::BAD_NAME, nullptr, ""},
            {"../escaped.jpg", false, CgiUpload::BAD_NAME, "../escaped.jpg", ""},
            {"sub/x.jpg", false, CgiUpload::BAD_NAME, nullptr, ""},
            {"a\\b.jpg", false, CgiUpload::BAD_NAME, nullptr, ""},
            {".htaccess", false, CgiUpload::BAD_NAME, ".htaccess", ""},
            {"CON", false, CgiUpload::BAD_NAME, nullptr, ""},
            {"nul.txt", false, CgiUpload::BAD_NAME, nullptr, ""},
            {"trailing.", false, CgiUpload::BAD_NAME, nullptr, ""},
            {"", false, CgiUpload::BAD_NAME, nullptr, ""},
        };
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            EXPECT_EQ(u.Save(dir.c_str(), row.name, row.replace), row.status);
            if (row.file_after) {
                const std::string path = target.Join(row.file_after);
                EXPECT_EQ(Exists(path), !row.bytes_after.empty());
                if (!row.bytes_after.empty()) {
                    EXPECT_TRUE(FileBytes(path) == row.bytes_after);
                }
            }
        }
        EXPECT_EQ(u.Save(nullptr, "x.jpg"), CgiUpload::NO_FOLDER);
        EXPECT_EQ(u.Save((dir + "/missing").c_str(), "x.jpg"), CgiUpload::NO_FOLDER);
        EXPECT_EQ(CgiUpload::Get("none").Save(dir.c_str(), "y.jpg"), CgiUpload::SAVE_FAILED);
        /* Nothing but the files saved: no temporary name is left behind. */
        std::vector<std::string> names = target.Names();
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"new.jpg", "taken.jpg", "\x95\x5C.txt"}));
    }
}

#ifndef _WIN32
/* On Linux a spooled upload is linked into the folder: the saved file is
 * the temporary file itself, no byte copied. A name that is a symbolic link
 * is taken and never written through; replacing it replaces the link. */
TEST_F(Spool, SaveLinksTheSpooledFile)
{
    Folder target;
    Folder outside;
    CgiUpload::SetSpoolThreshold(0);
    CgiUpload::SetSpoolFolder(target.path().c_str());
    const std::string bytes = Bytes(100000, 9);
    Post(File("f", "v.mp4", bytes) + closing);
    const CgiUpload& u = CgiUpload::Get(0);
    ASSERT_TRUE(u.Spooled());
    ASSERT_EQ(u.Save(target.path().c_str(), "v.mp4"), CgiUpload::SAVED);
    struct stat saved, spooled;
    ASSERT_EQ(stat(target.Join("v.mp4").c_str(), &saved), 0);
    ASSERT_EQ(fstat(static_cast<int>(u.Descriptor()), &spooled), 0);
    EXPECT_EQ(saved.st_ino, spooled.st_ino);
    EXPECT_EQ(saved.st_dev, spooled.st_dev);

    Write(outside.Join("secret"), "keep");
    ASSERT_EQ(symlink(outside.Join("secret").c_str(), target.Join("link").c_str()), 0);
    EXPECT_EQ(u.Save(target.path().c_str(), "link"), CgiUpload::NAME_TAKEN);
    EXPECT_EQ(FileBytes(outside.Join("secret")), "keep");
    EXPECT_EQ(u.Save(target.path().c_str(), "link", true), CgiUpload::SAVED);
    EXPECT_EQ(FileBytes(outside.Join("secret")), "keep");
    struct stat link;
    ASSERT_EQ(lstat(target.Join("link").c_str(), &link), 0);
    EXPECT_TRUE(S_ISREG(link.st_mode));
    EXPECT_TRUE(FileBytes(target.Join("link")) == bytes);

    /* The saved file outlives the request; its bytes stay. */
    CgiSource::Use(nullptr);
    EXPECT_TRUE(FileBytes(target.Join("v.mp4")) == bytes);
}
#endif

/* The safe name of what a client sends, one Shift-JIS character at a time. */
TEST(SafeName, Rules)
{
    const std::string long_stem(300, 'a');
    const std::string long_kanji = [] {
        std::string s;
        for (int i = 0; i < 200; ++i)
            s += "\x95\x5C"; /* U+8868, 400 bytes */
        return s;
    }();
    struct Row {
        std::string name;
        std::string safe; /* empty: a random name */
    } rows[] = {
        {"photo.jpg", "photo.jpg"},
        {"C:\\Users\\me\\photo.jpg", "photo.jpg"},
        {"../../etc/passwd", "passwd"},
        {"..", ""},
        {".", ""},
        {"", ""},
        {"...", ""},
        {".htaccess", "htaccess"},
        {"\x95\x5C.txt", "\x95\x5C.txt"}, /* U+8868: 0x5C is its trail byte */
        {"dir\\\x83\x5C\x83\x74\x83\x67", "\x83\x5C\x83\x74\x83\x67"}, /* katakana "software" */
        {"\x81\x5C/x", "x"},
        {"a\x01"
         "b\x1f"
         "c\x7f.txt",
         "abc.txt"},
        {std::string("a\0b", 3), "a"}, /* the text ends at its zero byte */
        {"a<b>c:d\"e|f?g*h.txt", "abcdefgh.txt"},
        {"report. . .", "report"},
        {"name .txt  ", "name .txt"},
        {"CON", "_CON"},
        {"con.txt", "_con.txt"},
        {"Nul .tar.gz", "_Nul .tar.gz"},
        {"COM1", "_COM1"},
        {"lpt9.doc", "_lpt9.doc"},
        {"COM10", "COM10"},
        {"CONSOLE", "CONSOLE"},
        {"conin$", "_conin$"},
        {long_stem + ".jpeg", std::string(250, 'a') + ".jpeg"},
        {long_stem, std::string(255, 'a')},
        {long_kanji + ".txt", long_kanji.substr(0, 250) + ".txt"}, /* cut between characters */
        {"a" + long_kanji, "a" + long_kanji.substr(0, 254)},
        {"\x95", "\x95"}, /* a lone lead byte stays */
        {"<>|", ""},
    };
    char out[CgiUpload::MAX_SAFE_NAME_BYTES + 1];
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const int32_t n = CgiUpload::MakeSafeName(row.name.c_str(), out, sizeof out);
        const std::string safe(out, static_cast<std::size_t>(n));
        EXPECT_LE(safe.size(), static_cast<std::size_t>(CgiUpload::MAX_SAFE_NAME_BYTES));
        if (row.safe.empty()) {
            EXPECT_EQ(safe.substr(0, 7), "upload-");
            EXPECT_EQ(safe.size(), 23u);
        } else {
            EXPECT_EQ(safe, row.safe);
        }
        /* A safe name is its own safe name. */
        char again[CgiUpload::MAX_SAFE_NAME_BYTES + 1];
        CgiUpload::MakeSafeName(out, again, sizeof again);
        EXPECT_STREQ(again, out);
    }
    /* Two random names differ. */
    char a[32], b[32];
    CgiUpload::MakeSafeName("..", a, sizeof a);
    CgiUpload::MakeSafeName("..", b, sizeof b);
    EXPECT_STRNE(a, b);
    EXPECT_EQ(CgiUpload::MakeSafeName("x.txt", out, 3), 0);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(CgiUpload::MakeSafeName(nullptr, out, sizeof out), 0);
    EXPECT_EQ(CgiUpload::MakeSafeName("x", nullptr, 10), 0);
}

/* SafeName() of an upload is made once, from its file name, and lives with
 * the upload. */
TEST_F(Spool, UploadsCarryTheirSafeName)
{
    Post(File("f", "C:\\dir\\..\\CON.txt", "x") + File("g", "..", "y") + closing);
    ASSERT_EQ(CgiUpload::Count(), 2);
    EXPECT_STREQ(CgiUpload::Get(0).SafeName(), "_CON.txt");
    const std::string random = CgiUpload::Get(1).SafeName();
    EXPECT_EQ(random.substr(0, 7), "upload-");
    EXPECT_EQ(std::string(CgiUpload::Get(1).SafeName()), random);
    EXPECT_STREQ(CgiUpload::Get("none").SafeName(), "");
}

/* A spool folder that does not exist or is no folder: the upload that needed
 * it is dropped with a status of its own, those before it are kept. */
TEST_F(Spool, SpoolFolderThatCannotBeWritten)
{
    Folder base;
    Write(base.Join("plain"), "not a folder");
    for (const std::string& folder : {base.Join("missing"), base.Join("plain")}) {
        SCOPED_TRACE(folder);
        CgiUpload::SetSpoolFolder(folder.c_str());
        CgiUpload::SetSpoolThreshold(100);
        Post(File("a", "1", "small") + Text("t", "v") + File("b", "2", Bytes(1000)) +
             File("c", "3", "x") + closing);
        EXPECT_EQ(CgiUpload::Outcome(), CgiUpload::SPOOL_FAILED);
        ASSERT_EQ(CgiUpload::Count(), 1);
        EXPECT_EQ(ThroughRead(CgiUpload::Get("a")), "small");
        EXPECT_STREQ(CgiUpload::SpoolFolder(), folder.c_str());
        /* An upload within the threshold needs no folder, even with a large
         * part behind it. */
        CgiUpload::SetSpoolThreshold(300000);
        Post(File("a", "1", Bytes(300000, 3)) + File("b", "2", Bytes(700000, 4)) + closing);
        EXPECT_EQ(CgiUpload::Outcome(), CgiUpload::SPOOL_FAILED);
        ASSERT_EQ(CgiUpload::Count(), 1);
        EXPECT_FALSE(CgiUpload::Get("a").Spooled());
        EXPECT_TRUE(ThroughRead(CgiUpload::Get("a")) == Bytes(300000, 3));
    }
    CgiUpload::SetSpoolFolder("");
    EXPECT_STREQ(CgiUpload::SpoolFolder(), "");
}

#ifndef _WIN32
/* A full disk and a folder that cannot be written, on file systems of the
 * test's own: a small tmpfs, and the same mounted read-only. Where nothing
 * can be mounted (no privilege), the test says so and is skipped. */
TEST_F(Spool, FullDiskAndReadOnlyFolder)
{
    Folder mount_point;
    if (mount("formgate-test", mount_point.path().c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno)
                     << "); the full disk is not tested";
    CgiUpload::SetSpoolFolder(mount_point.path().c_str());
    CgiUpload::SetSpoolThreshold(0);
    Post(File("a", "1", Bytes(20000, 1)) + File("b", "2", Bytes(200000, 2)) + File("c", "3", "z") +
         closing);
    EXPECT_EQ(CgiUpload::Outcome(), CgiUpload::SPOOL_FULL);
    ASSERT_EQ(CgiUpload::Count(), 1);
    EXPECT_TRUE(ThroughRead(CgiUpload::Get("a")) == Bytes(20000, 1));
    /* Saving into the full folder tells the same. */
    EXPECT_EQ(CgiUpload::SetSpoolThreshold(1000000), 1000000);
    Post(File("d", "4", Bytes(200000, 4)) + closing);
    ASSERT_EQ(CgiUpload::Outcome(), CgiUpload::OK);
    EXPECT_EQ(CgiUpload::Get(0).Save(mount_point.path().c_str(), "d.bin"), CgiUpload::DISK_FULL);
    EXPECT_EQ(mount_point.Names(), std::vector<std::string>{});

    ASSERT_EQ(mount("formgate-test", mount_point.path().c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY,
                    "size=64k"),
              0);
    CgiUpload::SetSpoolThreshold(0);
    Post(Text("t", "v") + File("e", "5", "bytes") + closing);
    EXPECT_EQ(CgiUpload::Outcome(), CgiUpload::SPOOL_FAILED);
    EXPECT_EQ(CgiUpload::Count(), 0);
    CgiUpload::SetSpoolThreshold(1000);
    Post(File("e", "5", "bytes") + closing);
    EXPECT_EQ(CgiUpload::Get(0).Save(mount_point.path().c_str(), "e.bin"), CgiUpload::NOT_ALLOWED);
    CgiSource::Use(nullptr);
    EXPECT_EQ(umount(mount_point.path().c_str()), 0);
}

/* A large upload is written from a thread of its own, so its bytes reach
 * the file after the reader has passed them: a full disk is still the
 * fault of that upload, found while it is read (8 MiB into 3 MiB) or when
 * its last blocks are written at its end (just over the space), and the
 * uploads before it are kept. */
TEST_F(Spool, FullDiskWhileWrittenAhead)
{
    Folder mount_point;
    if (mount("formgate-test", mount_point.path().c_str(), "tmpfs", 0, "size=3m") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno)
                     << "); the full disk is not tested";
    CgiUpload::SetSpoolFolder(mount_point.path().c_str());
    CgiUpload::SetSpoolThreshold(1000);
    CgiUpload::SetBodyLimit64(int64_t{64} << 20);
    for (std::size_t size : {std::size_t{8} << 20, (std::size_t{3} << 20) + 65536}) {
        SCOPED_TRACE(std::to_string(size) + " bytes");
        Post(File("a", "1", Bytes(20000, 1)) + File("b", "2", Bytes(size, 2)) +
             File("c", "3", "z") + closing);
        EXPECT_EQ(CgiUpload::Outcome(), CgiUpload::SPOOL_FULL);
        ASSERT_EQ(CgiUpload::Count(), 1);
        EXPECT_TRUE(ThroughRead(CgiUpload::Get("a")) == Bytes(20000, 1));
        EXPECT_EQ(mount_point.Names(), std::vector<std::string>{});
    }
    /* A disk that fills while an upload within the threshold is read, a
     * large part behind it: the first is kept in memory, whole, and the
     * large one is dropped with the full disk. */
    CgiUpload::SetSpoolThreshold(1 << 20);
    {
        std::ofstream fill(mount_point.Join("fill"), std::ios::binary);
        fill << Bytes((std::size_t{5} << 19), 5);
    }
    Post(File("a", "1", Bytes(1 << 20, 6)) + File("b", "2", Bytes(std::size_t{3} << 20, 7)) +
         closing);
    EXPECT_EQ(CgiUpload::Outcome(), CgiUpload::SPOOL_FULL);
    ASSERT_EQ(CgiUpload::Count(), 1);
    EXPECT_FALSE(CgiUpload::Get("a").Spooled());
    EXPECT_TRUE(ThroughRead(CgiUpload::Get("a")) == Bytes(1 << 20, 6));
    EXPECT_EQ(std::remove(mount_point.Join("fill").c_str()), 0);
    CgiUpload::SetSpoolThreshold(1000);
    /* The space is given back with the request: the same upload that fits
     * is kept whole. */
    Post(File("b", "2", Bytes((std::size_t{5} << 19) + 3, 2)) + closing);
    EXPECT_EQ(CgiUpload::Outcome(), CgiUpload::OK);
    EXPECT_TRUE(ThroughRead(CgiUpload::Get("b")) == Bytes((std::size_t{5} << 19) + 3, 2));
    CgiSource::Use(nullptr);
    EXPECT_EQ(umount(mount_point.path().c_str()), 0);
}
#endif
