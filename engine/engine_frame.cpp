// The engine frame: housekeeping, the request word (stop, package switch),
// the frame set-up at the offscreen size, and the render frame with the
// script's LOOP(), the restart keys, the F10 rate and the TIME_DT measure.
#include <GL/glew.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/checked_size.h"
#include "base/math3d.h"
#include "engine/between_frames.h"
#include "engine/engine_core.h"
#include "engine/engine_main.h"
#include "engine/frame_picture.h"
#include "engine/frame_sounds.h"
#include "engine/scene_render.h"
#include "engine/scene_settle.h"
#include "mesh/mesh_object.h"
#include "platform/key_input.h"
#include "render/device/held_textures.h"
#include "render/device/quad_batch.h"
#include "render/device/render_device.h"
#include "renderers/baked_layers.h"
#include "renderers/builtin_effect_constants.h"
#include "renderers/changed_object_refresh.h"
#include "renderers/render_settings.h"
#include "renderers/scene_object_passes.h"
#include "renderers/scene_overlays.h"
#include "scene/engine_globals.h"
#include "scene/program_switches.h"
#include "scene/scene_clear.h"
#include "scene/scene_context.h"
#include "script/compiler/script_machine.h"
#include "script/runtime/run_script.h"
#include "script/trees/native_lookup.h"
#include "ui/bitmap_font.h"
#include "ui/engine_fonts.h"

std::atomic<int32_t> engineRequest{0};
char nextPackagePath[kEnginePathSize];
SurfaceResizeRequest surfaceResizeRequests[32] = {
    {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1},
    {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1},
    {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}};
float effectTime = 0.0f;
int32_t executeScriptSwitch = 1;
int32_t drawEnvironmentSwitch = 1;
char executeKRUName[kEnginePathSize];

uint8_t renderGuard = 0;
int32_t scriptDrawnFrame = 0;
int32_t glowStrength = -1, glowFocus = -1;
float glowAspect = 0.1f, glowDivisor = 48.0f;
int32_t glowTextureShift = 0;
float fpsSmoothed = 30.0f;
int32_t secondaryTargetActive = 0;
int32_t currentTargetConstant = kRenderPrimary;
int32_t currentGlowSurfaceSize[2];

float animationTime = 0.0f;
Vector3 sceneAspectVector = {1.0f, -1.0f, 0.0f};

