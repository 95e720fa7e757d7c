/*
 * The multipart/form-data reader: the boundary named in a CONTENT_TYPE, and
 * a body split into its parts, turned into field texts and uploads. Bytes in,
 * results out: nothing here reads the environment or standard input. The
 * body is read as it arrives, a block at a time, so that memory does not
 * follow the size of a file part: its bytes go to a sink as they come.
 */
#ifndef FORMGATE_REQUEST_MULTIPART_H
#define FORMGATE_REQUEST_MULTIPART_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "formgate_upload.h"

namespace formgate {

/* The longest boundary a body may use. */
constexpr std::size_t MAX_BOUNDARY_BYTES = 70;

/* The most blanks read after the boundary of a delimiter line (its
 * transport padding). Senders pad with none; a reader that holds the bytes
 * of a possible delimiter until it can tell needs a bound, and a delimiter
 * with more padding is a fault (BAD_PART) rather than bytes of a part, so
 * that no reader finds a part where this one finds none. */
constexpr std::size_t MAX_PADDING_BYTES = 1024;

/* What a CONTENT_TYPE says about a body. */
struct ContentType {
    bool multipart = false; /* the media type is multipart/form-data */
    std::string boundary;   /* its boundary parameter, 1 to 70 bytes, or empty
                             * when it has none of that length */
};

/* Reads a CONTENT_TYPE value (null for none): the media type, compared
 * without ASCII case, and the first boundary parameter, quoted or not. */
ContentType ReadContentType(const char* value);

/* The limits one reading keeps to; fields and uploads are each held at 32. */
struct MultipartLimits {
    std::size_t fields = CgiBase::FIELD_COUNT;
    std::size_t uploads = CgiUpload::DEFAULT_UPLOADS;
    std::size_t header_bytes = CgiUpload::DEFAULT_HEADER_BYTES;
};

/* One file part. The texts are cut at their first zero byte. `bytes` holds
 * the part's bytes where its sink keeps them in memory; `size` counts them
 * all, wherever they went. */
struct UploadPart {
    std::string name;
    std::string filename; /* the last path component of sent_filename */
    std::string sent_filename;
    std::string type;
    std::string bytes;
    uint64_t size = 0;
    bool last = false; /* set while the sink is handed the part's last bytes */
};

/* What a body gave: the field texts for slots 0, 1, ... (an empty text sets
 * no slot), the uploads in the order of their parts, and how reading ended.
 * Every upload is a field too, so 32 of each is room for all. */
struct MultipartBody {
    std::string fields[CgiBase::FIELD_COUNT];
    std::size_t field_count = 0;
    UploadPart uploads[CgiBase::FIELD_COUNT];
    std::size_t upload_count = 0;
    CgiUpload::Status status = CgiUpload::OK;
    bool field_cut = false; /* a field's text was longer than a slot holds and
                             * its rest was dropped */
};

/*
 * Where the bytes of file parts go. This one keeps them in the part's
 * `bytes`; a sink of another kind may put them elsewhere (a temporary file)
 * and report a fault of its own, which stops the reading with the uploads
 * before it kept.
 */
class UploadSink {
public:
    virtual ~UploadSink() = default;
    /* Takes the next `n` bytes of upload `index`; false on a fault. */
    virtual bool Write(std::size_t index, UploadPart& part, const char* bytes, std::size_t n)
    {
        (void)index;
        part.bytes.append(bytes, n);
        return true;
    }
    /* Upload `index` has all its bytes, found before its delimiter; false
     * when they cannot be kept after all (a fault told by Fault()). */
    virtual bool End(std::size_t index, UploadPart& part)
    {
        (void)index;
        (void)part;
        return true;
    }
    /* Upload `index` is not kept: its end was not found or was in doubt. */
    virtual void Drop(std::size_t index, UploadPart& part)
    {
        (void)index;
        std::string().swap(part.bytes);
    }
    /* The status of the fault that made a Write fail. */
    virtual CgiUpload::Status Fault() const { return CgiUpload::OK; }
};

/* What follows a boundary string found in the body. */
enum class Delimiter {
    NEXT,    /* a delimiter line: another part follows */
    CLOSE,   /* the closing delimiter */
    BARE_LF, /* a delimiter line that ends in LF without CR */
    LONG,    /* more padding than MAX_PADDING_BYTES */
    NONE,    /* no delimiter: the bytes belong to the part */
    CUT,     /* the body ends before it can tell */
};

/*
 * Reads one body as its bytes arrive: the caller writes them at Space() and
 * counts them with Took(), or hands them to Feed(), and calls Finish() at
 * the body's end. A file part's bytes go to the sink as soon as they are
 * known to lie before the next delimiter; the reader itself holds no more
 * than one header block, or the few bytes that may begin a delimiter, beside
 * the block it was given. Reading stops at the first fault, which `status`
 * names; bytes given after that are passed over.
 */
class MultipartReader {
public:
    MultipartReader(const std::string& boundary, const MultipartLimits& limits, UploadSink& sink);

    /* Room for `n` more bytes, valid until the next call. */
    char* Space(std::size_t n);
    /* Reads the `n` bytes written at Space(). */
    void Took(std::size_t n);
    void Feed(const char* bytes, std::size_t n);
    /* The body ended: what it holds is read to its end. */
    void Finish();

    /* True once the closing delimiter or a fault was met. */
    bool done() const noexcept { return state_ == State::DONE; }
    MultipartBody& body() noexcept { return out_; }

private:
    enum class State { START, PREAMBLE, HEADER, DATA_START, DATA, DONE };
    void Run(bool final);
    Delimiter Scan(bool final, std::size_t& stop, std::size_t& next) const;
    bool Delimited(Delimiter kind, std::size_t stop, std::size_t next);
    void BeginHeader();
    bool BeginPart(std::size_t data);
    bool Emit(std::size_t n);
    void EndPart();
    void DropPart();
    void Consume(std::size_t n);
    void Stop(CgiUpload::Status status);

    std::string dash_;      /* "--" boundary */
    std::string delimiter_; /* LF "--" boundary */
    std::size_t field_limit_;
    std::size_t upload_limit_;
    std::size_t header_limit_;
    UploadSink& sink_;
    MultipartBody out_;

    State state_ = State::START;
    /* Bytes not yet read, from buf_[0]: `size_` of `capacity_`. Not
     * value-initialised: every byte is written before it is read, and a
     * block of a quarter MiB that is zeroed first costs a pass over it. */
    std::unique_ptr<char[]> buf_;
    std::size_t capacity_ = 0;
    std::size_t size_ = 0;
    bool prev_cr_ = false; /* the byte before buf_[0] was a CR */
    std::size_t line_ = 0; /* where the next header line begins */
    bool file_ = false;    /* the part being read is a file part */
    std::string field_;    /* the field text of the part being read */
    std::size_t room_ = 0; /* the most bytes field_ may hold */
    uint64_t full_ = 0;    /* the bytes of name=value as sent */
};

/* Reads the `size` bytes at `body` whole, handed to the reader `chunk`
 * bytes at a time (0: all at once), with the uploads' bytes kept in memory
 * unless `sink` names another place for them. */
MultipartBody ReadMultipart(const char* body, std::size_t size, const std::string& boundary,
                            const MultipartLimits& limits, std::size_t chunk = 0,
                            UploadSink* sink = nullptr);

/* The last path component of a Shift-JIS file name: the text after its last
 * '/' or '\', found one character at a time, so that a trail byte 0x5C is
 * never taken for a separator. */
std::string LastPathComponent(const std::string& name);

} // namespace formgate

#endif
