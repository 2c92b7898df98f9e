// Render-state, render-target and frame natives: culling, polygon offset and
// the shadow-volume stencil passes; clears; the renderers' scene switches;
// blending, alpha test, depth, stencil and target switches that flush the
// quads first; the render target with its viewport and projection; the
// secondary surfaces' sizes; the frame taken over by renderBEGIN/renderEND;
// the pre-render, post-render and glow hooks; and the few scene settings
// that a script resets or changes with them.
//
// Secondary-surface constants are checked against the device's surfaces:
// a bad one gives -1 and changes nothing.
#include <GL/glew.h>

#include <cstring>

#include "base/marker_values.h"
#include "engine/builtin_resources.h"
#include "engine/camera_rig.h"
#include "engine/engine_core.h"
#include "engine/engine_main.h"
#include "engine/scene_render.h"
#include "engine/scene_settle.h"
#include "engine/secondary_scenes.h"
#include "natives/acting_context.h"
#include "natives/loop_program.h"
#include "natives/native_api.h"
#include "natives/native_bodies.h"
#include "natives/render_state_values.h"
#include "physics/collision_tree.h"
#include "physics/physics_settings.h"
#include "render/device/draw_core.h"
#include "render/device/effects.h"
#include "render/device/quad_batch.h"
#include "render/device/render_device.h"
#include "renderers/render_settings.h"
#include "scene/quad_draw_state.h"
#include "scene/scene_context.h"
#include "scene/scene_recalculation.h"
#include "script/compiler/script_machine.h"
#include "ui/brush.h"

