// Scene start and close: the literal defaults a previous script may have
// changed, the per-object preparation for play, OPEN() after the resets;
// the close with its waits, CLOSE() and the unload of run-time state.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "audio/placed_sounds.h"
#include "base/checked_size.h"
#include "base/marker_values.h"
#include "base/random_table.h"
#include "engine/between_frames.h"
#include "engine/builtin_resources.h"
#include "engine/engine_core.h"
#include "engine/engine_main.h"
#include "engine/scene_settle.h"
#include "engine/secondary_scenes.h"
#include "mesh/bone_animation.h"
#include "mesh/mesh_object.h"
#include "mesh/mesh_placement.h"
#include "physics/ibliss_field.h"
#include "physics/physics_settings.h"
#include "platform/key_input.h"
#include "render/device/draw_core.h"
#include "render/device/effects.h"
#include "render/device/render_device.h"
#include "render/shaderscript/shader_compiler.h"
#include "renderers/builtin_effects.h"
#include "renderers/render_settings.h"
#include "renderers/scene_object_passes.h"
#include "renderers/shader_references.h"
#include "scene/builtin_textures.h"
#include "scene/clear_if_set.h"
#include "scene/clone_banks.h"
#include "scene/engine_globals.h"
#include "scene/engine_paths.h"
#include "scene/object_properties.h"
#include "scene/quad_draw_state.h"
#include "scene/scene_clear.h"
#include "scene/scene_context.h"
#include "scene/scene_environments.h"
#include "scene/scene_passes.h"
#include "scene/scene_switches.h"
#include "scene/texture_decoding.h"
#include "scene/texture_uploads.h"
#include "scene/thunder_banks.h"
#include "scene_physics/collision_move.h"
#include "scene_physics/env_stepping.h"
#include "script/compiler/script_machine.h"
#include "script/runtime/linked_list_table.h"
#include "script/runtime/parallel_script.h"
#include "script/runtime/run_script.h"
#include "script/runtime/script_threads.h"
#include "script/trees/native_lookup.h"
#include "ui/brush.h"
#include "ui/dialogs.h"
#include "ui/engine_fonts.h"
#include "ui/text_params.h"

SceneRunCounts sceneRunCounts;

