// The reflection surface pass: the scene drawn once more mirrored in a plane
// into the current target, and the script's form that draws it into a
// secondary surface.
#include <cmath>
#include <utility>

#include "base/matrix4.h"
#include "mesh/mesh_object.h"
#include "physics/object_bounds.h"
#include "render/device/draw_core.h"
#include "render/device/effect_constant_setters.h"
#include "render/device/effects.h"
#include "render/device/quad_batch.h"
#include "render/device/render_device.h"
#include "renderers/object_draw_common.h"
#include "renderers/object_drawing.h"
#include "renderers/pass_target.h"
#include "renderers/reflection_passes.h"
#include "renderers/render_settings.h"
#include "renderers/scene_mode_renderers.h"
#include "renderers/scene_overlays.h"
#include "scene/scene_context.h"
#include "scene/visibility_tests.h"
#include "script/runtime/run_script.h"

using namespace effect_slot;
using namespace objectdraw;

namespace {

constexpr int kLightSpot = 1022;
// Tested against an added object's kind in drawReflectedAdded: objects with the bit belong to the
// Glass group, those without it to Opaque or Last.
constexpr int kGlassBit = 4;

// Keeps the loops inside the fixed-size scene and light tables: with a limit of 8, a count of -1
// gives 0 and 12 gives 8.
int clampCount(int n, int limit) { return n < 0 ? 0 : (n > limit ? limit : n); }

bool inFront(const ReflectionSurface& s, Vector3 p)
{
    // Strictly above 0, so a point on the plane is not in front. With plane (0, 1, 0, -2), y = 3
    // gives 1 and passes, while y = 2 gives 0 and fails. Only the sign counts, so the normal need
    // not be unit length here.
    return s.plane.x * p.x + s.plane.y * p.y + s.plane.z * p.z + s.plane.w > 0.0f;
}

bool skinned(const SceneContext* s, int j, const MeshObject* o) { return s->worldBoneTrees[j] || o->boneTree; }

// Whether O (at p, inside world object `container` of the table or none)
// lies inside a reached world object's bounds widened by margin: its own
// container when it has one (reached and not EXTERIOR), else any reached
// world object below EXTERIOR without a skeleton.
bool insideReached(const SceneContext* s, int32_t container, Vector3 p, float margin)
{
    const int worlds = clampCount(s->worldCount, kSceneWorldObjects);
    // A container index of 0 or more settles the answer alone, with no fall back to the scan
    // below. An index past the clamped count gives a null W and so false.
    if (container >= 0) {
        const MeshObject* W = container < worlds ? s->worldObjects[container] : nullptr;
        return W && W->linkDepth && W->kind != kMeshKindExterior && isInsideObjectBounds(p, W->worldBox, margin);
    }
    for (int j = 0; j < worlds; j++) {
        const MeshObject* W = s->worldObjects[j];
        // Skinned world objects do not count as surroundings in this scan. drawReflectedSkinned
        // relies on that: a skinned object without a container would otherwise be found inside its
        // own bounds.
        if (W && W->linkDepth && W->kind < kMeshKindExterior && !skinned(s, j, W) &&
            isInsideObjectBounds(p, W->worldBox, margin))
            return true;
    }
    return false;
}

// A smooth world object: the ambient draw with the second ambient colour,
// then one additive draw per light slot that holds a light.
void drawSmoothWorld(SceneContext* s, RenderDevice* d, int j, const MeshObject* o, const Matrix4& mirror)
{
    VertexBuffer* ambient = slotEffect(s, EFFECT_SCRIPT_AMBIENT);
    VertexBuffer* buffer = s->worldVertexBuffers[j];
    if (ambient) {
        setDrawEffect(d, ambient);
        setSubsetDrawHook(d, &s->drawHooks[kAmbientTexBumpHook]);
        setRenderState(d, kCullState, kFrontCounterClockwise);
        setEffectMatrix(ambient, "REFLEC", &mirror);
        bindWorldAndParams(s, ambient, o->worldMatrix, o);
        setVector4(ambient, "Ambient", s->ambientSecond);
        drawWith(d, buffer, ambient);
    }
    // One effect serves all three light slots; when none is found the object keeps just its
    // ambient draw.
    VertexBuffer* L = orElse(passContext(o, kLightContext), slotEffect(s, activeWorldLightEffect));
    if (L)
        for (int slot = 0; slot < 3; slot++) {
            const int32_t light = o->lightLinks[slot];
            if (!isLightRecord(light)) continue;
            // The hook is picked by adding the slot number, so the hooks for the three light slots
            // must stay consecutive in drawHooks, in slot order.
            setSubsetDrawHook(d, &s->drawHooks[kLightSlot1Hook + slot]);
            bindWorldAndParams(s, L, o->worldMatrix, o);
            setEffectMatrix(L, "REFLEC", &mirror);
            bindLightConstants(d, L, light);
            drawWith(d, buffer, L);
        }
    endObjectDraw(d);
}

// The reached static world objects in front of the plane. Returns
// the largest bounding radius drawn (at least R).
float drawReflectedWorld(SceneContext* s, RenderDevice* d, const ReflectionSurface& surface, const Matrix4& mirror,
                         float R)
{
    for (int j = 0; j < clampCount(s->worldCount, kSceneWorldObjects); j++) {
        const MeshObject* o = s->worldObjects[j];
        if (!o) continue;
        Vector3 T = translationOf(o->worldMatrix);
        // The plane test uses a point three quarters of the way up the box instead of the object's
        // origin: a box from 0 to 4 gives (3 * 4 + 0) / 4 = 3. An object standing at height 0 and
        // rising through a plane at height 2 is therefore still drawn.
        T.y = (3.0f * o->worldBox[3] + o->worldBox[2]) / 4.0f;
        // Set for each object, not once before the loop, so that a base draw does not depend on
        // the blending left by the additive light draws of a smooth object before it.
        setRenderState(d, kBlendState, kBlendOff);
        if (!o->linkDepth || !inFront(surface, T)) continue;
        if (o->kind >= kMeshKindExterior || skinned(s, j, o)) continue;
        if (!s->package.smoothing[j]) {
            setDeviceWorldMatrix(d, &o->worldMatrix);
            setRenderState(d, kCullState, o->kind ? kFrontClockwise : kFrontCounterClockwise);
            setRenderState(d, kLightingState, 0);
            setRenderState(d, kDepthState, kDepthOn);
            setRenderState(d, kTransparencyClassState, 65);
            // No mirror matrix is passed on this path, so the mirroring has to come from the
            // device's reflection matrix, which must be set before the pass starts, as
            // renderReflectionIntoSurface does.
            drawWith(d, s->worldVertexBuffers[j], nullptr);
        } else {
            setRenderState(d, kLightingState, 0);
            setRenderState(d, kDepthState, kDepthOn);
            setRenderState(d, kTransparencyClassState, 65);
            setDeviceWorldMatrix(d, &o->worldMatrix);
            drawSmoothWorld(s, d, j, o, mirror);
        }
        // Only objects that were really drawn raise the limit; skipped ones have left the loop by
        // now.
        if (o->radius > R) R = o->radius;
    }
    return R;
}

// The groups are drawn in this order, with the dynamic lights between Glass and Last. Opaque and
// Glass take objects with drawOrder 0, split by the glass bit; Last takes those without the bit
// and with drawOrder 1.
enum class AddedGroup { Opaque, Glass, Last };

// One group of the added objects.
void drawReflectedAdded(SceneContext* s, RenderDevice* d, const ReflectionSurface& surface, const MeshObject* container,
                        const Matrix4& mirror, float R, AddedGroup group)
{
    const int worlds = clampCount(s->worldCount, kSceneWorldObjects);
    for (int i = 0; i < clampCount(s->addedCount, kSceneAddedObjects); i++) {
        const MeshObject* o = s->addedObjects[i];
        if (!o || !s->addedVertexBuffers[i]) continue;
        const bool glass = (o->kind & kGlassBit) != 0;
        // The radius must be strictly below the limit: with R = 13 an object of radius 13 is left
        // out. A limit of 0 therefore draws no added objects.
        if (glass != (group == AddedGroup::Glass) || !(o->radius < R)) continue;
        if (o->drawOrder != (group == AddedGroup::Last ? 1 : 0)) continue;
        const Vector3 Q = translationOf(o->worldMatrix);
        const bool front = inFront(surface, Q), visible = objectFrameVisible(o) != 0;
        bool draw = false;
        switch (group) {
        case AddedGroup::Opaque:
            if (!(front || !container) || !visible) continue;
            // The bounds are widened by 1.2 times the object's own radius, so one of radius 5
            // still counts as inside up to 6 units beyond the box.
            draw = !container || insideReached(s, o->containerIndex, Q, o->radius * 1.2f);
            break;
        case AddedGroup::Glass:
            if (!front || !visible) continue;
            // Glass without a container is searched for by position. Glass with one needs only
            // that container to be reached and not EXTERIOR, with no test against its box.
            if (o->containerIndex < 0) {
                draw = insideReached(s, -1, Q, o->radius);
            } else {
                const MeshObject* W = o->containerIndex < worlds ? s->worldObjects[o->containerIndex] : nullptr;
                draw = W && W->linkDepth && W->kind != kMeshKindExterior;
            }
            break;
        case AddedGroup::Last:
            // A null container waives the frame visibility test for this group, but the
            // addedVisible entry must be set either way.
            if (!front || !(visible || !container) || !s->addedVisible[i]) continue;
            draw = !container || insideReached(s, o->containerIndex, Q, o->radius * 1.2f);
            break;
        }
        if (!draw) continue;
        if (group == AddedGroup::Last && o->drawFlat == 1) drawAddedFlat(s, i, 1);
        else drawAddedPass(s, i, o->position, o->worldMatrix, mirror, -1, d->textureBase, s);
    }
}

// The skinned world objects in front of the plane.
void drawReflectedSkinned(SceneContext* s, RenderDevice* d, const ReflectionSurface& surface)
{
    for (int j = 0; j < clampCount(s->worldCount, kSceneWorldObjects); j++) {
        const MeshObject* o = s->worldObjects[j];
        if (!o || !s->worldBoneTrees[j] || !s->worldVisible[j]) continue;
        const Vector3 T = translationOf(o->worldMatrix);
        if (!inFront(surface, T) || !insideReached(s, o->containerIndex, T, o->radius)) continue;
        setDeviceWorldMatrix(d, &o->worldMatrix);
        s->drawSwitches.passLight = -1;
        drawWorldObject(s, -1, j, o->containerIndex, T, 0, 0, s);
    }
}

// A flare for each light below N in front of the plane whose
// mirrored position lies in front of the camera.
void drawReflectedFlares(RenderDevice* d, const ReflectionSurface& surface, const Matrix4& mirror, int32_t N)
{
    setRenderState(d, kCullState, kFrontClockwise);
    setRenderState(d, kBlendState, kBlendHigh);
    setRenderState(d, kDepthState, kDepthOn);
    // Two values go through the same state: the first turns depth on, the second stops writes, so
    // nearer geometry hides a flare while the flare itself leaves the depth buffer unchanged.
    setRenderState(d, kDepthState, kDepthWriteOff);
    setRenderState(d, kAlphaTestState, kSwitchDisable);
    const float pw = float(d->primaryTargetWidth > 0 ? d->primaryTargetWidth : d->deviceWidth);
    const float ph = float(d->primaryTargetHeight > 0 ? d->primaryTargetHeight : d->deviceHeight);
    const float tw = float(getRenderTargetWidth(d)), th = float(getRenderTargetHeight(d));
    // Ratio of the primary's aspect to the target's, applied to the flare's height so that it
    // looks square once the image is stretched to the primary's shape. A 1920 x 1080 primary and a
    // 1024 x 1024 target give about 1.78; any size of 0 gives 1.
    const float k = (ph > 0 && th > 0 && tw > 0) ? (pw / ph) / (tw / th) : 1.0f;
    const int count = clampCount(N, kDeviceLightCount);
    for (int i = 0; i < count; i++) {
        const Vector3 p = d->lights[i].position;
        if (!inFront(surface, p)) continue;
        float v[3] = {p.x, p.y, p.z};
        // The order matters: the light is mirrored in world space first, then taken into view
        // space, where v[2] is its depth.
        if (!transformRowPoint(v, mirror) || !transformRowPoint(v, d->matrices[kViewMatrix])) continue;
        // Drops lights behind the camera and also keeps the division by v[2] below away from zero.
        if (!(v[2] > 0.0f)) continue;
        // Half the flare's width, shrinking with depth. With distanceToScreen 800, depth 100 and a
        // primary 1920 wide, it is 800 * 4.75 / 100 = 38, so the quad is 76 wide and centred on
        // the light.
        const float size = d->distanceToScreen * 4.75f / v[2] / (pw > 0 ? pw / 1920.0f : 1.0f);
        float screen[3];
        if (!projectViewPoint(d, {v[0], v[1], v[2]}, screen)) continue;
        setTextureStage0(d, kLightSpot);
        addScreenQuadZOpaque(d, screen[2] - 0.0001f, 1.0f, screen[0] - size, screen[1] - size * k, 2.0f * size,
                             2.0f * size * k, 0, 0, 1, 1, 1, 1, 1);
    }
    // Draws the queued quads while the blend, depth and culling states set at the top of this
    // function still hold.
    flushQuads(d);
}

}  // namespace

