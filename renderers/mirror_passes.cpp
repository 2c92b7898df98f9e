// The reflection passes of the frame's mirror planes, in the two techniques:
// stencil mirrors draw the mirrored scene straight into the frame inside the
// plane's stencil mask; texture mirrors draw it into the mirror surface and
// lay that image over the mask, blurred by the blur effect when the plane
// asks for rings. Also the mirror mode that the script chooses.
#include "renderers/mirror_passes.h"

#include "base/matrix4.h"
#include "mesh/mesh_object.h"
#include "render/device/effect_constant_setters.h"
#include "render/device/effects.h"
#include "render/device/quad_batch.h"
#include "render/device/render_device.h"
#include "renderers/pass_target.h"
#include "renderers/reflection_passes.h"
#include "renderers/scene_mode_renderers.h"
#include "scene/builtin_effect_slots.h"
#include "scene/scene_context.h"

using namespace effect_slot;

namespace {

constexpr int kWhiteTexture = 1023;
constexpr int kMaxBlurRings = 64;  // the blur effect's own limit

VertexBuffer* slot(const SceneContext* scene, int s)
{
    return isBuiltInEffectSlot(s) ? scene->builtInEffects[s] : nullptr;
}

// "VIEWPROJ" on the effects the texture mirrors draw with.
void setTextureMirrorCameraList(SceneContext* scene)
{
    static const int list[] = {EFFECT_SCRIPT_AMBIENT,         EFFECT_SCRIPT_AMBIENT_MORPH,
                               EFFECT_SCRIPT_BUMP_ENVMAP_AMB, EFFECT_SCRIPT_BUMP_ENVMAP_MORPH_AMB,
                               activeWorldLightEffect,        activeWorldLightMorphEffect,
                               activeWorldLightAEffect,       activeWorldLightAMorphEffect,
                               activeEnvmapLightEffect,       activeEnvmapMorphLightEffect};
    for (int s : list)
        if (VertexBuffer* e = slot(scene, s)) setEffectViewProj(e, "VIEWPROJ");
}

void setIdentityReflection(RenderDevice* d)
{
    Matrix4 identity;
    mat4Identity(&identity);
    setReflectionMatrix(d, &identity);
}

// The mirror matrix of record p made the device's reflection matrix, and the
// scene drawn through it (the last list object keeps the added objects on
// the plane's front side).
void reflectThrough(SceneContext* scene, const MirrorPlaneRecord& r, float width, float height)
{
    Matrix4 mirror;
    mat4SetReflection(&mirror, r.plane.x, r.plane.y, r.plane.z, r.plane.w);
    setReflectionMatrix(scene->device, &mirror);
    const int last = r.objects.tail ? r.objects.tail->value : -1;
    MeshObject* container = last >= 0 && last < kSceneWorldObjects ? scene->worldObjects[last] : nullptr;
    drawReflectionSurfacePass(scene, ReflectionSurface{r.plane}, container, mirror, width, height);
}

// The black quad over the whole target (queued; drawn by the next flush or
// state change).
void queueBlackQuad(RenderDevice* d, float width, float height, bool opaque)
{
    setTextureStage0(d, kWhiteTexture);
    if (opaque) addScreenQuadOpaque(d, 0, 0, width, height, 0, 0, 1, 1, 0, 0, 0);
    else addScreenQuadTextured(d, 0, 0, width, height, 0, 0, 1, 1, 0, 0, 0);
}

// Stencil mirrors, before the planes: every mask drawn in turn (each clears
// the stencil first, so the last one remains) and blackened. Called with at
// least one plane, whose mask clears the stencil and sets the identity
// reflection before anything is drawn.
void blackenLastMask(SceneContext* scene, float width, float height)
{
    RenderDevice* d = scene->device;
    for (int p = 0; p < scene->mirrorPlanes.count; p++) drawMirrorMask(scene, p);
    setRenderState(d, kBlendState, kBlendOff);
    setRenderState(d, kCullState, kFrontClockwise);
    setRenderState(d, kTargetPassState, kPassBoth);
    setRenderState(d, kStencilState, 26);
    setRenderState(d, kDepthState, kDepthOff);
    queueBlackQuad(d, width, height, true);
    flushQuads(d);
    setRenderState(d, kTargetPassState, kPassRender);
}

void drawStencilMirror(SceneContext* scene, const MirrorPlaneRecord& r, float width, float height)
{
    RenderDevice* d = scene->device;
    setRenderState(d, kBlendState, kBlendOff);
    setRenderState(d, kCullState, kFrontClockwise);
    setRenderState(d, kDepthState, kDepthOn);
    setRenderState(d, kTargetPassState, kPassBothWriteZ);  // stencil-tested, writing depth
    setRenderState(d, kStencilState, 26);
    setRenderState(d, kDepthState, 257);  // GREATER: the mirror's depth pushed back
    queueBlackQuad(d, width, height, false);
    setRenderState(d, kTargetPassState, kPassBoth);  // draws the queued quad
    setRenderState(d, kStencilState, 26);
    setRenderState(d, kCullState, kFrontClockwise);
    setRenderState(d, kTransparencyClassState, 65);
    setRenderState(d, kLightingState, 0);
    setRenderState(d, kDepthState, kDepthOff);
    setRenderState(d, kDepthState, kDepthOn);
    setRenderState(d, kDepthState, kDepthLessEqual);
    setRenderState(d, kPolygonOffsetState, 0);
    reflectThrough(scene, r, width, height);
}

// The frame's camera again after the mirror surface: viewport, projection,
// view and the camera constants of the texture mirrors' effects.
void restoreCamera(SceneContext* scene, bool primary, const Matrix4& view)
{
    RenderDevice* d = scene->device;
    if (primary) setDeviceViewport(d, 0, 0, d->primaryTargetWidth, d->primaryTargetHeight);
    else setDeviceViewport(d, 0, 0, getRenderTargetWidth(d), getRenderTargetHeight(d));
    applyProjectionWithSize(d, d->primaryTargetWidth, d->primaryTargetHeight);
    setViewMatrix(d, &view);
    setTextureMirrorCameraList(scene);
}

void drawTextureMirror(SceneContext* scene, int p, float width, float height, const Matrix4& view)
{
    RenderDevice* d = scene->device;
    const MirrorPlaneRecord& r = scene->mirrorPlanes.records[p];
    const int32_t t0 = currentRenderTargetCode(d);
    const bool primary = t0 == kRenderPrimary;
    setRenderState(d, kTargetPassState, scene->reflectionEffectSurfaceConstant);
    setRenderState(d, kDepthState, kDepthOn);
    setRenderState(d, kStencilState, 258);
    float cw = width, ch = height;
    if (primary && d->primaryTargetWidth > 0 && d->primaryTargetHeight > 0) {
        cw = float(d->primaryTargetWidth);
        ch = float(d->primaryTargetHeight);
    }
    setRenderState(d, kSecondarySurfaceState, 36);
    setRenderState(d, kAlphaTestState, kSwitchDisable);
    setDeviceViewport(d, 0, 0, getRenderTargetWidth(d), getRenderTargetHeight(d));
    applyProjectionWithSize(d, d->primaryTargetWidth, d->primaryTargetHeight);
    setViewMatrix(d, &view);
    setTextureMirrorCameraList(scene);
    setRenderState(d, kTargetPassState, kPassRender);
    if (p == 0) clearColorDepth(d);  // the surface gathers every plane of the frame
    setRenderState(d, kCullState, kFrontClockwise);
    setRenderState(d, kTransparencyClassState, 65);
    setRenderState(d, kLightingState, 0);
    setRenderState(d, kDepthState, kDepthOn);
    setRenderState(d, kDepthState, kDepthLessEqual);
    setRenderState(d, kPolygonOffsetState, 0);
    reflectThrough(scene, r, width, height);

    setRenderTargetAndViewport(scene, t0);
    restoreCamera(scene, primary, view);
    if (scene->classScene == kTextureMirrors) {
        setRenderState(d, kPolygonOffsetState, 0);
        setRenderState(d, kBlendState, kBlendOn);
        setRenderState(d, kCullState, kFrontClockwise);
        setRenderState(d, kTargetPassState, kPassBoth);
        setRenderState(d, kStencilState, 26);
        setTextureStage0(d, scene->reflectionEffectSurface);
        VertexBuffer* blur = r.blurRingCount > 0 ? slot(scene, EFFECT_SCRIPT_SHADER_DOF) : nullptr;
        if (blur) {
            const Vector4 params = mirrorBlurParams(r.blurRingCount, r.blurStep);
            setEffectVector4(blur, "PARAMS", &params);
            setQuadEffect(d, blur);
        }
        addScreenQuad(d, 0, 0, width, height, 0, 0, width / cw, height / ch, 1, 1, 1, 1);
        flushQuads(d);
        if (blur) setQuadEffect(d, nullptr);
    }
    setRenderState(d, kTargetPassState, kPassRender);
    setRenderState(d, kCullState, kFrontClockwise);
    setRenderState(d, kTransparencyClassState, 65);
    setRenderState(d, kLightingState, 0);
    setRenderState(d, kDepthState, kDepthOff);
    setRenderState(d, kDepthState, kDepthOn);
    setRenderState(d, kDepthState, kDepthLessEqual);
    setRenderState(d, kBlendState, kBlendOff);
}

}  // namespace

