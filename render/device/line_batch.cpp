// The 2D and 3D line batches. Segments are two vertices each; a batch is
// drawn when it reaches 512 vertices or at a flush, so that pending lines are
// always drawn with the matrices and states in force when they were added.
// Until the draw core lands, the 3D batch is kept in a plain array and drawn
// through the interim path; nothing appends 2D lines yet.
#include <GL/glew.h>

#include "render/device/interim_draw.h"
#include "render/device/render_device.h"

namespace {

constexpr int kLineBatchVertices = 512;
InterimVertex pendingLines3D[kLineBatchVertices];

}  // namespace

void addLine3D(RenderDevice* device, const Vector3& a, const Vector3& b, float r, float g, float bl)
{
    if (!device->deviceActive) return;
    int n = device->lineCount3D;
    pendingLines3D[n] = {a.x, a.y, a.z, r, g, bl, 1.0f, 0.0f, 0.0f};
    pendingLines3D[n + 1] = {b.x, b.y, b.z, r, g, bl, 1.0f, 0.0f, 0.0f};
    device->lineCount3D = n + 2;
    if (device->lineCount3D == kLineBatchVertices) flushLines(device);
}

void flushLines(RenderDevice* device)
{
    if (device->lineFlushing) return;
    if (device->lineCount3D > 0) {
        device->batchDrawing = true;
        device->lineFlushing = true;
        drawInterimVertices(device, GL_LINES, pendingLines3D, device->lineCount3D, 0);
        device->lineFlushing = false;
        device->batchDrawing = false;
        device->lineCount3D = 0;
    }
}
