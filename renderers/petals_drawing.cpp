// Drawing a petals set: a static set's card buffer in one call with its card
// effect, every other set particle by particle as projected depth quads in
// the order its first particle's kind chooses; and the card buffer build.
#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

#include "base/matrix4.h"
#include "render/device/draw_core.h"
#include "render/device/effects.h"
#include "render/device/quad_batch.h"
#include "render/device/render_device.h"
#include "render/device/vertex_buffer.h"
#include "renderers/petals.h"
#include "renderers/petals_internal.h"
#include "renderers/render_settings.h"
#include "scene/scene_context.h"
#include "script/runtime/run_script.h"

namespace {

// Draws a petals set along one of two paths. drawPetalsSetByNumber sets the device states and
// looks up the slot; drawPetalsSet then locks the set, composes its world matrix and looks at
// staticBuffer. With a buffer, drawStatic draws all cards in one call and the effect turns them to
// the camera. Without one, drawProjected projects the particles on the CPU and queues a screen
// quad for each visible one through drawParticle. buildPetalsVertexBuffer makes that buffer, so
// calling it also moves a non-empty set from the second path to the first.
struct Vec4 {
    float x, y, z, w;
};

// Multiplies the row vector (x, y, z, 1) by the matrix, so the translation sits in elements 12 to
// 14. The result is not divided by w; callers test w for zero and divide themselves.
Vec4 apply(const Vector3& p, const Matrix4& m)
{
    return {p.x * m[0] + p.y * m[4] + p.z * m[8] + m[12], p.x * m[1] + p.y * m[5] + p.z * m[9] + m[13],
            p.x * m[2] + p.y * m[6] + p.z * m[10] + m[14], p.x * m[3] + p.y * m[7] + p.z * m[11] + m[15]};
}

// What one projected draw needs, composed once.
struct Projection {
    RenderDevice* d;
    // wv gives the view depth, wvps the pixel position, and proj alone turns a shifted view point
    // into a depth value.
    Matrix4 wv, wvps, proj;
    // k x size / depth is a quad's half-height in pixels; aspect stretches that into the
    // half-width.
    float width, height, zfar, k, aspect, scale;
    // When true, each quad also carries its particle's position and size for the quad effect.
    bool params;
};

// Sizes the quad by perspective: with k 900, size 4 and depth 100 the half-height is 36 pixels, so
// the quad is 72 high.
void drawParticle(const Projection& pr, const PetalsSet* set, const PetalParticle& p, const Vector3& at,
                  bool impostorStands)
{
    const Vec4 q = apply(at, pr.wv);
    if (q.w == 0.0f) return;
    const float depth = q.z / q.w;
    // The negated form also drops a NaN depth, which fails both comparisons.
    if (!(depth > pr.d->nearPlane && depth < pr.zfar)) return;
    const Vec4 s = apply(at, pr.wvps);
    if (s.w == 0.0f) return;
    // Scales the position about the target's centre: with width 1000 and scale 0.5, x 900 becomes
    // 700.
    const float X = (s.x / s.w - pr.width / 2.0f) * pr.scale + pr.width / 2.0f;
    const float Y = (s.y / s.w - pr.height / 2.0f) * pr.scale + pr.height / 2.0f;
    const float hs = pr.k * p.size / depth, hw = hs * pr.aspect;
    // Only the depth value comes from the shifted point; the place and size on screen keep the
    // true depth.
    const Vec4 n = apply(Vector3{q.x / q.w, q.y / q.w, depth - 0.25f}, pr.proj);  // 0.25 nearer the camera
    const float z = n.w != 0.0f ? n.z / n.w : 0.0f;
    const float alpha = p.alpha * set->setAlpha;
    // A standing impostor has its lower edge on the projected point and is half as wide as a
    // centred quad. Its flips, its own alpha and the set's alpha are not used.
    if (impostorStands && p.kind == kPetalImpostor) {
        if (pr.params) {
            const float prm[3] = {at.x, at.y, at.z};
            addScreenQuadZParams(pr.d, prm, p.size, z, 1.0f, X - hw / 2.0f, Y - 2.0f * hs, hw, 2.0f * hs, 0.0f, 0.0f,
                                 1.0f, 1.0f, p.colour[0], p.colour[1], p.colour[2], 1.0f);
        } else {
            addScreenQuadZOpaque(pr.d, z, 1.0f, X - hw / 2.0f, Y - 2.0f * hs, hw, 2.0f * hs, 0.0f, 0.0f, 1.0f, 1.0f,
                                 p.colour[0], p.colour[1], p.colour[2]);
        }
        return;
    }
    const float u1 = float(1 - p.flipU), v1 = float(1 - p.flipV), u2 = float(p.flipU), v2 = float(p.flipV);
    if (pr.params) {
        const float prm[3] = {at.x, at.y, at.z};
        addScreenQuadZParams(pr.d, prm, p.size, z, 1.0f, X - hw, Y - hs, 2.0f * hw, 2.0f * hs, u1, v1, u2, v2,
                             p.colour[0], p.colour[1], p.colour[2], alpha);
    } else {
        addScreenQuadZ(pr.d, z, 1.0f, X - hw, Y - hs, 2.0f * hw, 2.0f * hs, u1, v1, u2, v2, p.colour[0], p.colour[1],
                       p.colour[2], alpha);
    }
}

// A coarse square test on x and z that ignores height; drawParticle still makes the exact depth
// test.
bool nearCamera(const Vector3& p, const Vector3& camera, float limit)
{
    return std::fabs(p.x - camera.x) < limit && std::fabs(p.z - camera.z) < limit;
}

void drawStatic(RenderDevice* d, PetalsSet* set)
{
    setRenderState(d, kTransparencyClassState, 65);
    // The texture base is 0 for this draw only and gets the caller's value back at the end.
    const int32_t savedBase = d->textureBase;
    d->textureBase = 0;
    setRenderState(d, kDepthState, kDepthOn);
    // One flag serves the whole buffer: a single impostor among the cards gives all of them the
    // alpha test and keeps depth writes on. Otherwise writes go off, so blended cards do not hide
    // one another.
    if (set->alphaTested) {
        setRenderState(d, kAlphaTestState, kSwitchEnable);
        setRenderState(d, kAlphaTestState, 128);
    } else {
        setRenderState(d, kDepthState, kDepthWriteOff);
    }
    Matrix4 vi;
    mat4InverseOf(&d->matrices[kViewMatrix], &vi);
    // The third row of the inverse view matrix is the camera's z axis in world space. Its negative
    // is the base for tangent and binormal, so all cards share one orientation.
    Vector3 c = {-vi[8], -vi[9], -vi[10]};
    const float len = std::sqrt(c.x * c.x + c.y * c.y + c.z * c.z);
    if (len > 0.0f) c = {c.x / len, c.y / len, c.z / len};
    Vector3 tangent, binormal;
    vec3Base(&tangent, &c, 1);
    vec3Base(&binormal, &c, 0);
    VertexBuffer* effect = set->cardEffect;
    if (effect) {
        setDrawEffect(d, effect);
        setEffectVector(effect, "tangent", &tangent);
        setEffectVector(effect, "binormal", &binormal);
        setEffectWorld(effect, "WORLD");
        setEffectViewProj(effect, "VIEWPROJ");
        setEffectFloat(effect, "scale", 0.625f);
    }
    setCurrentVertexBuffer(d, set->staticBuffer);
    drawCurrentVertexBuffer(d);
    setDrawEffect(d, nullptr);
    setRenderState(d, kAlphaTestState, kSwitchDisable);
    setRenderState(d, kDepthState, kDepthWriteOff);
    d->textureBase = savedBase;
}

void drawProjected(RenderDevice* d, PetalsSet* set, const Matrix4& world, float width, float height, Vector3 camera,
                   float zfar)
{
    setRenderState(d, kBlendState, kBlendOff);
    const bool primary = isRenderingToPrimary(d);
    Projection pr{};
    pr.d = d;
    pr.width = width;
    pr.height = height;
    pr.zfar = zfar;
    pr.scale = particleRenderScale;
    // On the primary target, 1920 x 1080 gives the factor 1; 3840 x 2160 doubles height / D and
    // then halves it again by the width, so k changes only with distanceToScreen and the two
    // scales. Other targets are measured against the device height, with no width correction.
    const float D = primary ? 1080.0f : float(d->deviceHeight);
    pr.k = d->distanceToScreen * 1.5f * particleRenderScale * height / D;
    if (primary && d->deviceWidth != 0) pr.k /= float(d->deviceWidth) / 1920.0f;
    pr.k *= petalsScale;
    pr.aspect = primary || height == 0.0f ? 1.0f : width / height;
    mat4Multiply(&pr.wv, &world, &d->matrices[kViewMatrix]);
    Matrix4 wvp;
    mat4Multiply(&wvp, &pr.wv, &d->matrices[kProjectionMatrix]);
    mat4Multiply(&pr.wvps, &wvp, &d->matrices[kScreenMatrix]);
    pr.proj = d->matrices[kProjectionMatrix];

    // The particle in slot 0 chooses the drawing rule for the whole set, whatever kinds follow it.
    // The alpha test spares sets led by an impostor, because standing impostors are drawn without
    // alpha.
    const int first = set->particles[0].kind;
    if (first != kPetalImpostor && set->setAlpha < kPetalsAlphaZero) return;
    if (set->quadEffect) {
        setQuadEffect(d, set->quadEffect);
        if (set->shaderFunction) pr.params = runScriptInt(set->shaderFunction, nullptr) != 0;
    }
    // Only this branch lets impostors stand; in sets led by other kinds they are drawn as centred
    // quads with alpha.
    if (first == kPetalParticule || first == kPetalImpostor || first == kPetalFixedBlend) {
        setRenderState(d, kBlendState, kBlendOn);
        for (int i = 0; i < set->count; i++) {
            const PetalParticle& p = set->particles[i];
            if (!nearCamera(p.position, camera, zfar)) continue;
            setTextureStage0(d, p.texture);
            drawParticle(pr, set, p, p.position, true);
        }
    } else if (first == kPetalFireLapse || first == kPetalFireChaos || first == kPetalFireBlend ||
               first == kPetalParticuleBlend) {
        // No kind is -1, so the first particle in range sets its blend; after that the state
        // changes only when the kind does.
        int lastKind = -1;
        for (int i = 0; i < set->count; i++) {
            const PetalParticle& p = set->particles[i];
            if (!nearCamera(p.position, camera, zfar)) continue;
            if (p.kind != lastKind) {
                setRenderState(d, kBlendState, p.kind == kPetalFireBlend ? kBlendOn : kBlendHigh);
                lastKind = p.kind;
            }
            setTextureStage0(d, p.texture);
            drawParticle(pr, set, p, p.position, false);
        }
    } else {
        // Slot 0 also supplies the texture for all particles here, and the positions are displaced
        // by their offsets.
        setRenderState(d, kBlendState, kBlendHigh);
        setTextureStage0(d, set->particles[0].texture);
        auto one = [&](int i, bool test) {
            if (i < 0 || i >= set->count) return;  // a node of a particle that died since the grid was built
            const PetalParticle& p = set->particles[i];
            if (test && !nearCamera(p.position, camera, zfar)) return;
            const Vector3 at = {p.position.x + p.offset.x, p.position.y + p.offset.y, p.position.z + p.offset.z};
            drawParticle(pr, set, p, at, false);
        };
        if (set->gridBuilt) {
            // The cells near the camera, each list whole: the grid is a snapshot,
            // so a particle is drawn where it is now from the cell it was in.
            const float limit = zfar + set->cellDiagonal;
            // The diagonal widens the test for cells that reach into range although their centre
            // does not: with zfar 1000 and diagonal 50, centres nearer than 1050 on both axes
            // pass. The particles themselves are then not tested again.
            for (int k = 0; k < kPetalsGridCells; k++) {
                const Vector3& c = set->cellCentres[k];
                if (!(std::fabs(c.x - camera.x) < limit && std::fabs(c.z - camera.z) < limit)) continue;
                PetalsGridCell& cell = set->grid[k];
                for (cell.walk = cell.head; cell.walk; cell.walk = cell.walk->next) one(cell.walk->particle, false);
            }
        } else {
            for (int i = 0; i < set->count; i++) one(i, true);
        }
    }
    // The queued quads must go out while their effect is still set, so the flush precedes both
    // resets.
    flushQuads(d);
    setQuadEffect(d, nullptr);
    setWorldIdentity(d);
}

}  // namespace

