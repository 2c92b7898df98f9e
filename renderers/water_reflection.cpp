// The water reflection set up before a frame: the first reflective EXTERIOR
// world object near the camera target gives the plane the scene is mirrored
// in; the water surfaces are marked in the stencil (or the water surface
// target is made current) and the mirror of the plane becomes the device's
// reflection matrix.
#include <cmath>

#include "base/matrix4.h"
#include "mesh/mesh_object.h"
#include "render/device/draw_core.h"
#include "render/device/effect_constant_setters.h"
#include "render/device/effects.h"
#include "render/device/quad_batch.h"
#include "render/device/render_device.h"
#include "renderers/object_draw_common.h"
#include "renderers/reflection_passes.h"
#include "renderers/render_settings.h"
#include "renderers/scene_mode_renderers.h"
#include "renderers/scene_render_seams.h"
#include "scene/scene_context.h"
#include "scene/visibility_tests.h"

using namespace effect_slot;

// Picks one reflective surface per frame and turns its plane into a mirror matrix, with the eye's
// side of the plane deciding the path. On the positive side the surfaces are just marked and the
// result is false; otherwise the target or the stencil is prepared, the mirror is set and the
// reflector is recorded in the scene. This variable carries the render target that was current
// before the water target replaced it, so it is up to date only after prepareWaterTarget has run.
int32_t waterMainTarget = kRenderPrimary;

