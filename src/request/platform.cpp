/*
 * The platform layer: environment lookup, reading as text, and reading a
 * binary body into memory that is taken as it fills, from the process or
 * from the request source in force.
 */
#ifdef _WIN32
#define _CRT_RAND_S /* rand_s, the runtime's random source */
#endif
#include "platform.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <optional>
#include <string>

#ifndef _WIN32
#include <condition_variable>
#include <mutex>
#include <thread>
#endif

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

/* One raw read. A typical form's body fits in one, and the buffer is small
 * enough to live on the stack. */
constexpr std::size_t CHUNK = 4096;

/* The first allocation of a TextBlock; it doubles from there. */
constexpr std::size_t FIRST_CAPACITY = 4096;

/* One binary read: large, since a multipart body may run to megabytes, and
 * on Windows the step in which memory is committed to a ByteBlock. */
constexpr std::size_t BINARY_CHUNK = 256 * 1024;

/* The first range of address space a binary body reserves, when it claims
 * as much: most bodies fit in it, and a process limited to a few hundred
 * megabytes of address space still has room for it. A larger body moves to
 * larger ranges as its bytes arrive. */
constexpr std::size_t FIRST_RESERVE = 64 * 1024 * 1024;

/* Each range reserved is twice the one before, and at least what the bytes
 * need: a body of n bytes moves about log2(n / FIRST_RESERVE) times. When the
 * first range cannot be had, one just large enough is tried. */
std::size_t NextReserve(std::size_t reserved, std::size_t need, std::size_t capacity) noexcept
{
    std::size_t size =
        reserved ? (reserved <= capacity / 2 ? reserved * 2 : capacity) : FIRST_RESERVE;
    if (size < need)
        size = need;
    return size < capacity ? size : capacity;
}

/* Turns the `n` raw bytes at `bytes` into text in place: every carriage
 * return is dropped and the first 0x1A cuts the rest off, setting `ended`.
 * Returns the length of the text, which is at most `n`. */
std::size_t ToText(char* bytes, std::size_t n, bool& ended)
{
    std::size_t w = 0;
    for (std::size_t r = 0; r < n; ++r) {
        char c = bytes[r];
        if (c == '\x1A') {
            ended = true;
            break;
        }
        if (c != '\r')
            bytes[w++] = c;
    }
    return w;
}

/* Standard input in binary mode for the lifetime of the object: the Windows
 * runtime would otherwise translate line ends itself, and differently. */
class BinaryStdin {
public:
#ifdef _WIN32
    BinaryStdin() noexcept : old_(_setmode(_fileno(stdin), _O_BINARY)) {}
    ~BinaryStdin()
    {
        if (old_ != -1)
            _setmode(_fileno(stdin), old_);
    }

private:
    int old_;
#endif
};

/* The request source in force: `source` points at `copy`, or is null. */
CgiSource copy = {nullptr, nullptr, nullptr};
const CgiSource* source = nullptr;

/* Reads up to `n` bytes of the source's body into `bytes`; fewer only when
 * the body ends or cannot be read. A source that claims more than it was
 * asked for is taken at its word for no more than that. */
std::size_t ReadSource(char* bytes, std::size_t n)
{
    if (!source->read)
        return 0;
    std::size_t got = 0;
    while (got < n) {
        std::size_t r = source->read(source->context, bytes + got, n - got);
        if (r == 0)
            break;
        got += r < n - got ? r : n - got;
    }
    return got;
}

} // namespace

