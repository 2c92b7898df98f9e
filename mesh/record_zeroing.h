// Zeroing one vertex or face record in 16-byte stores. clearedRecord's
// memset of these sizes becomes a string store, which starts slowly on
// this engine's targets; the builders that write tens of thousands of
// records one after another (the tag weld, the re-mesh by tag, the shadow
// cut's objects) zero them this way. Every byte ends zero, padding
// included, as with clearedRecord.
#pragma once

#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "mesh/mesh_object.h"

template <typename Record>
inline Record& zeroedRecord(Record& r)
{
#if defined(__SSE2__)
    if constexpr (sizeof(Record) % 16 == 0) {
        const __m128i zero = _mm_setzero_si128();
        auto* p = reinterpret_cast<__m128i*>(static_cast<void*>(&r));
        for (std::size_t i = 0; i < sizeof(Record) / 16; i++) _mm_storeu_si128(p + i, zero);
        return r;
    }
#endif
    std::memset(static_cast<void*>(&r), 0, sizeof r);
    return r;
}