namespace {

constexpr int kScaleRender = 2;  // SCALERENDER: the projection keeps the screen's size

void state(int type, int value) { setRenderState(nativesDevice(), type, value); }

// ---- device states ----

int32_t setCCW(ScriptVariable*)
{
    state(kCullState, kCullOn);
    state(kCullState, kFrontClockwise);
    return 0;
}

int32_t setCW(ScriptVariable*)
{
    state(kCullState, kCullOn);
    state(kCullState, kFrontCounterClockwise);
    return 0;
}

int32_t setCullOFF(ScriptVariable*)
{
    state(kCullState, kCullOff);
    return 0;
}

int32_t setZBias(ScriptVariable* p)
{
    state(kPolygonOffsetState, p[0].intValue);
    return 0;
}

// The shadowed-area pass: colour and depth test on, stencil not zero, offset 4.
int32_t both(ScriptVariable*)
{
    state(kTargetPassState, kPassBoth);
    state(kStencilState, 29);
    state(kPolygonOffsetState, 4);
    return 0;
}

int32_t render(ScriptVariable*)
{
    state(kStencilState, kAlways);
    state(kTargetPassState, kPassRender);
    state(kPolygonOffsetState, 0);
    return 0;
}

int32_t clearRender(ScriptVariable*)
{
    clearColorDepth(nativesDevice());
    return 0;
}

int32_t clearRenderRGBA(ScriptVariable* p)
{
    clearColorDepthRGBA(nativesDevice(), p[0].floatValue, p[1].floatValue, p[2].floatValue, p[3].floatValue);
    return 0;
}

int32_t clearZBuffer(ScriptVariable*)
{
    clearDepth(nativesDevice());
    return 0;
}

int32_t clearStencil(ScriptVariable*)
{
    clearStencilBuffer(nativesDevice());
    state(kStencilState, kAlways);
    state(kTargetPassState, kPassRender);
    return 0;
}

// The five setters that draw the pending quads under the old state first.
int32_t flushThen(int type, const ScriptVariable* p)
{
    flushQuads(nativesDevice());
    state(type, p[0].intValue);
    return 0;
}

int32_t setAlphaBlending(ScriptVariable* p) { return flushThen(kBlendState, p); }
int32_t setAlphaTest(ScriptVariable* p) { return flushThen(kAlphaTestState, p); }
int32_t setZBuffer(ScriptVariable* p) { return flushThen(kDepthState, p); }
int32_t setStencil(ScriptVariable* p) { return flushThen(kStencilState, p); }
int32_t setRender(ScriptVariable* p) { return flushThen(kTargetPassState, p); }

// ---- scene switches ----

// The sky's "KOEF": night blend and horizon glow; the scene close puts it back to 0.
int32_t setDayNight(ScriptVariable* p)
{
    if (skyDome) setEffectVectorXYZ(skyDome, "KOEF", p[0].floatValue, p[1].floatValue, 0.0f);
    return 0;
}

int32_t activateLOD(ScriptVariable* p)
{
    setLodEnabled(nativesDevice(), p[0].intValue != 0 ? 1 : 0);
    return 0;
}

int32_t activateAnimation(ScriptVariable* p)
{
    if (currentScene) currentScene->animationSuspended = p[0].intValue == 0 ? 1 : 0;
    return 0;
}

int32_t calculateExteriorShadows(ScriptVariable* p)
{
    if (currentScene) currentScene->exteriorShadows = p[0].intValue == 0 ? 1 : 0;
    return 0;
}

int32_t forceShadowMapDistance(ScriptVariable* p)
{
    if (currentScene) currentScene->forcedShadowMapDistance = p[0].floatValue;
    return 0;
}

int32_t setFullDrawDynamicLight(ScriptVariable* p)
{
    if (currentScene) currentScene->fullDrawDynamicLight = p[0].intValue != 0 ? 1 : 0;
    return 0;
}

int32_t toggleDrawClones(ScriptVariable* p)
{
    if (currentScene) currentScene->drawClones = p[0].intValue != 0 ? 1 : 0;
    return 0;
}

int32_t toggleDrawClonesInShadows(ScriptVariable* p)
{
    if (currentScene) currentScene->drawClonesInShadows = p[0].intValue != 0 ? 1 : 0;
    return 0;
}

int32_t toggleDrawClonesInShadowsFourty(ScriptVariable* p)
{
    if (currentScene) currentScene->drawClonesInShadowsFourty = p[0].intValue != 0 ? 1 : 0;
    return 0;
}

int32_t setOrthoDimension2D(ScriptVariable* p)
{
    orthoDimension2D = p[0].intValue != 0 ? 1 : 0;
    return 0;
}

int32_t setOrthoLimit(ScriptVariable* p)
{
    orthoLimit = p[0].floatValue;
    return 0;
}

// Every object recalculated; a secondary scene with its own lights in the device.
int32_t calculateAll(ScriptVariable*)
{
    SceneContext* s = currentScene;
    if (!s) return 0;
    const bool own = s != &mainScene;
    if (own) applySceneLights(s);
    recalculateAllObjects(s);
    if (own) restoreDeviceLights();
    return 0;
}

// ---- render targets ----

// Index 0 to 23 of a SECONDARYn constant among the device's surfaces; -1 otherwise.
int surfaceIndex(int constant)
{
    const int i = secondarySurfaceIndex(constant);
    if (i < 0 || i >= nativesDevice()->secondarySurfaceCount) return -1;
    return i;
}

void keptViewToDevice() { setViewMatrix(nativesDevice(), &viewMatrix); }

void screenViewportAndProjection()
{
    setDeviceViewport(nativesDevice(), 0, 0, screenSize.width, screenSize.height);
    applyProjectionWithSize(nativesDevice(), screenSize.width, screenSize.height);
}

int32_t renderTargetChange(const ScriptVariable* p, bool clear)
{
    RenderDevice* d = nativesDevice();
    const int target = p[0].intValue, scale = p[1].intValue;
    if (target != kRenderPrimary && surfaceIndex(target) < 0) return -1;
    scriptRenderTarget = target;
    scaledRenderTarget = scale > 0 ? 1 : 0;
    state(kDepthState, kDepthOn);
    state(kTargetPassState, target);
    state(kSecondarySurfaceState, scale != 0 ? kSurfaceWhole : kSurfaceScaled);
    state(kDepthState, kDepthOn);
    particleRenderScale = 1.0f;
    d->nearPlane = engineNearDistance;
    d->farPlane = engineFarDistance;
    if (target == kRenderPrimary) {
        screenViewportAndProjection();
    } else {
        setDeviceViewport(d, 0, 0, getRenderTargetWidth(d), getRenderTargetHeight(d));
        if (clear) clearColorDepth(d);
        if (scale == kScaleRender) applyProjectionWithSize(d, screenSize.width, screenSize.height);
        else applyProjectionNoSize(d);
    }
    keptViewToDevice();
    return 0;
}

int32_t setRenderTarget(ScriptVariable* p) { return renderTargetChange(p, true); }
int32_t setRenderTargetNoClear(ScriptVariable* p) { return renderTargetChange(p, false); }

// Back to PRIMARY with the screen's viewport and projection and the kept view
// (the record has no argument to name another target).
int32_t restoreRenderTarget(ScriptVariable*)
{
    scriptRenderTarget = kRenderPrimary;
    scaledRenderTarget = 0;
    state(kTargetPassState, kRenderPrimary);
    screenViewportAndProjection();
    keptViewToDevice();
    return 0;
}

// w and h are the viewport's right and bottom coordinates.
int32_t setViewportRenderTarget(ScriptVariable* p)
{
    setDeviceViewport(nativesDevice(), p[0].intValue, p[1].intValue, p[2].intValue, p[3].intValue);
    applyProjectionWithSize(nativesDevice(), p[2].intValue, p[3].intValue);
    keptViewToDevice();
    return 0;
}

int32_t renderSettings(ScriptVariable*)
{
    applyProjectionWithSize(nativesDevice(), screenSize.width, screenSize.height);
    setDeviceViewport(nativesDevice(), 0, 0, screenSize.width, screenSize.height);
    keptViewToDevice();
    return 0;
}

int32_t xRender(ScriptVariable*) { return getRenderTargetWidth(nativesDevice()); }
int32_t yRender(ScriptVariable*) { return getRenderTargetHeight(nativesDevice()); }

int32_t getSecondarySurfaceWidth(ScriptVariable* p)
{
    const int i = surfaceIndex(p[0].intValue);
    return i < 0 ? -1 : nativesDevice()->surfaceWidth[i];
}

int32_t getSecondarySurfaceHeight(ScriptVariable* p)
{
    const int i = surfaceIndex(p[0].intValue);
    return i < 0 ? -1 : nativesDevice()->surfaceHeight[i];
}

// Only SECONDARY1 to SECONDARY17 answer their recorded side.
int32_t getSurfaceSize(ScriptVariable* p)
{
    const int i = secondarySurfaceIndex(p[0].intValue);
    return i >= 0 && i < 17 ? nativesDevice()->surfaceSize[i] : 0;
}

int maxTextureSide()
{
    GLint side = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &side);
    glGetError();  // no context: nothing to clear but the query's own error
    return side > 0 ? side : 16384;
}

