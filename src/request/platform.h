/*
 * The platform layer, the only code that asks the operating system for
 * anything: lookups in the process environment, reading standard input and
 * field files as text and a multipart body as binary (platform.cpp), and on
 * Windows the DLL's entry routine (platform_dll.cpp, which only formgate.dll
 * holds).
 *
 * A request source (formgate_source.h) set here stands in for the process
 * environment and standard input: with one in force every variable lookup
 * and every read of the body goes to it, and nothing reads the environment
 * or standard input. Without one, both are read as a CGI program has them.
 *
 * Text mode is the same on every platform: every carriage-return byte (0x0D)
 * is dropped, and a byte 0x1A ends the input as if the data ended there. The
 * layer reads raw bytes and does this translation itself, so that a request
 * reads alike on Linux and on Windows. A multipart body is read as binary,
 * every byte as it came.
 */
#ifndef FORMGATE_REQUEST_PLATFORM_H
#define FORMGATE_REQUEST_PLATFORM_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "formgate_source.h"

namespace formgate {

/* Puts a copy of `source` in force, or with null the process's own
 * environment and standard input. */
void SetSource(const CgiSource* source) noexcept;
/* The copy in force, or null. */
const CgiSource* Source() noexcept;

/* The value of the variable `name` (of the source in force, else of the
 * process environment), or null when it is not set. The text belongs to the
 * source or the environment and stays valid until it changes. */
const char* EnvValue(const char* name);

/*
 * A byte buffer that grows with the bytes put into it, up to a fixed limit;
 * it owns its storage. The POST body is kept in one, so that memory follows
 * the bytes that arrived, never the length that a client claimed.
 */
class TextBlock {
public:
    explicit TextBlock(std::size_t limit) noexcept : limit_(limit) {}
    TextBlock(const TextBlock&) = delete;
    TextBlock& operator=(const TextBlock&) = delete;
    ~TextBlock() { delete[] data_; }

    char* data() noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }
    bool full() const noexcept { return size_ == limit_; }
    /* True once the system gave no memory for bytes to append. */
    bool failed() const noexcept { return failed_; }

    /* Appends up to `n` bytes of `bytes`, as many as the limit leaves room
     * for and memory can be had for; returns how many were appended. */
    std::size_t Append(const char* bytes, std::size_t n) noexcept;

private:
    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
    std::size_t limit_;
    bool failed_ = false;
};

/* How reading a body as text ended. */
struct TextRead {
    std::size_t raw = 0;   /* the bytes taken from the input, 0x0D included */
    bool end_byte = false; /* a byte 0x1A ended the text */
};

/*
 * Reads standard input (or the body of the source in force) as text into
 * `out`. At most `raw_limit` bytes are taken from it, and no read ever asks
 * for a byte beyond them: the web server may keep standard input open after
 * the body, and a read that asked for more would wait for ever. Reading also
 * stops at the end of the input, at a byte 0x1A, when `out` is full and when
 * it has no memory for more.
 */
TextRead ReadStdinText(std::size_t raw_limit, TextBlock& out);

/*
 * A byte buffer of a fixed capacity, whose memory follows the bytes put in,
 * never the capacity: a multipart body is kept in one, and its capacity is
 * the length its client claims. Address space is reserved in steps as the
 * bytes arrive (the first step is large enough for most bodies, and a range
 * aligned for large pages where the system has them); a block that
 * outgrows its range moves to a larger one, so pointers into the bytes are
 * good only once the block is filled.
 */
class ByteBlock {
public:
    explicit ByteBlock(std::size_t capacity) noexcept : capacity_(capacity) {}
    ByteBlock(const ByteBlock&) = delete;
    ByteBlock& operator=(const ByteBlock&) = delete;
    ~ByteBlock();

    char* data() noexcept { return data_; }
    const char* data() const noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }
    std::size_t capacity() const noexcept { return capacity_; }
    /* True once the system gave no memory for more bytes. */
    bool failed() const noexcept { return failed_; }

    /* Where the next `n` bytes go, with memory for them; `n` is at most what
     * the capacity leaves. Null, and failed() true, when the system gives no
     * address space or memory for them; the bytes kept stay as they are. */
    char* Room(std::size_t n) noexcept;
    /* Counts `n` bytes written at Room() as part of the block. */
    void Grow(std::size_t n) noexcept { size_ += n; }

private:
    /* Moves the bytes to a range of at least `need` bytes; false when the
     * system gives none. */
    bool Reserve(std::size_t need) noexcept;

    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_;
    std::size_t reserved_ = 0; /* the bytes of data_'s range */
    char* map_ = nullptr;      /* the range reserved, data_ within it */
    std::size_t map_size_ = 0;
    std::size_t prepared_ = 0; /* bytes made ready: committed (Windows), or
                                * asked to take large pages (Linux) */
    bool failed_ = false;
};

/*
 * Reads standard input (or the body of the source in force) as binary into
 * `out` until it is full, the input ends or memory runs out. No read asks
 * for a byte beyond the block's capacity, so a reader whose capacity is the
 * body's length never waits for more.
 */
void ReadStdinBinary(ByteBlock& out);

/*
 * Reads standard input (or the body of the source in force) as binary, a
 * block at a time, for as long as the object lives (Windows: standard input
 * is in binary mode meanwhile). Read() fills `out` with up to `n` bytes and
 * gives fewer only at the end of the input or on a read error, and never
 * asks for a byte beyond `n`.
 */