namespace formgate {

void SetSource(const CgiSource* from) noexcept
{
    if (from) {
        copy = *from;
        source = &copy;
    } else {
        source = nullptr;
    }
}

const CgiSource* Source() noexcept { return source; }

const char* EnvValue(const char* name)
{
    if (!source)
        return std::getenv(name);
    return source->variable ? source->variable(source->context, name) : nullptr;
}

std::size_t TextBlock::Append(const char* bytes, std::size_t n) noexcept
{
    std::size_t room = limit_ - size_;
    if (n > room)
        n = room;
    if (n == 0 || failed_)
        return 0;
    if (size_ + n > capacity_) {
        std::size_t cap = capacity_ ? capacity_ : FIRST_CAPACITY;
        while (cap < size_ + n)
            cap *= 2;
        if (cap > limit_)
            cap = limit_;
        char* grown = new (std::nothrow) char[cap];
        if (!grown) {
            failed_ = true;
            return 0;
        }
        if (size_)
            std::memcpy(grown, data_, size_);
        delete[] data_;
        data_ = grown;
        capacity_ = cap;
    }
    std::memcpy(data_ + size_, bytes, n);
    size_ += n;
    return n;
}

TextRead ReadStdinText(std::size_t raw_limit, TextBlock& out)
{
    std::optional<BinaryStdin> binary;
    if (!source)
        binary.emplace();
    char chunk[CHUNK];
    TextRead read;
    std::size_t left = raw_limit;
    while (left > 0 && !read.end_byte && !out.full() && !out.failed()) {
        std::size_t want = left < CHUNK ? left : CHUNK;
        std::size_t got = source ? ReadSource(chunk, want) : std::fread(chunk, 1, want, stdin);
        left -= got;
        read.raw += got;
        out.Append(chunk, ToText(chunk, got, read.end_byte));
        if (got < want)
            break; /* end of input, or a read error */
    }
    return read;
}

#ifdef _WIN32
/* Address space is reserved a range at a time and committed in steps of
 * BINARY_CHUNK; a larger range takes the bytes committed so far by a copy. */
bool ByteBlock::Reserve(std::size_t need) noexcept
{
    std::size_t size = NextReserve(reserved_, need, capacity_);
    auto* range = static_cast<char*>(VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS));
    if (!range && size > need) {
        size = need;
        range = static_cast<char*>(VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS));
    }
    if (!range)
        return false;
    if (prepared_ > 0) {
        if (!VirtualAlloc(range, prepared_, MEM_COMMIT, PAGE_READWRITE)) {
            VirtualFree(range, 0, MEM_RELEASE);
            return false;
        }
        std::memcpy(range, data_, size_);
        VirtualFree(map_, 0, MEM_RELEASE);
    }
    map_ = data_ = range;
    map_size_ = reserved_ = size;
    return true;
}

ByteBlock::~ByteBlock()
{
    if (map_)
        VirtualFree(map_, 0, MEM_RELEASE);
}

char* ByteBlock::Room(std::size_t n) noexcept
{
    std::size_t need = size_ + n;
    if (need > reserved_ && !Reserve(need)) {
        failed_ = true;
        return nullptr;
    }
    if (need > prepared_) {
        std::size_t to = (need + BINARY_CHUNK - 1) / BINARY_CHUNK * BINARY_CHUNK;
        if (to > reserved_)
            to = reserved_;
        if (!VirtualAlloc(data_ + prepared_, to - prepared_, MEM_COMMIT, PAGE_READWRITE)) {
            failed_ = true;
            return nullptr;
        }
        prepared_ = to;
    }
    return data_ + size_;
}
#else
/*
 * Pages of an anonymous private mapping take memory when they are first
 * written. Each first write of a page costs a fault, and for a body of
 * megabytes in 4 KiB pages the faults cost more than reading the bytes.
 * Where the system grants them (transparent huge pages), a 2 MiB range
 * aligned on 2 MiB takes one large page instead: a first range of two such
 * ranges or more is placed on that alignment, and each range but the first
 * is asked to take a large page once the bytes received reach its start, so
 * that memory never runs more than one range ahead of the bytes that
 * arrived. A body that outgrows its range is copied to a larger one, which
 * is placed the same way.
 */
constexpr std::size_t LARGE_PAGE = 2 * 1024 * 1024;

