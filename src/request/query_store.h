/*
 * What the request's lifetime asks of the query lookup: forgetting the
 * query fields of the request before.
 */
#ifndef FORMGATE_REQUEST_QUERY_STORE_H
#define FORMGATE_REQUEST_QUERY_STORE_H

namespace formgate {

/* Releases the query fields read for the request before; the next lookup
 * reads QUERY_STRING again. */
void ForgetQuery() noexcept;

} // namespace formgate

#endif
