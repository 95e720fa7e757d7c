/*
 * What splitting a block of form text cuts off, told apart from the fields it
 * gives: the request intake reports it in the request status.
 */
#ifndef FORMGATE_FORM_FIELD_STORE_H
#define FORMGATE_FORM_FIELD_STORE_H

#include <cstddef>
#include <cstdint>

namespace formgate {

/* The faults that Devide meets when it splits the `n` bytes at `data` at
 * `sep`, as CgiStatus bits (formgate_status.h): FIELD_SPLIT when a segment
 * longer than a field spills its rest into the next slot, TOO_MANY_FIELDS
 * when text is left after the 32nd segment. Reads the bytes only to find
 * the separators. */
uint32_t SplitFaults(const char* data, std::size_t n, char sep);

} // namespace formgate

#endif