void drawReflectionSurface(SceneContext* scene, const ReflectionSurface& surface, const MeshObject* container,
                           const Matrix4& mirror, float startRadius, float extraA, float extraB)
{
    RenderDevice* d = deviceOf(scene);
    if (!scene || !d) return;
    // The world objects must come first, because the largest radius drawn here sets the size limit
    // for all three added groups.
    float R = drawReflectedWorld(scene, d, surface, mirror, startRadius);
    scene->drawSwitches.passLight = -1;
    setRenderState(d, kCullState, kFrontCounterClockwise);
    // With startRadius 0 and a largest drawn radius of 10 the limit is 13; with startRadius 50 it
    // is 65, since the start value acts as a floor.
    R *= 1.3f;
    drawReflectedAdded(scene, d, surface, container, mirror, R, AddedGroup::Opaque);
    scene->drawSwitches.passLight = -1;
    setRenderState(d, kCullState, kFrontCounterClockwise);
    drawReflectedAdded(scene, d, surface, container, mirror, R, AddedGroup::Glass);
    drawReflectedSkinned(scene, d, surface);
    if (ScriptFunction* interior = static_cast<ScriptFunction*>(scene->drawFunctions)) runScriptInt(interior, nullptr);
    setRenderState(d, kPolygonOffsetState, 0);
    // Set again so that the lights do not depend on the matrix the interior script left behind;
    // the same is done after the light pass for the Last group.
    setReflectionMatrix(d, &mirror);
    // N bounds the flare loop. The dynamic light pass puts the device light count back before it
    // returns, so the lights it defined can be reached only through the slot number it returns,
    // not through d->lightCount.
    const int32_t N = scene->reflectDynamicLights
                          ? drawReflectionDynamicLights(scene, mirror, scene->reflectSecondaries, scene->reflectClones,
                                                        extraA, extraB, container == nullptr)
                          : d->lightCount;
    setRenderState(d, kPolygonOffsetState, 0);
    scene->drawSwitches.passLight = -1;
    setRenderState(d, kCullState, kFrontCounterClockwise);
    setReflectionMatrix(d, &mirror);
    drawReflectedAdded(scene, d, surface, container, mirror, R, AddedGroup::Last);
    drawReflectedFlares(d, surface, mirror, N);
}

