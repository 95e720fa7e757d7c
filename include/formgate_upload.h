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
 * the fields the first one read and leaves the uploads as they are. An
 * upload up to SpoolThreshold() is kept in memory; a larger one goes to an
 * unnamed temporary file as its bytes arrive, so that memory does not grow
 * with it, and is read through the same record; the files go when the next
 * request begins. Like the rest of the library, this is for one thread at a
 * time.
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
        SPOOL_FULL,      /**< an upload past SpoolThreshold() could not be written to
                          * its temporary file: the file system of SpoolFolder()
                          * is full or its quota is used up. That upload is
                          * dropped; those before it are kept */
        SPOOL_FAILED,    /**< an upload past SpoolThreshold() could not be written:
                          * SpoolFolder() does not exist or cannot be written, or
                          * the system failed otherwise. That upload is dropped;
                          * those before it are kept */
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

    /** The size past which an upload's bytes go to a temporary file instead
     *  of memory, until the program sets another (SetSpoolThreshold): 256 KiB
     *  keeps a form's usual files (photos from phones, a few PDF pages) off the
     *  disk, while the memory of 32 uploads stays at 8 MiB. */
    static constexpr int64_t DEFAULT_SPOOL_BYTES = 256 * 1024;
    /** The longest name that SafeName() gives, in bytes: what every common
     *  file system takes in one path component. */
    static constexpr int32_t MAX_SAFE_NAME_BYTES = 255;

    /** How a Save() call ended. */
    enum SaveStatus : int32_t {
        SAVED = 0,   /**< the file has its name in the folder */
        NAME_TAKEN,  /**< a file of that name exists, and replacing was not asked */
        BAD_NAME,    /**< the name is not one that SafeName() leaves as it is: empty,
                      *   a path, a control byte, a reserved name ... */
        NO_FOLDER,   /**< the folder does not exist or is no folder */
        NOT_ALLOWED, /**< the folder cannot be written */
        DISK_FULL,   /**< the folder's file system is full */
        SAVE_FAILED, /**< another fault of the system, or no such upload */
    };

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

    /** The body limit in bytes as a 64-bit count, for bodies past 2 GiB.
     *  BodyLimit() gives the same limit, held at 2147483647. */
    FORMGATE_API static int64_t BodyLimit64();
    /** Sets the body limit, held within 0 to INT64_MAX bytes, and returns it.
     *  A limit past 2 GiB takes uploads that go to temporary files. */
    FORMGATE_API static int64_t SetBodyLimit64(int64_t bytes);
    /** The size past which an upload's bytes go to a temporary file
     *  (DEFAULT_SPOOL_BYTES unless set): an upload of this size or less stays
     *  in memory. */
    FORMGATE_API static int64_t SpoolThreshold();
    /** Sets the spool threshold, held within 0 to INT64_MAX bytes, and returns
     *  it; 0 sends every non-empty upload to a file. Set it before the
     *  request is read. */
    FORMGATE_API static int64_t SetSpoolThreshold(int64_t bytes);
    /** The folder of the temporary files as the program named it; the empty
     *  text for the system's own (TMPDIR, else /tmp; Windows: GetTempPath). */
    FORMGATE_API static const char* SpoolFolder();
    /** Names the folder of the temporary files (a copy of the text is kept);
     *  null or the empty text gives the system's own again. A folder on the
     *  same file system as the one uploads are saved to lets Save() keep a
     *  spooled upload without copying it. */
    FORMGATE_API static void SetSpoolFolder(const char* folder);

    /** The upload's size in bytes, exact past 2 GiB too. `size` gives the same
     *  while it fits in 32 bits and `data` could be mapped; for a larger
     *  upload, or where the address space could not be had, `data` is the
     *  empty text, `size` is 0, and Read() or Descriptor() reach the bytes. */
    FORMGATE_API int64_t Length() const;
    /** True when the upload's bytes are in a temporary file, not memory. */
    FORMGATE_API bool Spooled() const;
    /** Copies up to `count` bytes from `offset` into `out` and returns how
     *  many it copied: fewer only at the end of the upload, 0 past it, -1 on a
     *  read error or a negative argument. Reads an upload in memory and a
     *  spooled one alike. */
    FORMGATE_API int64_t Read(int64_t offset, char* out, int64_t count) const;
    /** The descriptor of a spooled upload's temporary file (Windows: its
     *  HANDLE), for a program that hands the bytes on (sendfile, a copy):
     *  read it at an offset (pread), since its position is not defined. It
     *  belongs to the library, which closes it when the next request begins;
     *  -1 for an upload in memory. */
    FORMGATE_API intptr_t Descriptor() const;
    /** Saves the upload as the file `name` in `folder`, where `name` is a
     *  name that SafeName() leaves as it is, so that nothing is written
     *  outside the folder. An existing file is replaced only with `replace`,
     *  and then at once: the name never shows part of a file. A spooled upload
     *  on the folder's file system is linked there without copying a byte
     *  (Linux); otherwise it is copied under a temporary name in the folder
     *  and renamed. The call may be made more than once. */
    FORMGATE_API SaveStatus Save(const char* folder, const char* name, bool replace = false) const;
    /** A name for the upload's file that is safe to join to a folder, made
     *  from `filename` one Shift-JIS character at a time: no path (a trail
     *  byte 0x5C is no separator), no control bytes and none of
     *  < > : " | ? *, no leading dots, no trailing dots or spaces, none of
     *  Windows' device names (CON, NUL, COM1, ... get a leading '_'), at most
     *  MAX_SAFE_NAME_BYTES bytes with the extension kept; a random name when
     *  nothing safe is left. The text lives as long as the upload. */
    FORMGATE_API const char* SafeName() const;
    /** Writes into `out` (room for `size` bytes, the zero included) the safe
     *  name that SafeName() would make of `name`, and returns its length; 0
     *  for a null argument or no room, the text then being empty where there
     *  is room for it. */
    FORMGATE_API static int32_t MakeSafeName(const char* name, char* out, int32_t size);
};

#endif /* FORMGATE_UPLOAD_H */
