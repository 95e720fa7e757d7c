/*
 * Where the intake puts the bytes of uploads as the multipart reader finds
 * them: in memory up to the spool threshold, in an unnamed temporary file of
 * the platform layer past it.
 */
#ifndef FORMGATE_MULTIPART_SPOOL_SINK_H
#define FORMGATE_MULTIPART_SPOOL_SINK_H

#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "multipart/multipart.h"
#include "request/platform.h"

namespace formgate {

/* An upload's bytes: in memory, or in a temporary file. */
struct UploadBytes {
    std::string memory;
    std::unique_ptr<SpoolFile> file;
    bool early = false;  /* in `file` from its first bytes, not past the
                          * threshold yet */
    bool failed = false; /* an early file's bytes could not be read back */
};

/*
 * Where the reader puts uploads' bytes: in memory up to the threshold, then
 * in a temporary file, into which the bytes held so far move first.
 *
 * A part whose request has more than the threshold of body still to come
 * may well pass it, and then its bytes held in memory would only be copied
 * into the file after all: such a part, unless its first bytes are also its
 * last, goes to its file from its first bytes ("early"). Where it ends at or
 * below the threshold after all, its bytes are read back into memory at its
 * end, so that where an upload's bytes lie follows its size alone, as it
 * would without this. An early file is only made while all of a part's
 * bytes up to the threshold are written in place (the threshold is below
 * SpoolFile::WRITE_AHEAD), so that a fault of the file shows at the Write
 * that met it: the bytes written before it are then read back and the part
 * goes on in memory, as it would have.
 */
class SpoolingSink : public UploadSink {
public:
    SpoolingSink(uint64_t threshold, const char* folder) : threshold_(threshold), folder_(folder) {}

    /* The bytes of the body that the reader has not been handed yet. */
    void Coming(uint64_t bytes) noexcept { coming_ = bytes; }

    bool Write(std::size_t index, UploadPart& part, const char* bytes, std::size_t n) override
    {
        UploadBytes& b = bytes_[index];
        if (!b.file && part.size == 0 && !part.last && n <= threshold_ &&
            n + coming_ > threshold_ && threshold_ < SpoolFile::WRITE_AHEAD)
            StartEarly(b, bytes, n);
        else if (b.early && part.size + n <= threshold_)
            WriteEarly(b, part, bytes, n);
        else if (!b.file && part.bytes.size() + n > threshold_)
            return Spool(b, part, bytes, n);
        else if (b.file)
            return WriteFile(b, bytes, n);
        if (b.file)
            return true;
        if (b.failed)
            return false;
        try {
            part.bytes.append(bytes, n);
        } catch (const std::bad_alloc&) {
            no_memory_ = true;
            return false;
        }
        return true;
    }

    /* A spooled upload's bytes are all in its file before it is kept; an
     * early one that stayed within the threshold is read back into memory. */
    bool End(std::size_t index, UploadPart& part) override
    {
        UploadBytes& b = bytes_[index];
        FileFault fault = FileFault::NONE;
        if (b.file && !b.file->Flush(fault)) {
            fault_ = fault;
            return false;
        }
        if (b.early && part.size <= threshold_) {
            try {
                ReadBack(b, part);
            } catch (const std::bad_alloc&) {
                no_memory_ = true;
                return false;
            }
            if (b.failed)
                return false;
        }
        return true;
    }

    void Drop(std::size_t index, UploadPart& part) override
    {
        bytes_[index] = UploadBytes();
        std::string().swap(part.bytes);
    }

    /* Memory that ran out is no fault of the spool: the body was read as far
     * as memory went, which the intake tells as such. */
    CgiUpload::Status Fault() const override
    {
        if (no_memory_)
            return CgiUpload::TOO_LARGE;
        return fault_ == FileFault::FULL ? CgiUpload::SPOOL_FULL : CgiUpload::SPOOL_FAILED;
    }

    /* True once an upload's bytes found no memory. */
    bool no_memory() const noexcept { return no_memory_; }

    /* The bytes of upload `index`, which the sink gives up. */
    UploadBytes Take(std::size_t index, UploadPart& part)
    {
        UploadBytes b = std::move(bytes_[index]);
        if (!b.file)
            b.memory = std::move(part.bytes);
        return b;
    }

private:
    /* The first bytes of a part that will likely pass the threshold: into
     * a new file; without one, the part stays in memory for now. */
    void StartEarly(UploadBytes& b, const char* bytes, std::size_t n)
    {
        FileFault fault = FileFault::NONE;
        b.file.reset(SpoolFile::Create(folder_, fault));
        if (!b.file)
            return;
        b.early = true;
        if (!b.file->Write(bytes, n, fault)) {
            b.file.reset(); /* nothing of the part is kept anywhere yet */
            b.early = false;
        }
    }

    /* More bytes of an early part still within the threshold: where its
     * file fails them, the part goes on in memory with the bytes read back. */
    void WriteEarly(UploadBytes& b, UploadPart& part, const char* bytes, std::size_t n)
    {
        FileFault fault = FileFault::NONE;
        if (b.file->Write(bytes, n, fault))
            return;
        ReadBack(b, part);
    }

    /* The early file's `part.size` bytes into part.bytes, the file closed;
     * `failed` set, with the fault, when they cannot be read. */
    void ReadBack(UploadBytes& b, UploadPart& part)
    {
        b.early = false;
        std::string kept(static_cast<std::size_t>(part.size), '\0');
        for (uint64_t at = 0; at < part.size;) {
            const int64_t got = b.file->ReadAt(at, &kept[static_cast<std::size_t>(at)],
                                               static_cast<std::size_t>(part.size - at));
            if (got <= 0) {
                fault_ = FileFault::FAILED;
                b.failed = true;
                b.file.reset();
                return;
            }
            at += static_cast<uint64_t>(got);
        }
        b.file.reset();
        part.bytes = std::move(kept);
    }

    /* The part passes the threshold: its bytes held so far and these into a
     * new file. */
    bool Spool(UploadBytes& b, UploadPart& part, const char* bytes, std::size_t n)
    {
        FileFault fault = FileFault::NONE;
        b.file.reset(SpoolFile::Create(folder_, fault));
        if (!b.file || !b.file->Write(part.bytes.data(), part.bytes.size(), fault)) {
            fault_ = fault;
            return false;
        }
        std::string().swap(part.bytes);
        return WriteFile(b, bytes, n);
    }

    bool WriteFile(UploadBytes& b, const char* bytes, std::size_t n)
    {
        FileFault fault = FileFault::NONE;
        if (!b.file->Write(bytes, n, fault)) {
            fault_ = fault;
            return false;
        }
        return true;
    }

    uint64_t threshold_;
    uint64_t coming_ = 0;
    const char* folder_;
    FileFault fault_ = FileFault::NONE;
    bool no_memory_ = false;
    UploadBytes bytes_[CgiBase::FIELD_COUNT];
};

} // namespace formgate

#endif