namespace {

int worldCount(const SceneContext* s)
{
    return s->worldCount < 0 ? 0 : (s->worldCount > kSceneWorldObjects ? kSceneWorldObjects : s->worldCount);
}

// The plane count is part of the test because prepareWaterReflection reads planes[0] of the object
// found without checking again.
bool reflectsWater(const MeshObject* o) { return o && o->kind == kMeshKindExterior && o->planeNb[0] > 0; }

float planeSide(const Vector4& p, Vector3 x) { return p.x * x.x + p.y * x.y + p.z * x.z + p.w; }

// Two limits: the object's y may exceed the target's by less than half of zfar, then the distance
// must stay below zfar / divisor plus the radius over the square root of 2. With zfar 300, divisor
// 1.5 and radius 20 that is 200 + 14.1 = 214.1. The first test is negated so that a NaN also
// fails.
bool inRange(const SceneContext* s, const MeshObject* o)
{
    const Vector3 t = s->cameraTarget, p = o->position;
    if (!(s->zfar / 2.0f > p.y - t.y)) return false;
    const float dx = p.x - t.x, dy = p.y - t.y, dz = p.z - t.z;
    const float divisor = zfarWaterDiv != 0.0f ? zfarWaterDiv : 1.5f;
    return std::sqrt(dx * dx + dy * dy + dz * dz) < s->zfar / divisor + o->radius / std::sqrt(2.0f);
}

void drawOwnEffect(RenderDevice* d, VertexBuffer* b)
{
    if (!b) return;
    setCurrentVertexBuffer(d, b);
    drawCurrentVertexBuffer(d);
}

// A camera above the water: every water surface marked in the stencil, no
// mirrored image.
void markWaterSurfaces(SceneContext* s, RenderDevice* d)
{
    setRenderState(d, kCullState, kFrontClockwise);
    setRenderState(d, kLightingState, 0);
    setRenderState(d, kTransparencyClassState, 67);
    setRenderState(d, kDepthState, kDepthOn);
    setRenderState(d, kDepthState, 258);
    setRenderState(d, kTargetPassState, kPassStencil);
    setRenderState(d, kTargetPassState, kPassBothWriteZ);
    Matrix4 identity;
    mat4Identity(&identity);
    // The surfaces are drawn where they stand, so a mirror left on the device from an earlier
    // frame has to be replaced by the identity first.
    setReflectionMatrix(d, &identity);
    for (int j = 0; j < worldCount(s); j++) {
        const MeshObject* o = s->worldObjects[j];
        if (!reflectsWater(o)) continue;
        const Matrix4 W = placedWorldMatrix(o);
        setDeviceWorldMatrix(d, &W);
        drawOwnEffect(d, s->worldVertexBuffers[j]);
    }
    setRenderState(d, kDepthState, kDepthLessEqual);
    setRenderState(d, kTargetPassState, kPassRender);
    setRenderState(d, kStencilState, 258);
}

// The water surface target made current for the mirrored image.
void prepareWaterTarget(SceneContext* s, RenderDevice* d)
{
    // Read before the pass state below switches targets; afterwards the current code would be that
    // of the water target.
    waterMainTarget = currentRenderTargetCode(d);
    setRenderState(d, kTargetPassState, s->waterEffectSurfaceConstant);
    // The clear must follow the switch, or it would wipe the main target instead. The viewport
    // size below is likewise that of the target now current.
    clearColorDepth(d);
    setRenderState(d, kSecondarySurfaceState, s->waterEffectScaling || waterMainTarget == kRenderPrimary ? 36 : 37);
    setRenderState(d, kAlphaTestState, kSwitchDisable);
    setDeviceViewport(d, 0, 0, getRenderTargetWidth(d), getRenderTargetHeight(d));
    if (s->waterEffectScaling) applyProjectionWithSize(d, d->deviceWidth, d->deviceHeight);
    else applyProjectionNoSize(d);
    setViewMatrix(d, &s->sceneView);
}

// Stencil water: the water surfaces drawn into the stencil, then the depth
// behind them pushed back by a full-target quad so that the mirrored image
// can be drawn there.
void prepareStencilWater(SceneContext* s, RenderDevice* d)
{
    setRenderState(d, kTextureUnit0State, 98);
    setRenderState(d, kTextureUnit1State, 98);
    setAmbientColor(d, s->ambient.x, s->ambient.y, s->ambient.z);
    setRenderState(d, kDepthState, kDepthLessEqual);
    Matrix4 identity;
    mat4Identity(&identity);
    SubsetDrawHook* hook = &s->drawHooks[kAmbientTexBumpHook];
    VertexBuffer* ambient = objectdraw::slotEffect(s, EFFECT_SCRIPT_AMBIENT);
    for (int j = 0; j < worldCount(s); j++) {
        const MeshObject* o = s->worldObjects[j];
        if (!reflectsWater(o)) continue;
        const Matrix4 W = placedWorldMatrix(o);
        setDeviceWorldMatrix(d, &W);
        // The states are set again per object because the smoothing branch below turns the culling
        // round and would otherwise leave it so for the next object.
        setRenderState(d, kCullState, kFrontCounterClockwise);
        setRenderState(d, kLightingState, 0);
        setRenderState(d, kTransparencyClassState, 67);
        setRenderState(d, kDepthState, kDepthOn);
        setRenderState(d, kTargetPassState, kPassStencil);
        setRenderState(d, kStencilState, 24);
        // The override and the hook belong to this object only: an object
        // without the smoothing flag that follows draws with its own effect.
        VertexBuffer* effect = nullptr;
        if (s->package.smoothing[j] && ambient) {
            effect = ambient;
            setSubsetDrawHook(d, hook);
            setRenderState(d, kCullState, kFrontClockwise);
            setEffectViewProj(ambient, "VIEWPROJ");
            // The identity keeps the surface unmirrored in this effect: it is the water itself
            // that is drawn here, not its reflection.
            setEffectMatrix(ambient, "REFLEC", &identity);
            objectdraw::bindWorldAndParams(s, ambient, W, o);
            objectdraw::setVector4(ambient, "Ambient", s->ambient);
        }
        setDrawEffect(d, effect);
        drawOwnEffect(d, s->worldVertexBuffers[j]);
        objectdraw::endObjectDraw(d);
    }
    objectdraw::endObjectDraw(d);
    setRenderState(d, kBlendState, kBlendOff);
    setRenderState(d, kCullState, kFrontClockwise);
    setRenderState(d, kDepthState, kDepthOn);
    setRenderState(d, kTargetPassState, kPassBothWriteZ);
    setRenderState(d, kStencilState, 26);
    setRenderState(d, kDepthState, 257);
    setRenderState(d, kTextureUnit0State, kTextureUnitOff);
    // The quad covers the whole current target, so the stencil state set above has to limit it to
    // the water. The states after it prepare the drawing of the mirrored image.
    addScreenQuadTextured(d, 0, 0, float(getRenderTargetWidth(d)), float(getRenderTargetHeight(d)), 0, 0, 1, 1, 1, 1,
                          1);
    setRenderState(d, kTargetPassState, kPassBoth);
    setRenderState(d, kStencilState, 26);
    setRenderState(d, kCullState, kFrontClockwise);
    setRenderState(d, kTransparencyClassState, 65);
    setRenderState(d, kLightingState, 0);
    setRenderState(d, kDepthState, kDepthOn);
    setRenderState(d, kDepthState, kDepthLessEqual);
    setRenderState(d, kPolygonOffsetState, 0);
}

}  // namespace

