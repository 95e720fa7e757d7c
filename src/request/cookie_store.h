/*
 * What the request's lifetime asks of the cookie lookup: forgetting the
 * cookies of the request before.
 */
#ifndef FORMGATE_REQUEST_COOKIE_STORE_H
#define FORMGATE_REQUEST_COOKIE_STORE_H

namespace formgate {

/* Releases the cookies read for the request before; the next lookup reads
 * HTTP_COOKIE again. */
void ForgetCookies() noexcept;

} // namespace formgate

#endif
