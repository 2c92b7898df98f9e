// The deflate format's fixed tables, shared by the block inflater and encoder:
// length bases 3 ... 258 (then the sentinel 259), distance bases 1 ... 24577
// (then 0), their extra bits, and the order of the code-length code lengths.
#pragma once

#include <cstdint>

namespace deflate_tables {

inline constexpr uint16_t kLengthBase[30] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23,  27,
                                             31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258, 259};
inline constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                             2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
inline constexpr uint16_t kDistBase[31] = {1,    2,    3,    4,    5,    7,     9,     13,    17,  25,   33,
                                           49,   65,   97,   129,  193,  257,   385,   513,   769, 1025, 1537,
                                           2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 0};
inline constexpr uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                           6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
inline constexpr uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

}  // namespace deflate_tables