bool ByteBlock::Reserve(std::size_t need) noexcept
{
    std::size_t size = NextReserve(reserved_, need, capacity_);
    void* p;
    bool large;
    std::size_t map_size;
    for (;;) {
        large = size >= 2 * LARGE_PAGE;
        map_size = size + (large ? LARGE_PAGE : 0);
        p = mmap(nullptr, map_size, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p != MAP_FAILED)
            break;
        if (size <= need)
            return false;
        size = need;
    }
    auto* map = static_cast<char*>(p);
    const auto at = reinterpret_cast<std::uintptr_t>(map);
    char* data = large ? map + ((LARGE_PAGE - at % LARGE_PAGE) % LARGE_PAGE) : map;
    std::size_t prepared = LARGE_PAGE; /* the first range keeps small pages */
    if (map_) {
        /* The bytes kept move over, into ranges that take large pages as
         * they did, up to the end of the range the last byte lies in. The
         * advice splits the mapping, so the pages are copied, not remapped. */
#ifdef MADV_HUGEPAGE
        if (large && size_ > LARGE_PAGE) {
            prepared = (size_ + LARGE_PAGE - 1) / LARGE_PAGE * LARGE_PAGE;
            if (prepared > size)
                prepared = size;
            madvise(data + LARGE_PAGE, prepared - LARGE_PAGE, MADV_HUGEPAGE);
        }
#endif
        std::memcpy(data, data_, size_);
        munmap(map_, map_size_);
    }
    map_ = map;
    map_size_ = map_size;
    data_ = data;
    reserved_ = size;
    prepared_ = prepared;
    return true;
}

ByteBlock::~ByteBlock()
{
    if (map_)
        munmap(map_, map_size_);
}

char* ByteBlock::Room(std::size_t n) noexcept
{
    if (size_ + n > reserved_ && !Reserve(size_ + n)) {
        failed_ = true;
        return nullptr;
    }
#ifdef MADV_HUGEPAGE
    /* The advice is a request; a system that declines it gives small pages. */
    if (size_ >= prepared_ && prepared_ + LARGE_PAGE <= reserved_) {
        prepared_ = size_ - size_ % LARGE_PAGE;
        if (prepared_ + LARGE_PAGE <= reserved_)
            madvise(data_ + prepared_, LARGE_PAGE, MADV_HUGEPAGE);
        prepared_ += LARGE_PAGE;
    }
#endif
    return data_ + size_;
}
#endif

void ReadStdinBinary(ByteBlock& out)
{
    std::optional<BinaryStdin> binary;
    if (!source)
        binary.emplace();
    while (out.size() < out.capacity()) {
        std::size_t left = out.capacity() - out.size();
        std::size_t want = left < BINARY_CHUNK ? left : BINARY_CHUNK;
        char* room = out.Room(want);
        if (!room)
            break; /* no memory for more */
        std::size_t got = source ? ReadSource(room, want) : std::fread(room, 1, want, stdin);
        out.Grow(got);
        if (got < want)
            break; /* end of input, or a read error */
    }
}

namespace {

/* The file `name`, opened for reading in binary and never created, or null.
 * Sets `fifo` when it is a FIFO. On POSIX the open itself never waits: a
 * FIFO's open would wait for a writer, for ever when none comes. It is
 * opened without blocking, and blocking reads are switched on again, so
 * that a FIFO with a writer, or a pipe given as /dev/stdin, is read to its
 * end as before. */
std::FILE* OpenForReading(const char* name, bool& fifo)
{
    fifo = false;
#ifdef _WIN32
    return std::fopen(name, "rb"); /* "r" never creates the file */
#else
    int fd = open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd == -1)
        return nullptr;
    struct stat st;
    int flags = fcntl(fd, F_GETFL);
    if (fstat(fd, &st) != 0 || flags == -1 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1) {
        close(fd);
        return nullptr;
    }
    fifo = S_ISFIFO(st.st_mode);
    std::FILE* f = fdopen(fd, "rb");
    if (!f)
        close(fd);
    return f;
#endif
}

} // namespace

bool ReadFileText(const char* name, char* out, std::size_t size, std::size_t& got)
{
    got = 0;
    bool fifo = false;
    std::FILE* f = OpenForReading(name, fifo);
    if (!f)
        return false;
    char chunk[CHUNK];
    bool ended = false;
    bool failed = false;
    std::size_t raw = 0;
    while (!ended && got < size) {
        std::size_t n = std::fread(chunk, 1, CHUNK, f);
        raw += n;
        std::size_t text = ToText(chunk, n, ended);
        std::size_t take = text < size - got ? text : size - got;
        std::memcpy(out + got, chunk, take);
        got += take;
        if (n < CHUNK) {
            failed = std::ferror(f) != 0;
            break;
        }
    }
    std::fclose(f);
    /* A name that opens but cannot be read (a directory) counts as
     * unreadable, and so does a FIFO that gives no byte at all: one without
     * a writer ends at once, where its open would have waited. */
    return !(failed && got == 0) && !(fifo && raw == 0);
}

