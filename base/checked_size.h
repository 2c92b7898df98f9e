// Sizes and offsets worked out from outside values (script arguments, file
// fields) in 64 bits with overflow checked, so that no product or sum wraps
// past the check that follows it. Every routine that multiplies a count or a
// side it did not choose itself goes through these.
#pragma once

#include <cstdint>
#include <initializer_list>

// a * b and a + b into *out; false (and *out unspecified) when the exact
// result does not fit an int64.
inline bool checkedMultiply(int64_t a, int64_t b, int64_t* out) { return !__builtin_mul_overflow(a, b, out); }
inline bool checkedAdd(int64_t a, int64_t b, int64_t* out) { return !__builtin_add_overflow(a, b, out); }

// The product of `factors` when none is negative and the exact product is at
// most `limit`; false for a negative factor, an overflow or a product past the
// limit. The product goes to *product when it is given.
inline bool productWithin(std::initializer_list<int64_t> factors, int64_t limit, int64_t* product = nullptr)
{
    int64_t p = 1;
    for (int64_t f : factors)
        if (f < 0 || !checkedMultiply(p, f, &p)) return false;
    if (p > limit) return false;
    if (product) *product = p;
    return true;
}

// Whether a 64-bit value fits an int32.
inline bool fitsInt32(int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }

// A count read from a record (a scene's object count, a list's length) as
// the number of entries a loop may visit in a table of `capacity`: 0 for a
// negative count, the capacity for one past it.
inline int countOf(int n, int capacity) { return n < 0 ? 0 : (n > capacity ? capacity : n); }
