// The frame render driver, the visible-light list and the point-cloud flag.
#include "renderers/frame_render_driver.h"

#include <cmath>
#include <utility>

#include "mesh/mesh_object.h"
#include "render/device/effect_constant_setters.h"
#include "render/device/effects.h"
#include "render/device/element_buffer_binding.h"
#include "render/device/quad_batch.h"
#include "render/device/render_device.h"
#include "renderers/drawing_phase.h"
#include "renderers/light_pass_constants.h"
#include "renderers/pass_target.h"
#include "renderers/reflection_passes.h"
#include "renderers/render_settings.h"
#include "renderers/scene_mode_renderers.h"
#include "renderers/scene_render_seams.h"
#include "scene/builtin_effect_slots.h"
#include "scene/render_mode_state.h"
#include "scene/scene_context.h"
#include "scene/scene_package_state.h"
#include "scene/visibility_tests.h"

using namespace effect_slot;

// The list is rebuilt from empty on each call. Lights that pass the cube test are packed to the
// front of the arrays, then sorted nearest first. gatherFrameLights walks the clone lights in this
// order, so the order decides which light's node is made first. Without a device the list stays
// empty.
void calculateVisibleLights(SceneContext* scene)
{
    if (!scene) return;
    VisibleLights& v = scene->visibleLights;
    v.count = 0;
    RenderDevice* device = scene->device;
    if (!device) return;
    float distance[kSceneLights];
    // The clamp keeps the local distance array within bounds, since at most one entry is written
    // per light tested. A negative count simply skips the loop.
    int n = scene->lightCount < kSceneLights ? scene->lightCount : kSceneLights;
    for (int i = 0; i < n; i++) {
        const LightRecord& light = device->lights[i];
        // The cube is a tenth larger than the light's range: a range of 10 is tested as 11.
        if (!testOcclusionCube(scene, light.position, light.range * 1.1f)) continue;
        int k = v.count++;
        v.lightNumbers[k] = i;
        // The fourth component is a squared length, so it can be held against a squared distance
        // without a root. A range of 10 gives 120, a radius of about 10.95.
        v.spheres[k] = {light.position.x, light.position.y, light.position.z, 1.2f * light.range * light.range};
        Vector3 d = {light.position.x - scene->cameraEye.x, light.position.y - scene->cameraEye.y,
                     light.position.z - scene->cameraEye.z};
        // Stored under k, the packed position, not the device index i, so that it stays beside its
        // number and sphere. The square is enough, as only the order matters.
        distance[k] = d.x * d.x + d.y * d.y + d.z * d.z;
    }
    // Exchange sort: an entry's number, sphere and distance move together.
    for (int j = 0; j < v.count; j++)
        for (int k = j + 1; k < v.count; k++) {
            // Strictly nearer is required, so a pair at equal distance is not swapped. Distances
            // 9, 4, 1 become 4, 9, 1, then 1, 9, 4 in the first round of j, and 1, 4, 9 in the
            // second.
            if (!(distance[k] < distance[j])) continue;
            std::swap(distance[j], distance[k]);
            std::swap(v.lightNumbers[j], v.lightNumbers[k]);
            std::swap(v.spheres[j], v.spheres[k]);
        }
}

