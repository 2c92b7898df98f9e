// The 2D triangle batch and its shapes. The shapes are computed as plain
// triangle lists first, so that their geometry is one routine per shape and
// the batch's capacity is checked in one place when they are appended.
#include "ui/triangle_batch.h"

#include <cmath>

#include "render/device/draw_core.h"
#include "render/device/effect_constant_setters.h"
#include "render/device/effects.h"
#include "render/device/quad_batch.h"
#include "render/device/render_device.h"
#include "render/device/vertex_buffer.h"

// Geometry routines turn a shape into a plain triangle list, which is appended to one shared
// buffer of fixed capacity and drawn by a flush that empties it again. The buffer is created at
// the first batched draw and stays locked for writing between flushes; a flush unlocks it, draws
// and locks it again. The extended textured strokes share the geometry but go triangle by triangle
// through drawTriangle2D instead. Textured shapes draw with whatever texture the caller has set,
// while the plain ones set the white texture themselves.
VertexBuffer* triangleBatch2D = nullptr;
int triangleBatch2DCount = 0;

namespace {

constexpr float kBatchZ = 0.5f;
constexpr float kPi = 3.1415927f;

bool finite(std::initializer_list<float> values)
{
    for (float v : values)
        if (!std::isfinite(v)) return false;
    return true;
}

BatchTriangle2D triangle(float x1, float y1, float x2, float y2, float x3, float y3, float u1 = 0, float v1 = 0,
                         float u2 = 0, float v2 = 0, float u3 = 0, float v3 = 0)
{
    return BatchTriangle2D{{x1, x2, x3}, {y1, y2, y3}, {u1, u2, u3}, {v1, v2, v3}};
}

// The unit direction of the segment; false when it has no length or its
// length is not finite.
bool direction(float x1, float y1, float x2, float y2, float* nx, float* ny)
{
    const float dx = x2 - x1, dy = y2 - y1;
    const float length = std::sqrt(dx * dx + dy * dy);
    // The negated comparison also rejects a NaN length. On failure nx and ny are left untouched,
    // so a caller must preset them or not read them.
    if (!(length > 0.0f) || !std::isfinite(length)) return false;
    *nx = dx / length;
    *ny = dy / length;
    return true;
}

void beginShapeStates(RenderDevice* device)
{
    setRenderState(device, kDepthState, kDepthOff);  // depth test off
    setRenderState(device, kBlendState, kBlendOn);   // alpha blending on
}

// Sets fixed states instead of restoring earlier ones: after a shape both blending and the depth
// test are off, whatever the caller had before.
void endShapeStates(RenderDevice* device)
{
    setRenderState(device, kBlendState, kBlendOff);
    setRenderState(device, kDepthState, kDepthOff);
}

}  // namespace

void createTriangleBatch2D(RenderDevice* device)
{
    // Makes repeated calls harmless, so drawBatchTriangles2D can call this before every shape.
    if (triangleBatch2D) return;
    VertexBuffer* batch = new VertexBuffer;
    VertexBuffer_construct(batch);
    batch->device = device;
    batch->flags = kTriangleBatchVertexType;
    allocateVertexBufferNoKeys(batch, 3 * kTriangleBatchCapacity, 3 * kTriangleBatchCapacity);
    // Triangle t owns vertices 3t to 3t + 2, for example 6, 7 and 8 for triangle 2. This mapping
    // is fixed, so the indices are written once here and later only vertices change.
    for (int t = 0; t < kTriangleBatchCapacity; t++) setFaceIndices(batch, t, 3 * t, 3 * t + 1, 3 * t + 2);
    unlockIndexBuffer(batch);
    // Left locked on purpose: addBatchTriangle2D writes vertices without locking, and the flush
    // begins by unlocking.
    lockVertexBuffer(batch);
    triangleBatch2D = batch;
    triangleBatch2DCount = 0;
}

void releaseTriangleBatch2D()
{
    deleteVertexBuffer(triangleBatch2D);
    // While the pointer is null, adding and flushing do nothing; the next create builds a new
    // buffer.
    triangleBatch2D = nullptr;
    triangleBatch2DCount = 0;
}