namespace {

constexpr float kEffectTimeWrap = 96.0f * 3.14159265358979f;
std::chrono::steady_clock::time_point elapsedMark = std::chrono::steady_clock::now();
int32_t bumpUnitSwitchSeen = 0;

bool isTagName(const MeshObject* o) { return o && std::memcmp(o->name, "TAG", 4) == 0; }

// F7: every object of the main scene gets its buffers built again.
void markEveryObjectModified(SceneContext* scene)
{
    const int worlds = countOf(scene->worldCount, kSceneWorldObjects);
    const int addeds = countOf(scene->addedCount, kSceneAddedObjects);
    for (int i = 0; i < worlds; ++i)
        if (scene->worldObjects[i]) scene->worldObjects[i]->modified = 1;
    for (int i = 0; i < addeds; ++i)
        if (scene->addedObjects[i]) scene->addedObjects[i]->modified = 1;
}

void showAllObjects()
{
    SceneContext* scene = &mainScene;
    for (int i = 0; i < kSceneAddedObjects; ++i) scene->addedVisible[i] = scene->addedAnimated[i] = 1;
    for (uint8_t& v : scene->worldVisible) v = 1;
}

void hideTagObjects()
{
    SceneContext* scene = &mainScene;
    updateVisibleObjectsAndLights(scene);
    int n = countOf(scene->addedCount, kSceneAddedObjects);
    for (int i = 0; i < n; ++i) {
        scene->addedVisible[i] = isTagName(scene->addedObjects[i]) ? 0 : 1;
        scene->addedAnimated[i] = 1;
    }
}

void stopAnimationState()
{
    animationTime = 0.0f;
    animationPlaying = 0;
    mainScene.playedMark = 0;
    mainSceneAnimation.key = 0;
    mainSceneAnimation.keyCopy = 0;
}

void stopSequence()
{
    engineRequest.store(kRequestNone);
    showAllObjects();
    if (executeScriptSwitch) sceneCloseDefault();
    stopAnimationState();
    applyAnimationKey(0);
}

// True when the switch went through; false when the stop sequence ended it.
bool packageSwitch()
{
    engineRequest.store(kRequestNone);
    // A package the load would refuse leaves the running scene playing: the
    // check comes before the scene is closed.
    if (packageRefusedBeforeLoad(nextPackagePath, 1)) return true;
    sceneCloseDefault();
    loadSceneScript(0);
    if (mainScene.device) freeLightmapAtlas(mainScene.device);
    releasePlantShadows(&mainScene);
    releaseEmittance(&mainScene);
    if (traceEnabled) std::fprintf(stderr, "LOAD ANOTHER KRU\n%s\n", nextPackagePath);
    FILE* f = std::fopen(nextPackagePath, "rb");
    if (!f) {
        stopSequence();
        return false;
    }
    std::fclose(f);
    loadCheckedPackage(nextPackagePath, 1);
    hideTagObjects();
    timeDT = 1.0f;
    mainScene.focusObject = 0;
    mainScene.editedObject = 0;
    animationPlaying = 1;
    animationTime = 0.0f;
    for (int32_t& p : mainScene.addedPropNumber) p = kNoPropNumber;
    if (executeScriptSwitch) sceneStart();
    restartFrameTimer();
    return true;
}

void uploadEnviroImage(RenderDevice* device)
{
    if (enviroImageState.load(std::memory_order_acquire) != 1) return;
    if (engineSetUp && enviroImage.width > 0 && enviroImage.height > 0) {
        // Both textures are made when first drawn or read (a scene that
        // draws no sky dome never makes them). 1100 holds the decoded pixels
        // until then and frees them at its upload. The start's decode makes
        // no processed copy: 1101, which only the glow passes draw, then
        // decodes the built-in image again at its own first use, so that
        // the 16 MB of pixels are not kept for a texture most scenes never
        // make. 1100's mip levels are filtered over its pixels once they are
        // sent, as no one reads them afterwards.
        const int32_t w = enviroImage.width, h = enviroImage.height;
        const int64_t bytes = int64_t(w) * int64_t(h) * 4;
        std::shared_ptr<const uint8_t> pixels(enviroImage.pixels, [](const uint8_t* p) { std::free((void*)p); });
        std::shared_ptr<const uint8_t> processed(enviroImage.processedPixels,
                                                 [](const uint8_t* p) { std::free((void*)p); });
        enviroImage.pixels = nullptr;
        enviroImage.processedPixels = nullptr;
        setTextureGroupName(device, "ENVIRO");
        if (pixels) setTextureImageAtFirstUse(device, 1100, w, h, pixels, bytes, w, h, 0, nullptr, nullptr, true);
        if (processed) setTextureImageAtFirstUse(device, 1101, w, h, processed, bytes, w, h, 0, nullptr);
        else if (pixels) setTextureImageFilledAtFirstUse(device, 1101, w, h, w, h, 0, fillProcessedBuiltinEnviroImage);
        setTextureGroupName(device, nullptr);
        // restoreEnvironment decodes the built-in image again should a
        // script ask for it back, so the record keeps no copy of its own.
    }
    enviroImageState.store(2, std::memory_order_release);
}

void serveResizeRequests(RenderDevice* device)
{
    for (int i = 0; i < 32; ++i) {
        SurfaceResizeRequest& r = surfaceResizeRequests[i];
        if (r.width > 0 && r.height > 0 && engineSetUp && i < kSecondarySurfaceCount) {
            freeSecondarySurface(device, i);
            createSecondarySurface(device, i, r.width, r.height);
        }
        r.width = r.height = -1;
    }
}

float safeRatio(int a, int b) { return b > 0 ? (float)a / (float)b : 1.0f; }

void setAspectVector(RenderDevice* device)
{
    sceneAspectVector = {safeRatio(screenSize.width, getRenderTargetWidth(device)),
                         -safeRatio(screenSize.height, getRenderTargetHeight(device)), effectTime};
}

void restartScene()
{
    KeyTable[129] = KeyTable[9] = 0;
    showAllObjects();
    if (executeScriptSwitch) sceneClose(1);
    stopAnimationState();
    applyAnimationKey(-1);
    SceneContext* scene = &mainScene;
    if (mainSceneAnimation.nbFrames > 0) {
        scene->keyframeStore = &mainSceneAnimation;
        storeAnimationBaseTransforms(scene);
    }
    int n = countOf(scene->addedCount, kSceneAddedObjects);
    for (int i = 0; i < n; ++i) {
        scene->addedVisible[i] = isTagName(scene->addedObjects[i]) ? 0 : 1;
        scene->addedAnimated[i] = 1;
    }
    for (uint8_t& v : scene->worldVisible) v = 1;
    animationPlaying = 1;
    animationTime = 0.0f;
    timeDT = 1.0f;
    for (int32_t& p : scene->addedPropNumber) p = kNoPropNumber;
    if (executeScriptSwitch) sceneStart();
    restartFrameTimer();
}

// The camera values the frame follows, checked as the camera view does: an
// added object that exists, a clone number within the table.
void checkCameraRig(SceneContext* scene)
{
    auto addedPresent = [&](int n) {
        return n >= 0 && n < scene->addedCount && n < kSceneAddedObjects && scene->addedObjects[n];
    };
    if (cameraRig.eyeOnAdded >= 0 && !addedPresent(cameraRig.eyeOnAdded)) cameraRig.eyeOnAdded = -1;
    if (cameraRig.followTarget >= 0 && !addedPresent(cameraRig.followTarget)) cameraRig.followTarget = -1;
    if (cameraRig.followTarget <= -2 && -(int64_t)(cameraRig.followTarget + 2) >= kSceneClones)
        cameraRig.followTarget = -1;
}

void drawFpsText(RenderDevice* device)
{
    fpsSmoothed = smoothFramesPerSecond(fpsSmoothed, timeDT);
    char text[32];
    int shown = std::isfinite(fpsSmoothed) && std::fabs(fpsSmoothed) < 1e9f ? (int)fpsSmoothed : 0;
    std::snprintf(text, sizeof text, "FPS: %d", shown);
    setRenderState(device, kDepthState, kDepthOff);
    setRenderState(device, kBlendState, kBlendOn);
    drawFontString(&builtinFont, 0, (float)(screenSize.height - builtinFont.glyphHeight), text, 1.0f, 1.0f, 0.0f, 0.0f);
    setRenderState(device, kDepthState, kDepthOn);
    setRenderState(device, kBlendState, kBlendOff);
}

// The glow strength s: glowStrength, or the scene's own when that is negative.
int glowStrengthNow(const SceneContext* scene) { return glowStrength >= 0 ? glowStrength : scene->glowValue; }

// SECONDARY2 becomes the glow image's target: the glow shift, the surface
// mode, depth on, cleared, the frame's projection and view.
void beginGlowImage(RenderDevice* device, SceneContext* scene)
{
    device->textureBase = scene->glowState = glowTextureShift;
    setRenderState(device, kTargetPassState, kSecondary1 + 1);
    setRenderState(device, kSecondarySurfaceState, 36);
    setRenderState(device, kDepthState, kDepthOn);
    clearColorDepth(device);
    applyProjectionWithSize(device, screenSize.width, screenSize.height);
    setViewMatrix(device, &viewMatrix);
}

// The script's glow pass: the glow function draws the glow image into
// SECONDARY2, which is blurred into SECONDARY3 and added over the picture.
void drawScriptGlowPass(RenderDevice* device, SceneContext* scene)
{
    const int s = glowStrengthNow(scene);
    const float g = s > 0 ? (1.0f / glowDivisor) / float(s) : 0.0f;
    const int f = glowFocus >= 0 ? glowFocus : highlightValue;
    const int W = screenSize.width, H = screenSize.height;
    beginGlowImage(device, scene);
    const int32_t savedShadows = shadowsSwitch;
    shadowsSwitch = 0;
    secondaryTargetActive = 1;
    currentTargetConstant = kSecondary1 + 1;
    runScriptInt(glowFunction, nullptr);
    flushQuads(device);
    setRenderState(device, kDepthState, kDepthOn);
    setRenderState(device, kSecondarySurfaceState, 37);
    setRenderState(device, kTargetPassState, kSecondary1 + 2);
    setRenderState(device, kBlendState, kBlendOff);
    setRenderState(device, kAlphaTestState, kSwitchDisable);
    setTextureStage0(device, -2);
    setRenderState(device, kCullState, kFrontClockwise);
    setRenderState(device, kDepthState, kDepthOff);
    drawGlowQuad(device, 0.0f, 0.0f, (float)getRenderTargetWidth(device), (float)getRenderTargetHeight(device), g, f,
                 glowAspect, H > 0 ? (float)W / (float)H : 1.0f);
    setRenderState(device, kBlendState, kBlendOff);
    setRenderState(device, kDepthState, kDepthOff);
    setRenderState(device, kTargetPassState, kRenderPrimary);
    setRenderState(device, kBlendState, kBlendHigh);
    setTextureStage0(device, -3);
    setDeviceViewport(device, 0, 0, W, H);
    addScreenQuad(device, 0.0f, 0.0f, (float)W, (float)H, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f);
    setRenderState(device, kBlendState, kBlendOff);
    flushQuads(device);
    secondaryTargetActive = 0;
    currentTargetConstant = kRenderPrimary;
    shadowsSwitch = savedShadows;
    device->textureBase = scene->glowState = 0;
}

// The built-in glow pass: the scene drawn again into SECONDARY2 (with
// shadows when setShadowsGlow was given 1), darkened, blurred into
// SECONDARY3 and added over the picture.
void drawBuiltInGlowPass(RenderDevice* device, SceneContext* scene)
{
    const int s = glowStrengthNow(scene);
    const float g = s > 0 ? (1.0f / glowDivisor) / float(s) : 0.0f;
    const int f = glowFocus >= 0 ? glowFocus : highlightValue;
    const int W = screenSize.width, H = screenSize.height;
    beginGlowImage(device, scene);
    secondaryTargetActive = 1;
    currentTargetConstant = kSecondary1 + 1;
    renderScene(shadowsGlow == 1 ? 1 : 0);
    setRenderState(device, kCullState, kFrontClockwise);
    setRenderState(device, kAlphaTestState, kSwitchDisable);
    setRenderState(device, kDepthState, kDepthOff);
    setRenderState(device, kBlendState, timeMachineSwitch.load() ? 71 : 1);
    setTextureStage0(device, 1022);
    addScreenQuad(device, 0.0f, 0.0f, (float)getRenderTargetWidth(device), (float)getRenderTargetHeight(device), 0.0f,
                  0.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f);
    flushQuads(device);
    if (scene->dayLightSpotOn) drawDayLightScreenOverlay(scene);
    setRenderState(device, kDepthState, kDepthOn);
    setRenderState(device, kTargetPassState, kSecondary1 + 2);
    setRenderState(device, kSecondarySurfaceState, 37);
    setRenderState(device, kBlendState, kBlendOff);
    setRenderState(device, kAlphaTestState, kSwitchDisable);
    setTextureStage0(device, -2);
    setRenderState(device, kDepthState, kDepthOff);
    drawGlowQuad(device, 0.0f, 0.0f, (float)getRenderTargetWidth(device), (float)getRenderTargetHeight(device), g, f,
                 glowAspect, H > 0 ? (float)W / (float)H : 1.0f);
    setRenderState(device, kBlendState, kBlendOff);
    secondaryTargetActive = 0;
    currentTargetConstant = kRenderPrimary;
    setRenderState(device, kTargetPassState, kRenderPrimary);
    setRenderState(device, kBlendState, kBlendHigh);
    setTextureStage0(device, -3);
    setDeviceViewport(device, 0, 0, W, H);
    applyProjectionWithSize(device, W, H);
    setRenderState(device, kDepthState, kDepthOff);
    addScreenQuad(device, 0.0f, 0.0f, (float)W, (float)H, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f);
    setRenderState(device, kBlendState, kBlendOff);
    flushQuads(device);
    setRenderState(device, kDepthState, kDepthOn);
}

}  // namespace

