/*
 * The platform layer: environment lookup, reading as text, and reading a
 * binary body into memory that is taken as it fills, from the process or
 * from the request source in force.
 */
#include "platform.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/mman.h>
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

} // namespace formgate