void remakeSurface(int i, int w, int h)
{
    freeSecondarySurface(nativesDevice(), i);
    createSecondarySurface(nativesDevice(), i, w, h);
}

int32_t setupSecondarySurface(ScriptVariable* p)
{
    const int i = surfaceIndex(p[0].intValue);
    const int w = p[1].intValue, h = p[2].intValue, limit = maxTextureSide();
    if (i < 0 || w < 1 || h < 1 || w > limit || h > limit) return -1;
    remakeSurface(i, w, h);
    return 0;
}

// Every surface whose size differs from its size at engine start-up gets that size back.
int32_t restoreSecondarySurfaces(ScriptVariable*)
{
    RenderDevice* d = nativesDevice();
    for (int i = 0; i < d->secondarySurfaceCount && i < kSecondarySurfaceCount; ++i) {
        const int w = initialSurfaceSizes[i][0], h = initialSurfaceSizes[i][1];
        if (w < 1 || h < 1) continue;
        if (d->surfaceWidth[i] != w || d->surfaceHeight[i] != h) remakeSurface(i, w, h);
    }
    return 0;
}

// ---- the frame taken over ----

int32_t renderBEGIN(ScriptVariable*)
{
    RenderDevice* d = nativesDevice();
    scriptDrawnFrame = 0;
    beginScene(d);
    d->textureBase = 0;
    mainScene.glowState = 0;
    d->pickOffsetX = 0.0f;
    state(kTargetPassState, kRenderPrimary);
    screenViewportAndProjection();
    keptViewToDevice();
    return 0;
}

// The engine frame ends after the LOOP() that called this, once.
int32_t renderEND(ScriptVariable*)
{
    restorePrimaryTargetState(nativesDevice());
    flushPendingTextureUploads();
    updateFrameRate(nativesDevice());
    scriptDrawnFrame = 1;
    return 0;
}

int32_t renderSkipDraw(ScriptVariable* p)
{
    skipSceneDraw = p[0].intValue == 1 ? 1 : 0;
    return 0;
}