void BinaryOutput(std::FILE* out) noexcept
{
#ifdef _WIN32
    const int fd = _fileno(out);
    if (fd >= 0)
        _setmode(fd, _O_BINARY);
#else
    (void)out;
#endif
}

bool WriteOutput(std::FILE* out, const char* bytes, std::size_t n) noexcept
{
    return n == 0 || std::fwrite(bytes, 1, n, out) == n;
}

BinaryInput::BinaryInput() noexcept
{
#ifdef _WIN32
    if (!source)
        old_mode_ = _setmode(_fileno(stdin), _O_BINARY);
#endif
}

BinaryInput::~BinaryInput()
{
#ifdef _WIN32
    if (old_mode_ != -1)
        _setmode(_fileno(stdin), old_mode_);
#endif
}

std::size_t BinaryInput::Read(char* out, std::size_t n)
{
    return source ? ReadSource(out, n) : std::fread(out, 1, n, stdin);
}

void RandomBytes(unsigned char* out, std::size_t n)
{
#ifdef _WIN32
    for (std::size_t i = 0; i < n; i += 4) {
        unsigned int v = 0;
        rand_s(&v);
        for (std::size_t k = 0; k < 4 && i + k < n; ++k)
            out[i + k] = static_cast<unsigned char>(v >> (8 * k));
    }
#else
    std::size_t got = 0;
    while (got < n) {
        ssize_t r = getrandom(out + got, n - got, 0);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        got += static_cast<std::size_t>(r);
    }
    /* No random source at all (a system without getrandom): the clock and
     * an address still make names that differ from run to run. */
    for (std::size_t i = got; i < n; ++i)
        out[i] = static_cast<unsigned char>(reinterpret_cast<std::uintptr_t>(out) >> (i % 8) ^
                                            static_cast<std::uintptr_t>(std::time(nullptr)) >> i);
#endif
}

std::string RandomName(const char* prefix)
{
    unsigned char r[8];
    RandomBytes(r, sizeof r);
    static const char hex[] = "0123456789abcdef";
    std::string name = prefix;
    for (unsigned char c : r) {
        name += hex[c >> 4];
        name += hex[c & 15];
    }
    return name;
}

namespace {

/* A name for a file that is being written: a dot, so that a listing of the
 * folder passes over it. */
std::string TemporaryName() { return RandomName(".formgate-"); }

/* Where a new file is written: a copy's bytes come from the function given,
 * `n` bytes in all. */
template <typename Source>
FileFault WriteCopy(const char* folder, const char* name, bool replace, uint64_t n, Source read);

} // namespace

#ifdef _WIN32

namespace {

FileFault FaultOf(DWORD e)
{
    switch (e) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return FileFault::FULL;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
    case ERROR_SHARING_VIOLATION:
        return FileFault::DENIED;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_FILE_NOT_FOUND:
    case ERROR_DIRECTORY:
    case ERROR_INVALID_NAME:
        return FileFault::NO_FOLDER;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
        return FileFault::EXISTS;
    default:
        return FileFault::FAILED;
    }
}

/* A text in code page `cp` as UTF-16, for the system's wide calls. */
std::wstring Wide(const char* text, UINT cp)
{
    int n = MultiByteToWideChar(cp, 0, text, -1, nullptr, 0);
    if (n <= 0)
        return std::wstring();
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(cp, 0, text, -1, &out[0], n);
    out.resize(static_cast<std::size_t>(n - 1));
    return out;
}

/* The folder as a path to join a name to. A folder the program names is in
 * the ANSI code page, as the system gives paths to it; the names joined to
 * it are the library's Shift-JIS text, read in code page 932 whatever the
 * system's, so that a trail byte 0x5C is no separator there either. */
