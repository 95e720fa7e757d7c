/*
 * The request source: putting one in force, which begins a new request, and
 * forgetting what the request before left in the library's shared storage.
 */
#include <cstring>

#include "formgate_cookie.h"
#include "formgate_source.h"
#include "multipart/upload_intake.h"
#include "request/platform.h"

/* The shared storage back as at load, then the new source in force. The
 * environment buffer is cleared whole, its last byte included, which every
 * lookup leaves zero anyway; the uploads go with the body that holds them. */
void CgiSource::Use(const CgiSource* source)
{
    std::memset(CgiBase::buf, 0, sizeof CgiBase::buf);
    CgiBase::val = "";
    CgiCookie::val = "";
    formgate::ForgetUploads();
    formgate::SetSource(source);
}

const CgiSource* CgiSource::Current() { return formgate::Source(); }
