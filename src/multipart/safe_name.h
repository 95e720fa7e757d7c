/*
 * A name that is safe to join to a folder, made from a file name that a
 * client sent: the rules of CgiUpload::SafeName.
 */
#ifndef FORMGATE_MULTIPART_SAFE_NAME_H
#define FORMGATE_MULTIPART_SAFE_NAME_H

#include <string>

namespace formgate {

/* The safe name of `name`; a random one when nothing safe is left. A safe
 * name is its own safe name. */
std::string SafeFileName(const std::string& name);

} // namespace formgate

#endif
