// The VertexBuffer, the engine's unit of drawable geometry and the carrier of
// compiled effects. The device embeds several of them (batches, immediate
// quads, spare buffers); heap buffers are made with new and deleted after
// releaseVertexBuffer.
#pragma once

#include <cstdint>

// One prepared draw batch of a buffer: the subsets drawn with one effect set-up.
struct DrawBatch {
    int32_t preparedIndex;  // -1: to be prepared again before the next draw
    DrawBatch* next;
};

// The leading fields of the record; the arrays, GL buffer names, subsets and
// effect half follow as the vertex-buffer code grows.
struct VertexBuffer {
    uint32_t flags;         // format flags, set by the creator before allocation
    int32_t vertexCount;    // n given to allocation
    int32_t indexCount;     // m given to allocation (3 x triangles)
    VertexBuffer* lodSource;     // the buffer whose batches a level-of-detail copy draws with; null none
    uint8_t batchesPrepared;     // 1 once the draw batches below are prepared
    DrawBatch* firstBatch;       // the batch list
};

// Makes an empty buffer: every field 0.
void VertexBuffer_construct(VertexBuffer* buffer);

// Frees what the buffer holds (arrays, GL buffers and programs, morph keys,
// its share of a compiled effect); the caller then deletes the record.
void releaseVertexBuffer(VertexBuffer* buffer);
