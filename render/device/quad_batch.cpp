// The quad batches and the immediate draws. Callers append textured,
// coloured quads in pixels; up to 1,024 are drawn with one call through a
// built-in quad effect chosen from the device state, or through the effect a
// script installed. Flat quads are drawn with the depth test off, depth quads
// with it as it is; appending one kind after the other draws what is pending.
#include "render/device/quad_batch.h"

#include <cmath>

#include "mesh/mesh_object.h"
#include "render/device/draw_core.h"
#include "render/device/effects.h"
#include "render/device/element_buffer_binding.h"
#include "render/device/line_batch.h"
#include "render/device/render_device.h"

namespace {

// Positions handed to builtinEffectAt, so they must follow the order of the built-in effect table.
// "QUADS" stands there twice, which is why these effects are fetched by position and not by name.
constexpr int kFirstQuadsEntry = 5;   // "QUADS"
constexpr int kQuadsBlendEntry = 6;   // "QUADSBLEND"
constexpr int kSecondQuadsEntry = 7;  // "QUADS" again: targets as stage-0 textures
constexpr int kQuadsAtEntry = 8;      // "QUADSAT"
// The depth of flat quads, equal to what the depth adders' formula 0.5 - z / 2 gives for z = 0.
constexpr float kFlatZ = 0.5f;

// One corner of a quad in the making. Four of them run top left, top right, bottom right, bottom
// left; the gradient and the four-UV adder rely on this order.
struct Corner {
    float x, y;  // pixels, before placement
    float u, v;
    float colour[4];
};

// The corners of a rectangle with its texture rectangle and one colour.
void rectangle(Corner out[4], float x, float y, float w, float h, float u1, float v1, float u2, float v2, float r,
               float g, float b, float a)
{
    // Corner i takes entry i of each table: x 10, y 20, w 30, h 40 gives (10, 20), (40, 20), (40,
    // 60), (10, 60).
    const float xs[4] = {x, x + w, x + w, x};
    const float ys[4] = {y, y, y + h, y + h};
    const float us[4] = {u1, u2, u2, u1};
    const float vs[4] = {v1, v1, v2, v2};
    for (int i = 0; i < 4; i++) out[i] = Corner{xs[i], ys[i], us[i], vs[i], {r, g, b, a}};
}

// The rotated corners about the centre (mx, my); a positive angle turns the
// quad counter-clockwise on the screen (y downwards).
void rotated(Corner out[4], float mx, float my, float hx, float hy, float angle, float u1, float v1, float u2, float v2,
             float r, float g, float b, float a)
{
    // The angle is in degrees, and hx and hy are half the width and height. For 90 degrees s is 1
    // and c is 0: with hx 20 and hy 10 about (0, 0) the top left corner (-20, -10) moves to (-10,
    // 20), the bottom left of the turned quad.
    float s = std::sin(angle * 3.1415927f / 180.0f), c = std::cos(angle * 3.1415927f / 180.0f);
    const float xs[4] = {mx - c * hx - s * hy, mx + c * hx - s * hy, mx + c * hx + s * hy, mx - c * hx + s * hy};
    const float ys[4] = {my + s * hx - c * hy, my - s * hx - c * hy, my - s * hx + c * hy, my + s * hx + c * hy};
    const float us[4] = {u1, u2, u2, u1};
    const float vs[4] = {v1, v1, v2, v2};
    for (int i = 0; i < 4; i++) out[i] = Corner{xs[i], ys[i], us[i], vs[i], {r, g, b, a}};
}

// A negative stage-0 entry stands for a render target used as the texture; such quads get their v
// flipped by most adders and have their own built-in effect.
bool stageShowsTarget(const RenderDevice* device) { return device->textureStages[0] < 0; }

void flipV(Corner c[4])
{
    // Turns the texture upside down in place: v 0.25 becomes 0.75.
    for (int i = 0; i < 4; i++) c[i].v = 1.0f - c[i].v;
}

// Dropped when wholly outside the viewport rectangle (the arguments before placement).
bool culled(const RenderDevice* device, float x, float y, float w, float h)
{
    // The rectangle is read as left, top, right and bottom edges, not as a size. The comparisons
    // are strict, so a quad that merely touches an edge is kept.
    const int32_t* v = device->viewportRect;
    return float(v[0]) > x + w || float(v[1]) > y + h || x > float(v[2]) || y > float(v[3]);
}

// Writes quad q of the batch: corners placed relative to the viewport centre,
// mirrored on a secondary surface unless primaryForm.
void writeQuad(RenderDevice* device, VertexBuffer* batch, int q, const Corner c[4], float z, bool primaryForm)
{
    const Matrix4& screen = device->matrices[kScreenMatrix];
    float cx = screen[12], cy = screen[13];
    // A target index of -1 is the primary surface.
    bool primary = primaryForm || device->currentTargetIndex == -1;
    for (int i = 0; i < 4; i++) {
        // Quad q owns vertices 4q to 4q + 3, so quad 3 fills 12 to 15. The draw counts in
        // flushQuads, four vertices and six indices per quad, depend on this layout.
        int n = 4 * q + i;
        // X is the same on every surface and only Y is mirrored: with cy 300 and no offset, a
        // corner at y 100 gets Y -200 in the primary form and 200 in the mirrored one.
        float X = c[i].x + device->quadOffset[0] - cx;
        // Mirrored about the viewport's centre, which is the surface's own
        // centre for a whole-surface viewport and lies elsewhere for a clip
        // rectangle (a text control's, say).
        float Y = primary ? c[i].y + device->quadOffset[1] - cy : (device->quadOffset[1] + cy) - c[i].y;
        setVertexColor(batch, n, c[i].colour[0], c[i].colour[1], c[i].colour[2], c[i].colour[3]);
        setVertexPositionXYZ(batch, n, X, Y, z);
        setVertexTexCoord(batch, n, c[i].u, c[i].v);
    }
}

// The batches are made with the built-in effects; before that nothing is appended.
bool batchesMade(const RenderDevice* device) { return device->quadBatch.vertexCount >= 4 * kQuadBatchCapacity; }

// Adds a quad that is drawn without the depth test unless a quad effect is set. Whatever must
// appear beneath it is drawn first: waiting parameter quads, then the lines if linesFirst is set,
// then a batch of depth quads.
void appendFlat(RenderDevice* device, const Corner c[4], bool linesFirst)
{
    if (!batchesMade(device)) return;
    if (device->paramQuadCount > 0) flushQuads(device);
    if (linesFirst && !device->lineFlushing) flushLines(device);
    // One draw call has one depth setting, so a change of kind ends the batch. The capacity is
    // tested before writing, which keeps the quad index at 1,023 or below.
    if (device->quadDepthTested != 0 || device->quadCount >= kQuadBatchCapacity) flushQuads(device);
    writeQuad(device, &device->quadBatch, device->quadCount, c, kFlatZ, false);
    device->quadCount += 1;
    device->quadDepthTested = 0;
}

// The counterpart of appendFlat for quads that keep the current depth test.
void appendDepth(RenderDevice* device, const Corner c[4], float z)
{
    if (!batchesMade(device)) return;
    if (device->paramQuadCount > 0) flushQuads(device);
    // An empty batch is marked flat, so the first depth quad also comes through here; with no quad
    // waiting, flushQuads then draws just the pending lines.
    if (device->quadDepthTested == 0 || device->quadCount >= kQuadBatchCapacity) flushQuads(device);
    // Maps z from -1 to 1 onto depth 1 to 0, a larger z being nearer: z 0.5 gives 0.25.
    writeQuad(device, &device->quadBatch, device->quadCount, c, 0.5f - z / 2.0f, false);
    device->quadCount += 1;
    device->quadDepthTested = 1;
}

// The texture, alpha reference and projection are read when the batch is drawn, not when a quad is
// appended. All quads of a batch share them, so a caller must flush before changing one of them.
void setQuadConstants(RenderDevice* device, VertexBuffer* effect, bool withAlpha)
{
    setEffectTexture(effect, "Tex", device->textureStages[0]);
    if (withAlpha) setEffectFloat(effect, "ALPHA", device->alphaTestRef);
    setEffectMatrix(effect, "PROJ", &device->projection2D);
}

// Draws batch with effect as the override, the current buffer and the
// override put back afterwards.
void drawBatchWith(RenderDevice* device, VertexBuffer* batch, VertexBuffer* effect, bool depthOff)
{
    VertexBuffer* savedBuffer = device->currentVertexBuffer;
    VertexBuffer* savedOverride = device->drawEffectOverride;
    device->drawEffectOverride = effect;
    if (depthOff) setRenderState(device, kDepthState, kDepthOff);
    // For the parameter batch this is where waiting lines get drawn, since flushQuads has not
    // flushed them by then. The line batch puts back the override it finds, so the effect set
    // above survives.
    if (!device->lineFlushing) flushLines(device);
    setCurrentVertexBuffer(device, batch);
    drawCurrentVertexBuffer(device);
    // Leaves the depth test on, whatever it was before the call.
    if (depthOff) setRenderState(device, kDepthState, kDepthOn);
    device->currentVertexBuffer = savedBuffer;
    device->drawEffectOverride = savedOverride;
}

// Gives null when the table has no effect at that position; the callers then draw nothing.
VertexBuffer* builtin(int index)
{
    VertexBuffer* effect = builtinEffectAt(index);
    if (effect) ensureBuiltInEffectCompiled(effect);
    return effect;
}

// Draws one quad through a glow effect by installing it as the quad effect for the length of a
// single flush. The quad passes through addScreenQuad, so culling, placement and the flip apply as
// usual.
void glowQuad(RenderDevice* device, const char* name, bool touchFlip, float x, float y, float w, float h, float step,
              int n, float weight, float aspect)
{
    int savedFlip = device->quadFlipOff;
    // Zero allows the flip, so a glow read from a render target stands upright even if the caller
    // had switched flipping off.
    if (touchFlip) device->quadFlipOff = 0;
    VertexBuffer* savedEffect = device->quadEffect;
    // The quads already waiting must go out before the effect changes, because flushQuads reads
    // the effect at draw time.
    flushQuads(device);
    VertexBuffer* glow = builtinEffectNamed(name);
    if (glow && ensureBuiltInEffectCompiled(glow)) {
        // A count below 1 would make 1/n infinite or keep the effect's loop from ending.
        int count = n < 1 ? 1 : n;
        // The reciprocal is worked out here once: a count of 4 passes 0.25.
        setEffectVectorXYZW(glow, "PARAM", step, 1.0f / float(count), weight, aspect);
        device->quadEffect = glow;
        addScreenQuad(device, x, y, w, h, 0, 0, 1, 1, 1, 1, 1, 1);
        flushQuads(device);
    }
    // Reached as well when the glow effect is missing or does not compile, so the caller's effect
    // and flip setting are back in every case.
    device->quadEffect = savedEffect;
    if (touchFlip) device->quadFlipOff = savedFlip;
}

}  // namespace

