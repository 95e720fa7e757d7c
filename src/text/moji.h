/*
 * Moji inside the library. The class is declared in the public text header,
 * which programs that link the static library include too; the library's
 * own sources take it from here, beside the internal headers that hold its
 * byte classes (sjis.h) and conversion tables (moji_tables.h).
 */
#ifndef FORMGATE_TEXT_MOJI_H
#define FORMGATE_TEXT_MOJI_H

#include "formgate_text.h"

#endif
