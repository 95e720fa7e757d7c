/*
 * The character conversions of the normalization mode, as data: full-width
 * and half-width forms, hiragana and katakana, ASCII letter case; and the
 * joining of a half-width kana with a half-width voiced mark. Each table
 * covers a contiguous run of codes starting at its `_first` constant; an
 * entry of 0 leaves its code unchanged, and so does every code outside the
 * table, so one conversion is one lookup. Every row is commented with the code
 * of its first entry.
 */
#ifndef FORMGATE_TEXT_MOJI_TABLES_H
#define FORMGATE_TEXT_MOJI_TABLES_H

#include <cstddef>
#include <cstdint>
#include <iterator>

namespace formgate {

/* The image of `code` under a table whose first entry is for the code First. */
template <uint16_t First, typename T, std::size_t N>
constexpr uint16_t Convert(const T (&table)[N], uint16_t code)
{
    unsigned index = static_cast<unsigned>(code) - First; /* wraps below First */
    if (index >= N)
        return code;
    uint16_t image = table[index];
    return image != 0 ? image : code;
}

// clang-format off

/* To double-byte: the full-width form of each single-byte code. The printable
 * ASCII codes 0x20-0x7E and the half-width katakana and punctuation 0xA1-0xDF
 * have one; control codes, 0x7F-0xA0 and 0xE0-0xFF keep their code. */
inline constexpr uint16_t to_double_first = 0x00;
inline constexpr uint16_t to_double[] = {
         0,      0,      0,      0,      0,      0,      0,      0, /* 0x00 */
         0,      0,      0,      0,      0,      0,      0,      0, /* 0x08 */
         0,      0,      0,      0,      0,      0,      0,      0, /* 0x10 */
         0,      0,      0,      0,      0,      0,      0,      0, /* 0x18 */
    0x8140, 0x8149, 0x8168, 0x8194, 0x8190, 0x8193, 0x8195, 0x8166, /* 0x20 */
    0x8169, 0x816A, 0x8196, 0x817B, 0x8143, 0x817C, 0x8144, 0x815E, /* 0x28 */
    0x824F, 0x8250, 0x8251, 0x8252, 0x8253, 0x8254, 0x8255, 0x8256, /* 0x30 */
    0x8257, 0x8258, 0x8146, 0x8147, 0x8183, 0x8181, 0x8184, 0x8148, /* 0x38 */
    0x8197, 0x8260, 0x8261, 0x8262, 0x8263, 0x8264, 0x8265, 0x8266, /* 0x40 */
    0x8267, 0x8268, 0x8269, 0x826A, 0x826B, 0x826C, 0x826D, 0x826E, /* 0x48 */
    0x826F, 0x8270, 0x8271, 0x8272, 0x8273, 0x8274, 0x8275, 0x8276, /* 0x50 */
    0x8277, 0x8278, 0x8279, 0x816D, 0x818F, 0x816E, 0x814F, 0x8151, /* 0x58 */
    0x8165, 0x8281, 0x8282, 0x8283, 0x8284, 0x8285, 0x8286, 0x8287, /* 0x60 */
    0x8288, 0x8289, 0x828A, 0x828B, 0x828C, 0x828D, 0x828E, 0x828F, /* 0x68 */
    0x8290, 0x8291, 0x8292, 0x8293, 0x8294, 0x8295, 0x8296, 0x8297, /* 0x70 */
    0x8298, 0x8299, 0x829A, 0x816F, 0x8162, 0x8170, 0x8150,      0, /* 0x78 */
         0,      0,      0,      0,      0,      0,      0,      0, /* 0x80 */
         0,      0,      0,      0,      0,      0,      0,      0, /* 0x88 */
         0,      0,      0,      0,      0,      0,      0,      0, /* 0x90 */
         0,      0,      0,      0,      0,      0,      0,      0, /* 0x98 */
         0, 0x8142, 0x8175, 0x8176, 0x8141, 0x8145, 0x8392, 0x8340, /* 0xA0 */
    0x8342, 0x8344, 0x8346, 0x8348, 0x8383, 0x8385, 0x8387, 0x8362, /* 0xA8 */
    0x815B, 0x8341, 0x8343, 0x8345, 0x8347, 0x8349, 0x834A, 0x834C, /* 0xB0 */
    0x834E, 0x8350, 0x8352, 0x8354, 0x8356, 0x8358, 0x835A, 0x835C, /* 0xB8 */
    0x835E, 0x8360, 0x8363, 0x8365, 0x8367, 0x8369, 0x836A, 0x836B, /* 0xC0 */
    0x836C, 0x836D, 0x836E, 0x8371, 0x8374, 0x8377, 0x837A, 0x837D, /* 0xC8 */
    0x837E, 0x8380, 0x8381, 0x8382, 0x8384, 0x8386, 0x8388, 0x8389, /* 0xD0 */
    0x838A, 0x838B, 0x838C, 0x838D, 0x838F, 0x8393, 0x814A, 0x814B, /* 0xD8 */
         0,      0,      0,      0,      0,      0,      0,      0, /* 0xE0 */
         0,      0,      0,      0,      0,      0,      0,      0, /* 0xE8 */
         0,      0,      0,      0,      0,      0,      0,      0, /* 0xF0 */
         0,      0,      0,      0,      0,      0,      0,      0, /* 0xF8 */
};
static_assert(std::size(to_double) == 0x100, "one entry per single-byte code");

/* To single-byte, second step: a full-width form back to the single-byte code
 * whose to-double image it is. Those images lie in 0x8140-0x8197 (symbols),
 * 0x824F-0x829A (digits and letters) and 0x8340-0x8393 (katakana). */
inline constexpr uint16_t to_single_first = 0x8140;
inline constexpr uint8_t to_single[] = {
    0x20, 0xA4, 0xA1, 0x2C, 0x2E, 0xA5, 0x3A, 0x3B, /* 0x8140 */
    0x3F, 0x21, 0xDE, 0xDF,    0,    0,    0, 0x5E, /* 0x8148 */
    0x7E, 0x5F,    0,    0,    0,    0,    0,    0, /* 0x8150 */
       0,    0,    0, 0xB0,    0,    0, 0x2F,    0, /* 0x8158 */
       0,    0, 0x7C,    0,    0, 0x60, 0x27,    0, /* 0x8160 */
    0x22, 0x28, 0x29,    0,    0, 0x5B, 0x5D, 0x7B, /* 0x8168 */
    0x7D,    0,    0,    0,    0, 0xA2, 0xA3,    0, /* 0x8170 */
       0,    0,    0, 0x2B, 0x2D,    0,    0,    0, /* 0x8178 */
       0, 0x3D,    0, 0x3C, 0x3E,    0,    0,    0, /* 0x8180 */
       0,    0,    0,    0,    0,    0,    0, 0x5C, /* 0x8188 */
    0x24,    0,    0, 0x25, 0x23, 0x26, 0x2A, 0x40, /* 0x8190 */
       0,    0,    0,    0,    0,    0,    0,    0, /* 0x8198 */
       0,    0,    0,    0,    0,    0,    0,    0, /* 0x81A0 */
       0,    0,    0,    0,    0,    0,    0,    0, /* 0x81A8 */
       0,    0,    0,    0,    0,    0,    0,    0, /* 0x81B0 */
       0,    0,    0,    0,    0,    0,    0,    0, /* 0x81B8 */
       0,    0,    0,    0,    0,    0,    0,    0, /* 0x81C0 */
       0,    0,    0,    0,    0,    0,    0,    0, /* 0x81C8 */
       0,    0,    0,    0,    0,    0,    0,    0, /* 0x81D0 */
       0,    0,    0,    0,    0,    0,    0,    0, /* 0x81D8 */
       0,    0,    0,    0,    0,    0,    0,    0, /* 0x81E0 */
       0,    0,    0,    0,    0,    0,    0,    0, /* 0x81E8 */
       0,    0,    0,    0,    0,    0,    0,    0, /* 0x81F0 */
       0,    0,    0,    0,    0,    0,    0,    0, /* 0x81F8 */
       0,    0,    0,    0,    0,    0,    0,    0, /* 0x8200 */
       0,    0,    0,    0,    0,    0,    0,    0, /* 0x8208 */
       0,    0,    0,    0,    0,    0,    0,    0, /* 0x8210 */
       0,    0,    0,    0,    0,    0,    0,    0, /* 0x8218 */
       0,    0,    0,    0,    0,    0,    0,    0, /* 0x8220 */
       0,    0,    0,    0,    0,    0,    0,    0, /* 0x8228 */
       0,    0,    0,    0,    0,    0,    0,    0, /* 0x8230 */
       0,    0,    0,    0,    0,    0,    0,    0, /* 0x8238 */
       0,    0,    0,    0,    0,    0,    0,    0, /* 0x8240 */
       0,    0,    0,    0,    0,    0,    0, 0x30, /* 0x8248 */
    0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, /* 0x8250 */
    0x39,    0,    0,    0,    0,    0,    0,    0, /* 0x8258 */
    0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, /* 0x8260 */
    0x49, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F, 0x50, /* 0x8268 */
    0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, /* 0x8270 */
    0x59, 0x5A,    0,    0,    0,    0,    0,    0, /* 0x8278 */
       0, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, /* 0x8280 */
    0x68, 0x69, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F, /* 0x8288 */
    0x70, 0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x77, /* 0x8290 */
    0x78, 0x79, 0x7A,    0,    0,    0,    0,    0, /* 0x8298 */
       0,    0,    0,    0,    0,    0,    0,    0, /* 0x82A0 */
       0,    0,    0,    0,    0,    0,    0,    0, /* 0x82A8 */
       0,    0,    0,    0,    0,    0,    0,    0, /* 0x82B0 */
       0,    0,    0,    0,    0,    0,    0,    0, /* 0x82B8 */
       0,    0,    0,    0,    0,    0,    0,    0, /* 0x82C0 */
       0,    0,    0,    0,    0,    0,    0,    0, /* 0x82C8 */
       0,    0,    0,    0,    0,    0,    0,    0, /* 0x82D0 */
       0,    0,    0,    0,    0,    0,    0,    0, /* 0x82D8 */
       0,    0,    0,    0,    0,    0,    0,    0, /* 0x82E0 */
       0,    0,    0,    0,    0,    0,    0,    0, /* 0x82E8 */
       0,    0,    0,    0,    0,    0,    0,    0, /* 0x82F0 */
       0,    0,    0,    0,    0,    0,    0,    0, /* 0x82F8 */
       0,    0,    0,    0,    0,    0,    0,    0, /* 0x8300 */
       0,    0,    0,    0,    0,    0,    0,    0, /* 0x8308 */
       0,    0,    0,    0,    0,    0,    0,    0, /* 0x8310 */
       0,    0,    0,    0,    0,    0,    0,    0, /* 0x8318 */
       0,    0,    0,    0,    0,    0,    0,    0, /* 0x8320 */
       0,    0,    0,    0,    0,    0,    0,    0, /* 0x8328 */
       0,    0,    0,    0,    0,    0,    0,    0, /* 0x8330 */
       0,    0,    0,    0,    0,    0,    0,    0, /* 0x8338 */
    0xA7, 0xB1, 0xA8, 0xB2, 0xA9, 0xB3, 0xAA, 0xB4, /* 0x8340 */
    0xAB, 0xB5, 0xB6,    0, 0xB7,    0, 0xB8,    0, /* 0x8348 */
    0xB9,    0, 0xBA,    0, 0xBB,    0, 0xBC,    0, /* 0x8350 */
    0xBD,    0, 0xBE,    0, 0xBF,    0, 0xC0,    0, /* 0x8358 */
    0xC1,    0, 0xAF, 0xC2,    0, 0xC3,    0, 0xC4, /* 0x8360 */
       0, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xCA,    0, /* 0x8368 */
       0, 0xCB,    0,    0, 0xCC,    0,    0, 0xCD, /* 0x8370 */
       0,    0, 0xCE,    0,    0, 0xCF, 0xD0,    0, /* 0x8378 */
    0xD1, 0xD2, 0xD3, 0xAC, 0xD4, 0xAD, 0xD5, 0xAE, /* 0x8380 */
    0xD6, 0xD7, 0xD8, 0xD9, 0xDA, 0xDB,    0, 0xDC, /* 0x8388 */
       0,    0, 0xA6, 0xDD,    0,    0,    0,    0, /* 0x8390 */
       0,    0,    0,    0,    0,    0,    0,    0, /* 0x8398 */
};
static_assert(std::size(to_single) == 0x83A0 - 0x8140, "codes 0x8140-0x839F");

/* To single-byte, third step: the katakana that have no half-width form of
 * their own. A voiced form becomes the half-width form of its unvoiced base
 * (the code one below: 0x834B GA as 0x834A KA, 0xB6), a semi-voiced form that
 * of the code two below (0x8370 PA as 0x836E HA, 0xCA); small WA, WI, WE, VU,
 * small KA and small KE fold to WA, I, E, U, KA and KE. */
inline constexpr uint16_t voiced_to_single_first = 0x8340;
inline constexpr uint8_t voiced_to_single[] = {
       0,    0,    0,    0,    0,    0,    0,    0, /* 0x8340 */
       0,    0,    0, 0xB6,    0, 0xB7,    0, 0xB8, /* 0x8348 */
       0, 0xB9,    0, 0xBA,    0, 0xBB,    0, 0xBC, /* 0x8350 */
       0, 0xBD,    0, 0xBE,    0, 0xBF,    0, 0xC0, /* 0x8358 */
       0, 0xC1,    0,    0, 0xC2,    0, 0xC3,    0, /* 0x8360 */
    0xC4,    0,    0,    0,    0,    0,    0, 0xCA, /* 0x8368 */
    0xCA,    0, 0xCB, 0xCB,    0, 0xCC, 0xCC,    0, /* 0x8370 */
    0xCD, 0xCD,    0, 0xCE, 0xCE,    0,    0,    0, /* 0x8378 */
       0,    0,    0,    0,    0,    0,    0,    0, /* 0x8380 */
       0,    0,    0,    0,    0,    0, 0xDC,    0, /* 0x8388 */
    0xB2, 0xB4,    0,    0, 0xB3, 0xB6, 0xB9,    0, /* 0x8390 */
       0,    0,    0,    0,    0,    0,    0,    0, /* 0x8398 */
};
static_assert(std::size(voiced_to_single) == 0x83A0 - 0x8340, "codes 0x8340-0x839F");

/* Katakana to hiragana: 0x8340-0x837E less 0xA1, 0x8380-0x8393 less 0xA2
 * (hiragana have no gap at 0x82DE where katakana skip 0x837F). 0x837F and
 * VU, small KA, small KE (0x8394-0x8396) have no hiragana and stay. */
inline constexpr uint16_t to_hiragana_first = 0x8340;
inline constexpr uint16_t to_hiragana[] = {
    0x829F, 0x82A0, 0x82A1, 0x82A2, 0x82A3, 0x82A4, 0x82A5, 0x82A6, /* 0x8340 */
    0x82A7, 0x82A8, 0x82A9, 0x82AA, 0x82AB, 0x82AC, 0x82AD, 0x82AE, /* 0x8348 */
    0x82AF, 0x82B0, 0x82B1, 0x82B2, 0x82B3, 0x82B4, 0x82B5, 0x82B6, /* 0x8350 */
    0x82B7, 0x82B8, 0x82B9, 0x82BA, 0x82BB, 0x82BC, 0x82BD, 0x82BE, /* 0x8358 */
    0x82BF, 0x82C0, 0x82C1, 0x82C2, 0x82C3, 0x82C4, 0x82C5, 0x82C6, /* 0x8360 */
    0x82C7, 0x82C8, 0x82C9, 0x82CA, 0x82CB, 0x82CC, 0x82CD, 0x82CE, /* 0x8368 */
    0x82CF, 0x82D0, 0x82D1, 0x82D2, 0x82D3, 0x82D4, 0x82D5, 0x82D6, /* 0x8370 */
    0x82D7, 0x82D8, 0x82D9, 0x82DA, 0x82DB, 0x82DC, 0x82DD,      0, /* 0x8378 */
    0x82DE, 0x82DF, 0x82E0, 0x82E1, 0x82E2, 0x82E3, 0x82E4, 0x82E5, /* 0x8380 */
    0x82E6, 0x82E7, 0x82E8, 0x82E9, 0x82EA, 0x82EB, 0x82EC, 0x82ED, /* 0x8388 */
    0x82EE, 0x82EF, 0x82F0, 0x82F1,      0,      0,      0,      0, /* 0x8390 */
         0,      0,      0,      0,      0,      0,      0,      0, /* 0x8398 */
};
static_assert(std::size(to_hiragana) == 0x83A0 - 0x8340, "codes 0x8340-0x839F");

/* Hiragana to katakana, the inverse: 0x829F-0x82DD plus 0xA1, 0x82DE-0x82F1
 * plus 0xA2, stepping over 0x837F. */
inline constexpr uint16_t to_katakana_first = 0x8290;
inline constexpr uint16_t to_katakana[] = {
         0,      0,      0,      0,      0,      0,      0,      0, /* 0x8290 */
         0,      0,      0,      0,      0,      0,      0, 0x8340, /* 0x8298 */
    0x8341, 0x8342, 0x8343, 0x8344, 0x8345, 0x8346, 0x8347, 0x8348, /* 0x82A0 */
    0x8349, 0x834A, 0x834B, 0x834C, 0x834D, 0x834E, 0x834F, 0x8350, /* 0x82A8 */
    0x8351, 0x8352, 0x8353, 0x8354, 0x8355, 0x8356, 0x8357, 0x8358, /* 0x82B0 */
    0x8359, 0x835A, 0x835B, 0x835C, 0x835D, 0x835E, 0x835F, 0x8360, /* 0x82B8 */
    0x8361, 0x8362, 0x8363, 0x8364, 0x8365, 0x8366, 0x8367, 0x8368, /* 0x82C0 */
    0x8369, 0x836A, 0x836B, 0x836C, 0x836D, 0x836E, 0x836F, 0x8370, /* 0x82C8 */
    0x8371, 0x8372, 0x8373, 0x8374, 0x8375, 0x8376, 0x8377, 0x8378, /* 0x82D0 */
    0x8379, 0x837A, 0x837B, 0x837C, 0x837D, 0x837E, 0x8380, 0x8381, /* 0x82D8 */
    0x8382, 0x8383, 0x8384, 0x8385, 0x8386, 0x8387, 0x8388, 0x8389, /* 0x82E0 */
    0x838A, 0x838B, 0x838C, 0x838D, 0x838E, 0x838F, 0x8390, 0x8391, /* 0x82E8 */
    0x8392, 0x8393,      0,      0,      0,      0,      0,      0, /* 0x82F0 */
         0,      0,      0,      0,      0,      0,      0,      0, /* 0x82F8 */
};
static_assert(std::size(to_katakana) == 0x8300 - 0x8290, "codes 0x8290-0x82FF");

/* ASCII upper case: a-z to A-Z. Full-width letters are not touched. */
inline constexpr uint16_t to_upper_first = 0x40;
inline constexpr uint8_t to_upper[] = {
       0,    0,    0,    0,    0,    0,    0,    0, /* 0x40 */
       0,    0,    0,    0,    0,    0,    0,    0, /* 0x48 */
       0,    0,    0,    0,    0,    0,    0,    0, /* 0x50 */
       0,    0,    0,    0,    0,    0,    0,    0, /* 0x58 */
       0, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, /* 0x60 */
    0x48, 0x49, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F, /* 0x68 */
    0x50, 0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57, /* 0x70 */
    0x58, 0x59, 0x5A,    0,    0,    0,    0,    0, /* 0x78 */
};
static_assert(std::size(to_upper) == 0x80 - 0x40, "codes 0x40-0x7F");

/* ASCII lower case: A-Z to a-z. */
inline constexpr uint16_t to_lower_first = 0x40;
inline constexpr uint8_t to_lower[] = {
       0, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, /* 0x40 */
    0x68, 0x69, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F, /* 0x48 */
    0x70, 0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x77, /* 0x50 */
    0x78, 0x79, 0x7A,    0,    0,    0,    0,    0, /* 0x58 */
       0,    0,    0,    0,    0,    0,    0,    0, /* 0x60 */
       0,    0,    0,    0,    0,    0,    0,    0, /* 0x68 */
       0,    0,    0,    0,    0,    0,    0,    0, /* 0x70 */
       0,    0,    0,    0,    0,    0,    0,    0, /* 0x78 */
};
static_assert(std::size(to_lower) == 0x80 - 0x40, "codes 0x40-0x7F");

/* Joining a half-width kana with the half-width voiced mark 0xDE that
 * follows it: the full-width voiced katakana of KA to KO, SA to SO, TA to
 * TO, HA to HO, and VU from U. The other half-width codes have no voiced
 * full-width form in the code page (WA and WO with the mark have none). */
inline constexpr uint16_t voiced_join_first = 0xB0;
inline constexpr uint16_t voiced_join[] = {
         0,      0,      0, 0x8394,      0,      0, 0x834B, 0x834D, /* 0xB0 */
    0x834F, 0x8351, 0x8353, 0x8355, 0x8357, 0x8359, 0x835B, 0x835D, /* 0xB8 */
    0x835F, 0x8361, 0x8364, 0x8366, 0x8368,      0,      0,      0, /* 0xC0 */
         0,      0, 0x836F, 0x8372, 0x8375, 0x8378, 0x837B,      0, /* 0xC8 */
};
static_assert(std::size(voiced_join) == 0xD0 - 0xB0, "codes 0xB0-0xCF");

/* Joining with the half-width semi-voiced mark 0xDF: PA to PO from HA to HO. */
inline constexpr uint16_t semi_voiced_join_first = 0xC8;
inline constexpr uint16_t semi_voiced_join[] = {
         0,      0, 0x8370, 0x8373, 0x8376, 0x8379, 0x837C,      0, /* 0xC8 */
};
static_assert(std::size(semi_voiced_join) == 0xD0 - 0xC8, "codes 0xC8-0xCF");

// clang-format on

/* The second step of to single-byte undoes to double-byte on its 158 codes
 * and holds no other image, so no two codes share a full-width form. */
constexpr bool WidthTablesUndoEachOther()
{
    int wide = 0;
    for (unsigned c = 0; c < std::size(to_double); ++c) {
        if (to_double[c] == 0)
            continue;
        ++wide;
        if (Convert<to_single_first>(to_single, to_double[c]) != c)
            return false;
    }
    int narrow = 0;
    for (uint8_t image : to_single)
        narrow += image != 0;
    return wide == 158 && narrow == 158;
}
static_assert(WidthTablesUndoEachOther());

/* The kana tables undo each other on their 83 codes. */
constexpr bool KanaTablesUndoEachOther()
{
    int pairs = 0;
    for (unsigned i = 0; i < std::size(to_katakana); ++i) {
        if (to_katakana[i] == 0)
            continue;
        ++pairs;
        if (Convert<to_hiragana_first>(to_hiragana, to_katakana[i]) != to_katakana_first + i)
            return false;
    }
    int back = 0;
    for (uint16_t image : to_hiragana)
        back += image != 0;
    return pairs == 83 && back == 83;
}
static_assert(KanaTablesUndoEachOther());

/* A joined katakana narrows back to the half-width kana it was joined from:
 * 21 voiced and 5 semi-voiced forms. */
template <uint16_t First, std::size_t N> constexpr int JoinsNarrowBack(const uint16_t (&table)[N])
{
    int joined = 0;
    for (unsigned i = 0; i < N; ++i) {
        if (table[i] == 0)
            continue;
        if (Convert<voiced_to_single_first>(voiced_to_single, table[i]) != First + i)
            return -1;
        ++joined;
    }
    return joined;
}
static_assert(JoinsNarrowBack<voiced_join_first>(voiced_join) == 21);
static_assert(JoinsNarrowBack<semi_voiced_join_first>(semi_voiced_join) == 5);

} // namespace formgate

#endif