namespace {

int32_t rememberedFocusObject = -1;
SceneStartHook sceneStartHook = nullptr;
ScriptClockHooks clockHooks = {nullptr, nullptr};
SceneNativeResets nativeResets = {nullptr, nullptr};
char savedScriptDirectory[kScriptDirectorySize];
// The shadow penumbra (shadowDepthMulti.y) at scene start,
// given back by the unload.
float savedShadowPenumbra = 10.0f;

bool parallelIdle() { return !mainScriptMachine || !parallelScriptsBusy(mainScriptMachine); }

// One collection step of the package's deferred texture uploads; done when
// none is outstanding.
bool deferredUploadsDone() { return !uploadDeferredSceneTextures(&mainScene); }

// The close's wait: every scene's deferred uploads and the background loads.
bool closeUploadsAndLoadsDone()
{
    bool loads = finishQueuedSceneLoads();
    bool uploads = pollDeferredTextureUploads();
    return !loads && !uploads;
}

void clearObjectMethods(SceneContext* scene)
{
    for (auto& m : scene->worldMethods) clearIfSet(m);
    for (auto& m : scene->addedMethods) clearIfSet(m);
    for (CloneSlot& c : scene->clones) c.method = nullptr;
    std::memset(scene->methodToggles, 0, sizeof scene->methodToggles);
    scene->cloneMethodsToggle = 0;
}

void destroyMaterials(SceneContext* scene)
{
    for (MeshObject*& m : scene->materials) {
        if (!m) continue;
        deleteMeshObject(m);
        m = nullptr;
    }
}

void releaseShaderContexts(SceneContext* scene)
{
    for (VertexBuffer*& b : scene->shaderContexts) {
        if (!b) continue;
        releaseVertexBuffer(b);
        delete b;
        b = nullptr;
    }
    scene->shaderContextCount = 0;
}

// ---- The start values a script may have changed ----

// The switches setSceneSwitch takes for the water effect and the day-light
// spot turned off.
constexpr int32_t kWaterEffectOff = 31;
constexpr int32_t kDayLightSpotOff = 33;
// No shadow-map distance limit.
constexpr float kNoShadowMapLimit = static_cast<float>(kNotSet);
// The water and reflection effects draw into SECONDARY6, device surface -6.
constexpr int32_t kEffectSurfaceConstant = kSecondary1 + 5;
constexpr int32_t kEffectSurface = -6;
// A value above 555 makes the shader formatters write their default texts.
constexpr float kFormatterDefaultText = 666.0f;
// The linked-list slots the script may have filled.
constexpr int kLinkedListSlots = 128;

// The physics settings of setObjParams and setEnvParams.
struct PhysicsStart {
    float restitution, friction;           // setObjParams
    float staticResponse, staticFriction;  // setEnvParams
    int32_t environmentIterations;
    float staticMinSpeed, staticMinSpin;
    uint8_t singleThreadPhysics;
    int32_t staticRest;
    float deformableSize;
};
constexpr PhysicsStart kPhysicsStart = {.restitution = 0.5f,
                                        .friction = 0.3f,
                                        .staticResponse = 0.3f,
                                        .staticFriction = 0.3f,
                                        .environmentIterations = 10,
                                        .staticMinSpeed = 0.03f,
                                        .staticMinSpin = 0.03f,
                                        .singleThreadPhysics = 1,
                                        .staticRest = 1,
                                        .deformableSize = 1.0f};

// The mass, friction and deformable settings of setKMass and its kin, which
// a scene with a script starts from.
struct MassStart {
    float volumeMassFactor;  // setKMass
    float normalFriction, fixedFriction;
    float massMultiplier;
    float deformableSize;
    int32_t deformablesProp, deformableCollision;
};
constexpr MassStart kMassStart = {.volumeMassFactor = 10.0f,
                                  .normalFriction = 0.9f,
                                  .fixedFriction = 0.1f,
                                  .massMultiplier = 1.0f,
                                  .deformableSize = 1.0f,
                                  .deformablesProp = 0,
                                  .deformableCollision = 0};

// The view distances: the occlusion ranges, no LOD distance, the far plane
// of the water's reflection and the scene's far distance.
struct ViewStart {
    float occlusionRange;
    float lodDistance;
    float zfarWaterDiv;
    float zfar;
};
constexpr ViewStart kViewStart = {
    .occlusionRange = 10000.0f, .lodDistance = -1.0f, .zfarWaterDiv = 1.5f, .zfar = 10000.0f};

// The glow's shape, set back by the start and the close.
struct GlowStart {
    float aspect, divisor;
};
constexpr GlowStart kGlowStart = {.aspect = 0.1f, .divisor = 48.0f};

// The dynamic light's full draw off and its recursion depth.
struct DynamicLightStart {
    uint8_t fullDraw;
    int32_t recursion;
};
constexpr DynamicLightStart kDynamicLightStart = {.fullDraw = 0, .recursion = 2};

// Light, shadow and sharpening values the script's OPEN() starts from.
struct OpenLightStart {
    float quickballLum, quickballAdd;  // quickballSetParams
    float petalsUpdateRadius;          // zfarParticlesCalculate: none
    float forcedShadowMapDistance;     // none
    float daylightMinDistance;         // setDaylightMinDistance
};
constexpr OpenLightStart kOpenLightStart = {.quickballLum = 0.15f,
                                            .quickballAdd = 1.0f,
                                            .petalsUpdateRadius = -1.0f,
                                            .forcedShadowMapDistance = -1.0f,
                                            .daylightMinDistance = 16.0f};

// The shadow tests' reach below and above, the shadows' length.
struct ShadowStart {
    float testDownLength, testUpLength;
    float shadowsLength;  // setShadowsLength
};
constexpr ShadowStart kShadowStart = {.testDownLength = 100.0f, .testUpLength = 1.0f, .shadowsLength = 25.0f};

// The object draw thresholds a scene with a script starts from.
struct ObjectDrawStart {
    float lightDrawThreshold;
    float clipping;
    uint8_t sameShaderForLOD;
};
constexpr ObjectDrawStart kObjectDrawStart = {.lightDrawThreshold = 4.9f, .clipping = 1.0f, .sameShaderForLOD = 1};

void freeScriptLinkedLists()
{
    for (int slot = 0; slot < kLinkedListSlots; ++slot)
        if (LinkedListArray* lists = linkedListArray(slot)) freeLinkedListArrays(lists);
}

// ---- The steps of every scene start ----

// The mouse, LOD, placed sounds and the quick-ball effects (made now, their
// programs built on their first draw).
void resetInputSoundsAndQuickball(RenderDevice* device)
{
    mouseX = mouseY = 0;
    setLodEnabled(device, 0);
    clearPlacedSounds();
    {
        BuiltInProgramsOnFirstDraw deferred;
        initQuickballEffects();
    }
}

// The shadow depth values from the current light variables, the shadow
// tests' reach, the effect surfaces, the physics settings (once physics is
// single-threaded, the running environment steps are joined) and the
// scene's class and draw hooks.
void resetLightSurfacesAndPhysics(SceneContext* scene)
{
    scene->varsLights = {0, lightVariableVector.x, shadowDepthMulti.y, lightVariableVector.z};
    updateShadowDepthParams(scene, -1);
    testDownLength = kShadowStart.testDownLength;
    testUpLength = kShadowStart.testUpLength;
    scene->waterEffectSurface = scene->reflectionEffectSurface = kEffectSurface;
    scene->waterEffectSurfaceConstant = scene->reflectionEffectSurfaceConstant = kEffectSurfaceConstant;
    defaultRestitution = kPhysicsStart.restitution;
    defaultFriction = kPhysicsStart.friction;
    staticResponse = kPhysicsStart.staticResponse;
    staticFriction = kPhysicsStart.staticFriction;
    environmentIterations = kPhysicsStart.environmentIterations;
    staticMinSpeed = kPhysicsStart.staticMinSpeed;
    staticMinSpin = kPhysicsStart.staticMinSpin;
    singleThreadPhysics = kPhysicsStart.singleThreadPhysics;
    joinAllEnvSteps();
    threadedStepDone.store(1);
    staticRest = kPhysicsStart.staticRest;
    deformableSize = kPhysicsStart.deformableSize;
    scene->classScene = 1;
    reflectionSurfaceDrawing = 0;
    scene->drawFunctions = nullptr;
    scene->shadowMapLimit = kNoShadowMapLimit;
}

// Material shader contexts go, every added object draws at full detail, the
// water effect is off; the shadow penumbra is kept for the unload.
void resetDetailAndWater(SceneContext* scene)
{
    clearObjectMaterialShaderContexts(scene);
    for (int i = 0; i < countOf(scene->addedCount, kSceneAddedObjects); ++i)
        if (MeshObject* o = scene->addedObjects[i]) o->lodFactor = 1.0f;
    setSceneSwitch(scene, kWaterEffectOff);
    savedShadowPenumbra = shadowDepthMulti.y;
}

// The brush, the fields, the natives' own start resets, the executeKRU name,
// the script's shader contexts, glow, background, animation loops, fog,
// sharpening, and no world object left driven by physics.
void resetToolsAndFrameEffects(SceneContext* scene)
{
    resetBrush();
    freeIblissFields();
    if (nativeResets.everyStart) nativeResets.everyStart();
    std::snprintf(executeKRUName, sizeof executeKRUName, "%s", currentPackageName);
    releaseShaderContexts(scene);
    glowStrength = glowFocus = -1;
    backgroundTexture = -1;
    mainSceneAnimation.loopCount = 0;
    volumetricFogOn = fogOn = 0;
    scene->settingsReset = 0;
    clearGlobalSharpening();  // globalFSR's switch
    for (MeshObject* o : scene->worldObjects)
        if (o) o->physicsDriven = 0;
}

// The environments' second accumulators, the added objects' props and
// collisions, the shadows' length, the camera's roll and the thunder banks.
void resetPropsShadowsAndThunder(SceneContext* scene)
{
    for (auto& a : scene->envAccumulators) clearIfSet(a[1]);
    for (int32_t& p : scene->addedPropNumber) p = kNoPropNumber;
    for (int32_t& c : scene->collisionEnabled) c = 1;
    shadowsLength = kShadowStart.shadowsLength;
    cameraRig.roll = 0.0f;
    resetAllThunderBanks();  // every bank empty, bank 0 current
}

// Every world object visible, casting shadow from its first light, with its
// navigation object and radius.
void prepareWorldObjects(SceneContext* scene, int worlds)
{
    for (int i = 0; i < worlds; ++i) {
        scene->worldVisible[i] = 1;
        MeshObject* o = scene->worldObjects[i];
        if (!o) continue;
        o->navObject = findMainAddedByNavNumber(i);
        o->lights[0].shadow = 1;
        o->radius = getObjectRadius(o);
    }
}

// Every added object visible, with its navigation object, shadow from its
// first light, the settings its property text names and its radius.
void prepareAddedObjects(SceneContext* scene, int addeds)
{
    for (int i = 0; i < addeds; ++i) {
        MeshObject* o = scene->addedObjects[i];
        if (o) {
            o->navObject = findMainAddedByNavAddNumber(i);
            o->lights[0].shadow = 1;
            parseWOProperties(scene, i);
        }
        scene->addedVisible[i] = 1;
        if (o) o->radius = getObjectRadius(o);
    }
}

// The tag and navigation objects hidden; every added object's local bounds
// from the world positions of its vertices.
void measureAddedBounds(SceneContext* scene, int addeds)
{
    for (int i = 0; i < addeds; ++i) {
        MeshObject* o = scene->addedObjects[i];
        if (!o) continue;
        if (std::strcmp(o->name, "TAG") == 0 || std::strstr(o->name, "NAV")) scene->addedVisible[i] = 0;
        computeObjectWorldVertices(o);
        Vector3 lo = {1000000.0f, 1000000.0f, 1000000.0f}, hi = {-1000000.0f, -1000000.0f, -1000000.0f};
        for (int v = 0; o->vertices && v < o->vertexCount; ++v) {
            const Vector3& w = o->vertices[v].world;
            lo = {std::min(lo.x, w.x), std::min(lo.y, w.y), std::min(lo.z, w.z)};
            hi = {std::max(hi.x, w.x), std::max(hi.y, w.y), std::max(hi.z, w.z)};
        }
        o->boundsMin = {lo.x - o->position.x, lo.y - o->position.y, lo.z - o->position.z};
        o->boundsMax = {hi.x - o->position.x, hi.y - o->position.y, hi.z - o->position.z};
    }
}

// The objects recalculated from the first; no draw method chosen; the
// script's props, collision functions and first accumulators released.
void recalculateAndReleaseScriptHandles(SceneContext* scene)
{
    recalculateObjects(scene, 0);
    scene->drawMethodStatic = scene->drawMethodDynamic = -1;
    for (auto& p : scene->props) clearIfSet(p);
    for (auto& f : scene->envCollisionFunctions) clearIfSet(f);
    for (auto& a : scene->envAccumulators) clearIfSet(a[0]);
}

// The object passes' draw state of every object, entry 2 kept.
void clearDrawStatesKeepingEntry2(SceneContext* scene, int worlds, int addeds)
{
    for (int i = 0; i < worlds; ++i) clearObjectDrawState(scene->worldObjects[i], true);
    for (int i = 0; i < addeds; ++i) clearObjectDrawState(scene->addedObjects[i], true);
}

// The loaded objects become the base the script adds to; every render mode
// follows the scene's; the camera orbits with no focus, eye or target.
void resetRenderModesAndCamera(SceneContext* scene)
{
    scene->baseAddedCount = scene->addedCount;
    scene->renderModeInterior = scene->renderModeDynamic = scene->renderMode;
    cameraRig.focusPointActive = 0;
    cameraRig.mode = kCameraModeOrbit;
    cameraRig.eyeOnAdded = -1;
    cameraRig.followTarget = -1;
    setSceneEnviroPrecalcNT(scene, scene->enviroPrecalcNT);
}

// The glow's shape, no script render hooks, free script threads; the script
// directory is kept for the unload.
void resetGlowAndScriptHooks()
{
    glowAspect = kGlowStart.aspect;
    glowDivisor = kGlowStart.divisor;
    glowFunction = preRenderFunction = postRenderFunction = vrSingleEyeFunction = executeKRUFunction = nullptr;
    resetScriptThreadSlots();
    std::snprintf(savedScriptDirectory, sizeof savedScriptDirectory, "%s", scriptDirectory);
}

// ---- The steps of a start with a ready script, before and around OPEN() ----

// The random table, the dialogs (closed with the last scene: nothing is left
// to free), the dynamic light, the script's object counts and petal scale.
void resetScriptSceneValues(SceneContext* scene)
{
    resetTableRandom();
    resetDialogTables();
    scene->fullDrawDynamicLight = kDynamicLightStart.fullDraw;
    scene->niterRecursDynamicLight = kDynamicLightStart.recursion;
    worldObjectCount = scene->worldCount;
    addedObjectCount = scene->addedCount;
    petalsScale = 1.0f;
}

// Face sizes, radii not yet known and the navigation-walk marks. An added
// object that collides and has no navigation object gets its face sizes, and
// so does its first child, moved onto it.
void prepareFacesAndNavMarks(SceneContext* scene, int worlds, int addeds)
{
    for (int i = 0; i < worlds; ++i) {
        worldNavWalkMark[i] = 0;
        MeshObject* o = scene->worldObjects[i];
        if (!o) continue;
        computeFaceSizes(o);
        if (o->radius < 0.0f) o->radius = getObjectRadius(o);
    }
    for (int i = 0; i < addeds; ++i) {
        addedNavWalkMark[i] = 0;
        MeshObject* o = scene->addedObjects[i];
        if (!o) continue;
        if (o->radius < 0.0f) o->radius = getObjectRadius(o);
        if (o->navObject < 0 && o->noCollide == 0) {
            computeFaceSizes(o);
            if (MeshObject* child = o->childA) {
                child->position = o->position;
                child->rotation = o->rotation;
                computeFaceSizes(child);
            }
        }
    }
}

// Shadow, occlusion and LOD settings, the materials, the four-map angle
// set-up recorded, the environment and petals drawn, the mass and friction
// settings and the objects' occlusion results.
void resetShadowsViewAndMass(SceneContext* scene)
{
    clearMaterialShaderContexts(scene);
    shadowsLODSwitch = shadowsInteriorLODSwitch = 0;
    scene->visibleLights.count = 0;
    scene->occlusionRange = scene->occlusionRangeSecond = kViewStart.occlusionRange;
    scene->lodDistance = kViewStart.lodDistance;
    scene->shadowMapLimit = kNoShadowMapLimit;
    scene->exteriorReflections = scene->exteriorShadows = 0;
    destroyMaterials(scene);
    fourMapAngle = fourtyAngle;
    scene->shadowMapSizeVarName[0] = '\0';
    shadowsGlow = 0;
    cameraKeysSwitch = 0;
    drawEnvironmentSwitch = 1;
    for (int32_t& on : petalsDrawSwitches) on = 1;
    volumeMassFactor = kMassStart.volumeMassFactor;
    normalFriction = kMassStart.normalFriction;
    fixedFriction = kMassStart.fixedFriction;
    zfarWaterDiv = kViewStart.zfarWaterDiv;
    scene->occlusionRange = scene->occlusionRangeSecond = kViewStart.occlusionRange;
    scene->lodDistance = kViewStart.lodDistance;
    scene->zfar = kViewStart.zfar;
    massMultiplier = kMassStart.massMultiplier;
    deformableSize = kMassStart.deformableSize;
    deformablesProp = kMassStart.deformablesProp;
    deformableCollision = kMassStart.deformableCollision;
    for (auto& o : scene->worldOcclusion) clearIfSet(o.computed);
    for (auto& o : scene->addedOcclusion) clearIfSet(o.computed);
}

// The machine at the start of OPEN() with no parallel function busy; the
// objects' script methods cleared; the added objects' detail textures.
void prepareMachineForOpen(ScriptMachine* m, SceneContext* scene)
{
    m->runByte = 0;
    m->currentFunction = m->openFunction;
    std::memset(m->parallelBusy, 0, sizeof m->parallelBusy);
    clearObjectMethods(scene);
    collectAddedDetailTextures(scene);
}

// Animation running, no pre-shaders, the trees still, the world positions
// kept, the draw thresholds, every object's centre and radius, the script's
// linked lists and swap files gone; the natives' start hook (the char-pointer
// buffer of bufferSetCharPtr belongs to the natives), the clock, no cloned
// shaders, the focus kept for the close, loads not deferred.
void resetAnimationAndObjectCentres(SceneContext* scene, RenderDevice* device, int worlds, int addeds)
{
    scene->animationSuspended = 0;
    for (auto& f : scene->preShaders) f = nullptr;
    for (int i = 0; i < worlds; ++i)
        if (scene->worldBoneTrees[i]) resetTreeNodeWobble(scene->worldBoneTrees[i]);
    snapshotWOPositions(scene);
    scene->lightDrawThreshold = kObjectDrawStart.lightDrawThreshold;
    scene->clipping = kObjectDrawStart.clipping;
    scene->sameShaderForLOD = kObjectDrawStart.sameShaderForLOD;
    for (int i = 0; i < worlds; ++i)
        if (scene->worldObjects[i]) computeObjectCentreRadius(scene->worldObjects[i]);
    for (int i = 0; i < addeds; ++i)
        if (scene->addedObjects[i]) computeObjectCentreRadius(scene->addedObjects[i]);
    freeScriptLinkedLists();
    resetSwapFileCounter();
    if (sceneStartHook) sceneStartHook();
    restartElapsedTime();
    device->automaticallyCloneShaders = false;
    rememberedFocusObject = scene->focusObject;
    deferredSceneLoading = 0;
}

// The sharpening and bump texts at their defaults, the quick-ball, petals,
// shadow-map and day-light values, the script's global scalars, the point
// cloud's texture and the four-map shadow view.
void resetOpenShaderAndLightValues(SceneContext* scene, ScriptMachine* m)
{
    fsrShaderValues[0] = fsrShaderValues[1] = 0.0f;
    formatFSRSharpness(kFormatterDefaultText);
    formatSampleBumpy(kFormatterDefaultText);
    quickballLum = kOpenLightStart.quickballLum;
    quickballAdd = kOpenLightStart.quickballAdd;
    petalsUpdateRadius = kOpenLightStart.petalsUpdateRadius;
    scene->forcedShadowMapDistance = kOpenLightStart.forcedShadowMapDistance;
    daylightMinDistance = kOpenLightStart.daylightMinDistance;
    resetGlobalScalars(m);
    scene->pointCloudTexture = kTextureDisc;
    mat4Identity(&fourtyShadowViewMatrix);
}

// OPEN() run in a begun scene; then the primary target back, the frame rate,
// the centres and radii of the objects OPEN() added, their recalculation, the
// uploads it queued, and a fresh frame timer.
void runOpen(SceneContext* scene, RenderDevice* device, ScriptMachine* m, int addedsBefore)
{
    forgetCustomLoadProgress();
    beginScene(device);
    currentScriptFunction = m->openFunction;
    runProgramOpen(m);
    sceneRunCounts.opens++;
    forgetCustomLoadProgress();
    restorePrimaryTargetState(device);
    updateFrameRate(device);
    int added = countOf(scene->addedCount, kSceneAddedObjects);
    for (int i = addedsBefore; i < added; ++i)
        if (scene->addedObjects[i]) computeObjectCentreRadius(scene->addedObjects[i]);
    recalculateObjects(scene, addedsBefore);
    flushPendingTextureUploads();
    timeDT = 1.0f;
    restartFrameTimer();
}

// The part of the start only a scene with a ready script has: its values
// reset, its objects prepared for play, then OPEN().
void startScriptedScene(SceneContext* scene, RenderDevice* device, int worlds, int addeds)
{
    resetScriptSceneValues(scene);
    prepareFacesAndNavMarks(scene, worlds, addeds);
    resetShadowsViewAndMass(scene);
    ScriptMachine* m = mainScriptMachine;
    prepareMachineForOpen(m, scene);
    resetAnimationAndObjectCentres(scene, device, worlds, addeds);
    // The package's deferred textures are on the device before OPEN().
    waitWithWarnings("the deferred texture uploads", deferredUploadsDone, 1);
    resetWOBoneTrees(scene);
    resetOpenShaderAndLightValues(scene, m);
    runOpen(scene, device, m, addeds);
}

}  // namespace

