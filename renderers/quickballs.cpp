// The quickballs: the ball list and its settings, the blob texture, the quad
// buffer and the five built-in effects, the shading pass's 64-quad batch, the
// depth sort, the occluder overlap test and the draw.
#include "renderers/quickballs.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "base/matrix4.h"
#include "mesh/mesh_object.h"
#include "platform/debug_print.h"
#include "render/device/draw_core.h"
#include "render/device/effect_constant_setters.h"
#include "render/device/effects.h"
#include "render/device/held_textures.h"
#include "render/device/render_device.h"
#include "render/device/vertex_buffer.h"
#include "render/device/vertex_buffer_fill.h"
#include "renderers/object_drawing.h"
#include "renderers/render_settings.h"
#include "scene/scene_context.h"
#include "scene/visibility_tests.h"

// Draws a list of balls as one lit surface in screen space. Balls are added to the shared state
// first; drawQuickballs then puts a blob per ball into an off-screen density image, sorts the
// balls by depth, and draws a quad per ball on the script's target with an effect that reads that
// image. The shared state also holds the settings, the depth list and the pending quad batch, so
// one draw has to finish before another starts. initQuickballEffects must have built the quad
// buffer, or drawing returns at once.
QuickballState quickballs = [] {
    QuickballState s{};
    return s;
}();
// Null until initQuickballEffects has run with a GL context.
VertexBuffer* quickballBallEffect = nullptr;
VertexBuffer* quickballSmokeEffect = nullptr;
VertexBuffer* quickballCloudEffect = nullptr;
VertexBuffer* quickballBlackEffect = nullptr;
VertexBuffer* quickballBlackMorphEffect = nullptr;

namespace {

// Four corners and two triangles per quad: 64 quads need 256 vertices and 384 indices.
constexpr int kQuadVertices = 4 * kQuickballBatchQuads, kQuadIndices = 6 * kQuickballBatchQuads;
// Horizontal shift of the shaded quads, in the units of their corner positions; drawShadedQuads
// picks its sign from the eye.
constexpr float kEyeOffset = 3.0f;

// Set before the building starts, so the buffer and effects are made once even if a script fails
// to compile.
bool effectsBuilt = false;

// An inverted box stands for "no balls": the first fmin and fmax replace both ends, provided
// coordinates stay within 100000 of the origin. Until then an ordinary object overlaps nothing,
// since 5 >= 100000 fails.
void resetBox()
{
    quickballs.boxMin = {100000.0f, 100000.0f, 100000.0f};
    quickballs.boxMax = {-100000.0f, -100000.0f, -100000.0f};
}

// The variable exists to run this lambda at start-up. It must stay below the definition of
// quickballs, because statics in one source file are initialised in order. Sprite -1 selects the
// built-in blob.
[[maybe_unused]] const bool initialState = [] {
    quickballs.cst = {0.0075f, 0.35f, 0.0f};
    quickballs.scale = 1.0f;
    quickballs.sprite = -1;
    quickballs.silhouette = 1;
    quickballs.alpha = -1.0f;
    resetBox();
    return true;
}();

// Fill callback for the texture upload: grey from the blob formula, opaque alpha. The formula
// centres on texel 255 whatever w and h are.
void fillBlob(uint8_t* pixels, int w, int h)
{
    for (int j = 0; j < h; j++)
        for (int i = 0; i < w; i++) {
            // Rows are packed at four bytes per texel: in an image 512 wide, texel i = 1, j = 2
            // starts at byte (2 x 512 + 1) x 4 = 4100.
            uint8_t* p = &pixels[(size_t(j) * size_t(w) + size_t(i)) * 4];
            p[0] = p[1] = p[2] = quickballBlobValue(i, j);
            p[3] = 255;
        }
}

// The blob texture is computed and uploaded when first drawn: a scene
// without quickballs never makes it.
void buildBlob(RenderDevice* d)
{
    setTextureImageFilledAtFirstUse(d, kQuickballBlobTexture, kQuickballBlobSide, kQuickballBlobSide,
                                    kQuickballBlobSide, kQuickballBlobSide, 0, fillBlob);
}

// The indices are written once here, and later batches change just the vertices and the draw
// counts. Quad 1, for example, owns vertices 4 to 7 and the triangles 4,5,6 and 4,6,7.
void buildQuadBuffer()
{
    VertexBuffer* b = new VertexBuffer;
    VertexBuffer_construct(b);
    b->flags = VB_XYZ | VB_DIFFUSE | VB_TEX0;
    allocateVertexBufferNoKeys(b, kQuadVertices, kQuadIndices);
    for (int q = 0; q < kQuickballBatchQuads; q++) {
        setFaceIndices(b, 2 * q, 4 * q, 4 * q + 1, 4 * q + 2);
        setFaceIndices(b, 2 * q + 1, 4 * q, 4 * q + 2, 4 * q + 3);
    }
    unlockIndexBuffer(b);
    quickballs.quadBuffer = b;
}

// Chooses the shading effect from the mode; the caller must accept null.
VertexBuffer* modeEffect()
{
    switch (quickballs.mode) {
    case 0: return quickballBallEffect;
    case 1: return quickballSmokeEffect;
    case 2: return quickballCloudEffect;
    default: break;
    }
    // Negative modes pick a scene effect: -1 gives slot 0, -3 gives slot 2. A mode above 2 makes n
    // negative and yields null.
    const int n = -1 - quickballs.mode;
    if (!currentScene || n < 0 || n >= kSceneShaderContexts) return nullptr;
    return currentScene->shaderContexts[n];
}

// Row vector times matrix, with the translation in elements 12 to 14. The w is returned undivided,
// so callers test it for zero before dividing.
Vector4 apply(const Vector3& p, const Matrix4& m)
{
    return {p.x * m[0] + p.y * m[4] + p.z * m[8] + m[12], p.x * m[1] + p.y * m[5] + p.z * m[9] + m[13],
            p.x * m[2] + p.y * m[6] + p.z * m[10] + m[14], p.x * m[3] + p.y * m[7] + p.z * m[11] + m[15]};
}

// An n past the table returns -1 and leaves the current choice alone. A negative n, an empty slot
// or no scene falls back to the built-in effect and returns 0.
int32_t chooseBlack(int32_t n, VertexBuffer* builtIn, VertexBuffer** target)
{
    if (n >= kSceneShaderContexts) return -1;
    VertexBuffer* e = n >= 0 && currentScene ? currentScene->shaderContexts[n] : nullptr;
    *target = e ? e : builtIn;
    return 0;
}

}  // namespace

