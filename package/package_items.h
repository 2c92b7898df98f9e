// Items of a package section, read either from the block that holds them or
// directly from the package source. Both sides stop at their end: a read
// past it yields zeros and marks the items bad, so a record that claims more
// than is there is recognised and dropped, never read outside a buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "assets/block_stream.h"
#include "base/math3d.h"

struct PackageSource;

struct PackageItems {
    BlockReader* block = nullptr;  // items of this block; null: raw items of source
    PackageSource* source = nullptr;
    bool ended = false;  // a raw read came short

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
    // Items of a block whose n bytes are there are copied here; the rest
    // (the source, the end of a block) goes through bytesSlow.
    bool bytes(void* dst, size_t n)
    {
        if (block && !block->overrun && block->data && block->size > 0 && block->cursor <= uint32_t(block->size) &&
            n <= uint32_t(block->size) - block->cursor) {
            if (n) std::memcpy(dst, block->data + block->cursor, n);
            block->cursor += uint32_t(n);
            return true;
        }
        return bytesSlow(dst, n);
    }
    void skip(uint64_t n);
    uint8_t u8()
    {
        uint8_t b[1];
        bytes(b, 1);
        return b[0];
    }
    uint16_t u16()
    {
        uint8_t b[2];
        bytes(b, 2);
        return uint16_t(b[0] | b[1] << 8);
    }
    uint32_t u24()
    {
        uint8_t b[3];
        bytes(b, 3);
        return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16;
    }
    int32_t i32()
    {
        uint8_t b[4];
        bytes(b, 4);
        return int32_t(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24);
    }
    float f32()
    {
        int32_t bits = i32();
        float f;
        std::memcpy(&f, &bits, 4);
        return f;
    }
    Vector3 vec3()
    {
        Vector3 v;
        v.x = f32();
        v.y = f32();
        v.z = f32();
        return v;
    }
    // Bytes still to read.
    uint64_t remaining() const;
    // A read ran past the end of the block or the source.
    bool bad() const;
    // Marks the items used up (a record claimed more than is left).
    void exhaust();

private:
    bool bytesSlow(void* dst, size_t n);
};

// An object record's vertex and face counts: 16 bits each when narrow (the
// 16-bit quantised encodings), else 32.
inline void readRecordCounts(PackageItems& in, bool narrow, int64_t& nv, int64_t& nf)
{
    if (narrow) {
        nv = in.u16();
        nf = in.u16();
    } else {
        nv = in.i32();
        nf = in.i32();
    }
}
