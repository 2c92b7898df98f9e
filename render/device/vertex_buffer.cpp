// Vertex buffers: construction of an empty buffer and its release.
#include "render/device/vertex_buffer.h"

#include <cstring>

void VertexBuffer_construct(VertexBuffer* buffer)
{
    std::memset(buffer, 0, sizeof *buffer);
}

// The record holds no arrays, GL objects or effects yet: nothing to free.
void releaseVertexBuffer(VertexBuffer*) {}
