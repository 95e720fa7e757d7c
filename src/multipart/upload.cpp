/*
 * The uploads of the last request: library-wide storage outside the
 * CgiInterface object, as the environment buffer and the lookup value are,
 * the limits of a multipart body, and the reading of one. An upload up to
 * the spool threshold keeps its bytes in memory; a larger one goes to an
 * unnamed temporary file of the platform layer as they arrive.
 */
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "formgate_upload.h"
#include "multipart/multipart.h"
#include "multipart/safe_name.h"
#include "multipart/spool_sink.h"
#include "multipart/upload_intake.h"
#include "request/nodata.h"
#include "request/platform.h"
#include "request/status.h"

using formgate::nodata;

namespace {

int64_t body_limit = CgiUpload::DEFAULT_BODY_BYTES;
int32_t upload_limit = CgiUpload::DEFAULT_UPLOADS;
int32_t header_limit = CgiUpload::DEFAULT_HEADER_BYTES;
int64_t spool_threshold = CgiUpload::DEFAULT_SPOOL_BYTES;
CgiUpload::Status status = CgiUpload::OK;

/* The folder the program named for temporary files; empty for the
 * system's. Kept in a static buffer of constant construction, so that it is
 * there before any code of the program runs. */
char* spool_folder = nullptr;

/* What a missing upload gives. */
const CgiUpload no_upload = {nodata, nodata, nodata, nodata, nodata, 0};

/* One block read from the body: large, since a body may run to gigabytes,
 * and small beside the memory a responder may use. */
constexpr std::size_t BODY_BLOCK = 256 * 1024;

int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

/* What the store keeps of one upload beside its record. */
struct Kept {
    formgate::UploadBytes bytes;
    uint64_t length = 0;
    std::string safe_name;
};

/*
 * The upload records of the last multipart request, their texts and bytes.
 * The constructor is constexpr, so the store is empty before any code of
 * the program runs, even a CgiInterface of static storage in the program;
 * its destructor releases everything at unload.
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
        delete[] kept_;
        records_ = nullptr;
        texts_ = nullptr;
        kept_ = nullptr;
        count_ = 0;
    }

    /* Records the `count` uploads, taking their bytes from `sink`; the texts
     * are copied into one block. The store must be clear. A spooled upload's
     * record shows its file through a read-only mapping. */
    void Keep(formgate::UploadPart* uploads, std::size_t count, formgate::SpoolingSink& sink)
    {
        if (count == 0)
            return;
        std::unique_ptr<Kept[]> kept(new Kept[count]);
        std::size_t bytes = 0;
        for (std::size_t i = 0; i < count; ++i) {
            formgate::UploadPart& u = uploads[i];
            kept[i].bytes = sink.Take(i, u);
            kept[i].length = u.size;
            kept[i].safe_name = formgate::SafeFileName(u.filename);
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
            CgiUpload& r = records[i];
            r.name = copy(u.name);
            r.filename = copy(u.filename);
            r.sent_filename = copy(u.sent_filename);
            r.type = copy(u.type);
            r.data = nodata;
            r.size = 0;
            formgate::UploadBytes& b = kept[i].bytes;
            if (b.file) {
                const char* map = b.file->Map();
                if (map && kept[i].length <= static_cast<uint64_t>(INT32_MAX)) {
                    r.data = const_cast<char*>(map);
                    r.size = static_cast<int32_t>(kept[i].length);
                }
            } else if (!b.memory.empty()) {
                r.data = &b.memory[0];
                r.size = static_cast<int32_t>(b.memory.size());
            }
        }
        texts_ = texts.release();
        records_ = records.release();
        kept_ = kept.release();
        count_ = static_cast<int32_t>(count);
    }

    int32_t count() const noexcept { return count_; }
    const CgiUpload& at(int32_t i) const noexcept { return records_[i]; }
    /* What the store keeps beside `record`, or null for a record that is
     * not one of the store's (a copy, the missing upload). */
    const Kept* KeptOf(const CgiUpload* record) const noexcept
    {
        for (int32_t i = 0; i < count_; ++i) {
            if (record == &records_[i])
                return &kept_[i];
        }
        return nullptr;
    }

private:
    CgiUpload* records_ = nullptr;
    char* texts_ = nullptr;
    Kept* kept_ = nullptr;
    int32_t count_ = 0;
};

UploadStore store;

/* CONTENT_LENGTH as a 64-bit count, read as CgiBase::Lenght reads it: blanks,
 * a sign and digits; a value past 63 bits is held there. */
