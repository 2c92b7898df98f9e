// The frame background and the editor grid.
#include "engine/frame_picture.h"

#include <cmath>

#include "engine/camera_rig.h"
#include "engine/scene_settle.h"
#include "mesh/mesh_object.h"
#include "render/device/draw_core.h"
#include "render/device/effects.h"
#include "render/device/line_batch.h"
#include "render/device/quad_batch.h"
#include "render/device/render_device.h"
#include "render/device/vertex_buffer.h"
#include "renderers/simple_path_passes.h"
#include "scene/scene_context.h"
#include "scene/simple_path_state.h"

// Fills the frame's background and, in a separate call, draws the editor's reference floor. Both
// get their device from simplePathDevice and draw nothing without one. The floor takes one height
// from editorGridHeight and uses it for every part, in a fixed order: translucent square, grid
// lines, then arrow heads. Render states are set as each part needs them, so moving a state change
// can alter the drawing that follows it.
int32_t editorGridSwitch = 1;
int32_t packageLoadedMark = 0;

namespace {

constexpr int kWhiteTexture = 1023;
// Equals 8 * 16, so the major lines for i = -8 and 8 lie on the square's edges; changing it means
// changing the loop bounds in drawEditorGrid too.
constexpr float kGridHalf = 128.0f;

// The arrow heads' buffer: made on the first grid draw, its index list
// (3k, 3k + 1, 3k + 2) written once; each frame writes its own triangles.
VertexBuffer* arrowBuffer = nullptr;

VertexBuffer* gridArrowBuffer()
{
    if (arrowBuffer) return arrowBuffer;
    arrowBuffer = new VertexBuffer;
    VertexBuffer_construct(arrowBuffer);
    arrowBuffer->flags = VB_XYZ | VB_DIFFUSE;
    allocateVertexBufferNoKeys(arrowBuffer, kGridArrowCapacity, kGridArrowCapacity);
    // Vertices are not shared between triangles, so index n names vertex n and one count serves
    // for both; the last triangle is 3069, 3070, 3071.
    for (int k = 0; k < kGridArrowCapacity / 3; ++k) setFaceIndices(arrowBuffer, k, 3 * k, 3 * k + 1, 3 * k + 2);
    unlockIndexBuffer(arrowBuffer);
    return arrowBuffer;
}

// Appends at the current draw count, so the buffer must be locked and its counts reset first. Once
// full, further vertices are dropped; the capacity is a multiple of 3, so no triangle is cut in
// half.
void addTriangle(VertexBuffer* vb, const Vector3& a, const Vector3& b, const Vector3& c, const float colour[4])
{
    for (const Vector3* p : {&a, &b, &c}) {
        const int i = vb->drawVertexCount;
        if (i >= kGridArrowCapacity) return;
        setVertexPosition(vb, i, &p->x);
        setVertexColor(vb, i, colour[0], colour[1], colour[2], colour[3]);
        vb->drawVertexCount = i + 1;
        vb->drawIndexCount = i + 1;
    }
}

void drawArrowHeads(RenderDevice* d, float h)
{
    VertexBuffer* vb = gridArrowBuffer();
    VertexBuffer* effect = builtinEffectNamed("DIFFUSEATMDL");
    // Without a compiled effect only the arrow heads are missing, as drawEditorGrid has already
    // flushed the lines.
    if (!vb || !effect || !ensureBuiltInEffectCompiled(effect)) return;
    lockVertexBuffer(vb);
    vb->drawVertexCount = 0;
    vb->drawIndexCount = 0;
    // About 0.020 and 0.040: half the width of a head's base, and how far its lowest corner hangs
    // below the grid.
    const float a = 0.07f * std::sqrt(3.0f) / 6.0f, b = 0.07f * std::sqrt(3.0f) / 3.0f;
    const float blue[4] = {0, 0, 1, 1}, red[4] = {1, 0, 0, 1};
    for (int j = 1; j <= 15; ++j) {
        // Tips sit at 4, 8, up to 60 on the positive axes, each base 0.14 behind its tip. Fifteen
        // steps of eight triangles use 360 vertices.
        const float z = 4.0f * float(j);
        Vector3 A{-a, h + 0.035f, z - 0.14f}, B{0, h, z}, C{a, h + 0.035f, z - 0.14f}, D{0, h - b, z - 0.14f};
        addTriangle(vb, A, D, C, blue);
        addTriangle(vb, D, B, C, blue);
        addTriangle(vb, D, A, B, blue);
        addTriangle(vb, C, B, A, blue);
        Vector3 A2{z - 0.14f, h + 0.035f, -a}, B2{z, h, 0}, C2{z - 0.14f, h + 0.035f, a}, D2{z - 0.14f, h - b, 0};
        addTriangle(vb, A2, D2, C2, red);
        addTriangle(vb, D2, B2, C2, red);
        addTriangle(vb, D2, A2, B2, red);
        addTriangle(vb, C2, B2, A2, red);
    }
    unlockVertexBuffer(vb);
    setEffectTexture(effect, "Tex", d->textureStages[0]);
    setEffectWorldViewProj(effect, "MODEL");
    VertexBuffer* savedEffect = d->drawEffectOverride;
    setDrawEffect(d, effect);
    setCurrentVertexBuffer(d, vb);
    drawCurrentVertexBuffer(d);
    setDrawEffect(d, savedEffect);
}

}  // namespace