void drawPetalsSet(PetalsSet* set, float width, float height, Vector3 camera, float zfar, const Matrix4* reflection)
{
    if (!set) return;
    RenderDevice* d = set->device ? set->device : processDevice;
    if (!d) return;
    // Held until the draw ends, so no emitter or step can change the particles or the grid during
    // the walk.
    std::lock_guard<std::recursive_mutex> hold(set->lock);
    // This comes before the static buffer is looked at, so a set whose count has fallen to 0 is
    // not drawn even if it still has one.
    if (set->count <= 0 || !set->particles) return;
    Matrix4 m;
    mat4Identity(&m);
    mat4MulEulersDegreesVec(&m, &set->rotation);
    mat4AddTranslationVec(&m, &set->translation);
    Matrix4 w = m;
    if (reflection) mat4Multiply(&w, &m, reflection);
    setDeviceWorldMatrix(d, &w);
    if (set->staticBuffer) {
        drawStatic(d, set);
        flushQuads(d);
        setQuadEffect(d, nullptr);
        setWorldIdentity(d);
        return;
    }
    drawProjected(d, set, w, width, height, camera, zfar);
}

void drawPetalsSetByNumber(int32_t n, const Matrix4* reflection)
{
    RenderDevice* d = processDevice;
    if (!d) return;
    setWorldIdentity(d);
    // These states are set before the slot is looked up, so they stay on the device even when the
    // slot is empty.
    setRenderState(d, kBlendState, kBlendOn);
    setRenderState(d, kDepthState, kDepthOn);
    setRenderState(d, kDepthState, kDepthWriteOff);
    setRenderState(d, kCullState, kFrontClockwise);
    PetalsSet* set = petalsSetAt(n);
    if (!set) return;
    if (set->active) {
        // drawProjected replaces this blend with its own choice, but depth writes stay on for it.
        if (set->staticFlag) {
            setRenderState(d, kDepthState, kDepthOn);
            setRenderState(d, kBlendState, kBlendHigh);
        }
        const SceneContext* s = currentScene;
        drawPetalsSet(set, float(getRenderTargetWidth(d)), float(getRenderTargetHeight(d)),
                      s ? s->cameraEye : Vector3{0.0f, 0.0f, 0.0f}, s ? s->zfar : 10000.0f, reflection);
    }
    flushQuads(d);
}