void addBatchTriangle2D(RenderDevice* device, float x1, float y1, float x2, float y2, float x3, float y3, float u1,
                        float v1, float u2, float v2, float u3, float v3, float r, float g, float b, float a)
{
    VertexBuffer* batch = triangleBatch2D;
    // A triangle that finds the batch full is dropped silently, so a caller with many triangles
    // has to flush first, as drawBatchTriangles2D does.
    if (!batch || triangleBatch2DCount >= kTriangleBatchCapacity) return;
    const Matrix4& screen = device->matrices[kScreenMatrix];
    // Positions are stored relative to these two entries of the screen matrix: with 400 and 300
    // there, a corner at (410, 320) is written as (10, 20).
    const float cx = screen[12], cy = screen[13];
    const float xs[3] = {x1, x2, x3}, ys[3] = {y1, y2, y3}, us[3] = {u1, u2, u3}, vs[3] = {v1, v2, v3};
    const int first = 3 * triangleBatch2DCount;
    for (int i = 0; i < 3; i++) setVertexColor(batch, first + i, r, g, b, a);
    for (int i = 0; i < 3; i++) setVertexPositionXYZ(batch, first + i, xs[i] - cx, ys[i] - cy, kBatchZ);
    for (int i = 0; i < 3; i++) setVertexTexCoord(batch, first + i, us[i], vs[i]);
    triangleBatch2DCount++;
}

void flushTriangleBatch2D(RenderDevice* device)
{
    VertexBuffer* batch = triangleBatch2D;
    if (!batch) return;
    // Limits the draw to the filled front of the buffer: 10 triangles give 30 vertices and 30
    // indices, and leftovers from a fuller batch stay out.
    batch->drawVertexCount = 3 * triangleBatch2DCount;
    batch->drawIndexCount = 3 * triangleBatch2DCount;
    unlockVertexBuffer(batch);
    // The effect, the current buffer and the drawing flag are saved here and put back below, so a
    // flush in the middle of other drawing does not disturb it.
    VertexBuffer* savedEffect = device->drawEffectOverride;
    VertexBuffer* savedBuffer = device->currentVertexBuffer;
    const bool savedDrawing = device->batchDrawing;
    device->batchDrawing = true;  // no pending quad batch is drawn inside this one
    VertexBuffer* effect = builtinEffectNamed("QUADS");
    // When the effect is missing or does not compile, the draw is skipped but the count is still
    // reset below, so those triangles are discarded and not kept for the next flush.
    if (triangleBatch2DCount > 0 && effect && ensureBuiltInEffectCompiled(effect)) {
        setEffectTexture(effect, "Tex", device->textureStages[0]);
        setEffectFloat(effect, "ALPHA", device->alphaTestRef);
        setEffectMatrix(effect, "PROJ", &device->projection2D);
        setDrawEffect(device, effect);
        setCurrentVertexBuffer(device, batch);
        drawCurrentVertexBuffer(device);
    }
    device->drawEffectOverride = savedEffect;
    device->currentVertexBuffer = savedBuffer;
    device->batchDrawing = savedDrawing;
    // Must follow the draw on every path past the null check, since the next vertices are written
    // straight into the locked buffer.
    lockVertexBuffer(batch);
    triangleBatch2DCount = 0;
}

int thickLineCapSegments(float w1, float w2)
{
    const float w = std::fabs(w2) > std::fabs(w1) ? std::fabs(w2) : std::fabs(w1);
    // Wider lines get rounder caps: a half-width of 16 gives 16 / 8 + 4 = 6 segments per half
    // circle, and a half-width of 0 gives 4.
    const float n = w / 8.0f + 4.0f;
    // Written as a negation so that NaN takes the maximum too, which keeps the conversion to int
    // within range.
    if (!(n < float(kThickLineMaxCapSegments))) return kThickLineMaxCapSegments;
    return int(n);
}