void drawFrameBackground()
{
    RenderDevice* d = simplePathDevice();
    if (!d) return;
    setRenderState(d, kDepthState, kDepthOff);
    setRenderState(d, kCullState, kFrontClockwise);
    setRenderState(d, kBlendState, kBlendOff);
    setRenderState(d, kTextureUnit0State, kTextureUnitOff);
    float c[3] = {1.0f, 1.0f, 1.0f};
    // Texture number 0 is valid; only negative numbers select the flat colour.
    if (backgroundTexture >= 0) {
        setTextureStage0(d, backgroundTexture);
    } else {
        setTextureStage0(d, kWhiteTexture);
        c[0] = c[1] = 0.2f;
        c[2] = 0.25f;
    }
    addScreenQuadOpaque(d, 0.0f, 0.0f, float(getRenderTargetWidth(d)), float(getRenderTargetHeight(d)), 0.0f, 0.0f,
                        1.0f, 1.0f, c[0], c[1], c[2]);
    setRenderState(d, kDepthState, kDepthOn);  // the depth switch flushes the quad
}

float editorGridHeight(const SceneContext* scene)
{
    if (packageLoadedMark) return 0.0f;
    float top = 0.0f;
    bool any = false;
    // Clamps the count to the array's size, so a bad worldCount cannot index outside worldObjects.
    const int n =
        scene->worldCount < 0 ? 0 : (scene->worldCount > kSceneWorldObjects ? kSceneWorldObjects : scene->worldCount);
    for (int i = 0; i < n; ++i) {
        const MeshObject* o = scene->worldObjects[i];
        if (!o) continue;
        const float y = o->position.y + o->boundsMax.y;
        // A NaN taken as the first top would make every later comparison false and stick.
        if (!std::isfinite(y)) continue;
        if (!any || y > top) top = y;
        any = true;
    }
    // Tops of -3 and -1 leave top at -1, which still gives 0.
    return any && top >= 0.0f ? top : 0.0f;
}

void drawEditorGrid()
{
    if (animationPlaying && editorGridSwitch == 0) return;
    RenderDevice* d = simplePathDevice();
    if (!d) return;
    setViewMatrix(d, &viewMatrix);
    setWorldIdentity(d);
    setTextureStage0(d, kWhiteTexture);
    setRenderState(d, kBlendState, kBlendOff);
    setRenderState(d, kCullState, kCullOff);
    setRenderState(d, kDepthState, kDepthOn);
    gridArrowBuffer();
    const float h = editorGridHeight(&mainScene);
    // The translucent ground square.
    setRenderState(d, kBlendState, kBlendHigh);
    setTextureStage0(d, kWhiteTexture);
    setRenderState(d, kDepthState, kDepthOn);
    // The square leaves no depth behind, so it cannot hide the lines drawn at the same height.
    // This function does not switch depth writing back on.
    setRenderState(d, kDepthState, kDepthWriteOff);
    drawColoredQuad3DNow(d, {-kGridHalf, h, -kGridHalf}, {kGridHalf, h, -kGridHalf}, {kGridHalf, h, kGridHalf},
                         {-kGridHalf, h, kGridHalf}, 0.2f, 0.2f, 0.2f);
    setRenderState(d, kBlendState, kBlendOff);
    // Minor lines every 4 units between the major ones.
    for (int i = -8; i <= 7; ++i)
        for (int step = 4; step <= 12; step += 4) {
            // Runs from -124 (i = -8, step 4) to 124 (i = 7, step 12), skipping the multiples of
            // 16 that the major lines cover.
            const float x = 16.0f * float(i) + float(step);
            addLine3D(d, {x, h, -kGridHalf}, {x, h, kGridHalf}, 0.8f, 0.8f, 0.8f);
            addLine3D(d, {-kGridHalf, h, x}, {kGridHalf, h, x}, 0.8f, 0.8f, 0.8f);
        }
    // Major lines every 16 units; through the origin the Z axis blue, the X axis red.
    for (int i = -8; i <= 8; ++i) {
        const float x = 16.0f * float(i);
        if (i == 0) {
            addLine3D(d, {x, h, -kGridHalf}, {x, h, kGridHalf}, 0.0f, 0.0f, 1.0f);
            addLine3D(d, {-kGridHalf, h, x}, {kGridHalf, h, x}, 1.0f, 0.0f, 0.0f);
        } else {
            addLine3D(d, {x, h, -kGridHalf}, {x, h, kGridHalf}, 0.0f, 0.0f, 0.0f);
            addLine3D(d, {-kGridHalf, h, x}, {kGridHalf, h, x}, 0.0f, 0.0f, 0.0f);
        }
    }
    // Draws the batched lines before the arrow heads change the effect and vertex buffer.
    flushLines(d);
    drawArrowHeads(d, h);
    setRenderState(d, kCullState, kCullOn);
    setRenderState(d, kCullState, kFrontClockwise);
}