float advanceEffectTime(float time, float dt)
{
    if (!std::isfinite(dt)) return time;
    time += dt * 0.1f;
    if (!std::isfinite(time)) return 0.0f;
    while (time > kEffectTimeWrap) time -= kEffectTimeWrap;
    return time;
}

float smoothFramesPerSecond(float shown, float dt)
{
    if (!(dt > 0.0f) || !std::isfinite(dt)) return shown;
    float rate = 60.0f / dt;
    if (!std::isfinite(rate) || rate > 1e9f) return shown;
    int n = (int)rate;
    return (float)n * 0.4f + shown * 0.6f;
}

bool requestPackageSwitch(const char* name)
{
    char path[kEnginePathSize];
    int n = std::snprintf(path, sizeof path, "%s/%s", packageFolder, name ? name : "");
    if (n < 0 || n >= (int)sizeof path) {
        std::fprintf(stderr, "executeKRU: the package path is too long: %.200s...\n", name ? name : "");
        return false;
    }
    std::memcpy(nextPackagePath, path, (size_t)n + 1);
    engineRequest.store(kRequestPackage);
    isBasePackage = 0;
    return true;
}

void requestEngineStop() { engineRequest.store(kRequestStop); }

int32_t executeKRU(const char* name)
{
    if (executeKRUFunction) {
        std::memcpy(previousPackageName, executeKRUName, sizeof previousPackageName);
        std::snprintf(executeKRUName, sizeof executeKRUName, "%s", name ? name : "");
        ScriptVariable& cell = executeKRUFunction->params[0];
        if (cell.text && cell.count > 0) std::snprintf(cell.text, (size_t)cell.count, "%s", executeKRUName);
        runScriptInt(executeKRUFunction, nullptr);
        return 0;
    }
    requestPackageSwitch(name);
    return 0;
}