// ---- Flat adders ----

void addScreenQuad(RenderDevice* device, float x, float y, float w, float h, float u1, float v1, float u2, float v2,
                   float r, float g, float b, float a)
{
    // The quad is tested before quadOffset is added, so the offset plays no part in culling.
    if (!device->deviceActive || culled(device, x, y, w, h)) return;
    Corner c[4];
    rectangle(c, x, y, w, h, u1, v1, u2, v2, r, g, b, a);
    // The flip is written into the vertices here, at append time; a later setQuadFlip does not
    // change quads already waiting.
    if (!device->quadFlipOff && stageShowsTarget(device)) flipV(c);
    appendFlat(device, c, true);
}

void addScreenQuadOpaque(RenderDevice* device, float x, float y, float w, float h, float u1, float v1, float u2,
                         float v2, float r, float g, float b)
{
    addScreenQuad(device, x, y, w, h, u1, v1, u2, v2, r, g, b, 1.0f);
}

void addScreenQuadFourUV(RenderDevice* device, float x, float y, float w, float h, float ua, float va, float ub,
                         float vb, float uc, float vc, float ud, float vd, float r, float g, float b, float a)
{
    if (!device->deviceActive || culled(device, x, y, w, h)) return;
    Corner c[4];
    // The texture coordinates are placeholders, replaced below by the four pairs in corner order
    // from the top left clockwise.
    rectangle(c, x, y, w, h, 0, 0, 0, 0, r, g, b, a);
    const float us[4] = {ua, ub, uc, ud}, vs[4] = {va, vb, vc, vd};
    for (int i = 0; i < 4; i++) {
        c[i].u = us[i];
        c[i].v = vs[i];
    }
    if (!device->quadFlipOff && stageShowsTarget(device)) flipV(c);
    appendFlat(device, c, true);
}