std::wstring Folder(const char* folder)
{
    std::wstring dir;
    if (folder && *folder) {
        dir = Wide(folder, CP_ACP);
    } else {
        wchar_t path[MAX_PATH + 1];
        DWORD n = GetTempPathW(MAX_PATH + 1, path);
        dir = n > 0 && n <= MAX_PATH ? std::wstring(path, n) : std::wstring(L".");
    }
    if (!dir.empty() && dir.back() != L'\\' && dir.back() != L'/')
        dir += L'\\';
    return dir;
}

bool IsFolder(const std::wstring& dir)
{
    DWORD attributes = GetFileAttributesW(dir.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool WriteAll(HANDLE h, const char* bytes, std::size_t n, FileFault& fault)
{
    while (n > 0) {
        DWORD chunk = n > (1u << 30) ? (1u << 30) : static_cast<DWORD>(n);
        DWORD wrote = 0;
        if (!WriteFile(h, bytes, chunk, &wrote, nullptr) || wrote == 0) {
            fault = FaultOf(GetLastError());
            return false;
        }
        bytes += wrote;
        n -= wrote;
    }
    return true;
}

} // namespace

SpoolFile* SpoolFile::Create(const char* folder, FileFault& fault)
{
    const std::wstring dir = Folder(folder);
    if (!IsFolder(dir)) {
        fault = FileFault::NO_FOLDER;
        return nullptr;
    }
    for (int attempt = 0; attempt < 8; ++attempt) {
        const std::wstring path = dir + Wide(TemporaryName().c_str(), CP_ACP);
        HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                               FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            auto* f = new SpoolFile();
            f->handle_ = h;
            fault = FileFault::NONE;
            return f;
        }
        fault = FaultOf(GetLastError());
        if (fault != FileFault::EXISTS)
            return nullptr;
    }
    fault = FileFault::FAILED;
    return nullptr;
}

SpoolFile::~SpoolFile()
{
    if (map_)
        UnmapViewOfFile(map_);
    if (mapping_)
        CloseHandle(mapping_);
    if (handle_)
        CloseHandle(handle_);
}

bool SpoolFile::Write(const char* bytes, std::size_t n, FileFault& fault)
{
    if (!WriteAll(handle_, bytes, n, fault))
        return false;
    size_ += n;
    return true;
}

bool SpoolFile::Flush(FileFault& fault)
{
    fault = FileFault::NONE;
    return true;
}