void drawMirrorPasses(SceneContext* scene, bool collectMirrors, bool drawMirrors, float width, float height)
{
    RenderDevice* d = scene->device;
    const int count = scene->mirrorPlanes.count < kMirrorPlaneRecords ? scene->mirrorPlanes.count : kMirrorPlaneRecords;
    if (d && collectMirrors && drawMirrors && !scene->reflectionDrawing && d->stencilAvailable && count > 0) {
        const Matrix4 view = d->matrices[kViewMatrix];  // the frame's camera
        const bool stencil = scene->classScene == kStencilMirrors;
        if (stencil) blackenLastMask(scene, width, height);
        for (int p = 0; p < count; p++) {
            // A single stencil plane's mask and walk are still those the
            // blackening left (its quad keeps the stencil): only the states.
            if (stencil && count == 1) reapplyMirrorMask(scene, p);
            else drawMirrorMask(scene, p);
            flushQuads(d);
            if (stencil) drawStencilMirror(scene, scene->mirrorPlanes.records[p], width, height);
            else drawTextureMirror(scene, p, width, height, view);
            setIdentityReflection(d);
            setRenderState(d, kDepthState, kDepthOn);
            setRenderState(d, kPolygonOffsetState, 0);
            setRenderState(d, kTargetPassState, kPassRender);
        }
        setIdentityReflection(d);
        setRenderState(d, kTargetPassState, kPassRender);
    }
    clearMirrorPlaneLists(scene);
}

Vector4 mirrorBlurParams(int32_t ringCount, float blurStep)
{
    return {0.0f, blurStep, 1.0f, ringCount > 0 ? 1.0f / float(ringCount) : 0.0f};
}

std::vector<float> mirrorBlurRingRadii(Vector4 params)
{
    std::vector<float> radii;
    float radius = params.x, left = params.z;
    while (left > 0.0f && int(radii.size()) < kMaxBlurRings) {
        radius += params.y;
        left -= params.w;
        radii.push_back(radius);
    }
    return radii;
}

bool setMirrorMode(SceneContext* scene, int32_t param)
{
    if (!scene) return false;
    if (param == 0) {
        scene->classScene = kStencilMirrors;  // the surface stays as it is
        return true;
    }
    if (param < -2 || param > 2) return false;
    const bool eighth = param == 2 || param == -2;
    scene->classScene = param > 0 ? kTextureMirrors : kTextureMirrorsNoComposite;
    scene->reflectionEffectSurfaceConstant = eighth ? kMirrorTargetEighth : kMirrorTargetSixth;
    scene->reflectionEffectSurface = eighth ? kMirrorTextureEighth : kMirrorTextureSixth;
    return true;
}