void addScreenQuadGradient(RenderDevice* device, float x, float y, float w, float h, float u1, float v1, float u2,
                           float v2, float r1, float g1, float b1, float a1, float r2, float g2, float b2, float a2,
                           int hv)
{
    if (!device->deviceActive || culled(device, x, y, w, h)) return;
    Corner c[4];
    rectangle(c, x, y, w, h, u1, v1, u2, v2, r1, g1, b1, a1);
    const float second[4] = {r2, g2, b2, a2};
    // Row 0 names the bottom corners and row 1 the right-hand ones. An hv of 0 runs the gradient
    // downwards and any other value runs it to the right.
    const int secondCorners[2][2] = {{2, 3}, {1, 2}};  // top to bottom, left to right
    for (int k : secondCorners[hv == 0 ? 0 : 1])
        for (int i = 0; i < 4; i++) c[k].colour[i] = second[i];
    // The flip here does not depend on quadFlipOff, unlike in addScreenQuad.
    if (stageShowsTarget(device)) flipV(c);
    appendFlat(device, c, true);
}

void addScreenQuadCorners(RenderDevice* device, float x0, float y0, float x1, float y1, float x2, float y2, float x3,
                          float y3, float u1, float v1, float u2, float v2, float r, float g, float b, float a)
{
    // No culling: four free corners give no x, y, width and height to test.
    if (!device->deviceActive) return;
    Corner c[4];
    // Called for the texture coordinates and the colour alone; the zero positions are overwritten
    // below. The points must come in the order top left, top right, bottom right, bottom left for
    // the texture to lie as in the other adders.
    rectangle(c, 0, 0, 0, 0, u1, v1, u2, v2, r, g, b, a);
    const float xs[4] = {x0, x1, x2, x3}, ys[4] = {y0, y1, y2, y3};
    for (int i = 0; i < 4; i++) {
        c[i].x = xs[i];
        c[i].y = ys[i];
    }
    if (!device->quadFlipOff && stageShowsTarget(device)) flipV(c);
    appendFlat(device, c, true);
}

