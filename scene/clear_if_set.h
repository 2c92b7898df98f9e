// Stores that leave zero storage unwritten: a table the scene starts with
// zero-filled stays unbacked while a reset over it finds nothing to clear.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <type_traits>

// Zeroes the field's bytes unless they are all zero already (a float's -0.0
// counts as set, so the result is all zero bytes either way, as a plain
// store of zero gives).
template <typename T>
inline void clearIfSet(T& field)
{
    static_assert(std::is_trivially_copyable_v<T>);
    static const T zero{};
    if (std::memcmp(&field, &zero, sizeof field) != 0) field = T{};
}

// A malloc'd block freed and forgotten, its pointer stored into only when set.
template <typename T>
inline void freeIfSet(T*& block)
{
    if (!block) return;
    std::free(block);
    block = nullptr;
}

// Zeroes a block of plain bytes a page-sized piece at a time, leaving out the
// pieces that hold zeros already: a block on fresh zero storage is only read,
// and its untouched pages stay unbacked (a float's -0.0 counts as set, so the
// result is all zero bytes either way).
inline void clearBytesIfSet(void* block, size_t size)
{
    constexpr size_t kPiece = 4096;
    auto* bytes = static_cast<unsigned char*>(block);
    for (size_t at = 0; at < size; at += kPiece) {
        const size_t n = std::min(kPiece, size - at);
        for (size_t i = 0; i < n; ++i)
            if (bytes[at + i] != 0) {
                std::memset(bytes + at, 0, n);
                break;
            }
    }
}