int64_t ContentLength()
{
    const char* p = formgate::EnvValue("CONTENT_LENGTH");
    if (!p)
        return 0;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v')
        ++p;
    const bool negative = *p == '-';
    if (*p == '+' || *p == '-')
        ++p;
    int64_t value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        const int digit = *p - '0';
        value = value > (INT64_MAX - digit) / 10 ? INT64_MAX : value * 10 + digit;
    }
    return negative ? -value : value;
}

CgiUpload::SaveStatus SaveStatusOf(formgate::FileFault fault)
{
    switch (fault) {
    case formgate::FileFault::NONE:
        return CgiUpload::SAVED;
    case formgate::FileFault::EXISTS:
        return CgiUpload::NAME_TAKEN;
    case formgate::FileFault::NO_FOLDER:
        return CgiUpload::NO_FOLDER;
    case formgate::FileFault::DENIED:
        return CgiUpload::NOT_ALLOWED;
    case formgate::FileFault::FULL:
        return CgiUpload::DISK_FULL;
    default:
        return CgiUpload::SAVE_FAILED;
    }
}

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

int32_t CgiUpload::BodyLimit() { return body_limit > INT32_MAX ? INT32_MAX : int32_t(body_limit); }

int32_t CgiUpload::SetBodyLimit(int32_t bytes)
{
    body_limit = Clamp(bytes, 0, INT32_MAX);
    return static_cast<int32_t>(body_limit);
}

int64_t CgiUpload::BodyLimit64() { return body_limit; }

int64_t CgiUpload::SetBodyLimit64(int64_t bytes) { return body_limit = bytes < 0 ? 0 : bytes; }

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

int64_t CgiUpload::SpoolThreshold() { return spool_threshold; }

int64_t CgiUpload::SetSpoolThreshold(int64_t bytes)
{
    return spool_threshold = bytes < 0 ? 0 : bytes;
}

const char* CgiUpload::SpoolFolder() { return spool_folder ? spool_folder : nodata; }

void CgiUpload::SetSpoolFolder(const char* folder)
{
    char* copy = nullptr;
    if (folder && *folder) {
        copy = new char[std::strlen(folder) + 1];
        std::strcpy(copy, folder);
    }
    delete[] spool_folder;
    spool_folder = copy;
}

int64_t CgiUpload::Length() const
{
    const Kept* k = store.KeptOf(this);
    return k ? static_cast<int64_t>(k->length) : size;
}

bool CgiUpload::Spooled() const
{
    const Kept* k = store.KeptOf(this);
    return k && k->bytes.file;
}

int64_t CgiUpload::Read(int64_t offset, char* out, int64_t count) const
{
    if (offset < 0 || count < 0 || (count > 0 && !out))
        return -1;
    const Kept* k = store.KeptOf(this);
    const auto length = k ? k->length : static_cast<uint64_t>(size > 0 ? size : 0);
    if (static_cast<uint64_t>(offset) >= length)
        return 0;
    uint64_t want = length - static_cast<uint64_t>(offset);
    if (static_cast<uint64_t>(count) < want)
        want = static_cast<uint64_t>(count);
    if (k && k->bytes.file) {
        uint64_t got = 0;
        while (got < want) {
            const uint64_t left = want - got;
            const std::size_t step =
                left < BODY_BLOCK ? static_cast<std::size_t>(left) : BODY_BLOCK;
            const int64_t r =
                k->bytes.file->ReadAt(static_cast<uint64_t>(offset) + got, out + got, step);
            if (r < 0)
                return got > 0 ? static_cast<int64_t>(got) : -1;
            if (r == 0)
                break;
            got += static_cast<uint64_t>(r);
        }
        return static_cast<int64_t>(got);
    }
    const char* from = k ? k->bytes.memory.data() : data;
    std::memcpy(out, from + offset, static_cast<std::size_t>(want));
    return static_cast<int64_t>(want);
}

intptr_t CgiUpload::Descriptor() const
{
    const Kept* k = store.KeptOf(this);
    return k && k->bytes.file ? k->bytes.file->Handle() : -1;
}

CgiUpload::SaveStatus CgiUpload::Save(const char* folder, const char* as, bool replace) const
{
    if (!as || *as == '\0' || formgate::SafeFileName(as) != as)
        return BAD_NAME;
    if (!folder || *folder == '\0')
        return NO_FOLDER;
    const Kept* k = store.KeptOf(this);
    if (!k)
        return SAVE_FAILED;
    if (k->bytes.file)
        return SaveStatusOf(k->bytes.file->SaveAs(folder, as, replace));
    return SaveStatusOf(
        formgate::SaveBytes(k->bytes.memory.data(), k->bytes.memory.size(), folder, as, replace));
}

