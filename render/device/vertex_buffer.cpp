// Vertex buffers: construction of an empty buffer.
#include "render/device/vertex_buffer.h"

#include <cstring>

void VertexBuffer_construct(VertexBuffer* buffer)
{
    std::memset(buffer, 0, sizeof *buffer);
}