void drawReflectionSurfacePass(SceneContext* scene, ReflectionSurface surface, const MeshObject* container,
                               Matrix4 mirror, float extraA, float extraB)
{
    // With a start radius of 0 the size limit rests on the world objects alone: if none is drawn
    // it stays 0 and no added object appears.
    drawReflectionSurface(scene, surface, container, mirror, 0.0f, extraA, extraB);
}

namespace {

bool finite4(Vector4 p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z) && std::isfinite(p.w); }

// "VIEWPROJ" again on the effects the mirrored objects draw with.
void rebindViewProj(SceneContext* s)
{
    for (int slot :
         {EFFECT_SCRIPT_AMBIENT, EFFECT_SCRIPT_BUMP, EFFECT_SCRIPT_BUMP_ENVMAP_BASIC, EFFECT_SCRIPT_MORPH_AMB})
        if (VertexBuffer* e = slotEffect(s, slot)) setEffectViewProj(e, "VIEWPROJ");
}

}  // namespace

bool renderReflectionIntoSurface(SceneContext* scene, int32_t surf, float sx, float sy, Vector4 plane, float radius)
{
    RenderDevice* d = deviceOf(scene);
    if (!scene || !d) return false;
    if (surf < kSecondary1 || surf > kSecondary1 + 20) return false;
    // Every rejection happens before the first state change, so a false return leaves the target
    // and the render states as they were.
    if (!finite4(plane) || !std::isfinite(radius) || radius < 0.0f) return false;
    const float length = std::sqrt(plane.x * plane.x + plane.y * plane.y + plane.z * plane.z);
    // Finite components can still overflow when squared: 1e30 gives an infinite length, which is
    // refused here along with a zero normal.
    if (!(length > 0.0f) || !std::isfinite(length)) return false;
    if (!std::isfinite(sx)) sx = 0.0f;
    if (!std::isfinite(sy)) sy = 0.0f;

    const int32_t texture = secondarySurfaceTexture(surf);
    // Must be read before the target changes below, since it is what the restore at the end goes
    // back to.
    const int32_t previous = currentRenderTargetCode(d);
    // Stays 1 for the whole pass and is cleared just before the return; no early return lies in
    // between, so it cannot be left set.
    reflectionSurfaceDrawing = 1;
    setRenderState(d, kTargetPassState, surf);
    setRenderState(d, kDepthState, kDepthOn);
    // sx and sy reach only the dynamic light pass, as its extra values; the viewport and
    // projection below do not use them.
    if (!scene->waterEffectScaling && previous == kRenderPrimary) {
        sx = float(d->deviceWidth);
        sy = float(d->deviceHeight);
    }
    setRenderState(d, kSecondarySurfaceState, 36);
    setDeviceViewport(d, 0, 0, getRenderTargetWidth(d), getRenderTargetHeight(d));
    // The viewport takes the target's size but the projection the device's, so the image keeps the
    // screen's proportions and is squeezed into the target. The flares' height factor allows for
    // this.
    applyProjectionWithSize(d, d->deviceWidth, d->deviceHeight);
    setViewMatrix(d, &scene->sceneView);
    rebindViewProj(scene);
    setRenderState(d, kTargetPassState, kPassRender);
    clearColorDepth(d);
    setRenderState(d, kCullState, kFrontClockwise);
    setRenderState(d, kTransparencyClassState, 65);
    setRenderState(d, kLightingState, 0);
    setRenderState(d, kDepthState, kDepthLessEqual);
    setRenderState(d, kPolygonOffsetState, 0);

    // The mirror of the plane with its normal made a unit vector.
    const Vector4 unitPlane = {plane.x / length, plane.y / length, plane.z / length, plane.w / length};
    Matrix4 mirror;
    // Dividing all four terms by the length keeps the same plane: (0, 2, 0, -6) becomes (0, 1, 0,
    // -3), still the height 3, and a point at height 5 mirrors to height 1.
    mat4SetReflection(&mirror, unitPlane.x, unitPlane.y, unitPlane.z, unitPlane.w);
    setReflectionMatrix(d, &mirror);
    drawReflectionSurface(scene, ReflectionSurface{unitPlane}, nullptr, mirror, radius, sx, sy);

    Matrix4 identity;
    mat4Identity(&identity);
    // Back to identity, or whatever is drawn next with the device's reflection matrix would still
    // come out mirrored.
    setReflectionMatrix(d, &identity);
    setRenderTargetAndViewport(scene, previous);
    if (previous != kRenderPrimary) setDeviceViewport(d, 0, 0, getRenderTargetWidth(d), getRenderTargetHeight(d));
    else setDeviceViewport(d, 0, 0, d->deviceWidth, d->deviceHeight);
    applyProjectionWithSize(d, d->deviceWidth, d->deviceHeight);
    setViewMatrix(d, &scene->sceneView);
    for (const auto& state : {std::pair<int, int>{kPolygonOffsetState, 0},
                              {kBlendState, kBlendOn},
                              {kCullState, kFrontClockwise},
                              {kDepthState, kDepthOn},
                              {kTextureUnit0State, kTextureUnitOff},
                              {27, 103}})
        setRenderState(d, state.first, state.second);
    // Bound only after the old target is back, so the surface is no longer being drawn into when
    // it is used as a texture, and after the list above has turned texture unit 0 off.
    setTextureStage0(d, texture);
    // Applied in sequence, so the order of entries matters: depth goes through off, on and
    // less-equal and ends on the last, and blending, turned on by the first list, ends off.
    for (const auto& state : {std::pair<int, int>{27, 103},
                              {kTargetPassState, kPassRender},
                              {kCullState, kFrontClockwise},
                              {kTransparencyClassState, 65},
                              {kLightingState, 0},
                              {kDepthState, kDepthOff},
                              {kDepthState, kDepthOn},
                              {kDepthState, kDepthLessEqual},
                              {kBlendState, kBlendOff}})
        setRenderState(d, state.first, state.second);
    reflectionSurfaceDrawing = 0;
    return true;
}