namespace {

uint8_t hasFacelessWorldObject(const SceneContext* scene)
{
    for (int i = 0; i < scene->worldCount && i < kSceneWorldObjects; i++) {
        const MeshObject* o = scene->worldObjects[i];
        if (o && o->faceCount == 0) return 1;
    }
    return 0;
}

// Every registered secondary scene's render mode set to mode.
void setRegisteredRenderModes(SceneContext* scene, int32_t mode)
{
    forRegisteredSecondaryScenes(scene, [mode](SceneContext* s) { s->renderMode = mode; });
}

// One exterior or faceless world object, or one added object whose two low drawFlags bits are
// exactly 2, makes the answer false. Flags of 6 count (6 & 3 is 2), flags of 3 do not. A scene
// with no objects is plain.
bool plainScene(const SceneContext* scene)
{
    for (int i = 0; i < scene->worldCount && i < kSceneWorldObjects; i++) {
        const MeshObject* o = scene->worldObjects[i];
        if (o && (o->kind == kMeshKindExterior || o->faceCount == 0)) return false;
    }
    for (int i = 0; i < scene->addedCount && i < kSceneAddedObjects; i++) {
        const MeshObject* o = scene->addedObjects[i];
        if (o && (o->drawFlags & 3) == 2) return false;
    }
    return true;
}

// Accepts a missing effect, which lets the later members of an ambient group be absent on their
// own.
void setAmbient(VertexBuffer* e, Vector4 c)
{
    if (e) setEffectVectorXYZW(e, "Ambient", c.x, c.y, c.z, c.w);
}

// The ambient colours of the one-map and soft one-map environment and mixed
// effects; each group is guarded by its first member only.
void bindAmbientConstants(SceneContext* scene)
{
    VertexBuffer** fx = scene->builtInEffects;
    const Vector4 none = {0, 0, 0, 0};
    // Below mode 2 the environment effects are given zero ambient, while the mixed effects get the
    // scene's ambient in every mode.
    const Vector4 envmap = scene->renderMode >= 2 ? scene->ambient : none;
    const int groups[2][4] = {
        {EFFECT_SCRIPT_BUMP_ENVMAP_ONE_SOFT, EFFECT_SCRIPT_BUMP_ENVMAP_MORPH_ONE_SOFT,
         EFFECT_SCRIPT_BUMPWO_D_MIX_ONE_SOFT, EFFECT_SCRIPT_BUMPWO_D_MIX_MORPH_ONE_SOFT},
        {EFFECT_SCRIPT_BUMP_ENVMAP_ONE, EFFECT_SCRIPT_BUMP_ENVMAP_MORPH_ONE, EFFECT_SCRIPT_BUMPWO_D_MIX_ONE,
         EFFECT_SCRIPT_BUMPWO_D_MIX_MORPH_ONE},
    };
    for (const auto& g : groups) {
        // When the first effect is missing the whole group is passed over, and its other members
        // keep whatever ambient they had before.
        if (!fx[g[0]]) continue;
        setAmbient(fx[g[0]], envmap);
        setAmbient(fx[g[1]], envmap);
        setAmbient(fx[g[2]], scene->ambient);
        setAmbient(fx[g[3]], scene->ambient);
    }
}

// The camera, reflection and daylight constants of the flat and environment
// effects and the daylight of the basic bump effects.
void bindFrameConstants(SceneContext* scene, Vector3 eye)
{
    VertexBuffer** fx = scene->builtInEffects;
    // Points into the device's own matrix table and is read without a check, so the caller must
    // have made sure of the device, as renderSceneFrame does.
    const Matrix4* reflection = &scene->device->matrices[kReflectionMatrix];
    for (int slot : {EFFECT_SCRIPT_FLAT, EFFECT_SCRIPT_FLAT_MORPH}) {
        if (!fx[slot]) continue;
        setEffectViewProj(fx[slot], "VIEWPROJ");
        setEffectMatrix(fx[slot], "REFLEC", reflection);
    }
    VertexBuffer* environment[6] = {fx[activeEnvmapMorphLightEffect],          fx[activeEnvmapLightEffect],
                                    fx[EFFECT_SCRIPT_BUMP_ENVMAP_MORPH_AMB],   fx[EFFECT_SCRIPT_BUMP_ENVMAP_AMB],
                                    fx[EFFECT_SCRIPT_BUMP_ENVMAP_MORPH_BASIC], fx[EFFECT_SCRIPT_BUMP_ENVMAP_BASIC]};
    for (VertexBuffer* e : environment)
        if (e) setEffectViewProj(e, "VIEWPROJ");
    for (VertexBuffer* e : environment)
        if (e) setEffectMatrix(e, "REFLEC", reflection);
    // The effects receive the reversed daylight vector: (0, -1, 0) is sent as (0, 1, 0). The same
    // value serves both VECLIGHT and LightDir.
    const Vector3 L = {-scene->dayLightVector.x, -scene->dayLightVector.y, -scene->dayLightVector.z};
    const Vector4 c = scene->dayLightColor;
    for (VertexBuffer* e : environment) {
        if (!e) continue;
        setEffectVectorXYZ(e, "VECLIGHT", L.x, L.y, L.z);
        setEffectVectorXYZ(e, "Color", c.x, c.y, c.z);
        setEffectVectorXYZ(e, "CAMERA", eye.x, eye.y, eye.z);
    }
    // The two basic environment effects were in the array above as well, so they receive both
    // VECLIGHT and LightDir.
    for (int slot : {EFFECT_SCRIPT_BUMP_ENVMAP_BASIC, EFFECT_SCRIPT_BUMP_ENVMAP_MORPH_BASIC, EFFECT_SCRIPT_BUMPWO_BASIC,
                     EFFECT_SCRIPT_BUMPWO_MORPH_BASIC, EFFECT_SCRIPT_BUMPWO_D_BASIC, EFFECT_SCRIPT_BUMPWO_D_MORPH_BASIC,
                     EFFECT_SCRIPT_BUMPWO_D_AMB, EFFECT_SCRIPT_BUMPWO_D_AMB_MORPH, EFFECT_SCRIPT_BUMPWO_A_BASIC,
                     EFFECT_SCRIPT_BUMPWO_A_MORPH_BASIC}) {
        if (!fx[slot]) continue;
        setEffectVectorXYZ(fx[slot], "LightDir", L.x, L.y, L.z);
        setEffectVectorXYZ(fx[slot], "Color", c.x, c.y, c.z);
    }
}

}  // namespace