void addRotatedScreenQuad(RenderDevice* device, float mx, float my, float hx, float hy, float angle, float u1, float v1,
                          float u2, float v2, float r, float g, float b, float a)
{
    if (!device->deviceActive) return;
    Corner c[4];
    rotated(c, mx, my, hx, hy, angle, u1, v1, u2, v2, r, g, b, a);
    if (stageShowsTarget(device)) flipV(c);
    // Lines are not flushed at this point. They still come before the quad when the batch is
    // drawn, and so do lines added between this call and that flush.
    appendFlat(device, c, false);
}

// ---- Depth adders ----

void addScreenQuadZ(RenderDevice* device, float z, float, float x, float y, float w, float h, float u1, float v1,
                    float u2, float v2, float r, float g, float b, float a)
{
    if (!device->deviceActive || culled(device, x, y, w, h)) return;
    // The size is cut to whole pixels first, so a width of 0.8 counts as 0 and drops the quad.
    if (int(w) == 0 || int(h) == 0) return;
    Corner c[4];
    rectangle(c, x, y, w, h, u1, v1, u2, v2, r, g, b, a);
    if (stageShowsTarget(device)) flipV(c);
    appendDepth(device, c, z);
}

void addScreenQuadZOpaque(RenderDevice* device, float z, float, float x, float y, float w, float h, float u1, float v1,
                          float u2, float v2, float r, float g, float b)
{
    if (!device->deviceActive || culled(device, x, y, w, h)) return;
    // Only an exact zero is dropped here: a width of 0.8, which addScreenQuadZ refuses, is drawn.
    if (w == 0.0f || h == 0.0f) return;
    Corner c[4];
    rectangle(c, x, y, w, h, u1, v1, u2, v2, r, g, b, 1.0f);
    if (stageShowsTarget(device)) flipV(c);
    appendDepth(device, c, z);
}

void addRotatedScreenQuadZ(RenderDevice* device, float z, float, float mx, float my, float hx, float hy, float angle,
                           float u1, float v1, float u2, float v2, float r, float g, float b, float a)
{
    if (!device->deviceActive) return;
    Corner c[4];
    rotated(c, mx, my, hx, hy, angle, u1, v1, u2, v2, r, g, b, a);
    // The texture coordinates go in as given, also with a render target on stage 0.
    appendDepth(device, c, z);
}