const char* SpoolFile::Map()
{
    if (map_ || size_ == 0 || size_ > static_cast<uint64_t>(SIZE_MAX / 2))
        return map_;
    mapping_ = CreateFileMappingA(handle_, nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (!mapping_)
        return nullptr;
    map_ = static_cast<const char*>(
        MapViewOfFile(mapping_, FILE_MAP_READ, 0, 0, static_cast<SIZE_T>(size_)));
    if (!map_) {
        CloseHandle(mapping_);
        mapping_ = nullptr;
    }
    return map_;
}

int64_t SpoolFile::ReadAt(uint64_t offset, char* out, std::size_t n) const
{
    if (offset >= size_)
        return 0;
    if (n > size_ - offset)
        n = static_cast<std::size_t>(size_ - offset);
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    DWORD want = n > (1u << 30) ? (1u << 30) : static_cast<DWORD>(n);
    if (!ReadFile(handle_, out, want, &got, &at))
        return -1;
    return got;
}

intptr_t SpoolFile::Handle() const noexcept { return reinterpret_cast<intptr_t>(handle_); }

FileFault SpoolFile::SaveAs(const char* folder, const char* name, bool replace) const
{
    return WriteCopy(folder, name, replace, size_,
                     [this](uint64_t at, char* out, std::size_t n) { return ReadAt(at, out, n); });
}

namespace {

template <typename Source>
FileFault WriteCopy(const char* folder, const char* name, bool replace, uint64_t n, Source read)
{
    const std::wstring dir = Folder(folder);
    if (!IsFolder(dir))
        return FileFault::NO_FOLDER;
    const std::wstring target = dir + Wide(name, 932);
    if (!replace && GetFileAttributesW(target.c_str()) != INVALID_FILE_ATTRIBUTES)
        return FileFault::EXISTS;
    const std::wstring temporary = dir + Wide(TemporaryName().c_str(), CP_ACP);
    HANDLE h = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return FaultOf(GetLastError());
    FileFault fault = FileFault::NONE;
    std::unique_ptr<char[]> block(new char[BINARY_CHUNK]);
    for (uint64_t at = 0; at < n && fault == FileFault::NONE;) {
        const std::size_t want =
            n - at < BINARY_CHUNK ? static_cast<std::size_t>(n - at) : BINARY_CHUNK;
        const int64_t got = read(at, block.get(), want);
        if (got <= 0)
            fault = FileFault::FAILED;
        else if (WriteAll(h, block.get(), static_cast<std::size_t>(got), fault))
            at += static_cast<uint64_t>(got);
    }
    if (!CloseHandle(h) && fault == FileFault::NONE)
        fault = FaultOf(GetLastError());
    if (fault == FileFault::NONE &&
        !MoveFileExW(temporary.c_str(), target.c_str(), replace ? MOVEFILE_REPLACE_EXISTING : 0))
        fault = FaultOf(GetLastError());
    if (fault != FileFault::NONE)
        DeleteFileW(temporary.c_str());
    return fault;
}

} // namespace

#else

namespace {

FileFault FaultOf(int e)
{
    switch (e) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return FileFault::FULL;
    case EACCES:
    case EPERM:
    case EROFS:
        return FileFault::DENIED;
    case ENOENT:
    case ENOTDIR:
        return FileFault::NO_FOLDER;
    case EEXIST:
        return FileFault::EXISTS;
    default:
        return FileFault::FAILED;
    }
}

const char* Folder(const char* folder)
{
    if (folder && *folder)
        return folder;
    const char* tmp = std::getenv("TMPDIR");
    return tmp && *tmp ? tmp : "/tmp";
}

bool WriteAll(int fd, const char* bytes, std::size_t n, FileFault& fault)
{
    while (n > 0) {
        ssize_t w = write(fd, bytes, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            fault = w < 0 ? FaultOf(errno) : FileFault::FULL;
            return false;
        }
        bytes += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

/* A folder opened to make files in it by name, or -1 with `fault` set. */
int OpenFolder(const char* folder, FileFault& fault)
{
    int dir = open(Folder(folder), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        fault = FaultOf(errno);
    return dir;
}

/* The permissions of a file that a program makes: 0666 less its umask. */
mode_t NewFileMode()
{
    mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

} // namespace

/*
 * Writes a spooled file's bytes in a thread of its own, so that reading the
 * body and writing the file (on tmpfs mostly the kernel's page allocation)
 * go on at once instead of by turns. Write copies the bytes into the block
 * being filled; a full block is handed to the thread, which writes the
 * blocks in order. At most BLOCKS blocks exist, so the memory is bounded and
 * Write waits when the file cannot take the bytes as fast as they come. The
 * first fault stops the writing; later blocks are dropped and Write and
 * Finish report it. The thread takes no signal: the program's handlers run
 * where they ran before.
 */
class SpoolWriter {
public:
    static constexpr std::size_t BLOCK = 256 * 1024;
    static constexpr std::size_t BLOCKS = 8;

    /* Starts the thread; throws when it cannot be had. */
    explicit SpoolWriter(int fd) : fd_(fd)
    {
        for (auto& b : blocks_)
            b.reset(new char[BLOCK]);
        sigset_t all;
        sigset_t old;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &old);
        try {
            thread_ = std::thread(&SpoolWriter::Run, this);
        } catch (...) {
            pthread_sigmask(SIG_SETMASK, &old, nullptr);
            throw;
        }
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
    }
    SpoolWriter(const SpoolWriter&) = delete;
    SpoolWriter& operator=(const SpoolWriter&) = delete;
    ~SpoolWriter()
    {
        FileFault ignored = FileFault::NONE;
        Finish(ignored);
    }

    bool Put(const char* bytes, std::size_t n, FileFault& fault)
    {
        while (n > 0) {
            const std::size_t k = n < BLOCK - filled_ ? n : BLOCK - filled_;
            std::memcpy(blocks_[current_].get() + filled_, bytes, k);
            filled_ += k;
            bytes += k;
            n -= k;
            if (filled_ == BLOCK && !Hand(fault))
                return false;
        }
        return true;
    }

    /* Writes what is left and ends the thread; false with the first fault. */
    bool Finish(FileFault& fault)
    {
        if (!thread_.joinable())
            return Failed(fault);
        if (filled_ > 0)
            Hand(fault);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
        return Failed(fault);
    }

private:
    /* Hands the block being filled to the thread, and waits for a free one. */
    bool Hand(FileFault& fault)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        sizes_[current_] = filled_;
        ++queued_;
        current_ = (current_ + 1) % BLOCKS;
        filled_ = 0;
        wake_.notify_all();
        done_.wait(lock, [this] { return queued_ < BLOCKS; });
        if (fault_ != FileFault::NONE) {
            fault = fault_;
            return false;
        }
        return true;
    }

    bool Failed(FileFault& fault)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        fault = fault_;
        return fault_ == FileFault::NONE;
    }

    void Run()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return queued_ > 0 || stop_; });
            if (queued_ == 0)
                return;
            const std::size_t i = next_;
            const bool failed = fault_ != FileFault::NONE;
            lock.unlock();
            FileFault fault = FileFault::NONE;
            const bool wrote = failed || WriteAll(fd_, blocks_[i].get(), sizes_[i], fault);
            lock.lock();
            if (!wrote)
                fault_ = fault;
            next_ = (next_ + 1) % BLOCKS;
            --queued_;
            done_.notify_all();
        }
    }

    int fd_;
    std::unique_ptr<char[]> blocks_[BLOCKS];
    std::size_t sizes_[BLOCKS] = {};
    std::size_t current_ = 0; /* the block Put fills, not handed over */
    std::size_t filled_ = 0;

    std::mutex mutex_;
    std::condition_variable wake_; /* a block was handed over, or stop */
    std::condition_variable done_; /* a block was written */
    std::size_t next_ = 0;         /* the block the thread writes next */
    std::size_t queued_ = 0;       /* handed over and not yet written */
    bool stop_ = false;
    FileFault fault_ = FileFault::NONE;
    std::thread thread_;
};