// An effect lives in a vertex buffer, here one filled with a unit cube. A compile error is printed
// and its message released with free, and the buffer is still returned, so the result does not
// tell the caller whether the script compiled.
VertexBuffer* makeUnitCubeEffect(const char* text, const char* what)
{
    VertexBuffer* buffer = new VertexBuffer;
    VertexBuffer_construct(buffer);
    fillVertexBufferUnitCube(buffer);
    if (char* message = compileEffect(buffer, text)) {
        debugPrintf("%s: %s\n", what, message);
        std::free(message);
    }
    return buffer;
}

// Brightness falls from the centre as the cube of 1 - sin. At the centre it is 255; a third of the
// radius out, at i = 340, the sine is 0.5 and 0.125 x 255 = 31.875 truncates to 31. Clamping the
// distance to 1 makes the corners outside the circle 0.
uint8_t quickballBlobValue(int i, int j)
{
    const double x = (i - 255) / 255.0, y = (j - 255) / 255.0;
    const double d = std::sqrt(x * x + y * y);
    const double s = std::sin(std::fmin(1.0, d) * 3.14159265358979323846 / 2.0);
    const double g = (1.0 - s) * (1.0 - s) * (1.0 - s) * 255.0;
    return uint8_t(g);
}

// May be called repeatedly. The first call with a GL context builds everything; later calls just
// request the blob texture again if it is no longer loaded.
void initQuickballEffects()
{
    RenderDevice* d = processDevice;
    if (!glCreateProgram) return;  // no GL context yet: nothing can be compiled or uploaded
    if (!effectsBuilt) {
        effectsBuilt = true;
        if (d) buildBlob(d);
        buildQuadBuffer();
        // The new buffer holds no colours yet. An alpha of -1 differs from any normal one, so the
        // next setQuadAlpha writes them.
        quickballs.alpha = -1.0f;
        quickballs.pending = 0;
        quickballs.locked = 0;
        quickballBallEffect = makeUnitCubeEffect(quickballBallText, "Quickball effect");
        quickballSmokeEffect = makeUnitCubeEffect(quickballSmokeText, "Quickball smoke effect");
        quickballCloudEffect = makeUnitCubeEffect(quickballCloudText, "Quickball cloud effect");
        quickballBlackEffect = makeUnitCubeEffect(quickballBlackText, "Quickball black effect");
        quickballBlackMorphEffect = makeUnitCubeEffect(quickballBlackMorphText, "Quickball black morph effect");
        setEffectAssociation(quickballBlackEffect, "Tex", 1);
        setEffectAssociation(quickballBlackMorphEffect, "Tex", 1);
        // A black effect chosen before this first run is replaced by the built-in one.
        quickballs.blackEffect = quickballBlackEffect;
        quickballs.blackMorphEffect = quickballBlackMorphEffect;
        return;
    }
    if (d && !isTextureLoaded(d, kQuickballBlobTexture)) buildBlob(d);
}