// Rotation first, then translation, so the object turns about its own origin and not about the
// world's. The angles are in degrees and no scale is applied.
Matrix4 placedWorldMatrix(const MeshObject* o)
{
    Matrix4 W;
    mat4Identity(&W);
    mat4MulEulersDegrees(&W, o->rotation.x, o->rotation.y, o->rotation.z);
    mat4AddTranslation(&W, o->position.x, o->position.y, o->position.z);
    return W;
}

// Returns the first match in index order, not the nearest, or -1. The occlusion test comes last,
// so it runs just for objects that passed the kind, visibility and range tests.
int32_t findWaterReflector(const SceneContext* scene)
{
    if (!scene) return -1;
    for (int j = 0; j < worldCount(scene); j++) {
        const MeshObject* o = scene->worldObjects[j];
        if (!reflectsWater(o) || !objectFrameVisible(o) || !inRange(scene, o)) continue;
        if (testOcclusionWorldObject(scene, j, 666)) return j;
    }
    return -1;
}

bool prepareWaterReflection(SceneContext* scene)
{
    if (!scene || scene->exteriorReflections) return false;
    RenderDevice* d = objectdraw::deviceOf(scene);
    if (!d) return false;
    // Must come before the stencil path, which hands one of these hooks to the device.
    remakeDrawHooks(scene);
    const int32_t j = findWaterReflector(scene);
    if (j < 0) return false;
    const MeshObject* o = scene->worldObjects[j];
    const Matrix4 W = placedWorldMatrix(o);
    setDeviceWorldMatrix(d, &W);
    const Vector4 plane = o->planes[0];
    // The plane is compared with the eye directly, without the object's matrix, so it has to be in
    // world coordinates. The sign alone matters here, hence no unit length yet; an eye exactly on
    // the plane gives 0 and takes the mirror path. Returning false here means no mirror, although
    // the surfaces have been drawn.
    if (planeSide(plane, scene->cameraEye) > 0.0f) {
        markWaterSurfaces(scene, d);
        return false;
    }
    // Without secondary surfaces neither target nor stencil is prepared, but the mirror is still
    // set and the result is true.
    if (d->secondarySurfacesOn) {
        if (scene->waterEffectOn) prepareWaterTarget(scene, d);
        else prepareStencilWater(scene, d);
    }
    Vector4 unitPlane = plane;
    const float length = std::sqrt(plane.x * plane.x + plane.y * plane.y + plane.z * plane.z);
    // w is divided along with the normal so that the plane stays where it is: (0, 2, 0, -10)
    // becomes (0, 1, 0, -5). A zero normal is left as it stands.
    if (length > 0.0f) unitPlane = {plane.x / length, plane.y / length, plane.z / length, plane.w / length};
    Matrix4 mirror;
    mat4SetReflection(&mirror, unitPlane.x, unitPlane.y, unitPlane.z, unitPlane.w);
    setReflectionMatrix(d, &mirror);
    // Written on success alone: after a false result these two still hold the values of an earlier
    // call.
    scene->reflectorObject = j;
    scene->reflectorPlane = unitPlane;
    return true;
}