std::vector<BatchTriangle2D> thickLineTriangles(float x1, float y1, float x2, float y2, float w1, float w2)
{
    std::vector<BatchTriangle2D> out;
    // The differences are tested as well because two finite end points can lie so far apart that
    // subtracting them overflows to infinity.
    if (!finite({x1, y1, x2, y2, w1, w2, x2 - x1, y2 - y1})) return out;
    w1 = std::fabs(w1);
    w2 = std::fabs(w2);
    float nx = 1.0f, ny = 0.0f;
    if (!direction(x1, y1, x2, y2, &nx, &ny)) {
        // A point: both caps at the larger half-width make a disc.
        nx = 1.0f;
        ny = 0.0f;
        w1 = w2 = w1 > w2 ? w1 : w2;
    }
    const int n = thickLineCapSegments(w1, w2);
    // Two body triangles and one per segment for each of the two caps: 6 segments give 14.
    out.reserve(size_t(2 + 2 * n));
    // Body: P + w N on the left, P - w N on the right, N = (-ny, nx).
    const float p1lx = x1 - ny * w1, p1ly = y1 + nx * w1, p1rx = x1 + ny * w1, p1ry = y1 - nx * w1;
    const float p2lx = x2 - ny * w2, p2ly = y2 + nx * w2, p2rx = x2 + ny * w2, p2ry = y2 - nx * w2;
    // The body is a quad split along the diagonal from the start's left corner to the end's right
    // one. From (0, 0) to (10, 0) with half-widths of 2 that is (0, 2) to (10, -2). Different
    // half-widths make it taper, and when both ends coincide it has no area, leaving the caps to
    // form the disc.
    out.push_back(triangle(p1lx, p1ly, p2rx, p2ry, p2lx, p2ly));
    out.push_back(triangle(p1lx, p1ly, p1rx, p1ry, p2rx, p2ry));
    // Caps: the direction F turned from -90 to +90 degrees; the end cap
    // sweeps P2 - w2 N, P2 + w2 F, P2 + w2 N, the start cap mirrors it.
    for (int i = 0; i < n; i++) {
        // With n = 4 the steps are 45 degrees: -90, -45, 0, 45, 90. The first and last directions
        // meet the body's corners, so the cap joins it without a gap.
        const float a0 = float(i) * kPi / float(n) - kPi / 2.0f;
        const float a1 = float(i + 1) * kPi / float(n) - kPi / 2.0f;
        const float c0 = std::cos(a0), s0 = std::sin(a0), c1 = std::cos(a1), s1 = std::sin(a1);
        const float r0x = nx * c0 - ny * s0, r0y = ny * c0 + nx * s0;
        const float r1x = nx * c1 - ny * s1, r1y = ny * c1 + nx * s1;
        out.push_back(triangle(x2, y2, x2 + w2 * r0x, y2 + w2 * r0y, x2 + w2 * r1x, y2 + w2 * r1y));
        out.push_back(triangle(x1, y1, x1 - w1 * r0x, y1 - w1 * r0y, x1 - w1 * r1x, y1 - w1 * r1y));
    }
    return out;
}

std::vector<BatchTriangle2D> solidCircleTriangles(float x, float y, float radius)
{
    std::vector<BatchTriangle2D> out;
    if (!finite({x, y, radius})) return out;
    out.reserve(kSolidCircleSegments);
    for (int i = 0; i < kSolidCircleSegments; i++) {
        // The step is pi / 32, so 64 segments close the circle; this divisor and the segment count
        // have to change together.
        const float a0 = float(i) * kPi / 32.0f, a1 = float(i + 1) * kPi / 32.0f;
        out.push_back(triangle(x + radius * std::cos(a0), y + radius * std::sin(a0), x + radius * std::cos(a1),
                               y + radius * std::sin(a1), x, y));
    }
    return out;
}

std::vector<BatchTriangle2D> texturedLineTriangles(float x1, float y1, float x2, float y2, float R, bool extended,
                                                   bool acrossU)
{
    std::vector<BatchTriangle2D> out;
    float nx, ny;
    // The order matters: nx and ny have no value until direction succeeds, and any failure returns
    // before they are read. Unlike the thick line, a segment without length gives no triangles.
    if (!finite({x1, y1, x2, y2, R}) || !direction(x1, y1, x2, y2, &nx, &ny)) return out;
    R = std::fabs(R);
    // From (0, 0) to (10, 0) with R = 2, the extended strip covers x from -2 to 12, the plain one
    // 0 to 10.
    const float e = extended ? R : 0.0f;  // the square ends beyond the end points
    // A left of the start, B right of it, C right of the end, D left of it.
    const float ax = x1 - ny * R - nx * e, ay = y1 + nx * R - ny * e;
    const float bx = x1 + ny * R - nx * e, by = y1 - nx * R - ny * e;
    const float cx = x2 + ny * R + nx * e, cy = y2 - nx * R + ny * e;
    const float dx = x2 - ny * R + nx * e, dy = y2 + nx * R + ny * e;
    // Chooses which texture axis follows the line. Here u goes from 0 at the left edge to 1 at the
    // right, and v from start to end; in the other branch u runs from start to end and v from left
    // to right.
    if (acrossU) {
        out.push_back(triangle(ax, ay, cx, cy, dx, dy, 0, 0, 1, 1, 0, 1));
        out.push_back(triangle(ax, ay, bx, by, cx, cy, 0, 0, 1, 0, 1, 1));
    } else {
        out.push_back(triangle(ax, ay, cx, cy, dx, dy, 0, 0, 1, 1, 1, 0));
        out.push_back(triangle(ax, ay, bx, by, cx, cy, 0, 0, 0, 1, 1, 1));
    }
    return out;
}

