// Items of a package section, read either from the block that holds them or
// directly from the package source. Both sides stop at their end: a read
// past it yields zeros and marks the items bad, so a record that claims more
// than is there is recognised and dropped, never read outside a buffer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "assets/block_stream.h"
#include "base/math3d.h"

struct PackageSource;

struct PackageItems {
    BlockReader* block = nullptr;    // items of this block; null: raw items of source
    PackageSource* source = nullptr;
    bool ended = false;              // a raw read came short

    static PackageItems ofBlock(BlockReader* b)
    {
        PackageItems items;
        items.block = b;
        return items;
    }
    static PackageItems ofSource(PackageSource* s)
    {
        PackageItems items;
        items.source = s;
        return items;
    }

    // n bytes into dst (zeros past the end); false when they were not all there.
    bool bytes(void* dst, size_t n);
    void skip(uint64_t n);
    uint8_t u8();
    uint16_t u16();
    uint32_t u24();
    int32_t i32();
    float f32();
    Vector3 vec3();
    // Bytes still to read.
    uint64_t remaining() const;
    // A read ran past the end of the block or the source.
    bool bad() const;
    // Marks the items used up (a record claimed more than is left).
    void exhaust();
};
