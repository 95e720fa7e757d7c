/*
 * The uploads of the last request: library-wide storage outside the
 * CgiInterface object, as the environment buffer and the lookup value are,
 * the limits of a multipart body, and the reading of one.
 */
#include <cstring>
#include <memory>

#include "formgate_upload.h"
#include "multipart/multipart.h"
#include "multipart/upload_intake.h"
#include "request/nodata.h"
#include "request/platform.h"
#include "request/status.h"

using formgate::nodata;

namespace {

int32_t body_limit = CgiUpload::DEFAULT_BODY_BYTES;
int32_t upload_limit = CgiUpload::DEFAULT_UPLOADS;
int32_t header_limit = CgiUpload::DEFAULT_HEADER_BYTES;
CgiUpload::Status status = CgiUpload::OK;

/* What a missing upload gives. */
const CgiUpload no_upload = {nodata, nodata, nodata, nodata, nodata, 0};

int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

/*
 * The body of the last multipart request, its upload records and their
 * texts, all in one place. The constructor is constexpr, so the store is
 * empty before any code of the program runs, even a CgiInterface of static
 * storage in the program; its destructor releases everything at unload.
 */
class UploadStore {
public:
    constexpr UploadStore() noexcept = default;
    UploadStore(const UploadStore&) = delete;
    UploadStore& operator=(const UploadStore&) = delete;
    ~UploadStore() { Clear(); }

    void Clear() noexcept
    {
        delete[] records_;
        delete[] texts_;
        delete body_;
        records_ = nullptr;
        texts_ = nullptr;
        body_ = nullptr;
        count_ = 0;
    }

    /* Takes `body` and records the `count` uploads, whose bytes lie in it;
     * the texts are copied into one block. The store must be clear. */
    void Keep(std::unique_ptr<formgate::ByteBlock> body, const formgate::UploadPart* uploads,
              std::size_t count)
    {
        if (count == 0)
            return;
        std::size_t bytes = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const formgate::UploadPart& u = uploads[i];
            bytes += u.name.size() + u.filename.size() + u.sent_filename.size() + u.type.size() + 4;
        }
        std::unique_ptr<char[]> texts(new char[bytes]);
        std::unique_ptr<CgiUpload[]> records(new CgiUpload[count]);
        char* at = texts.get();
        auto copy = [&at](const std::string& s) {
            char* text = at;
            std::memcpy(at, s.c_str(), s.size() + 1);
            at += s.size() + 1;
            return text;
        };
        for (std::size_t i = 0; i < count; ++i) {
            const formgate::UploadPart& u = uploads[i];
            records[i].name = copy(u.name);
            records[i].filename = copy(u.filename);
            records[i].sent_filename = copy(u.sent_filename);
            records[i].type = copy(u.type);
            records[i].data = body->data() + (u.data - body->data());
            records[i].size = static_cast<int32_t>(u.size);
        }
        texts_ = texts.release();
        records_ = records.release();
        body_ = body.release();
        count_ = static_cast<int32_t>(count);
    }

    int32_t count() const noexcept { return count_; }
    const CgiUpload& at(int32_t i) const noexcept { return records_[i]; }

private:
    formgate::ByteBlock* body_ = nullptr;
    CgiUpload* records_ = nullptr;
    char* texts_ = nullptr;
    int32_t count_ = 0;
};

UploadStore store;

} // namespace

int32_t CgiUpload::Count() { return store.count(); }

const CgiUpload& CgiUpload::Get(const int index)
{
    return (index >= 0 && index < store.count()) ? store.at(index) : no_upload;
}

/* An empty name, as for the field lookups, finds nothing. */
const CgiUpload& CgiUpload::Get(const char* name)
{
    if (!name || *name == '\0')
        return no_upload;
    for (int32_t i = 0; i < store.count(); ++i) {
        if (std::strcmp(store.at(i).name, name) == 0)
            return store.at(i);
    }
    return no_upload;
}

CgiUpload::Status CgiUpload::Outcome() { return status; }

int32_t CgiUpload::BodyLimit() { return body_limit; }

int32_t CgiUpload::SetBodyLimit(int32_t bytes) { return body_limit = Clamp(bytes, 0, INT32_MAX); }

int32_t CgiUpload::UploadLimit() { return upload_limit; }

int32_t CgiUpload::SetUploadLimit(int32_t count)
{
    return upload_limit = Clamp(count, 0, CgiBase::FIELD_COUNT);
}

int32_t CgiUpload::HeaderLimit() { return header_limit; }

int32_t CgiUpload::SetHeaderLimit(int32_t bytes)
{
    return header_limit = Clamp(bytes, 0, INT32_MAX);
}

namespace formgate {

void ForgetUploads()
{
    store.Clear();
    status = CgiUpload::OK;
}

/* The body is read into a block of min(CONTENT_LENGTH, body limit) bytes,
 * whose memory follows the bytes that arrive. A body that runs on past the
 * limit, or past the memory the system gives, is read up to there and
 * reported as TOO_LARGE, unless the reading met another fault within what
 * it read: what the unread rest could have changed (OK, no delimiter, no
 * closing delimiter) gives way to TOO_LARGE. The request status records the
 * same, with the cut told apart from a body that ended short. */
bool ReadMultipartRequest(KString* slots, int& gotdata)
{
    const ContentType type = ReadContentType(EnvValue("CONTENT_TYPE"));
    if (!type.multipart)
        return false;
    if (type.boundary.empty()) {
        status = CgiUpload::NO_BOUNDARY;
        AddFaults(CgiStatus::MULTIPART_FAULT);
        return true;
    }
    const int length = CgiBase::Lenght();
    const std::size_t claimed = length > 0 ? static_cast<std::size_t>(length) : 0;
    const auto limit = static_cast<std::size_t>(body_limit);
    auto body = std::make_unique<ByteBlock>(claimed < limit ? claimed : limit);
    ReadStdinBinary(*body);

    MultipartLimits limits;
    limits.uploads = static_cast<std::size_t>(upload_limit);
    limits.header_bytes = static_cast<std::size_t>(header_limit);
    const MultipartBody parts = ReadMultipart(body->data(), body->size(), type.boundary, limits);
    CgiUpload::Status outcome = parts.status;
    const bool cut = claimed > limit && body->size() == limit;
    if ((cut || body->failed()) && (outcome == CgiUpload::OK || outcome == CgiUpload::TRUNCATED ||
                                    outcome == CgiUpload::NO_DELIMITER))
        outcome = CgiUpload::TOO_LARGE;

    uint32_t faults = parts.field_cut ? uint32_t{CgiStatus::FIELD_CUT} : 0;
    if (body->failed())
        faults |= CgiStatus::NO_MEMORY;
    else if (cut)
        faults |= CgiStatus::BODY_TOO_LARGE;
    else if (body->size() < claimed)
        faults |= CgiStatus::BODY_SHORT;
    if (outcome == CgiUpload::TOO_MANY_PARTS)
        faults |= CgiStatus::TOO_MANY_FIELDS;
    else if (outcome != CgiUpload::OK && outcome != CgiUpload::TOO_LARGE)
        faults |= CgiStatus::MULTIPART_FAULT;
    AddFaults(faults);

    for (std::size_t i = 0; i < parts.field_count; ++i) {
        if (!parts.fields[i].empty())
            slots[i] = parts.fields[i].c_str();
    }
    store.Keep(std::move(body), parts.uploads, parts.upload_count);
    status = outcome;
    gotdata = parts.field_count > 0 ? 1 : 0;
    return true;
}

} // namespace formgate
