// Stores that leave zero storage unwritten: a table the scene starts with
// zero-filled stays unbacked while a reset over it finds nothing to clear.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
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

// True when the bytes are all zero. They are tested eight at a time (the
// compiler makes vector ORs of the loop): the tables tested this way are
// mostly zero, so every byte is read either way.
inline bool bytesAllZero(const unsigned char* bytes, size_t size)
{
    uint64_t any = 0;
    size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        uint64_t word;
        std::memcpy(&word, bytes + i, sizeof word);
        any |= word;
    }
    for (; i < size; ++i) any |= bytes[i];
    return any == 0;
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
        if (!bytesAllZero(bytes + at, n)) std::memset(bytes + at, 0, n);
    }
}