int drawBatchTriangles2D(RenderDevice* device, const std::vector<BatchTriangle2D>& triangles, float r, float g, float b,
                         float a)
{
    createTriangleBatch2D(device);
    int appended = 0;
    for (const BatchTriangle2D& t : triangles) {
        // Flushing a full batch first lets a shape with more triangles than the capacity go out in
        // several draws without losing any.
        if (triangleBatch2DCount >= kTriangleBatchCapacity) flushTriangleBatch2D(device);
        addBatchTriangle2D(device, t.x[0], t.y[0], t.x[1], t.y[1], t.x[2], t.y[2], t.u[0], t.v[0], t.u[1], t.v[1],
                           t.u[2], t.v[2], r, g, b, a);
        appended++;
    }
    // Nothing stays pending after the call, so the caller can change texture or states at once.
    flushTriangleBatch2D(device);
    return appended;
}

namespace {

// A shape in one colour with the white texture, depth test off and blending on.
bool drawWhiteShape(RenderDevice* device, const std::vector<BatchTriangle2D>& triangles, float r, float g, float b,
                    float a)
{
    // Non-finite input arrives here as an empty list and returns before any state or texture is
    // changed.
    if (triangles.empty()) return false;
    beginShapeStates(device);
    setTextureStage0(device, kWhiteTexture);
    drawBatchTriangles2D(device, triangles, r, g, b, a);
    endShapeStates(device);
    return true;
}

}  // namespace

bool drawThickLine2D(RenderDevice* device, float x1, float y1, float x2, float y2, float w1, float w2, float r, float g,
                     float b, float a)
{
    return drawWhiteShape(device, thickLineTriangles(x1, y1, x2, y2, w1, w2), r, g, b, a);
}

bool drawSolidCircle2D(RenderDevice* device, float x, float y, float radius, float r, float g, float b, float a)
{
    return drawWhiteShape(device, solidCircleTriangles(x, y, radius), r, g, b, a);
}

bool drawBatchTexturedLine(RenderDevice* device, float x1, float y1, float x2, float y2, float R, bool acrossU, float r,
                           float g, float b, float a)
{
    if (!finite({x1, y1, x2, y2, R})) return false;
    std::vector<BatchTriangle2D> triangles = texturedLineTriangles(x1, y1, x2, y2, R, false, acrossU);
    beginShapeStates(device);
    // A segment without length draws nothing, yet the states are still set and the result is true;
    // false is kept for non-finite input.
    if (!triangles.empty()) drawBatchTriangles2D(device, triangles, r, g, b, a);
    endShapeStates(device);
    return true;
}

namespace {

bool drawTexturedStroke(RenderDevice* device, float x1, float y1, float x2, float y2, float R, bool acrossU, float r,
                        float g, float b, float a)
{
    if (!finite({x1, y1, x2, y2, R})) return false;
    // Passing true for extended adds the square ends, which drawBatchTexturedLine leaves off.
    std::vector<BatchTriangle2D> triangles = texturedLineTriangles(x1, y1, x2, y2, R, true, acrossU);
    beginShapeStates(device);
    for (const BatchTriangle2D& t : triangles)
        drawTriangle2D(device, t.x[0], t.y[0], t.x[1], t.y[1], t.x[2], t.y[2], t.u[0], t.v[0], t.u[1], t.v[1], t.u[2],
                       t.v[2], r, g, b, a);
    endShapeStates(device);
    return true;
}

}  // namespace

bool drawTexturedThickLineCW(RenderDevice* device, float x1, float y1, float x2, float y2, float R, float r, float g,
                             float b, float a)
{
    // True lays u across the width and v along the line.
    return drawTexturedStroke(device, x1, y1, x2, y2, R, true, r, g, b, a);
}

bool drawTexturedThickLine(RenderDevice* device, float x1, float y1, float x2, float y2, float R, float r, float g,
                           float b, float a)
{
    // False lays u along the line and v across the width.
    return drawTexturedStroke(device, x1, y1, x2, y2, R, false, r, g, b, a);
}