// The main scene's flag ends as its own answer or that of any registered secondary scene, while
// each secondary keeps just its own. The callback can raise the main flag but not lower it, so the
// order of the scenes does not matter.
void updatePointCloudFlag(SceneContext* scene)
{
    if (!scene) return;
    scene->hasPointClouds = hasFacelessWorldObject(scene);
    forRegisteredSecondaryScenes(scene, [scene](SceneContext* s) {
        s->hasPointClouds = hasFacelessWorldObject(s);
        if (s->hasPointClouds) scene->hasPointClouds = 1;
    });
}

// Prepares the shared state, runs the renderer for the current mode and puts back what it changed
// for the frame. The sole early return comes before anything is modified; a new return further
// down would have to restore the light count, modes, shadow settings and pass lock itself.
void renderSceneFrame(SceneContext* scene, Vector3 eye, Vector3 target, float width, float height, int32_t option1,
                      uint8_t option2, uint8_t option3, uint8_t option4, uint8_t option5, int32_t option6,
                      uint8_t degrade)
{
    if (!scene || !scene->device) return;
    RenderDevice* device = scene->device;

    // What the frame starts from: the view, the shadow-map set.
    const Matrix4 savedView = device->matrices[kViewMatrix];
    scene->drawingCloneShadows = 0;
    updatePointCloudFlag(scene);
    const int32_t savedShadowMapSet = scene->shadowMapPrecision;
    // Only sets 0 and 1 are exchanged for 2; a scene already on another set keeps it. The saved
    // value returns at the end of the frame.
    if (degrade && (scene->shadowMapPrecision == 0 || scene->shadowMapPrecision == 1)) scene->shadowMapPrecision = 2;

    calculateVisibleLights(scene);
    scene->actualCloneCull = 0;
    scene->frameEye = eye;

    // The far corners of the shadow view, at the shadow distance.
    const float corners[4][2] = {{0, 0}, {width, 0}, {width, height}, {0, height}};
    // Each screen corner is turned into a direction from the eye and pushed out to the same
    // distance, so the four points lie on a sphere around the eye, not on a flat far plane. With
    // the eye at the origin, a point (3, 0, 4) and a distance of 100 give (60, 0, 80).
    for (int i = 0; i < 4; i++) {
        Vector3 p;
        unprojectScreenPoint(device, &p, corners[i][0], corners[i][1], static_cast<int>(width),
                             static_cast<int>(height));
        Vector3 d = {p.x - eye.x, p.y - eye.y, p.z - eye.z};
        const float length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
        // A point that falls on the eye has no direction; d then stays zero and the corner is the
        // eye itself, with no division by zero.
        if (length > 0) d = {d.x / length, d.y / length, d.z / length};
        const float far = scene->occlusionRangeSecond;
        scene->shadowFrustumCorners[i] = {eye.x + d.x * far, eye.y + d.y * far, eye.z + d.z * far};
    }

    // The shadow depth for this frame and the daylight maps' MULTI.
    const float savedMultiY = shadowDepthMulti.y;
    // This value outlives the frame, so it must be restored afterwards, or each frame would
    // multiply it by 2048 again. exteriorMulti below takes the scaled value and has to be set
    // after this line.
    shadowDepthMulti.y *= 2048.0f;
    const float exterior = 0.013f / daylightDistance;
    scene->exteriorMulti = {exterior, shadowDepthMulti.y, exterior / 256.0f};

    scene->savedDeviceTextures = {device->sceneManager, device->lightmapManager, &device->lightmapAtlas,
                                  device->lightmapAtlas.tiles};
    scene->plainSceneFlag = plainScene(scene) ? 1 : 0;
    resetShaderReferenceStamps(scene, -555);

    bindAmbientConstants(scene);
    bindFrameConstants(scene, eye);

    // The render mode of this frame.
    const int32_t savedLightCount = device->lightCount;
    const int32_t savedMode = scene->renderMode;
    // A negative override means none. The scene's own mode is saved just before, so the override
    // lasts for this frame only.
    if (scene->renderModeOverride >= 0) {
        scene->renderMode = scene->renderModeOverride;
        setRegisteredRenderModes(scene, scene->renderModeOverride);
    }

    device->passStateLock = 1;
    setRenderState(device, kDepthState, kDepthOn);
    setRenderState(device, kCullState, kCullOn);
    setRenderState(device, kCullState, kFrontClockwise);
    drawingPhase = kPhaseAmbient;

    // The renderer, the mode read again after each test.
    if (scene->renderMode == 3)
        renderSceneMode3(scene, eye, target, width, height, option1, option2, option3, option4, option5, option6);
    // Because the tests run downwards and read the mode afresh, a renderer that lowers it hands
    // the same frame on: mode 3 changing to 2 is followed by renderSceneMode2. A change to a
    // higher mode draws nothing more here.
    if (scene->renderMode == 2)
        renderSceneMode2(scene, eye, target, width, height, option1, option2, option3, option4, option5, option6);
    if (scene->renderMode == 1)
        renderSceneMode1(scene, eye, target, width, height, option1, option2, option3, option4, option5, option6);
    if (scene->renderMode == 0)
        renderSceneMode0(scene, eye, target, width, height, option1, option2, option3, option4, option5, option6);

    // Takes the light count and view saved before the renderers ran, as both may have changed on
    // the device since.
    if (!scene->secondaryContext) drawClassSceneFixedLights(scene, savedLightCount, &savedView);

    // Back to what the frame found.
    unbindDrawElementBuffer();  // no element buffer left bound after the frame
    settleOwedGlCalls();        // the frame ends with GL as the records say
    device->lightCount = savedLightCount;
    device->passStateLock = 0;
    scene->renderMode = savedMode;
    // The registered scenes all receive this scene's saved mode, whatever mode they held before
    // the frame.
    setRegisteredRenderModes(scene, savedMode);
    shadowDepthMulti.y = savedMultiY;
    scene->shadowMapPrecision = savedShadowMapSet;
}

