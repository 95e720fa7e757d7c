/*
 * What the request intake asks of the upload storage: forgetting the last
 * request's uploads, and reading a multipart body into the field slots and
 * the uploads.
 */
#ifndef FORMGATE_REQUEST_UPLOAD_INTAKE_H
#define FORMGATE_REQUEST_UPLOAD_INTAKE_H

#include "formgate.h"

namespace formgate {

/* Releases the uploads and the body of the request read before, and sets the
 * status back to OK. */
void ForgetUploads();

/*
 * When CONTENT_TYPE names multipart/form-data, reads the body as binary (at
 * most CONTENT_LENGTH bytes and at most the body limit), assigns its field
 * texts to `slots` 0, 1, ... and keeps its uploads, sets `gotdata` to 1 when
 * a part was read, and returns true. For any other CONTENT_TYPE it returns
 * false and reads nothing.
 */
bool ReadMultipartRequest(KString* slots, int& gotdata);

} // namespace formgate

#endif