int32_t setBackground(ScriptVariable* p)
{
    backgroundTexture = p[0].intValue;
    return 0;
}

// ---- hooks ----

// The function of that name in the program whose LOOP() the engine runs (the
// running one when there is none); null for a name it does not have.
ScriptFunction* frameHook(const ScriptVariable* p)
{
    return nativeloop::loopProgramFunction(nativeCellText(nativeRunningFunction(), &p[0]).c_str());
}

int32_t setPreRenderFunction(ScriptVariable* p)
{
    preRenderFunction = frameHook(p);
    return 0;
}

int32_t setPostRenderFunction(ScriptVariable* p)
{
    postRenderFunction = frameHook(p);
    return 0;
}

int32_t setGlowFunction(ScriptVariable* p)
{
    glowFunction = frameHook(p);
    return 0;
}

// The three frame hooks and the scene's interior-reflection drawing function.
int32_t resetDrawFunctions(ScriptVariable*)
{
    preRenderFunction = postRenderFunction = glowFunction = nullptr;
    if (currentScene) currentScene->drawFunctions = nullptr;
    return 0;
}

// ---- settings ----

int32_t setScale(ScriptVariable* p)
{
    quadDrawState.textScale = p[0].floatValue;
    return 0;
}

int32_t setScaleTimeParams(ScriptVariable* p)
{
    environmentScaleTimeParam = float(p[0].intValue);
    return 0;
}

int32_t renderDrawChooseMethodStatic(ScriptVariable* p)
{
    if (currentScene) currentScene->drawMethodStatic = p[0].intValue;
    return 0;
}

int32_t renderDrawChooseMethodDynamic(ScriptVariable* p)
{
    if (currentScene) currentScene->drawMethodDynamic = p[0].intValue;
    return 0;
}

int32_t setPointCloudSize(ScriptVariable* p)
{
    if (currentScene) currentScene->pointCloudSize = p[0].intValue;
    return 0;
}

// Near and far now and in the pair that target and camera changes give back.
int32_t setFrontBackValues(ScriptVariable* p)
{
    engineNearDistance = nativesDevice()->nearPlane = p[0].floatValue;
    engineFarDistance = nativesDevice()->farPlane = p[1].floatValue;
    return 0;
}

// The settings other natives change, back to their start values. The brush
// goes back through its own reset, which frees its image and forgets its
// object (an added object the scene's table keeps).
int32_t resetSettings(ScriptVariable*)
{
    resetBrush();
    glowFunction = preRenderFunction = postRenderFunction = nullptr;
    environmentIterations = 10;
    staticMinSpeed = staticMinSpin = 0.03f;
    singleThreadPhysics = 1;
    glowStrength = glowFocus = -1;
    backgroundTexture = -1;
    volumetricFogOn = 0;
    if (SceneContext* s = currentScene) {
        s->settingsReset = 0;
        for (auto& a : s->envAccumulators) a[1] = 0.0f;
        for (int32_t& link : s->addedPropNumber) link = kNotSet;
        for (int32_t& t : s->texturesTest) t = 1;
    }
    return 0;
}