int32_t cmpExecuteKRU(const char* text) { return text && std::strcmp(text, executeKRUName) == 0 ? 1 : 0; }

void sizeGlowSurface(int width, int height)
{
    currentGlowSurfaceSize[0] = width / 2 > 0 ? width / 2 : 1;
    currentGlowSurfaceSize[1] = height / 2 > 0 ? height / 2 : 1;
}

float getElapsedTime()
{
    auto now = std::chrono::steady_clock::now();
    return std::chrono::duration<float, std::milli>(now - elapsedMark).count();
}

void restartElapsedTime() { elapsedMark = std::chrono::steady_clock::now(); }

int32_t engineFrame()
{
    RenderDevice* device = &renderDevice;
    // The environment image, resize requests, deferred uploads and window events.
    uploadEnviroImage(device);
    serveResizeRequests(device);
    pollDeferredTextureUploads();
    pumpSdlEvents();
    // A stop request, or a package switch that fails, ends the frame here.
    int32_t result = 0;
    if (engineRequest.load() == kRequestStop) {
        stopSequence();
        result = 1;
    }
    if (engineRequest.load() == kRequestPackage && !packageSwitch()) result = 1;
    if (result == 1) return 1;
    // Frame set-up at the offscreen size.
    int32_t saved[4];
    std::memcpy(saved, device->primaryViewport, sizeof saved);
    const int W = device->screenTarget.width > 0 ? device->screenTarget.width : kScreenTargetWidth;
    const int H = device->screenTarget.height > 0 ? device->screenTarget.height : kScreenTargetHeight;
    device->primaryViewport[0] = device->primaryViewport[1] = 0;
    device->primaryViewport[2] = W;
    device->primaryViewport[3] = H;
    // beginScene takes the primary rectangle from the GL viewport, which the
    // host left at its window's size: the frame is drawn at W x H.
    glViewport(0, 0, W, H);
    updateFrameCamera();
    screenSize = requestedScreenSize = {W, H};
    device->deviceWidth = W;
    device->deviceHeight = H;
    device->displayScale = 768.0f * 2.0f;
    effectTime = advanceEffectTime(effectTime, timeDT);
    setAspectVector(device);
    // The frame drawn, then the host's viewport back.
    renderFrame();
    std::memcpy(device->primaryViewport, saved, sizeof saved);
    return 0;
}