int32_t petalsSetStaticFlag(const PetalsSet* set) { return set ? set->staticFlag : 0; }

// Goes round the card in order, which the triangles 0 1 2 and 0 2 3 rely on.
const float petalsCardCorners[4][2] = {{-1.0f, -1.0f}, {1.0f, -1.0f}, {1.0f, 1.0f}, {-1.0f, 1.0f}};

// first and end are card numbers, end exclusive. Cards 2 to 4 of 10 (first 2, end 5) give indices
// 12 to 30 and vertex limits 7 and 21, clamped to 0 and 4 x n at the ends.
void appendPetalsCardRange(VertexBuffer* buffer, int first, int end, int n, int32_t texture)
{
    VertexBufferSubset s = makeVertexBufferSubset();
    s.startIndex = 6 * first;
    s.endIndex = 6 * end;
    s.minVertex = std::max(0, 4 * first - 1);
    s.maxVertex = std::min(4 * n, 4 * end + 1);
    s.texture = int16_t(texture);
    appendVertexBufferSubset(buffer, s);
}

VertexBuffer* newPetalsCardBuffer(PetalsSet* set, int n)
{
    VertexBuffer* buffer = new VertexBuffer;
    VertexBuffer_construct(buffer);
    buffer->device = set->device;
    buffer->flags = VB_XYZ | VB_DIFFUSE | VB_TEX0 | VB_TEX1;
    allocateVertexBufferNoKeys(buffer, 4 * n, 6 * n);
    return buffer;
}

