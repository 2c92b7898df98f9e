// Stores that leave zero storage unwritten: a table the scene starts with
// zero-filled stays unbacked while a reset over it finds nothing to clear.
#pragma once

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