namespace {

constexpr int32_t kReflectionBlurTarget = kSecondary1 + 6;  // SECONDARY7

}  // namespace

// The water image blurred in count rings of step (the reflector's first
// reflection parameter) through SECONDARY7 and back into the water surface,
// then the frame's own target and view again.
void drawWaterReflectionBlur(SceneContext* scene, RenderDevice* d)
{
    // An index outside the table or past the current world count gives no object. The count is
    // then 0, which skips the blur but not the restoring of target and view at the end.
    const MeshObject* p = scene->reflectorObject >= 0 && scene->reflectorObject < kSceneWorldObjects &&
                                  scene->reflectorObject < scene->worldCount
                              ? scene->worldObjects[scene->reflectorObject]
                              : nullptr;
    const int32_t count = p ? p->planeNb[0] : 0;
    const float step = p ? p->planeStep[0] : 0.0f;
    VertexBuffer* dof = scene->builtInEffects[EFFECT_SCRIPT_SHADER_DOF];
    // The test on count also protects the division 1 / count below.
    if (count > 0 && dof) {
        // The size has to be read before the target changes, since the same calls answer for the
        // blur target afterwards.
        const float w = float(getRenderTargetWidth(d)), h = float(getRenderTargetHeight(d));
        setRenderState(d, kTargetPassState, kReflectionBlurTarget);
        clearColorDepth(d);
        const float w7 = float(getRenderTargetWidth(d)), h7 = float(getRenderTargetHeight(d));
        setRenderState(d, kTargetPassState, kPassRender);
        setRenderState(d, kStencilState, 258);
        setRenderState(d, kBlendState, kBlendOff);
        setRenderState(d, kDepthState, kDepthOff);
        // A step of 2 with 4 rings gives {0, 2, 1, 0.25}.
        const Vector4 params = {0.0f, step, 1.0f, 1.0f / float(count)};
        setEffectVector4(dof, "PARAMS", &params);
        setRenderState(d, kPolygonOffsetState, 0);
        setRenderState(d, kCullState, kFrontClockwise);
        setTextureStage0(d, scene->waterEffectSurface);
        setQuadEffect(d, dof);
        addScreenQuad(d, 0, 0, w, h, 0, 0, 1, 1, 1, 1, 1, 1);
        // The quad is flushed while the blur effect is still set; dropping the effect first would
        // draw it without the blur.
        flushQuads(d);
        setQuadEffect(d, nullptr);
        setRenderState(d, kTargetPassState, scene->waterEffectSurfaceConstant);
        setRenderState(d, kTargetPassState, kPassRender);
        setRenderState(d, kCullState, kFrontClockwise);
        setRenderState(d, kStencilState, 258);
        setRenderState(d, kBlendState, kBlendOff);
        setRenderState(d, kDepthState, kDepthOff);
        setTextureStage0(d, secondarySurfaceTexture(kReflectionBlurTarget));
        // The first quad covered only w by h of the blur target, so just that share is read back:
        // 512 on a target 1024 wide gives 0.5. A target of zero size falls back to 1.
        addScreenQuad(d, 0, 0, w, h, 0, 0, w7 > 0 ? w / w7 : 1.0f, h7 > 0 ? h / h7 : 1.0f, 1, 1, 1, 1);
        flushQuads(d);
        setRenderState(d, kDepthState, kDepthOn);
    }
    // Reached with or without a blur, so callers can rely on the main target and scene view being
    // set again.
    setRenderTargetAndViewport(scene, waterMainTarget);
    setViewMatrix(d, &scene->sceneView);
    setRenderState(d, kDepthState, kDepthOn);
    setRenderState(d, kDepthState, kDepthLessEqual);
    setRenderState(d, kTargetPassState, kPassRender);
    setRenderState(d, kStencilState, 258);
}

// With the water effect on, the water image is handled and the pass ends after the hooks are
// remade. With it off, a reflection frame gets its depth and stencil cleared instead. The hooks
// are remade in both cases, even without a device.
void drawReflectionBlurPass(SceneContext* scene)
{
    if (!scene) return;
    RenderDevice* d = scene->device;
    if (d && scene->waterEffectOn) drawWaterReflectionBlur(scene, d);
    remakeDrawHooks(scene);
    if (!d || !scene->reflectionDrawing || scene->waterEffectOn) return;
    setRenderState(d, kDepthState, kDepthLessEqual);
    setRenderState(d, kTargetPassState, kPassRender);
    setRenderState(d, kStencilState, 258);
    // Colour is left as drawn; only depth and stencil start afresh, so what follows is not tested
    // against the depths already there.
    clearDepth(d);
    clearStencilBuffer(d);
}