SpoolFile* SpoolFile::Create(const char* folder, FileFault& fault)
{
    const char* dir = Folder(folder);
    bool unnamed = true;
    int fd = -1;
#ifdef O_TMPFILE
    fd = open(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
#else
    errno = EOPNOTSUPP;
#endif
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        /* The file system cannot make unnamed files: a named one, unlinked
         * as soon as it is made. */
        unnamed = false;
        std::string path = std::string(dir) + "/" + TemporaryName() + "XXXXXX";
        fd = mkostemp(&path[0], O_CLOEXEC);
        if (fd >= 0)
            unlink(path.c_str());
    }
    if (fd < 0) {
        fault = FaultOf(errno);
        return nullptr;
    }
    auto* f = new SpoolFile();
    f->fd_ = fd;
    f->unnamed_ = unnamed;
    fault = FileFault::NONE;
    return f;
}

SpoolFile::~SpoolFile()
{
    writer_.reset();
    if (map_)
        munmap(const_cast<char*>(map_), static_cast<std::size_t>(size_));
    if (fd_ >= 0)
        close(fd_);
}

bool SpoolFile::Write(const char* bytes, std::size_t n, FileFault& fault)
{
    if (!writer_ && !in_place_ && size_ + n > WRITE_AHEAD) {
        try {
            writer_.reset(new SpoolWriter(fd_));
        } catch (...) {
            in_place_ = true; /* no thread: the bytes are written here */
        }
    }
    if (writer_ ? !writer_->Put(bytes, n, fault) : !WriteAll(fd_, bytes, n, fault))
        return false;
    size_ += n;
    return true;
}

bool SpoolFile::Flush(FileFault& fault)
{
    fault = FileFault::NONE;
    if (!writer_)
        return true;
    const bool written = writer_->Finish(fault);
    writer_.reset();
    in_place_ = true;
    return written;
}

const char* SpoolFile::Map()
{
    if (map_ || size_ == 0 || size_ > static_cast<uint64_t>(SIZE_MAX / 2))
        return map_;
    void* p = mmap(nullptr, static_cast<std::size_t>(size_), PROT_READ, MAP_SHARED, fd_, 0);
    map_ = p == MAP_FAILED ? nullptr : static_cast<const char*>(p);
    return map_;
}