void waitWithWarnings(const char* what, bool (*done)(), int pollMs) { waitWithWarningsEvery(what, done, pollMs, 5000); }

void waitWithWarningsEvery(const char* what, bool (*done)(), int pollMs, int warnEveryMs)
{
    const auto every = std::chrono::milliseconds(warnEveryMs > 0 ? warnEveryMs : 5000);
    auto start = std::chrono::steady_clock::now();
    auto nextWarning = start + every;
    while (!done()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(pollMs));
        auto now = std::chrono::steady_clock::now();
        if (now >= nextWarning) {
            double seconds = std::chrono::duration<double>(now - start).count();
            std::fprintf(stderr, "Still waiting for %s after %.1f s.\n", what, seconds);
            nextWarning += every;
        }
    }
}

void setSceneStartHook(SceneStartHook hook) { sceneStartHook = hook; }

void setSceneNativeResets(const SceneNativeResets& resets) { nativeResets = resets; }

void setScriptClockHooks(const ScriptClockHooks& hooks) { clockHooks = hooks; }

const ScriptClockHooks& scriptClockHooks() { return clockHooks; }

void sceneStart()
{
    SceneContext* scene = &mainScene;
    RenderDevice* device = &renderDevice;
    sceneRunCounts.starts++;
    resetInputSoundsAndQuickball(device);
    resetLightSurfacesAndPhysics(scene);
    resetDetailAndWater(scene);
    resetToolsAndFrameEffects(scene);
    resetPropsShadowsAndThunder(scene);
    // The visible objects and lights found again; no object casts shadow only.
    updateVisibleObjectsAndLights(scene);
    std::memset(scene->addedOnlyShadows, 0, sizeof scene->addedOnlyShadows);
    std::memset(scene->worldOnlyShadows, 0, sizeof scene->worldOnlyShadows);
    int worlds = countOf(scene->worldCount, kSceneWorldObjects);
    int addeds = countOf(scene->addedCount, kSceneAddedObjects);
    prepareWorldObjects(scene, worlds);
    prepareAddedObjects(scene, addeds);
    measureAddedBounds(scene, addeds);
    recalculateAndReleaseScriptHandles(scene);
    clearDrawStatesKeepingEntry2(scene, worlds, addeds);
    resetRenderModesAndCamera(scene);
    resetGlowAndScriptHooks();
    if (mainScriptReady == 1 && mainScriptMachine) startScriptedScene(scene, device, worlds, addeds);
    // The script's clock of goldSynchro and its beat time back to 0.
    if (clockHooks.restart) clockHooks.restart();
    restartElapsedTime();
}

