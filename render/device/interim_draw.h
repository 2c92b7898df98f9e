// The device's interim draw path, until the draw core with its effects is
// built: coloured (and optionally textured) vertices drawn at once through
// GL's fixed-function pipeline with world x view x projection, every GL state
// it touches put back afterwards.
#pragma once

#include <cstdint>

struct RenderDevice;

struct InterimVertex {
    float x, y, z;
    float r, g, b, a;
    float u, v;
};

// mode is a GL primitive (GL_LINES, GL_TRIANGLES); texture a GL name or 0.
void drawInterimVertices(RenderDevice* device, uint32_t mode, const InterimVertex* vertices, int count,
                         uint32_t texture);
