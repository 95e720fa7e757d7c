/** @file
 * formgate_upload.h: the files of a multipart/form-data request.
 *
 * A form with a file field (enctype="multipart/form-data") sends its fields
 * as the parts of a MIME body. The default constructor of CgiInterface reads
 * such a body: each text part becomes the next field, name=value, and each
 * file part a field name=filename and an upload, which this header gives
 * access to. Include it beside formgate.h.
 *
 * The uploads live in storage of the library, outside the CgiInterface
 * object, and belong to the request: they stay until the next request
 * begins (for a CGI program the process is its one request; a responder's
 * next request begins with CgiSource::Use, formgate_source.h, which the
 * FastCGI adapter calls) and are released when the library is unloaded. A
 * second CgiInterface of the same request reads the body no more: it gets
 * the fields the first one read and leaves the uploads as they are. A
 * file's bytes are kept once, in the body as it was read. Like the rest of
 * the library, this is for one thread at a time.
 */
#ifndef FORMGATE_UPLOAD_H
#define FORMGATE_UPLOAD_H

#include <cstdint>

#include "formgate.h"

/**
 * CgiUpload: one uploaded file, and the static members that reach the
 * uploads of the last request read, what reading its body came to, and the
 * limits that reading keeps to.
 *
 * Every text of a record is zero-terminated and never null; a missing upload
 * is a record whose texts are all empty and whose size is 0.
 */
class CgiUpload {
public:
    /**
     * How reading the last request's multipart body ended. Reading stops at
     * the first fault; the fields and uploads read before it stay readable.
     */
    enum Status : int32_t {
        OK = 0,          /**< no multipart body, or one read to its closing delimiter */
        TOO_LARGE,       /**< CONTENT_LENGTH beyond BodyLimit(), or beyond the
                          * memory the system gave: the body was read up to there
                          * and the rest was not; the parts that ended within it
                          * are kept */
        NO_BOUNDARY,     /**< CONTENT_TYPE gives no boundary of 1 to 70 bytes: the
                          * body was not read */
        NO_DELIMITER,    /**< the body holds no delimiter line of the boundary */
        TRUNCATED,       /**< the body ends before its closing delimiter */
        TOO_MANY_PARTS,  /**< a part beyond the 32 fields, or a file beyond
                          * UploadLimit() */
        HEADER_TOO_LONG, /**< a part's header block is longer than HeaderLimit() */
        BAD_PART,        /**< a part without Content-Disposition: form-data, or
                          * without a name; or a header block that another
                          * reader could read otherwise: a folded header line
                          * (one that begins with a blank), or a line that
                          * begins with the delimiter */
        BARE_LF,         /**< a delimiter line or a header line that ends in LF
                          * without CR, or a delimiter after a lone LF: the
                          * body's lines end otherwise than CR LF, and a reader
                          * that takes LF for a line end would find other
                          * parts, so reading stops there */
    };

    /** The limits in force until the program sets others (SetBodyLimit and
     * the others below): defaults, not maxima.
     *
     * The body: room for a few photographs, while a client that sends more
     * costs the program no more than this. */
    static constexpr int32_t DEFAULT_BODY_BYTES = 8 * 1024 * 1024;
    /** The uploads kept. Every upload is a field too, so at most 32 can be
     * kept; 16 leaves room for the text fields of the same form. */
    static constexpr int32_t DEFAULT_UPLOADS = 16;
    /** The header block of one part, its blank line included. A browser's is
     * about 200 bytes; 8 KiB holds a long path in a file name with every byte
     * escaped. */
    static constexpr int32_t DEFAULT_HEADER_BYTES = 8 * 1024;

    /** The earlier name of DEFAULT_BODY_BYTES, which read as a maximum. */
    static constexpr int32_t MAX_BODY_BYTES [[deprecated("use DEFAULT_BODY_BYTES")]] =
        DEFAULT_BODY_BYTES;
    /** The earlier name of DEFAULT_UPLOADS, which read as a maximum. */
    static constexpr int32_t MAX_UPLOADS [[deprecated("use DEFAULT_UPLOADS")]] = DEFAULT_UPLOADS;
    /** The earlier name of DEFAULT_HEADER_BYTES, which read as a maximum. */
    static constexpr int32_t MAX_HEADER_BYTES [[deprecated("use DEFAULT_HEADER_BYTES")]] =
        DEFAULT_HEADER_BYTES;

    /** Plain char*, as the lookups of formgate.h give; the texts and bytes
     * belong to the library all the same. */
    char* name;          ///< the field's name
    char* filename;      /**< the last path component of sent_filename: the text
                          * after '=' in the upload's field */
    char* sent_filename; /**< the file name as the client sent it; some send a
                          * whole path */
    char* type;          ///< the part's Content-Type, empty when it had none
    char* data;          /**< the file's `size` bytes, any byte values; not
                          * zero-terminated */
    int32_t size;        ///< the number of bytes at data, 0 for an empty or missing file

    /** The number of uploads of the last request read. */
    FORMGATE_API static int32_t Count();
    /** The upload at `index` (0 to Count() - 1), in the order of the parts. */
    FORMGATE_API static const CgiUpload& Get(const int index);
    /** The first upload whose field is named `name`. */
    FORMGATE_API static const CgiUpload& Get(const char* name);
    /** How reading the last request's multipart body ended; OK for a request
     * without one. */
    FORMGATE_API static Status Outcome();

    /** The limits in force; each setter holds the value within its range
     * (the body 0 to 2147483647 bytes, the uploads 0 to 32, the header block
     * 0 to 2147483647 bytes) and returns what it set. A constructor reads
     * them as it starts, so set them before constructing the CgiInterface. */
    FORMGATE_API static int32_t BodyLimit();
    /** Sets the body limit, held within 0 to 2147483647 bytes; returns it. */
    FORMGATE_API static int32_t SetBodyLimit(int32_t bytes);
    /** The number of uploads kept, DEFAULT_UPLOADS unless set. */
    FORMGATE_API static int32_t UploadLimit();
    /** Sets the number of uploads kept, held within 0 to 32; returns it. */
    FORMGATE_API static int32_t SetUploadLimit(int32_t count);
    /** The longest header block of a part, DEFAULT_HEADER_BYTES unless set. */
    FORMGATE_API static int32_t HeaderLimit();
    /** Sets the header block limit, held within 0 to 2147483647 bytes;
     * returns it. */
    FORMGATE_API static int32_t SetHeaderLimit(int32_t bytes);
};

#endif /* FORMGATE_UPLOAD_H */