void sceneClose(int32_t unload)
{
    SceneContext* scene = &mainScene;
    RenderDevice* device = &renderDevice;
    // A quarter second for the script's threads to notice, then its parallel
    // functions finish.
    if (mainScriptMachine) std::this_thread::sleep_for(std::chrono::milliseconds(250));
    if (executeScriptSwitch && mainScriptReady == 1 && mainScriptMachine)
        waitWithWarnings("the script's parallel functions", parallelIdle, 1);
    // No sound plays and no script thread runs on into the close.
    clearPlacedSounds();
    if (mainScriptMachine) stopScriptThreadsOf(mainScriptMachine, 5000);
    scene->drawFunctions = nullptr;
    // The added objects' face limits lifted.
    restoreAddedFaceLimits(scene);
    waitWithWarnings("the background scene loads and deferred texture uploads", closeUploadsAndLoadsDone, 1);
    // Fonts and text parameters belong to the closing program.
    currentFont = -1;
    clearTextParams();
    backgroundTexture = -1;
    // The script's CLOSE(), in a begun and cleared scene.
    if (animationPlaying && executeScriptSwitch && mainScriptReady == 1 && mainScriptMachine) {
        clearObjectMethods(scene);
        if (engineSetUp) {
            beginScene(device);
            clearColorDepth(device);
        }
        device->automaticallyCloneShaders = false;
        currentScriptFunction = mainScriptMachine->closeFunction;
        mainScriptMachine->currentFunction = mainScriptMachine->closeFunction;
        runProgramClose(mainScriptMachine);
        sceneRunCounts.closes++;
        device->automaticallyCloneShaders = false;
        restorePrimaryTargetState(device);
    }
    // The environment effect's day-night constant back to 0.
    daylightMinDistance = kOpenLightStart.daylightMinDistance;
    scene->forcedShadowMapDistance = kOpenLightStart.forcedShadowMapDistance;
    if (skyDome) setEffectFloat(skyDome, "KOEF", 0.0f);
    for (auto& f : scene->preShaders) f = nullptr;
    // The secondary scenes lose their clones and leave the main scene's list.
    for (SecondaryScene* s : secondaryScenes) {
        if (!s || !s->scene) continue;
        resetAllCloneSlots(s->scene);
        unregisterSecondaryScene(scene, s);
    }
    // The focus the start saw, no linked lists, the recorded near and far
    // distances, full clipping and the water's far plane.
    scene->focusObject = rememberedFocusObject;
    freeScriptLinkedLists();
    engineNearDistance = defaultNearDistance;
    engineFarDistance = defaultFarDistance;
    device->nearPlane = defaultNearDistance;
    device->farPlane = defaultFarDistance;
    scene->clipping = 1.0f;
    zfarWaterDiv = kViewStart.zfarWaterDiv;
    // The world objects back on the snapshot of the scene start (every
    // one, not only those with a bone tree), with the bone trees natives
    // replaced put back.
    int worlds = countOf(scene->worldCount, kSceneWorldObjects);
    for (int i = 0; i < worlds; ++i) {
        MeshObject* o = scene->worldObjects[i];
        if (!o) continue;
        o->position = scene->basePositions[i];
        o->rotation = scene->baseRotations[i];
    }
    restoreWOSnapshot(scene);
    // The script's clone banks.
    freeCloneBanks();
    shadowsGlow = 0;
    // The script's materials and voxel object; the natives' own close resets.
    destroyMaterials(scene);
    if (scene->voxelObject) {
        deleteMeshObject(scene->voxelObject);
        scene->voxelObject = nullptr;
    }
    cameraRig.focusPointActive = 0;
    // The script's images, dialogs, menus, menu bars and their event lists.
    if (nativeResets.close) nativeResets.close();
    freeIblissFields();
    resetDialogTables();
    // The glow, the current scene, the camera's angles, the dynamic light,
    // the environment probes, the scene's class, the reflection surface and
    // no deformables.
    glowAspect = kGlowStart.aspect;
    glowDivisor = kGlowStart.divisor;
    currentScene = &mainScene;
    cameraRig.angleMode = 0;
    scene->fullDrawDynamicLight = kDynamicLightStart.fullDraw;
    scene->niterRecursDynamicLight = kDynamicLightStart.recursion;
    scene->envMappingInLight = 0;
    scene->fourtyProbe = 0;
    scene->classScene = 1;
    scene->reflectionEffectSurface = kEffectSurface;
    scene->reflectionEffectSurfaceConstant = kEffectSurfaceConstant;
    deformableCount = 0;
    scene->deformables.count = 0;
    // Every object's draw state cleared (entry 2 kept) and awake again (a
    // script may have swapped some out).
    int addeds = countOf(scene->addedCount, kSceneAddedObjects);
    for (int i = 0; i < worlds; ++i) {
        clearObjectDrawState(scene->worldObjects[i], true);
        setObjectSleepState(scene, i, kWorldAwake);
    }
    for (int i = 0; i < addeds; ++i) {
        clearObjectDrawState(scene->addedObjects[i], true);
        setObjectSleepState(scene, i, kAddedAwake);
    }
    // No swap files until the next start; materials made since the first
    // destroy above go.
    disableSwapFiles();
    destroyMaterials(scene);
    // The unload when asked, and the frame rate again.
    if (unload == 1) unloadScene();
    if (engineSetUp) updateFrameRate(device);
}

