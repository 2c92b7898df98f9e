// The VertexBuffer, the engine's unit of drawable geometry and the carrier of
// compiled effects. The device embeds several of them (batches, immediate
// quads, spare buffers); so far only their construction is needed.
#pragma once

#include <cstdint>

// The leading fields of the record; the arrays, GL buffer names, subsets and
// effect half follow as the vertex-buffer code grows.
struct VertexBuffer {
    uint32_t flags;       // format flags, set by the creator before allocation
    int32_t vertexCount;  // n given to allocation
    int32_t indexCount;   // m given to allocation (3 x triangles)
};

// Makes an empty buffer: every field 0.
void VertexBuffer_construct(VertexBuffer* buffer);