void addScreenQuadTextured(RenderDevice* device, int x, int y, float w, float h, float u1, float v1, float u2, float v2,
                           float r, float g, float b)
{
    if (!device->deviceActive || !batchesMade(device)) return;
    if (device->paramQuadCount > 0) flushQuads(device);
    // A render target, whether drawn to or read as the texture, needs framebuffer objects; without
    // them the quad is dropped.
    if ((device->currentTargetIndex != -1 || stageShowsTarget(device)) && !device->fboAvailable) return;
    if (device->quadCount >= kQuadBatchCapacity) flushQuads(device);
    Corner c[4];
    rectangle(c, float(x), float(y), w, h, u1, v1, u2, v2, r, g, b, 1.0f);
    if (stageShowsTarget(device)) flipV(c);
    // Set far back at depth 0.9 and, through the last argument, never mirrored, even on a
    // secondary surface.
    writeQuad(device, &device->quadBatch, device->quadCount, c, 0.9f, true);
    device->quadCount += 1;
    // Marks the batch so that the flush leaves the depth test alone; the flush itself sets the
    // mark back to 0.
    device->quadDepthTested = 1;
    flushQuads(device);
}

// ---- Parameter quads ----

void addScreenQuadZParams(RenderDevice* device, const float params[3], float p4, float z, float, float x, float y,
                          float w, float h, float u1, float v1, float u2, float v2, float r, float g, float b, float a)
{
    if (!device->deviceActive || culled(device, x, y, w, h)) return;
    // The size test of the vertex buffer tells whether the parameter batch has been made yet.
    if (w == 0.0f || h == 0.0f || device->paramQuadBatch.vertexCount < 4 * kQuadBatchCapacity) return;
    // Draws the plain quads first, as the plain adders do with parameter quads, so that the two
    // kinds appear in the order they were added.
    if (device->quadCount > 0) flushQuads(device);
    if (device->paramQuadCount >= kQuadBatchCapacity) flushQuads(device);
    Corner c[4];
    rectangle(c, x, y, w, h, u1, v1, u2, v2, r, g, b, a);
    VertexBuffer* batch = &device->paramQuadBatch;
    int q = device->paramQuadCount;
    writeQuad(device, batch, q, c, 0.5f - z / 2.0f, false);
    // The four parameters are repeated on each corner, so interpolation leaves them constant
    // across the quad. The first two travel in texture coordinate set 1, the third and p4 in set
    // 2; a null params counts as three zeros.
    for (int i = 0; i < 4; i++) {
        setVertexTexCoord1(batch, 4 * q + i, params ? params[0] : 0.0f, params ? params[1] : 0.0f);
        setVertexTexCoord2(batch, 4 * q + i, params ? params[2] : 0.0f, p4);
    }
    device->paramQuadCount += 1;
}

// ---- Drawing ----