void buildPetalsVertexBuffer(PetalsSet* set)
{
    if (!set) return;
    std::lock_guard<std::recursive_mutex> hold(set->lock);
    // The former buffer goes before the count is tested, so an empty set ends up without one.
    deleteVertexBuffer(set->staticBuffer);
    set->staticBuffer = nullptr;
    set->alphaTested = 0;
    const int n = set->count;
    if (n <= 0) return;
    std::vector<int> order(static_cast<size_t>(n));
    std::iota(order.begin(), order.end(), 0);
    // Sorts slot numbers, not particles, so the slots and any grid nodes naming them stay valid.
    // Texture comes first, which makes each texture one unbroken run; equal cards keep their slot
    // order.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        const PetalParticle &pa = set->particles[a], &pb = set->particles[b];
        return pa.texture != pb.texture ? pa.texture < pb.texture : pa.kind < pb.kind;
    });
    VertexBuffer* buffer = newPetalsCardBuffer(set, n);
    const auto& corners = petalsCardCorners;
    int subsetStart = 0;
    for (int q = 0; q < n; q++) {
        const PetalParticle& p = set->particles[order[size_t(q)]];
        const bool impostor = p.kind == kPetalImpostor;
        if (impostor) set->alphaTested = 1;
        // An impostor card stands on its point (y grows downwards); the others are centred on it.
        const Vector3 at = {p.position.x + p.offset.x, p.position.y + p.offset.y - (impostor ? p.size : 0.0f),
                            p.position.z + p.offset.z};
        // All four corners get the same position, and the effect spreads them. An impostor of size
        // 8 stores half-sizes (4, 8), any other card (8, 8).
        for (int c = 0; c < 4; c++) {
            const int v = 4 * q + c;
            setVertexPositionXYZ(buffer, v, at.x, at.y, at.z);
            setVertexColor(buffer, v, p.colour[0], p.colour[1], p.colour[2], p.alpha);
            setVertexTexCoord(buffer, v, corners[c][0], corners[c][1]);
            setVertexTexCoord1(buffer, v, impostor ? p.size * 0.5f : p.size, p.size);
        }
        setFaceIndices(buffer, 2 * q, 4 * q, 4 * q + 1, 4 * q + 2);
        setFaceIndices(buffer, 2 * q + 1, 4 * q, 4 * q + 2, 4 * q + 3);
        // The end test comes first and keeps order from being read past its last entry. Textures
        // 3, 3, 5 give the card ranges 0 to 2 and 2 to 3.
        const bool last = q + 1 == n || set->particles[order[size_t(q + 1)]].texture != p.texture;
        if (last) {
            appendPetalsCardRange(buffer, subsetStart, q + 1, n, p.texture);
            subsetStart = q + 1;
        }
    }
    unlockVertexBuffer(buffer);
    unlockIndexBuffer(buffer);
    // The set takes the buffer only once it is filled and unlocked; it is a snapshot, so later
    // steps do not move its cards.
    set->staticBuffer = buffer;
}