// Empties the box as well as the list, which quickballResetAndMore alone does not do.
void quickballReset()
{
    quickballResetAndMore(0.0f);
    resetBox();
}

// Restores the default sampling step and mapping, and takes the third constant from the caller.
// Mode, sprite and the other settings stay.
void quickballResetAndMore(float param)
{
    quickballs.count = 0;
    quickballs.cst = {0.0075f, 0.35f, param};
}

// The first value is the distance between gradient samples and also sizes the margin around the
// density image. The second scales the gradient for the colour lookup.
void quickballSetup(float derivate, float mapping) { quickballs.cst = {derivate, mapping, 0.0f}; }

// The third value reaches effects as CST.z. The built-in scripts do not read it, so it matters to
// scene effects.
void quickballSetupAndMore(float derivate, float mapping, float param) { quickballs.cst = {derivate, mapping, param}; }

// Returns the ball's index, or -1 when the list is full. The box grows around centres; the radius
// is not counted.
int32_t quickballAddBall(float x, float y, float z, float radius)
{
    if (quickballs.count >= kQuickballMax) return -1;
    const int32_t n = quickballs.count++;
    quickballs.balls[n] = {x, y, z, radius};
    Vector3& lo = quickballs.boxMin;
    Vector3& hi = quickballs.boxMax;
    lo = {std::fmin(lo.x, x), std::fmin(lo.y, y), std::fmin(lo.z, z)};
    hi = {std::fmax(hi.x, x), std::fmax(hi.y, y), std::fmax(hi.z, z)};
    return n;
}

int32_t quickballAddV(Vector3 p, float radius) { return quickballAddBall(p.x, p.y, p.z, radius); }

// The count is the length of the point array, not the number of balls: count 10 with step 4 takes
// points 0, 4 and 8 and returns 3. The result is smaller if the list fills up.
int32_t quickballAddPoints(const Vector3* points, int32_t count, int32_t step, float radius)
{
    if (!points || count <= 0) return 0;
    if (step <= 0) step = 1;
    int32_t added = 0;
    // A 64-bit index keeps i += step from overflowing when count is near the 32-bit limit.
    for (int64_t i = 0; i < count; i += step) {
        if (quickballs.count >= kQuickballMax) break;  // the list is full
        quickballs.balls[quickballs.count++] = {points[i].x, points[i].y, points[i].z, radius};
        added++;
    }
    return added;
}

int32_t quickballSetShaderBlack(int32_t n) { return chooseBlack(n, quickballBlackEffect, &quickballs.blackEffect); }

int32_t quickballSetShaderBlackMorph(int32_t n)
{
    return chooseBlack(n, quickballBlackMorphEffect, &quickballs.blackMorphEffect);
}