const char* CgiUpload::SafeName() const
{
    const Kept* k = store.KeptOf(this);
    return k ? k->safe_name.c_str() : nodata;
}

int32_t CgiUpload::MakeSafeName(const char* text, char* out, int32_t size)
{
    if (!out || size <= 0)
        return 0;
    *out = '\0';
    if (!text)
        return 0;
    const std::string safe = formgate::SafeFileName(text);
    if (safe.size() + 1 > static_cast<std::size_t>(size))
        return 0;
    std::memcpy(out, safe.c_str(), safe.size() + 1);
    return static_cast<int32_t>(safe.size());
}

namespace formgate {

void ForgetUploads()
{
    store.Clear();
    status = CgiUpload::OK;
}

/* The body is read a block at a time and handed to the reader as it
 * arrives, at most min(CONTENT_LENGTH, body limit) bytes; the reading goes
 * on to there after the closing delimiter or a fault, so that the input is
 * taken as far as before whatever the body holds. A body that runs on past
 * the limit is read up to it and reported as TOO_LARGE, unless the reading
 * met another fault within the limit: what the unread rest could have
 * changed (OK, no delimiter, no closing delimiter) gives way to TOO_LARGE. */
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
    const int64_t length = ContentLength();
    const uint64_t claimed = length > 0 ? static_cast<uint64_t>(length) : 0;
    const auto limit = static_cast<uint64_t>(body_limit);
    const uint64_t to_read = claimed < limit ? claimed : limit;

    MultipartLimits limits;
    limits.uploads = static_cast<std::size_t>(upload_limit);
    limits.header_bytes = static_cast<std::size_t>(header_limit);
    SpoolingSink sink(static_cast<uint64_t>(spool_threshold), spool_folder);
    MultipartReader reader(type.boundary, limits, sink);
    BinaryInput input;
    uint64_t read = 0;
    bool no_memory = false;
    try {
        while (read < to_read) {
            const uint64_t left = to_read - read;
            const std::size_t want =
                left < BODY_BLOCK ? static_cast<std::size_t>(left) : BODY_BLOCK;
            char* room = reader.Space(want);
            const std::size_t got = input.Read(room, want);
            read += got;
            sink.Coming(to_read - read);
            reader.Took(got);
            if (got < want)
                break; /* end of input, or a read error */
            if (sink.no_memory())
                break;
        }
        reader.Finish();
    } catch (const std::bad_alloc&) {
        no_memory = true; /* the parts read whole before it are kept */
    }
    no_memory = no_memory || sink.no_memory();

    MultipartBody& parts = reader.body();
    CgiUpload::Status outcome = no_memory ? CgiUpload::TOO_LARGE : parts.status;
    const bool cut = claimed > limit && read == limit;
    if (cut && (outcome == CgiUpload::OK || outcome == CgiUpload::TRUNCATED ||
                outcome == CgiUpload::NO_DELIMITER))
        outcome = CgiUpload::TOO_LARGE;

    uint32_t faults = parts.field_cut ? uint32_t{CgiStatus::FIELD_CUT} : 0;
    if (no_memory)
        faults |= CgiStatus::NO_MEMORY;
    else if (cut)
        faults |= CgiStatus::BODY_TOO_LARGE;
    else if (read < claimed)
        faults |= CgiStatus::BODY_SHORT;
    if (outcome == CgiUpload::TOO_MANY_PARTS)
        faults |= CgiStatus::TOO_MANY_FIELDS;
    else if (outcome == CgiUpload::SPOOL_FULL || outcome == CgiUpload::SPOOL_FAILED)
        faults |= CgiStatus::SPOOL_FAULT;
    else if (outcome != CgiUpload::OK && outcome != CgiUpload::TOO_LARGE)
        faults |= CgiStatus::MULTIPART_FAULT;
    AddFaults(faults);

    for (std::size_t i = 0; i < parts.field_count; ++i) {
        if (!parts.fields[i].empty())
            slots[i] = parts.fields[i].c_str();
    }
    store.Keep(parts.uploads, parts.upload_count, sink);
    status = outcome;
    gotdata = parts.field_count > 0 ? 1 : 0;
    return true;
}

} // namespace formgate
