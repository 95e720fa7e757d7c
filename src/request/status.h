/*
 * The request status as the intake records it: the faults that reading the
 * current request met, cleared when a request begins.
 */
#ifndef FORMGATE_REQUEST_STATUS_H
#define FORMGATE_REQUEST_STATUS_H

#include <cstdint>

#include "formgate_status.h"

namespace formgate {

/* Adds `faults` (CgiStatus::Fault bits) to the current request's. */
void AddFaults(uint32_t faults) noexcept;
/* The current request was read whole, as far as anything knows yet. */
void ClearFaults() noexcept;

} // namespace formgate

#endif
