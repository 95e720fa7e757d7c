/*
 * The request's lifetime. A request begins when the process starts (a CGI
 * program's one request) or when CgiSource::Use begins one (a responder's
 * next request); what it leaves in the library (its uploads, its status, its
 * cookies, its query fields and the fields its body gave) lives until the
 * next one begins.
 *
 * A body is read once: the first CgiInterface of a request that meets a
 * POST body reads it, and every CgiInterface after it in the same request
 * gets the fields that reading gave, without reading again (the body is gone
 * from standard input) and without touching the uploads or the status.
 */
#ifndef FORMGATE_REQUEST_REQUEST_H
#define FORMGATE_REQUEST_REQUEST_H

#include "formgate.h"

namespace formgate {

/* Forgets everything the request before left: its body's fields, uploads,
 * status, cookies and query fields. */
void BeginRequest();

/* True when a CgiInterface of the current request has read its body. */
bool BodyRead() noexcept;
/* Keeps the 32 slots a body gave, and its gotdata, for the constructors
 * after the first. */
void KeepBody(const KString* slots, int gotdata);
/* Assigns the kept fields to `slots` and returns the kept gotdata. */
int TakeKeptBody(KString* slots);

} // namespace formgate

#endif
