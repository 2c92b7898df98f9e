// The 2D and 3D line batches: segments collected into two vertex buffers and
// drawn as GL line lists with "DIFFUSEONLY", the 2D batch through the 2D
// projection and the 3D batch through world x view x projection.
#include "render/device/line_batch.h"

#include "render/device/draw_core.h"
#include "render/device/effects.h"
#include "render/device/render_device.h"

namespace {

// Appends one segment to batch, whose pending count is count.
void append(RenderDevice* device, VertexBuffer* batch, int32_t* count, float x1, float y1, float z1, float x2, float y2,
            float z2, float r, float g, float b, float a)
{
    if (batch->vertexCount < kLineBatchCapacity) return;  // the batches are made with the built-in effects
    int n = *count;
    if (n < 0 || n + 2 > kLineBatchCapacity) n = 0;  // never past the buffer
    setVertexColor(batch, n, r, g, b, a);
    setVertexColor(batch, n + 1, r, g, b, a);
    setVertexPositionXYZ(batch, n, x1, y1, z1);
    setVertexPositionXYZ(batch, n + 1, x2, y2, z2);
    *count = n + 2;
    if (*count == kLineBatchCapacity) flushLines(device);
}

void append2D(RenderDevice* device, float x1, float y1, float z1, float x2, float y2, float z2, float r, float g,
              float b, float a)
{
    const Matrix4& screen = device->matrices[kScreenMatrix];
    float cx = screen[12], cy = screen[13];
    append(device, &device->lineBatch2D, &device->lineCount2D, x1 - cx, y1 - cy, z1, x2 - cx, y2 - cy, z2, r, g, b, a);
}

// p x M for the row vector (x, y, z, 1), divided by its w; false when w is 0.
bool projectStep(float p[3], const Matrix4& m)
{
    float x = p[0], y = p[1], z = p[2];
    float w = x * m[3] + y * m[7] + z * m[11] + m[15];
    if (w == 0.0f) return false;
    float X = x * m[0] + y * m[4] + z * m[8] + m[12];
    float Y = x * m[1] + y * m[5] + z * m[9] + m[13];
    float Z = x * m[2] + y * m[6] + z * m[10] + m[14];
    p[0] = X / w;
    p[1] = Y / w;
    p[2] = Z / w;
    return true;
}

bool projectToScreen(const RenderDevice* device, const Vector3& point, float out[3])
{
    out[0] = point.x;
    out[1] = point.y;
    out[2] = point.z;
    for (int matrix : {kWorldReflectionMatrix, kViewMatrix, kProjectionMatrix, kScreenMatrix})
        if (!projectStep(out, device->matrices[matrix])) return false;
    return true;
}

void drawBatch(RenderDevice* device, VertexBuffer* batch, int32_t* count, bool screenSpace)
{
    batch->drawVertexCount = *count;
    unlockVertexBuffer(batch);
    VertexBuffer* savedBuffer = device->currentVertexBuffer;
    VertexBuffer* savedOverride = device->drawEffectOverride;
    bool savedDrawing = device->batchDrawing;
    device->batchDrawing = true;
    VertexBuffer* effect = builtinEffectNamed("DIFFUSEONLY");
    if (effect && ensureBuiltInEffectCompiled(effect)) {
        if (screenSpace) setEffectMatrix(effect, "MODEL", &device->projection2D);
        else setEffectWorldViewProj(effect, "MODEL");
        device->drawEffectOverride = effect;
        device->lineFlushing = true;
        device->currentVertexBuffer = batch;  // directly: no level-of-detail substitution
        drawCurrentVertexBuffer(device);
        device->lineFlushing = false;
    }
    device->currentVertexBuffer = savedBuffer;
    device->drawEffectOverride = savedOverride;
    device->batchDrawing = savedDrawing;
    lockVertexBuffer(batch);
    *count = 0;
}

}  // namespace

void addLine2D(RenderDevice* device, float x1, float y1, float x2, float y2, float r, float g, float b)
{
    if (!device->deviceActive) return;
    append2D(device, x1, y1, 0.1f, x2, y2, 0.1f, r, g, b, 1.0f);
}

void addLine2DAlpha(RenderDevice* device, float x1, float y1, float x2, float y2, float r, float g, float b, float a)
{
    if (!device->deviceActive) return;
    append2D(device, x1, y1, 0.1f, x2, y2, 0.1f, r, g, b, a);
}

void addLine2DZ(RenderDevice* device, float x1, float y1, float z1, float, float x2, float y2, float z2, float, float r,
                float g, float b)
{
    if (!device->deviceActive) return;
    append2D(device, x1, y1, z1, x2, y2, z2, r, g, b, 1.0f);
}

void addLine3D(RenderDevice* device, const Vector3& a, const Vector3& b, float r, float g, float bl)
{
    if (!device->deviceActive) return;
    append(device, &device->lineBatch3D, &device->lineCount3D, a.x, a.y, a.z, b.x, b.y, b.z, r, g, bl, 1.0f);
}

void drawLine3DProjected(RenderDevice* device, const Vector3& a, const Vector3& b, float r, float g, float bl)
{
    if (!device->deviceActive) return;
    float pa[3], pb[3];
    // A step with w = 0 has no place on the screen: the segment is dropped.
    if (!projectToScreen(device, a, pa) || !projectToScreen(device, b, pb)) return;
    append2D(device, pa[0], pa[1], 0.5f, pb[0], pb[1], 0.5f, r, g, bl, 1.0f);
}

void flushLines(RenderDevice* device)
{
    if (device->lineFlushing) return;
    if (device->lineCount2D > 0) drawBatch(device, &device->lineBatch2D, &device->lineCount2D, true);
    if (device->lineCount3D > 0) drawBatch(device, &device->lineBatch3D, &device->lineCount3D, false);
}