// Queues one quad given by its top-left corner and size on the target. The buffer stays locked
// between calls, so the caller has to end with flushQuickballBatch.
void addQuickballQuad(Vector3 light, float densityWidth, float densityHeight, float targetWidth, float targetHeight,
                      float z, float x, float y, float w, float h)
{
    RenderDevice* d = processDevice;
    VertexBuffer* b = quickballs.quadBuffer;
    if (!d || !b) return;
    const int32_t* v = d->viewportRect;
    // The last two viewport values are edges, not sizes; a quad wholly outside is dropped before
    // it takes a batch slot.
    if (x + w < float(v[0]) || y + h < float(v[1]) || x > float(v[2]) || y > float(v[3])) return;
    // Maps projected z from -1..1 to 1..0, so z = 0 gives 0.5. A z above 1 turns negative and the
    // quad is dropped.
    const float depth = 0.5f - z / 2.0f;
    if (depth < 0.0f) return;
    // The flush unlocks the buffer and sets pending to 0, which makes the next test lock it again
    // for the new batch.
    if (quickballs.pending >= kQuickballBatchQuads) flushQuickballBatch(light);
    if (quickballs.pending == 0) {
        lockVertexBuffer(b);
        quickballs.locked = 1;
    }
    const Matrix4& screen = d->matrices[kScreenMatrix];
    const float cx = screen[12], cy = screen[13];
    const float halfW = std::fabs(screen[0]), halfH = std::fabs(screen[5]);
    const bool primary = d->currentTargetIndex == -1;
    const float corners[4][2] = {{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}};
    static const float diffuse[4][3] = {{0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
    const int q = quickballs.pending;
    for (int i = 0; i < 4; i++) {
        const float X = corners[i][0] + d->quadOffset[0] - cx;
        // Off the primary target the vertical axis is flipped: with cy = 540, corner 140 and no
        // offset, the primary gets -400 and other targets 400.
        const float Y = primary ? corners[i][1] + d->quadOffset[1] - cy : (d->quadOffset[1] + cy) - corners[i][1];
        const int n = 4 * q + i;
        setVertexPositionXYZ(b, n, X, Y, depth);
        // The corner as a fraction of the screen, rescaled to the used part of the density image
        // and moved past its margin. With halfW 960, corner 480, density width 1920, surface width
        // 2048 and cst.x 0.0075: 0.25 x 0.9375 + 0.0075 = 0.241875.
        const float u = halfW > 0.0f && targetWidth != 0.0f
                            ? corners[i][0] / (2.0f * halfW) * densityWidth / targetWidth + quickballs.cst.x
                            : 0.0f;
        const float t = halfH > 0.0f && targetHeight != 0.0f
                            ? 1.0f - (corners[i][1] / (2.0f * halfH) * densityHeight / targetHeight + quickballs.cst.x)
                            : 0.0f;
        setVertexTexCoord(b, n, u, t);
        // Red and green run from 0 to 1 across the quad, giving an effect the position inside it.
        // Without this flag the colours already in the buffer stand.
        if (quickballs.diffuse) setVertexColor(b, n, diffuse[i][0], diffuse[i][1], diffuse[i][2], quickballs.alpha);
    }
    quickballs.pending++;
}

// Draws the pending quads with the mode's effect and empties the batch. Without an effect the
// quads are discarded, so the batch can be refilled either way.
void flushQuickballBatch(Vector3 light)
{
    RenderDevice* d = processDevice;
    VertexBuffer* b = quickballs.quadBuffer;
    if (!d || !b) return;
    b->drawVertexCount = 4 * quickballs.pending;
    b->drawIndexCount = 6 * quickballs.pending;
    if (quickballs.locked) {
        unlockVertexBuffer(b);
        quickballs.locked = 0;
    }
    VertexBuffer* effect = modeEffect();
    Vector3 l = light;
    // The built-in effects compare the light with a screen-space normal, so the view matrix's
    // rotation is applied, without its translation. Scene effects receive the light unrotated.
    if (quickballs.mode >= 0 && quickballs.mode <= 2) {
        const Matrix4& v = d->matrices[kViewMatrix];
        l = {light.x * v[0] + light.y * v[4] + light.z * v[8], light.x * v[1] + light.y * v[5] + light.z * v[9],
             light.x * v[2] + light.y * v[6] + light.z * v[10]};
    }
    if (effect && quickballs.pending > 0) {
        // Y is negated for scene effects too, matching the negated CST.y in bindShadingEffect.
        setEffectVectorXYZ(effect, "PARAM", l.x, -l.y, l.z);
        setDrawEffect(d, effect);
        setCurrentVertexBuffer(d, b);
        drawCurrentVertexBuffer(d);
        setDrawEffect(d, nullptr);
    }
    quickballs.pending = 0;
}

// Sorts the inclusive range by ascending depth, moving index and key together. A range outside the
// list is left untouched.
void sortQuickballsByDepth(int32_t first, int32_t last)
{
    if (first < 0 || last >= quickballs.depthCount) return;
    int32_t* idx = quickballs.depthIndex;
    float* key = quickballs.depthValue;
    auto swap = [&](int a, int b) {
        std::swap(idx[a], idx[b]);
        std::swap(key[a], key[b]);
    };
    // Iterative quicksort with a median-of-three pivot: the smaller part is
    // sorted first from an explicit stack, so sorted input stays shallow.
    std::vector<std::pair<int32_t, int32_t>> stack;
    stack.emplace_back(first, last);
    while (!stack.empty()) {
        auto [lo, hi] = stack.back();
        stack.pop_back();
        // Ranges of 18 or more entries are partitioned; shorter ones go to the insertion sort
        // below.
        while (hi - lo > 16) {
            const int mid = lo + (hi - lo) / 2;
            // These three swaps order the low, middle and high keys, so both scans below meet a
            // key that stops them inside the range.
            if (key[mid] < key[lo]) swap(mid, lo);
            if (key[hi] < key[lo]) swap(hi, lo);
            if (key[hi] < key[mid]) swap(hi, mid);
            const float pivot = key[mid];
            int i = lo, j = hi;
            while (i <= j) {
                while (key[i] < pivot) i++;
                while (key[j] > pivot) j--;
                if (i <= j) swap(i++, j--);
            }
            // The larger part is pushed and the loop goes on with the smaller, which keeps the
            // stack near log2 of the entry count.
            if (j - lo < hi - i) {
                if (i < hi) stack.emplace_back(i, hi);
                hi = j;
            } else {
                if (lo < j) stack.emplace_back(lo, j);
                lo = i;
            }
        }
        for (int a = lo + 1; a <= hi; a++)  // short ranges: insertion
            for (int b = a; b > lo && key[b] < key[b - 1]; b--) swap(b, b - 1);
    }
}

// Tests the object's bounding sphere, taken as a box, against the box of ball centres; touching
// counts. With the box ending at x = 10, an object at 12 with radius 3 passes, since 12 - 3 <= 10.
bool quickballsNearObject(const SceneContext* scene, int32_t n)
{
    if (!scene || n < 0 || n >= kSceneAddedObjects || n >= scene->addedCount) return false;
    const MeshObject* o = scene->addedObjects[n];
    if (!o) return false;
    const Vector3 c = {o->worldMatrix[12], o->worldMatrix[13], o->worldMatrix[14]};
    const float r = o->radius;
    const Vector3& lo = quickballs.boxMin;
    const Vector3& hi = quickballs.boxMax;
    return c.x + r >= lo.x && c.x - r <= hi.x && c.y + r >= lo.y && c.y - r <= hi.y && c.z + r >= lo.z &&
           c.z - r <= hi.z;
}

namespace {

// Called once for plain objects and once for morphing ones, so each object is drawn by the effect
// that fits its vertices. View and projection must be set beforehand, as VIEWPROJ is taken once
// for the whole loop.
void drawOccluders(RenderDevice* d, SceneContext* s, bool morph)
{
    VertexBuffer* effect = morph ? quickballs.blackMorphEffect : quickballs.blackEffect;
    if (!effect) return;
    setEffectViewProj(effect, "VIEWPROJ");
    const int count = std::min(s->addedCount, kSceneAddedObjects);
    for (int n = 0; n < count; n++) {
        MeshObject* o = s->addedObjects[n];
        VertexBuffer* vb = s->addedVertexBuffers[n];
        if (!o || !vb || !objectFrameVisible(o)) continue;
        if ((getAddedMorphKeyCount(s, n) > 0) != morph) continue;
        if (!testOcclusionAddedObject(s, n) || !quickballsNearObject(s, n)) continue;
        setDeviceWorldMatrix(d, &o->worldMatrix);
        setEffectWorld(effect, "WORLD");
        // The built-in black scripts declare neither of these; they serve a scene effect chosen
        // through quickballSetShaderBlack or its morph counterpart.
        setEffectVectorXYZW(effect, "VSParams", o->VSParams.x, o->VSParams.y, o->VSParams.z, o->VSParams.w);
        setEffectVectorXYZW(effect, "PSParams", o->PSParams.x, o->PSParams.y, o->PSParams.z, o->PSParams.w);
        if (morph) setEffectFloat(effect, "Interpolant", vb->interpolant);
        setDrawEffect(d, effect);
        setCurrentVertexBuffer(d, vb);
        drawCurrentVertexBuffer(d);
        setDrawEffect(d, nullptr);
    }
    setWorldIdentity(d);
}

// The sizes and the view one quickball draw works with.
struct QuickballFrame {
    RenderDevice* d;
    bool primary;  // drawn to the primary target
    int surface;   // the density surface's index
    float Ws, Hs;  // the size the projection is made for
    float t, f;    // the density image's scale and its quads' size factor
    float Wd, Hd;  // the density image's drawn size
    float Mw, Mh;  // the shading quads' size factors
    // fov holds the device's distance to the screen, not an angle: a size divided by depth and
    // multiplied by it becomes a size on screen.
    float fov, nearD;
    // Kept as a copy so it can be set again after every projection change.
    Matrix4 V;     // the camera view the engine frame set
    float W7, H7;  // the density surface's size
};

// Alpha into the quad buffer's colours, once per change.
void setQuadAlpha(VertexBuffer* b, float alpha)
{
    // Colours persist in the buffer between draws, so an unchanged alpha needs no upload.
    if (alpha == quickballs.alpha) return;
    lockVertexBuffer(b);
    for (int i = 0; i < kQuadVertices; i++) setVertexColor(b, i, 1.0f, 1.0f, 1.0f, alpha);
    unlockVertexBuffer(b);
    quickballs.alpha = alpha;
}

// The sizes for the current target: the screen target's when drawing to the
// primary target or a scaled one (with the density surface's scale), else
// the target's own.
void measureFrame(QuickballFrame* fr, RenderDevice* d)
{
    fr->d = d;
    fr->primary = scriptRenderTarget == kRenderPrimary;
    fr->surface = kQuickballSurface - 1;
    const int surface = fr->surface;
    float Ws, Hs, t, f;
    if (fr->primary) {
        Ws = float(d->screenTarget.width), Hs = float(d->screenTarget.height);
        t = quickballs.scale > 0.0f ? quickballs.scale : 1.0f;
        // The blob factor shrinks with the image: a scale of 2 turns a 1920 wide screen into a 960
        // wide image and 7 into 3.5.
        f = 7.0f / t;
    } else if (scaledRenderTarget) {
        Ws = float(d->screenTarget.width), Hs = float(d->screenTarget.height);
        const float current = float(d->surfaceWidth[surface]);
        // The scale is corrected for the surface's present width: size 2048, scale 1 and width
        // 1024 give t = 2.
        t = current > 0.0f ? float(d->surfaceSize[surface]) * quickballs.scale / current : 1.0f;
        // Written as a negated test so that NaN falls back to 1 along with zero and negative
        // values.
        if (!(t > 0.0f)) t = 1.0f;
        f = 7.0f / t;
    } else {
        Ws = float(getRenderTargetWidth(d)), Hs = float(getRenderTargetHeight(d));
        t = 1.0f;
        f = 7.0f;
    }
    fr->Ws = Ws, fr->Hs = Hs, fr->t = t, fr->f = f;
    fr->Wd = std::trunc(Ws / t), fr->Hd = std::trunc(Hs / t);
    const float baseW = fr->primary ? float(d->screenTarget.width) : float(getRenderTargetWidth(d));
    const float baseH = fr->primary ? float(d->screenTarget.height) : float(getRenderTargetHeight(d));
    // Width and height scale separately against a 1920 x 1080 reference; a target 960 wide halves
    // Mw.
    fr->Mw = baseW * f / 1920.0f, fr->Mh = baseH * f / 1080.0f;
    fr->fov = d->distanceToScreen, fr->nearD = d->nearPlane;
    fr->V = d->matrices[kViewMatrix];
}

// A ball's view depth, its screen position and its projected depth, with the
// device's projection as it stands.
void projectBall(const QuickballFrame& fr, const Quickball& q, float* depth, float* X, float* Y, float* z)
{
    const RenderDevice* d = fr.d;
    const Vector3 c = {q.x, q.y, q.z};
    const Vector4 v = apply(c, fr.V);
    *depth = v.w != 0.0f ? v.z / v.w : 0.0f;
    Matrix4 vp, vps;
    // The projection is read at call time, so one ball gets different positions in the density
    // pass, which includes the margin, and in the shading pass.
    mat4Multiply(&vp, &fr.V, &d->matrices[kProjectionMatrix]);
    mat4Multiply(&vps, &vp, &d->matrices[kScreenMatrix]);
    const Vector4 sp = apply(c, vps), pp = apply(c, vp);
    *X = sp.w != 0.0f ? sp.x / sp.w : 0.0f;
    *Y = sp.w != 0.0f ? sp.y / sp.w : 0.0f;
    *z = pp.w != 0.0f ? pp.z / pp.w : 0.0f;
}

// The ball ahead of the near plane joins the depth list.
void listBallDepth(int i, float depth)
{
    // Both arrays share one slot number. Each draw resets the count and lists a ball at most once,
    // so the list never outgrows the ball list.
    quickballs.depthIndex[quickballs.depthCount] = i;
    quickballs.depthValue[quickballs.depthCount++] = depth;
}

// The density image: the occluders (when asked for) in depth, then one
// blob per ball ahead of the near plane, listing those balls by depth.
void drawDensityImage(QuickballFrame* fr, SceneContext* s)
{
    RenderDevice* d = fr->d;
    const int surface = fr->surface;
    const float Ws = fr->Ws, Hs = fr->Hs, Wd = fr->Wd, Hd = fr->Hd, f = fr->f, fov = fr->fov;
    setRenderState(d, kTargetPassState, kSecondary1 + surface);
    setRenderState(d, kSecondarySurfaceState, 36);
    fr->W7 = float(d->surfaceWidth[surface]), fr->H7 = float(d->surfaceHeight[surface]);
    // The margin on each side, for example 2048 x 0.0075 = 15.36 pixels. It gives gradient samples
    // at the image's edge real density to read, and addQuickballQuad adds the same fraction to its
    // coordinates.
    const float mx = quickballs.cst.x * fr->W7, my = quickballs.cst.x * fr->H7;
    setDeviceViewport(d, 0, 0, int(Wd + 2 * mx), int(Hd + 2 * my));
    applyProjectionWithSize(d, int(Ws + 2 * mx), int(Hs + 2 * my));
    setViewMatrix(d, &fr->V);
    setRenderState(d, kDepthState, kDepthOn);
    clearColorDepth(d);
    setWorldIdentity(d);
    if (quickballs.occluders) {
        // Occluders use the plain projection in a viewport moved in by the margin, which lines
        // them up with blobs drawn through the widened projection.
        setDeviceViewport(d, int(mx), int(my), int(mx + Wd), int(my + Hd));
        applyProjectionWithSize(d, int(Ws), int(Hs));
        setViewMatrix(d, &fr->V);
        setRenderState(d, kDepthState, kDepthOn);
        setRenderState(d, kCullState, kFrontClockwise);
        setRenderState(d, kBlendState, kBlendOff);
        drawOccluders(d, s, false);
        drawOccluders(d, s, true);
    }
    // The occluder pass narrowed viewport and projection, so the widened ones are set again for
    // the blobs.
    setDeviceViewport(d, 0, 0, int(Wd + 2 * mx), int(Hd + 2 * my));
    applyProjectionWithSize(d, int(Ws + 2 * mx), int(Hs + 2 * my));
    setViewMatrix(d, &fr->V);
    setRenderState(d, kDepthState, kDepthOn);
    // Blobs are tested against the occluders' depth but write none, so they do not hide one
    // another.
    setRenderState(d, kDepthState, kDepthWriteOff);
    setRenderState(d, kCullState, kFrontClockwise);
    setRenderState(d, kBlendState, kBlendHigh);
    setTextureStage0(d, quickballs.sprite < 0 ? kQuickballBlobTexture : quickballs.sprite);
    setRenderState(d, kAlphaTestState, kSwitchEnable);
    setRenderState(d, kAlphaTestState, 16);
    const float lum = quickballLum, add = quickballAdd;
    for (int i = 0; i < quickballs.count; i++) {
        float depth, X, Y, z;
        projectBall(*fr, quickballs.balls[i], &depth, &X, &Y, &z);
        // Skips balls at or before the near plane, and a NaN depth, before the division by depth.
        if (!(depth > fr->nearD)) continue;
        // Half the blob's side: radius 0.5, fov 1000, f 7 and depth 10 give 350.
        const float h = quickballs.balls[i].radius * fov * f / depth;
        // With occluders the depth-tested blob goes to red, the channel the shading scripts read
        // as density.
        if (quickballs.occluders) addScreenQuadZ(d, z, 1.0f, X - h, Y - h, 2 * h, 2 * h, 0, 0, 1, 1, lum, 0, 0, add);
        else addScreenQuad(d, X - h, Y - h, 2 * h, 2 * h, 0, 0, 1, 1, lum, lum, lum, add);
        listBallDepth(i, depth);
    }
    if (quickballs.occluders) {
        // A second pass without depth adds the same blobs in blue, so that channel holds the
        // density regardless of occluders.
        setRenderState(d, kDepthState, kDepthOff);
        for (int k = 0; k < quickballs.depthCount; k++) {
            float depth, X, Y, z;
            const Quickball& q = quickballs.balls[quickballs.depthIndex[k]];
            projectBall(*fr, q, &depth, &X, &Y, &z);
            const float h = q.radius * fov * f / depth;
            addScreenQuad(d, X - h, Y - h, 2 * h, 2 * h, 0, 0, 1, 1, 0, 0, lum, add);
        }
    }
    // Sends the queued quads while the density surface is still the target.
    flushQuads(d);
}

// The density image stays as it is: only the list of balls by depth.
void listBallDepths(QuickballFrame* fr)
{
    // Applies the same near-plane test as drawDensityImage, so the shading pass gets the same kind
    // of list while the existing image is reused.
    for (int i = 0; i < quickballs.count; i++) {
        float depth, X, Y, z;
        projectBall(*fr, quickballs.balls[i], &depth, &X, &Y, &z);
        if (!(depth > fr->nearD)) continue;
        listBallDepth(i, depth);
    }
    fr->W7 = fr->H7 = float(fr->d->surfaceSize[fr->surface]);
}

// Back to the script's target, with its viewport, projection and view.
void returnToTarget(const QuickballFrame& fr)
{
    RenderDevice* d = fr.d;
    setRenderState(d, kCullState, kFrontClockwise);
    // The target is switched before its width and height are asked for below.
    setRenderState(d, kTargetPassState, scriptRenderTarget);
    setRenderState(d, kSecondarySurfaceState, scaledRenderTarget ? 36 : 37);
    setRenderState(d, kDepthState, kDepthOn);
    const int tw = fr.primary ? int(fr.Ws) : getRenderTargetWidth(d);
    const int th = fr.primary ? int(fr.Hs) : getRenderTargetHeight(d);
    setDeviceViewport(d, 0, 0, tw, th);
    applyProjectionWithSize(d, tw, th);
    setViewMatrix(d, &fr.V);
    setRenderState(d, kDepthState, kDepthOn);
    setRenderState(d, kBlendState, kBlendOn);
}

// The shading effect's textures (texture nt and the density surface) and constants.
void bindShadingEffect(RenderDevice* d, int32_t nt)
{
    // A non-negative nt counts from textureBase; a negative one is passed on unchanged, like the
    // density surface's own negative number in the next stage.
    setTextureStage0(d, nt >= 0 ? nt + d->textureBase : nt);
    setTextureStage1(d, -kQuickballSurface);
    if (VertexBuffer* effect = modeEffect()) {
        setEffectVectorXYZ(effect, "CST", quickballs.cst.x, -quickballs.cst.y, quickballs.cst.z);
        setEffectTexture(effect, "Tex", d->textureStages[0]);
        setEffectTexture(effect, "Snd", d->textureStages[1]);
        setEffectMatrix(effect, "PROJ", &d->projection2D);
    }
}

// One shaded quad per listed ball, nearest first, offset for the eye drawn.
void drawShadedQuads(const QuickballFrame& fr, Vector3 light)
{
    RenderDevice* d = fr.d;
    // Shifts positions only; the density coordinates come from the unshifted corners, so both eyes
    // read the image at the same place.
    d->quadOffset[0] = quickballs.vrEye == 1 ? kEyeOffset : -kEyeOffset;
    for (int k = 0; k < quickballs.depthCount; k++) {
        const Quickball& q = quickballs.balls[quickballs.depthIndex[k]];
        float depth, X, Y, z;
        projectBall(fr, q, &depth, &X, &Y, &z);
        if (!(depth > fr.nearD)) continue;
        const float hx = q.radius * fr.fov * fr.Mw / depth, hy = q.radius * fr.fov * fr.Mh / depth;
        addQuickballQuad(light, fr.Wd, fr.Hd, fr.W7, fr.H7, z, X - hx, Y - hy, 2 * hx, 2 * hy);
    }
    // Sends the last, usually partial, batch, which would otherwise stay pending with the buffer
    // locked.
    flushQuickballBatch(light);
    d->quadOffset[0] = 0.0f;
}

}  // namespace

// Runs the passes in a fixed order: sizes are measured before the density pass changes the target,
// and the target is restored before the quads are projected. The ball list is kept, so it can be
// drawn again until a reset.
void drawQuickballs(int32_t nt, float alpha, Vector3 light)
{
    RenderDevice* d = processDevice;
    SceneContext* s = currentScene;
    VertexBuffer* b = quickballs.quadBuffer;
    if (!d || !s || !b) return;
    // Done before any quad is queued, because it locks and unlocks the same buffer as the batch.
    setQuadAlpha(b, alpha);
    QuickballFrame fr;
    measureFrame(&fr, d);
    quickballs.depthCount = 0;
    if (quickballs.silhouette) drawDensityImage(&fr, s);
    else listBallDepths(&fr);
    // Needed even when the density image was not redrawn, since drawShadedQuads relies on the
    // projection and view set here.
    returnToTarget(fr);
    // Nearest first.
    if (quickballs.depthCount > 1) sortQuickballsByDepth(0, quickballs.depthCount - 1);
    bindShadingEffect(d, nt);
    setRenderState(d, kDepthState, kDepthOn);
    drawShadedQuads(fr, light);
    // Leaves blending off and depth on for whatever is drawn next.
    setRenderState(d, kBlendState, kBlendOff);
    setRenderState(d, kDepthState, kDepthOn);
}