int64_t SpoolFile::ReadAt(uint64_t offset, char* out, std::size_t n) const
{
    for (;;) {
        ssize_t r = pread(fd_, out, n, static_cast<off_t>(offset));
        if (r < 0 && errno == EINTR)
            continue;
        return r;
    }
}

intptr_t SpoolFile::Handle() const noexcept { return fd_; }

/* An unnamed file is linked into the folder: no byte is copied. Where that
 * cannot be (another file system, a file that was unlinked, no /proc), the
 * bytes are copied. With `replace` the link is made under a temporary name
 * and renamed over the old file, so that the name never points at part of
 * a file. */
FileFault SpoolFile::SaveAs(const char* folder, const char* name, bool replace) const
{
    if (unnamed_) {
        FileFault fault = FileFault::NONE;
        int dir = OpenFolder(folder, fault);
        if (dir < 0)
            return fault;
        char proc[64];
        std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd_);
        const std::string temporary = TemporaryName();
        const char* link_name = replace ? temporary.c_str() : name;
        int r = linkat(AT_FDCWD, proc, dir, link_name, AT_SYMLINK_FOLLOW);
        if (r != 0 && errno == ENOENT)
            r = linkat(fd_, "", dir, link_name, AT_EMPTY_PATH);
        if (r == 0) {
            fchmod(fd_, NewFileMode());
            if (replace && renameat(dir, temporary.c_str(), dir, name) != 0) {
                fault = FaultOf(errno);
                unlinkat(dir, temporary.c_str(), 0);
            }
            close(dir);
            return fault;
        }
        const int e = errno;
        close(dir);
        if (e == EEXIST && !replace)
            return FileFault::EXISTS;
        if (e == ENOSPC || e == EDQUOT || e == EACCES || e == EROFS)
            return FaultOf(e);
    }
    return WriteCopy(folder, name, replace, size_,
                     [this](uint64_t at, char* out, std::size_t n) { return ReadAt(at, out, n); });
}

namespace {

template <typename Source>
FileFault WriteCopy(const char* folder, const char* name, bool replace, uint64_t n, Source read)
{
    FileFault fault = FileFault::NONE;
    int dir = OpenFolder(folder, fault);
    if (dir < 0)
        return fault;
    const std::string temporary = TemporaryName();
    int out =
        openat(dir, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (out < 0) {
        fault = FaultOf(errno);
        close(dir);
        return fault;
    }
    std::unique_ptr<char[]> block(new char[BINARY_CHUNK]);
    for (uint64_t at = 0; at < n && fault == FileFault::NONE;) {
        const std::size_t want =
            n - at < BINARY_CHUNK ? static_cast<std::size_t>(n - at) : BINARY_CHUNK;
        const int64_t got = read(at, block.get(), want);
        if (got <= 0)
            fault = FileFault::FAILED;
        else if (WriteAll(out, block.get(), static_cast<std::size_t>(got), fault))
            at += static_cast<uint64_t>(got);
    }
    if (close(out) != 0 && fault == FileFault::NONE)
        fault = FaultOf(errno);
    if (fault == FileFault::NONE) {
        /* A link fails where the name is taken, so nothing is replaced. */
        if (replace ? renameat(dir, temporary.c_str(), dir, name) != 0
                    : linkat(dir, temporary.c_str(), dir, name, 0) != 0)
            fault = FaultOf(errno);
    }
    if (fault != FileFault::NONE || !replace)
        unlinkat(dir, temporary.c_str(), 0);
    close(dir);
    return fault;
}

} // namespace

#endif

FileFault SaveBytes(const char* bytes, std::size_t n, const char* folder, const char* name,
                    bool replace)
{
    return WriteCopy(folder, name, replace, n, [bytes, n](uint64_t at, char* out, std::size_t k) {
        if (at >= n)
            return int64_t{0};
        const std::size_t take = k < n - at ? k : static_cast<std::size_t>(n - at);
        std::memcpy(out, bytes + at, take);
        return static_cast<int64_t>(take);
    });
}

} // namespace formgate