void sceneCloseDefault() { sceneClose(1); }

void unloadScene()
{
    SceneContext* scene = &mainScene;
    sceneRunCounts.unloads++;
    // No glow, no script threads, no probe, LOD off with its distances, no
    // shadow-map limit, no exterior reflections or shadows.
    shadowsGlow = 0;
    if (mainScriptMachine) stopScriptThreadsOf(mainScriptMachine, 5000);
    scene->fourtyProbe = 0;
    setLodEnabled(&renderDevice, 0);
    shadowsLODSwitch = shadowsInteriorLODSwitch = 0;
    scene->occlusionRange = scene->occlusionRangeSecond = kViewStart.occlusionRange;
    scene->lodDistance = kViewStart.lodDistance;
    scene->shadowMapLimit = kNoShadowMapLimit;
    scene->exteriorReflections = scene->exteriorShadows = 0;
    // The whole draw state, entry 2 included, and the materials.
    for (int i = 0; i < countOf(scene->worldCount, kSceneWorldObjects); ++i)
        clearObjectDrawState(scene->worldObjects[i], false);
    for (int i = 0; i < countOf(scene->addedCount, kSceneAddedObjects); ++i)
        clearObjectDrawState(scene->addedObjects[i], false);
    clearObjectMaterialShaderContexts(scene);
    destroyMaterials(scene);
    // The shadow penumbra the start saw; the built-in effects made again
    // for the current render mode.
    shadowDepthMulti.y = savedShadowPenumbra;
    createBuiltInEffects(scene);
    backgroundTexture = -1;
    scene->drawMethodStatic = scene->drawMethodDynamic = -1;
    // The day-light spot and the water effect off, the script directory the
    // start saw, no camera roll.
    setSceneSwitch(scene, kDayLightSpotOff);
    setSceneSwitch(scene, kWaterEffectOff);
    std::snprintf(scriptDirectory, sizeof scriptDirectory, "%s", savedScriptDirectory);
    cameraRig.roll = 0.0f;
    // Every object back on its base transform of the load.
    int worlds = countOf(scene->worldCount, kSceneWorldObjects);
    int addeds = countOf(scene->addedCount, kSceneAddedObjects);
    for (int i = 0; i < worlds; ++i)
        if (MeshObject* o = scene->worldObjects[i]) {
            o->position = worldBasePosition[i];
            o->rotation = worldBaseRotation[i];
        }
    for (int i = 0; i < addeds; ++i)
        if (MeshObject* o = scene->addedObjects[i]) {
            o->position = addedBasePosition[i];
            o->rotation = addedBaseRotation[i];
            rebuildObjectMatrix(o);
        }
    // The petals sets (each waits for its update thread).
    petalsKillAll();
    // The script's collision functions and props.
    for (auto& f : scene->envCollisionFunctions) clearIfSet(f);
    for (PropBody*& p : scene->props) {
        if (!p) continue;
        deleteScenePropBody(p);
        p = nullptr;
    }
    // Bone trees stop their animations.
    for (int i = 0; i < worlds; ++i)
        if (BoneTree* tree = scene->worldBoneTrees[i]) tree->playingTrack = -1;
    resetAllThunderBanks();
    // No slot may stay on a script effect that is released here.
    restoreReplacedShaderReferences(scene);
    releaseShaderContexts(scene);
    scene->renderDrawDaylight = scene->renderDrawLights = 1;
    joinAllEnvSteps();                // no step may run while its environment is freed
    releaseSceneEnvironments(scene);  // as deleteEnvPhysic frees one, world mesh included
    releaseMoveBody();                // the collision move's kept body and its mesh copy
    releaseSceneCollisionCopies(scene);
    for (int i = 0; i < kSceneAddedObjects; ++i) {
        scene->addedVisible[i] = 1;
        scene->addedOnlyShadows[i] = 0;
        scene->addedAnimated[i] = 1;
    }
    for (int i = 0; i < kSceneWorldObjects; ++i) {
        scene->worldVisible[i] = 1;
        scene->worldOnlyShadows[i] = 0;
        scene->worldAnimated[i] = 1;
    }
    // No clones, no script render hooks, interactions on, no world object
    // driven by physics.
    resetAllCloneSlots(scene);
    glowFunction = preRenderFunction = postRenderFunction = vrSingleEyeFunction = executeKRUFunction = nullptr;
    interactionsSwitch = 1;
    scene->settingsReset = 0;
    for (MeshObject* o : scene->worldObjects)
        if (o) o->physicsDriven = 0;
    // No props, environment owners or second accumulators, collisions on, the
    // camera orbiting, the added objects placed from their source again.
    for (int32_t& p : scene->addedPropNumber) p = kNoPropNumber;
    for (int32_t& o : scene->envOwners) o = -1;
    for (auto& a : scene->envAccumulators) clearIfSet(a[1]);
    for (int32_t& c : scene->collisionEnabled) c = 1;
    cameraRig.followTarget = -1;
    cameraRig.eyeOnAdded = -1;
    cameraRig.mode = kCameraModeOrbit;
    for (MeshObject* o : scene->addedObjects)
        if (o) o->options = 0;  // the placement source: position and rotation again
    glowStrength = glowFocus = -1;
    // Every slot back on its own effect; no deformables.
    restoreAllShaderReferences(scene);
    deformableCount = 0;
    scene->deformables.count = 0;
}
