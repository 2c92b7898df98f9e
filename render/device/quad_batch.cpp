// The quad batches and the immediate quads. No routine appends batch quads
// yet, so there is never a pending batch to draw; the textured 3D quad is
// drawn at once through the interim path until the draw core lands.
#include <GL/glew.h>

#include "mesh/mesh_object.h"
#include "render/device/interim_draw.h"
#include "render/device/render_device.h"

void flushQuads(RenderDevice*) {}

// No 2D quad batch exists yet: screen quads (the glyphs of bitmap fonts) are
// dropped until the draw core lands.
void addScreenQuad(RenderDevice*, float, float, float, float, float, float, float, float, float, float, float, float)
{
}

void drawQuad3DNow(RenderDevice* device, const MeshVertex& a, const MeshVertex& b, const MeshVertex& c,
                   const MeshVertex& d, float r, float g, float bl, float alpha)
{
    if (!device->deviceActive) return;
    flushLines(device);  // making the immediate quad current draws the pending lines first
    int stage0 = device->textureStages[0];
    bool flip = stage0 < 0;  // targets are stored bottom row first
    const MeshVertex* corners[4] = {&a, &b, &c, &d};
    InterimVertex quad[4];
    for (int k = 0; k < 4; k++) {
        const MeshVertex& v = *corners[k];
        quad[k] = {v.pos.x, v.pos.y, v.pos.z, r, g, bl, alpha, v.uv.x, flip ? 1.0f - v.uv.y : v.uv.y};
    }
    const InterimVertex triangles[6] = {quad[0], quad[1], quad[2], quad[0], quad[2], quad[3]};
    device->batchDrawing = true;
    drawInterimVertices(device, GL_TRIANGLES, triangles, 6, textureNumberGlName(device, stage0));
    device->batchDrawing = false;
}