const NativeBody kRenderStateBodies[] = {
    {"int setCCW()", setCCW, nullptr, nullptr},
    {"int setCW()", setCW, nullptr, nullptr},
    {"int setCullOFF()", setCullOFF, nullptr, nullptr},
    {"int setZBias(int zbias)", setZBias, nullptr, nullptr},
    {"int both()", both, nullptr, nullptr},
    {"int render()", render, nullptr, nullptr},
    {"int clearRender()", clearRender, nullptr, nullptr},
    {"int clearRenderRGBA(float r,float g,float b,float a)", clearRenderRGBA, nullptr, nullptr},
    {"int clearZBuffer()", clearZBuffer, nullptr, nullptr},
    {"int clearStencil()", clearStencil, nullptr, nullptr},
    {"int setAlphaBlending(int p)", setAlphaBlending, nullptr, nullptr},
    {"int setAlphaTest(int p)", setAlphaTest, nullptr, nullptr},
    {"int setZBuffer(int p)", setZBuffer, nullptr, nullptr},
    {"int setStencil(int p)", setStencil, nullptr, nullptr},
    {"int setRender(int p)", setRender, nullptr, nullptr},
    {"int setDayNight(float night,float red)", setDayNight, nullptr, nullptr},
    {"int activateLOD(int onoff)", activateLOD, nullptr, nullptr},
    {"int activateAnimation(int toggle)", activateAnimation, nullptr, nullptr},
    {"int calculateExteriorShadows(int onoff)", calculateExteriorShadows, nullptr, nullptr},
    {"int forceShadowMapDistance(float dist)", forceShadowMapDistance, nullptr, nullptr},
    {"int setFullDrawDynamicLight(int onoff)", setFullDrawDynamicLight, nullptr, nullptr},
    {"int toggleDrawClones(int onoff)", toggleDrawClones, nullptr, nullptr},
    {"int toggleDrawClonesInShadows(int onoff)", toggleDrawClonesInShadows, nullptr, nullptr},
    {"int toggleDrawClonesInShadowsFourty(int onoff)", toggleDrawClonesInShadowsFourty, nullptr, nullptr},
    {"int setOrthoDimension2D(int on)", setOrthoDimension2D, nullptr, nullptr},
    {"int setOrthoLimit(float value)", setOrthoLimit, nullptr, nullptr},
    {"int calculateAll()", calculateAll, nullptr, nullptr},
    {"int setRenderTarget(int secondary,int scale)", setRenderTarget, nullptr, nullptr},
    {"int setRenderTargetNoClear(int secondary,int scale)", setRenderTargetNoClear, nullptr, nullptr},
    {"int restoreRenderTarget()", restoreRenderTarget, nullptr, nullptr},
    {"int setViewportRenderTarget(int x,int y,int w,int h)", setViewportRenderTarget, nullptr, nullptr},
    {"int renderSettings()", renderSettings, nullptr, nullptr},
    {"int xRender()", xRender, nullptr, nullptr},
    {"int getScreenX()", xRender, nullptr, nullptr},
    {"int getScreenWidth()", xRender, nullptr, nullptr},
    {"int yRender()", yRender, nullptr, nullptr},
    {"int getScreenY()", yRender, nullptr, nullptr},
    {"int getScreenHeight()", yRender, nullptr, nullptr},
    {"int getSecondarySurfaceWidth(int nt)", getSecondarySurfaceWidth, nullptr, nullptr},
    {"int getSecondarySurfaceHeight(int nt)", getSecondarySurfaceHeight, nullptr, nullptr},
    {"int getSurfaceSize(int surf)", getSurfaceSize, nullptr, nullptr},
    {"int setupSecondarySurface(int nt,int w,int h)", setupSecondarySurface, nullptr, nullptr},
    {"int restoreSecondarySurfaces()", restoreSecondarySurfaces, nullptr, nullptr},
    {"int renderBEGIN()", renderBEGIN, nullptr, nullptr},
    {"int renderEND()", renderEND, nullptr, nullptr},
    {"int renderSkipDraw(int toggle)", renderSkipDraw, nullptr, nullptr},
    {"int setBackground(int nt)", setBackground, nullptr, nullptr},
    {"int setPreRenderFunction(char *_function_name)", setPreRenderFunction, nullptr, nullptr},
    {"int setPostRenderFunction(char *_function_name)", setPostRenderFunction, nullptr, nullptr},
    {"int setGlowFunction(char *_function_name)", setGlowFunction, nullptr, nullptr},
    {"int resetDrawFunctions()", resetDrawFunctions, nullptr, nullptr},
    {"int setScale(float sc)", setScale, nullptr, nullptr},
    {"int setScaleTimeParams(int val)", setScaleTimeParams, nullptr, nullptr},
    {"int renderDrawChooseMethodStatic(int toggle)", renderDrawChooseMethodStatic, nullptr, nullptr},
    {"int renderDrawChooseMethodDynamic(int toggle)", renderDrawChooseMethodDynamic, nullptr, nullptr},
    {"int setPointCloudSize(int R)", setPointCloudSize, nullptr, nullptr},
    {"int setFrontBackValues(float front,float back)", setFrontBackValues, nullptr, nullptr},
    {"int resetSettings()", resetSettings, nullptr, nullptr},
};

}  // namespace

const NativeFamily renderStateNativeFamily = {"natives/render_state.cpp", kRenderStateBodies,
                                              (int)(sizeof(kRenderStateBodies) / sizeof(kRenderStateBodies[0]))};
