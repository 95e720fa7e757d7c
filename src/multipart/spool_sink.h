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
};

/*
 * Where the reader puts uploads' bytes: in memory up to the threshold, then
 * in a temporary file, into which the bytes held so far move first.
 */
class SpoolingSink : public UploadSink {
public:
    SpoolingSink(uint64_t threshold, const char* folder) : threshold_(threshold), folder_(folder) {}

    bool Write(std::size_t index, UploadPart& part, const char* bytes, std::size_t n) override
    {
        UploadBytes& b = bytes_[index];
        if (!b.file && part.bytes.size() + n > threshold_) {
            FileFault fault = FileFault::NONE;
            b.file.reset(SpoolFile::Create(folder_, fault));
            if (!b.file || !b.file->Write(part.bytes.data(), part.bytes.size(), fault)) {
                fault_ = fault;
                return false;
            }
            std::string().swap(part.bytes);
        }
        if (b.file) {
            FileFault fault = FileFault::NONE;
            if (!b.file->Write(bytes, n, fault)) {
                fault_ = fault;
                return false;
            }
            return true;
        }
        try {
            part.bytes.append(bytes, n);
        } catch (const std::bad_alloc&) {
            no_memory_ = true;
            return false;
        }
        return true;
    }

    /* A spooled upload's bytes are all in its file before it is kept. */
    bool End(std::size_t index, UploadPart& part) override
    {
        (void)part;
        UploadBytes& b = bytes_[index];
        FileFault fault = FileFault::NONE;
        if (b.file && !b.file->Flush(fault)) {
            fault_ = fault;
            return false;
        }
        return true;
    }

    void Drop(std::size_t index, UploadPart& part) override
    {
        bytes_[index].file.reset();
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
    uint64_t threshold_;
    const char* folder_;
    FileFault fault_ = FileFault::NONE;
    bool no_memory_ = false;
    UploadBytes bytes_[CgiBase::FIELD_COUNT];
};

} // namespace formgate

#endif