class BinaryInput {
public:
    BinaryInput() noexcept;
    BinaryInput(const BinaryInput&) = delete;
    BinaryInput& operator=(const BinaryInput&) = delete;
    ~BinaryInput();
    std::size_t Read(char* out, std::size_t n);

private:
    /* Windows: standard input's mode before, put back at the end; unused
     * where there is no text mode. */
    [[maybe_unused]] int old_mode_ = -1;
};

/* How a file operation failed. */
enum class FileFault {
    NONE,
    FULL,      /* no space left on the file system, or the quota is used up */
    DENIED,    /* the folder cannot be written: no permission, read-only */
    NO_FOLDER, /* the folder does not exist or is no folder */
    EXISTS,    /* the name is taken and the call was not to replace it */
    FAILED,    /* any other fault of the system */
};

class SpoolWriter;

/*
 * An unnamed temporary file that holds an upload's bytes. It has no name
 * while it is open (Linux: O_TMPFILE, or a file unlinked at once where the
 * file system lacks it; Windows: FILE_FLAG_DELETE_ON_CLOSE), so that no end
 * of the process, a crash or kill -9 included, leaves it behind; closing it
 * releases its bytes.
 */
class SpoolFile {
public:
    /* Makes one in `folder`, or with null or an empty text in the system's
     * temporary folder (TMPDIR, else /tmp; Windows: GetTempPath). Null, with
     * `fault` set, when it cannot be made. */
    static SpoolFile* Create(const char* folder, FileFault& fault);
    SpoolFile(const SpoolFile&) = delete;
    SpoolFile& operator=(const SpoolFile&) = delete;
    ~SpoolFile();

    /* Appends the `n` bytes; false, with `fault` set, when they cannot all
     * be written. Past the first WRITE_AHEAD bytes a large file is written
     * by a thread of its own (POSIX), so that the bytes may reach the file
     * after Write returns: a fault of theirs is then told by a later Write
     * or by Flush. */
    bool Write(const char* bytes, std::size_t n, FileFault& fault);
    /* Waits until every byte handed to Write is in the file and ends the
     * thread that wrote them; false, with `fault` set, when one could not
     * be written. Map, ReadAt, Handle and SaveAs are for a flushed file. */
    bool Flush(FileFault& fault);
    /* A file is written from its own thread once it holds this much. */
    static constexpr uint64_t WRITE_AHEAD = uint64_t{2} << 20;
    uint64_t size() const noexcept { return size_; }
    /* A read-only mapping of the whole file, made at the first call; null
     * for an empty file or when the address space cannot be had. */
    const char* Map();
    /* Reads up to `n` bytes at `offset` into `out`: how many, 0 past the
     * end, -1 on a read error. */
    int64_t ReadAt(uint64_t offset, char* out, std::size_t n) const;
    /* The file's descriptor (Windows: its HANDLE). */
    intptr_t Handle() const noexcept;
    /* Gives the file the name `name` in `folder` (a name without
     * separators), never replacing a file unless `replace`: on Linux a link
     * of the unnamed file where the folder is on the same file system,
     * otherwise a copy under a temporary name in the folder and a rename. */
    FileFault SaveAs(const char* folder, const char* name, bool replace) const;

private:
    SpoolFile() = default;
#ifdef _WIN32
    void* handle_ = nullptr;
    void* mapping_ = nullptr;
#else
    int fd_ = -1;
    bool unnamed_ = false; /* made with O_TMPFILE, so it can be linked */
    std::unique_ptr<SpoolWriter> writer_;
    bool in_place_ = false; /* written here: no thread could be had, or flushed */
#endif
    const char* map_ = nullptr;
    uint64_t size_ = 0;
};

/* Writes the `n` bytes at `bytes` as the file `name` in `folder`, as
 * SpoolFile::SaveAs writes a copy. */
FileFault SaveBytes(const char* bytes, std::size_t n, const char* folder, const char* name,
                    bool replace);

/* Fills `out` with `n` bytes from the system's random source. */
void RandomBytes(unsigned char* out, std::size_t n);

/* `prefix` followed by 16 random hexadecimal digits. */
std::string RandomName(const char* prefix);

/*
 * Opens the file `name` for reading, never creating it and never waiting for
 * the open, and reads up to `size` bytes of its text into `out`, setting
 * `got` to their number. Returns true for a name that opens and reads, an
 * empty file included, and for one whose reading fails after some text came
 * (that text is kept). Returns false, with `got` 0, when the name cannot be
 * opened, when reading fails before any text came (a directory opens but
 * cannot be read), or when it is a FIFO that gives no byte at all (one that
 * has no writer ends at once, where its open would have waited).
 */
bool ReadFileText(const char* name, char* out, std::size_t size, std::size_t& got);

/* Puts the stream `out` in binary mode, so that the bytes written to it go
 * out as they are (Windows would write each line feed as CR LF); elsewhere
 * every stream is binary and nothing happens. */
void BinaryOutput(std::FILE* out) noexcept;

/* Writes the `n` bytes at `bytes` to `out`; false when the stream takes
 * fewer (the client went away, the disk is full). */
bool WriteOutput(std::FILE* out, const char* bytes, std::size_t n) noexcept;

} // namespace formgate

#endif
