/*
 * The multipart/form-data reader: the boundary named in a CONTENT_TYPE, and
 * a body split into its parts, turned into field texts and uploads. Bytes in,
 * results out: nothing here reads the environment or standard input.
 */
#ifndef FORMGATE_REQUEST_MULTIPART_H
#define FORMGATE_REQUEST_MULTIPART_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "formgate_upload.h"

namespace formgate {

/* The longest boundary a body may use. */
constexpr std::size_t MAX_BOUNDARY_BYTES = 70;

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

/* One file part. The texts are cut at their first zero byte; `data` points
 * into the body that was read. */
struct UploadPart {
    std::string name;
    std::string filename; /* the last path component of sent_filename */
    std::string sent_filename;
    std::string type;
    const char* data = nullptr;
    std::size_t size = 0;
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

/* Splits the `size` bytes at `body` at the delimiters of `boundary` and reads
 * each part; stops at the first fault, which `status` names. */
MultipartBody ReadMultipart(const char* body, std::size_t size, const std::string& boundary,
                            const MultipartLimits& limits);

/* The last path component of a Shift-JIS file name: the text after its last
 * '/' or '\', found one character at a time, so that a trail byte 0x5C is
 * never taken for a separator. */
std::string LastPathComponent(const std::string& name);

} // namespace formgate

#endif
