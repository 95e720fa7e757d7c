/*
 * MojiArray inside the library. The class is declared in the public text
 * header; the library's own sources take it from here.
 */
#ifndef FORMGATE_TEXT_MOJI_ARRAY_H
#define FORMGATE_TEXT_MOJI_ARRAY_H

#include "formgate_text.h"

#endif
