/*
 * The request status: one set of fault bits for the whole process, as the
 * environment buffer is one.
 */
#include "request/status.h"

namespace {

uint32_t faults = 0;

} // namespace

namespace formgate {

void AddFaults(uint32_t more) noexcept { faults |= more; }

void ClearFaults() noexcept { faults = 0; }

} // namespace formgate

uint32_t CgiStatus::Faults() { return faults; }

int CgiStatus::Has(uint32_t fault) { return (faults & fault) != 0 ? 1 : 0; }

int CgiStatus::isWhole() { return faults == 0 ? 1 : 0; }