void flushQuads(RenderDevice* device)
{
    // A batch being drawn draws nothing more.
    if (device->batchDrawing) return;
    // The parameter batch, alone where no plain quad waits.
    if (device->paramQuadCount > 0 && device->quadCount <= 0) {
        VertexBuffer* batch = &device->paramQuadBatch;
        // Two triangles per quad: 3 waiting quads make 12 vertices and 18 indices.
        batch->drawVertexCount = 4 * device->paramQuadCount;
        batch->drawIndexCount = 6 * device->paramQuadCount;
        unlockVertexBuffer(batch);
        // Raised before any drawing, so that a flushQuads reached from inside the draw returns at
        // once instead of starting the same batch again.
        device->batchDrawing = true;
        // No built-in effect serves the parameter quads: without a quad effect they are discarded
        // undrawn.
        if (VertexBuffer* effect = device->quadEffect) {
            setQuadConstants(device, effect, true);
            drawBatchWith(device, batch, effect, false);
        }
        // Between draws the batch stays locked, because the adders write vertices without locking
        // it themselves.
        lockVertexBuffer(batch);
        device->paramQuadCount = 0;
        device->batchDrawing = false;
        unbindDrawElementBuffer();
    }
    // The waiting lines before the quads.
    if (!device->lineFlushing) flushLines(device);
    // The quad batch, with the quad effect or the built-in the states call for.
    if (device->quadCount <= 0) return;
    VertexBuffer* batch = &device->quadBatch;
    batch->drawVertexCount = 4 * device->quadCount;
    batch->drawIndexCount = 6 * device->quadCount;
    unlockVertexBuffer(batch);
    device->batchDrawing = true;
    // The first match wins: the installed effect, then the alpha test, then a render target on
    // stage 0, then the plain effects. A target drawn with the alpha test on therefore goes
    // through "QUADSAT".
    VertexBuffer* effect = device->quadEffect;
    if (effect) {
        setQuadConstants(device, effect, true);
    } else if (device->alphaTestOn) {
        effect = builtin(kQuadsAtEntry);
        if (effect) setQuadConstants(device, effect, true);
    } else if (stageShowsTarget(device)) {
        effect = builtin(kSecondQuadsEntry);
        if (effect) setQuadConstants(device, effect, false);
    } else {
        // The option must be set and be 0 to choose "QUADS"; left unset, or with another value, it
        // gives "QUADSBLEND".
        bool toggleOff = device->options[105].isSet && device->options[105].value == 0;
        effect = builtin(toggleOff ? kFirstQuadsEntry : kQuadsBlendEntry);
        if (effect) setQuadConstants(device, effect, false);
    }
    // Drawn without the depth test unless an effect was set or a quad asked for it.
    if (effect) drawBatchWith(device, batch, effect, !device->quadEffect && device->quadDepthTested == 0);
    lockVertexBuffer(batch);
    // The batch is emptied even when no effect was found, so undrawn quads do not turn up in a
    // later frame.
    device->quadCount = 0;
    device->quadDepthTested = 0;
    device->batchDrawing = false;
    // Batches are drawn at a frame's end and before its read-backs: code
    // after them finds no element buffer bound, as after the frame.
    unbindDrawElementBuffer();
}

void setQuadEffect(RenderDevice* device, VertexBuffer* effect)
{
    // Quads already waiting are drawn with the effect they were added under; setting the new one
    // first would draw them with it.
    flushQuads(device);
    device->quadEffect = effect;
}

// Stored inverted, so flip 0 sets the field to 1. No flush is needed, since the adders read it
// while writing v. Adders that do not test the field, such as the gradient and the rotated one,
// are unaffected.
void setQuadFlip(RenderDevice* device, int flip) { device->quadFlipOff = flip == 0 ? 1 : 0; }

void drawGlowQuad(RenderDevice* device, float x, float y, float w, float h, float step, int n, float weight,
                  float aspect)
{
    glowQuad(device, "QUADGLOW", true, x, y, w, h, step, n, weight, aspect);
}

void drawGlowQuadPow2(RenderDevice* device, float x, float y, float w, float h, float step, int n, float weight,
                      float aspect)
{
    // Passes false where drawGlowQuad passes true: the caller's flip setting stays in force for
    // this quad.
    glowQuad(device, "QUADGLOW2", false, x, y, w, h, step, n, weight, aspect);
}

// ---- Immediate draws ----

namespace {

// Draws a prepared buffer at once, outside the batches. The batchDrawing flag keeps flushQuads
// from running in the middle of it and is put back to its earlier value, not cleared, so a call
// made during a batch draw leaves that draw's guard up.
void drawImmediate(RenderDevice* device, VertexBuffer* buffer, VertexBuffer* effect)
{
    VertexBuffer* savedBuffer = device->currentVertexBuffer;
    VertexBuffer* savedOverride = device->drawEffectOverride;
    bool savedDrawing = device->batchDrawing;
    device->batchDrawing = true;
    device->drawEffectOverride = effect;
    setCurrentVertexBuffer(device, buffer);
    drawCurrentVertexBuffer(device);
    device->currentVertexBuffer = savedBuffer;
    device->drawEffectOverride = savedOverride;
    device->batchDrawing = savedDrawing;
}

}  // namespace