void renderFrame()
{
    if (renderGuard) return;
    renderGuard = 1;
    RenderDevice* device = &renderDevice;
    SceneContext* scene = &mainScene;
    // Resizes, finished background loads, uploads and the environment image.
    serveResizeRequests(device);
    finishQueuedSceneLoads();
    pollDeferredTextureUploads();
    uploadEnviroImage(device);
    // Restart keys.
    if (restartKeysEnabled && KeyTable[129] && KeyTable[9] && animationPlaying == 1) restartScene();
    // The effects' bump samplers when the switch changed; tag objects hidden in play.
    if (scene->bumpUnitSwitch != bumpUnitSwitchSeen) {
        bumpUnitSwitchSeen = scene->bumpUnitSwitch;
        bindBuiltInEffectSamplers(scene, bumpUnitSwitchSeen);
    }
    if (animationPlaying == 1) {
        int n = countOf(scene->addedCount, kSceneAddedObjects);
        for (int i = 0; i < n; ++i)
            if (isTagName(scene->addedObjects[i])) scene->addedVisible[i] = 0;
    }
    // A zoom or time step that became NaN starts again from its default.
    if (std::isnan(scene->zoom) || std::isnan(cameraRig.zoomSpeed)) {
        scene->zoom = 15.0f;
        cameraRig.zoomSpeed = 0.0f;
    }
    if (std::isnan(timeDT)) timeDT = 1.0f;
    // Bounding radii, the double-click window, the aspect vector, the rig's checks.
    syncObjectBoundingRadii(scene);
    if (cameraRig.doubleClick > 0) cameraRig.doubleClick--;
    setAspectVector(device);
    checkCameraRig(scene);
    // The frame's view from the rig.
    buildFrameView(scene);
    // Changed objects get their vertex buffers again.
    refreshChangedObjects();
    // The frame's image: background, editor grid, the scene.
    // Without a set-up device (its surfaces could not be made) nothing is drawn.
    bool begun = engineSetUp && beginScene(device);
    if (begun) {
        setRenderState(device, kScreenTargetState, 1);
        if (KeyTable[266]) markEveryObjectModified(scene);
        scene->glowState = 0;
        // The offscreen target is now the primary one: the 2D batches place
        // quads and lines by the primary rectangle (0, 0, W, H), top row first.
        setRenderState(device, kTargetPassState, kRenderPrimary);
        setDeviceViewport(device, 0, 0, screenSize.width, screenSize.height);
        setRenderState(device, kDepthState, kDepthOn);
        clearColorDepthRGBA(device, 0.0f, 0.0f, 0.0f, 1.0f);
        device->nearPlane = engineNearDistance;
        device->farPlane = engineFarDistance;
        setRenderState(device, kDepthState, kDepthOff);
        drawFrameBackground();
        setRenderState(device, kDepthState, kDepthOn);
        setDeviceViewport(device, 0, 0, screenSize.width, screenSize.height);
        applyProjectionWithSize(device, screenSize.width, screenSize.height);
        setViewMatrix(device, &viewMatrix);
        // The editor grid and the scene, then the view again for the overlays.
        drawEditorGrid();
        renderScene(1);
        setDeviceViewport(device, 0, 0, screenSize.width, screenSize.height);
        applyProjectionWithSize(device, screenSize.width, screenSize.height);
        setViewMatrix(device, &viewMatrix);
        if (scene->dayLightSpotOn) drawDayLightScreenOverlay(scene);
        setViewMatrix(device, &viewMatrix);
        // The built-in glow when the script draws none.
        if (glowStrengthNow(scene) != 0 && !glowFunction) drawBuiltInGlowPass(device, scene);
        // The script's LOOP(); a frame the script drew itself ends here.
        device->textureBase = 0;
        scene->glowState = 0;
        if (animationPlaying) {
            sceneLoopStep();
            scene->playedMark = 15;
            if (scriptDrawnFrame) {
                scriptDrawnFrame = 0;
                renderGuard = 0;
                return;
            }
        }
        setDeviceViewport(device, 0, 0, screenSize.width, screenSize.height);
        applyProjectionWithSize(device, screenSize.width, screenSize.height);
        setViewMatrix(device, &viewMatrix);
        // The script's glow pass under super-render.
        if (scene->superRendu == 1 && glowFunction && glowStrengthNow(scene) != 0) drawScriptGlowPass(device, scene);
        setRenderState(device, kDepthState, kDepthOn);
        setDeviceViewport(device, 0, 0, screenSize.width, screenSize.height);
        applyProjectionWithSize(device, screenSize.width, screenSize.height);
        setViewMatrix(device, &viewMatrix);
    }
    // F10 shows the frame rate.
    if (KeyTable[269] && engineSetUp) drawFpsText(device);
    // The primary target back, pending uploads flushed, the screen target out.
    restorePrimaryTargetState(device);
    flushPendingTextureUploads();
    if (engineSetUp) {
        setRenderState(device, kScreenTargetState, 0);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
    startTriangleSortJobs();
    // The next frame's time step (a stall of over 100 frames counts as one)
    // and the effects' time.
    renderGuard = 0;
    mouseWheelDelta = 0;
    float dt = getElapsedFrames();
    timeDT = dt > 100.0f ? 1.0f : dt;
    effectTime = advanceEffectTime(effectTime, timeDT);
}

void sceneLoopStep()
{
    SceneContext* scene = &mainScene;
    updateVisibleObjectsAndLights(scene);
    int n = countOf(scene->addedCount, kSceneAddedObjects);
    for (int i = 0; i < n; ++i)
        if (scene->addedObjects[i]) scene->addedObjects[i]->keysSetThisFrame = 0;
    if (executeScriptSwitch && engineSetUp) {
        if (const auto advance = scriptClockHooks().advance) advance(timeDT);
        refreshMatrixProducts();
        // Culling on, front faces clockwise: the draws after a draw keep it.
        setRenderState(&renderDevice, kCullState, kCullOn);
        setRenderState(&renderDevice, kCullState, kFrontClockwise);
        if (mainScriptReady == 1 && mainScriptMachine) {
            currentScriptFunction = mainScriptMachine->loopFunction;
            mainScriptMachine->currentFunction = mainScriptMachine->loopFunction;
            runProgramLoop(mainScriptMachine);
        }
        placeFrameSounds();
        flushQuads(&renderDevice);
        setQuadEffect(&renderDevice, nullptr);
        setRenderState(&renderDevice, kDepthState, kDepthOn);
        int target = renderDevice.currentTargetIndex;
        if (target != -1 && target != kScreenTargetIndex) {  // LOOP() left a secondary target bound
            setRenderState(&renderDevice, kTargetPassState, kRenderPrimary);
            renderDevice.nearPlane = engineNearDistance;
            renderDevice.farPlane = engineFarDistance;
            applyProjectionWithSize(&renderDevice, screenSize.width, screenSize.height);
            setViewMatrix(&renderDevice, &viewMatrix);
        }
    }
    // The keyframe step (it may close the scene when a single run ends).
    advanceSceneAnimation();
}
