/** @file
 * formgate_status.h: whether the request was read whole.
 *
 * The field store keeps 32 fields of at most 32765 bytes each, a form body
 * is read up to a cap, and a multipart body up to its limit; what lies
 * beyond is cut off, and a field too long for its slot spills its rest into
 * the next slot as a field of its own. The fields read stay readable all
 * the same, as before. CgiStatus tells a program whether any of this
 * happened to the current request, and which, so that it can refuse a
 * request whose fields were cut instead of acting on a spilled field.
 * Include it beside formgate.h.
 *
 * The status belongs to the request: it is clear when a request begins
 * (when the process starts, or when CgiSource::Use begins one,
 * formgate_source.h) and a CgiInterface's default constructor records in it
 * what reading the request met. A field file read by the file constructor
 * is no part of the request and leaves the status as it is. Like the rest
 * of the library, this is for one thread at a time.
 */
#ifndef FORMGATE_STATUS_H
#define FORMGATE_STATUS_H

#include <cstdint>

#include "formgate.h"

/**
 * CgiStatus: the faults that reading the current request met, as a set of
 * bits. Several may be met at once: a body past the cap may hold more than
 * 32 fields too.
 */
class CgiStatus {
public:
    /** One fault each; Faults() is their union. */
    enum Fault : uint32_t {
        /** A field longer than MAX_FIELD_BYTES: its first 32765 bytes filled
         * its slot and its rest was read as the next field, so a later slot
         * holds text the client sent as part of another field. */
        FIELD_SPLIT = 1u << 0,
        /** More than 32 fields (or multipart parts): the rest was not read. */
        TOO_MANY_FIELDS = 1u << 1,
        /** CONTENT_LENGTH is past the cap of a form body (MAX_FORM_BODY_BYTES
         * of text) or the body limit of a multipart body
         * (CgiUpload::BodyLimit()): the body was read up to the cap and the
         * rest was not. */
        BODY_TOO_LARGE = 1u << 2,
        /** The body ended before CONTENT_LENGTH bytes came. */
        BODY_SHORT = 1u << 3,
        /** The GET query string is longer than 32766 bytes: it set no field. */
        QUERY_TOO_LONG = 1u << 4,
        /** A byte 0x1A ended a form body's text before its end (the body is
         * read as text, and that byte ends text): the rest was not read. */
        END_OF_TEXT_BYTE = 1u << 5,
        /** The system gave no memory for the rest of the body: it was read
         * as far as memory went. */
        NO_MEMORY = 1u << 6,
        /** Reading the multipart body ended in a fault other than those
         * above; CgiUpload::Outcome() (formgate_upload.h) names it. */
        MULTIPART_FAULT = 1u << 7,
        /** A multipart text part (or a file name) too long for a field: its
         * field holds the first MAX_FIELD_BYTES bytes of name=value and the
         * rest was dropped. */
        FIELD_CUT = 1u << 8,
        /** An upload past CgiUpload::SpoolThreshold() could not be written to
         * its temporary file (a full disk, a folder that cannot be written):
         * a fault of the server, not of the client. CgiUpload::Outcome()
         * says which (SPOOL_FULL, SPOOL_FAILED); the uploads before it are
         * kept. */
        SPOOL_FAULT = 1u << 9,
    };

    /** The cap of a form body's text (application/x-www-form-urlencoded or
     * any type but multipart): all that 32 fields of MAX_FIELD_BYTES bytes
     * and their separators can use. */
    static constexpr int32_t MAX_FORM_BODY_BYTES =
        CgiBase::FIELD_COUNT * (CgiBase::MAX_FIELD_BYTES + 1);

    /** The faults of the current request, as a union of Fault bits; 0 when
     * it was read whole, or when no request was read yet. */
    FORMGATE_API static uint32_t Faults();
    /** 1 when Faults() holds `fault`, or any of several bits given at once;
     * else 0. */
    FORMGATE_API static int Has(uint32_t fault);
    /** 1 when the current request was read whole (Faults() is 0), else 0. */
    FORMGATE_API static int isWhole();
};

#endif /* FORMGATE_STATUS_H */