void drawColoredQuad3DNow(RenderDevice* device, const Vector3& a, const Vector3& b, const Vector3& c, const Vector3& d,
                          float r, float g, float bl)
{
    // Fewer than four vertices means the buffer has not been made yet.
    if (!device->deviceActive || device->immediateQuad3D.vertexCount < 4) return;
    if (device->quadCount > 0) flushQuads(device);
    // Needs a call of its own: flushQuads takes up the parameter batch only while no plain quad
    // waits.
    if (device->paramQuadCount > 0) flushQuads(device);
    VertexBuffer* quad = &device->immediateQuad3D;
    lockVertexBuffer(quad);
    const Vector3* corners[4] = {&a, &b, &c, &d};
    for (int i = 0; i < 4; i++) {
        setVertexColor(quad, i, r, g, bl, 1.0f);
        setVertexPositionXYZ(quad, i, corners[i]->x, corners[i]->y, corners[i]->z);
    }
    quad->drawIndexCount = 6;
    // Unlocked before the effect is looked up, so the early return below does not leave the buffer
    // locked.
    unlockVertexBuffer(quad);
    VertexBuffer* effect = builtinEffectNamed("DIFFUSEONLY");
    if (!effect || !ensureBuiltInEffectCompiled(effect)) return;
    setEffectWorldViewProj(effect, "MODEL");
    drawImmediate(device, quad, effect);
}

// Draws a textured quad through the world, view and projection matrices. It does not flush the
// quad batches itself, so a caller that needs waiting quads beneath it must call flushQuads first.
void drawQuad3DNow(RenderDevice* device, const MeshVertex& a, const MeshVertex& b, const MeshVertex& c,
                   const MeshVertex& d, float r, float g, float bl, float alpha)
{
    if (!device->deviceActive || device->immediateQuad.vertexCount < 4) return;
    // The buffer is shared with drawTriangle2D. No index count is set here: both triangles are
    // drawn because that function puts the full count back.
    VertexBuffer* quad = &device->immediateQuad;
    lockVertexBuffer(quad);
    const MeshVertex* corners[4] = {&a, &b, &c, &d};
    bool flip = stageShowsTarget(device);
    for (int i = 0; i < 4; i++) {
        const MeshVertex& v = *corners[i];
        setVertexColor(quad, i, r, g, bl, alpha);
        setVertexPositionXYZ(quad, i, v.pos.x, v.pos.y, v.pos.z);
        setVertexTexCoord(quad, i, v.uv.x, flip ? 1.0f - v.uv.y : v.uv.y);
    }
    unlockVertexBuffer(quad);
    VertexBuffer* effect = builtinEffectNamed("DIFFUSEMDL");
    if (!effect || !ensureBuiltInEffectCompiled(effect)) return;
    setEffectTexture(effect, "Tex", device->textureStages[0]);
    setEffectWorldViewProj(effect, "MODEL");
    drawImmediate(device, quad, effect);
}

// Draws a single triangle in pixels by using the first three vertices and indices of the shared
// quad buffer. The texture coordinates are never flipped and the positions are never mirrored for
// a secondary surface.
void drawTriangle2D(RenderDevice* device, float x0, float y0, float x1, float y1, float x2, float y2, float u0,
                    float v0, float u1, float v1, float u2, float v2, float r, float g, float b, float a)
{
    if (!device->deviceActive || device->immediateQuad.vertexCount < 4) return;
    VertexBuffer* quad = &device->immediateQuad;
    lockVertexBuffer(quad);
    const Matrix4& screen = device->matrices[kScreenMatrix];
    float cx = screen[12], cy = screen[13];
    const float xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2}, us[3] = {u0, u1, u2}, vs[3] = {v0, v1, v2};
    for (int i = 0; i < 3; i++) {
        setVertexColor(quad, i, r, g, b, a);
        // Positions are relative to the viewport's centre, as the 2D projection expects: with the
        // centre at x 400, a point at 410 is written as 10.
        setVertexPositionXYZ(quad, i, xs[i] - cx, ys[i] - cy, 0.5f);
        setVertexTexCoord(quad, i, us[i], vs[i]);
    }
    unlockVertexBuffer(quad);
    // Always the alpha-testing effect, whether or not the device's alpha test is on, so the ALPHA
    // constant has to be set each time.
    VertexBuffer* effect = builtin(kQuadsAtEntry);
    if (!effect) return;
    setEffectTexture(effect, "Tex", device->textureStages[0]);
    setEffectFloat(effect, "ALPHA", device->alphaTestRef);
    setEffectMatrix(effect, "PROJ", &device->projection2D);
    quad->drawIndexCount = 3;
    drawImmediate(device, quad, effect);
    // Without this the next drawQuad3DNow would draw only half of its quad.
    quad->drawIndexCount = quad->indexCount;
}
