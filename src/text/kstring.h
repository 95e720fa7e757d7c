/*
 * KString inside the library: the class is declared in formgate.h, because
 * CgiBase embeds it, and its stream insertion in the public text header.
 */
#ifndef FORMGATE_TEXT_KSTRING_H
#define FORMGATE_TEXT_KSTRING_H

#include "formgate.h"
#include "formgate_text.h"

#endif
