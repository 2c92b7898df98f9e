// Scene start and close: the literal defaults a previous script may have
// changed, the per-object preparation for play, OPEN() after the resets;
// the close with its waits, CLOSE() and the unload of run-time state.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "audio/placed_sounds.h"
#include "engine/engine_core.h"
#include "engine/between_frames.h"
#include "engine/secondary_scenes.h"
#include "engine/builtin_resources.h"
#include "scene/clear_if_set.h"
#include "scene/clone_banks.h"
#include "scene/thunder_banks.h"
#include "engine/scene_settle.h"
#include "engine/engine_main.h"
#include "scene/quad_draw_state.h"
#include "scene/engine_globals.h"
#include "scene/engine_paths.h"
#include "scene/scene_clear.h"
#include "scene/scene_context.h"
#include "scene/scene_passes.h"
#include "scene/scene_switches.h"
#include "scene/texture_decoding.h"
#include "scene/texture_uploads.h"
#include "scene/object_properties.h"
#include "engine/scene_settle.h"
#include "scene/scene_environments.h"
#include "physics/ibliss_field.h"
#include "physics/physics_settings.h"
#include "render/device/effects.h"
#include "renderers/render_settings.h"
#include "renderers/scene_object_passes.h"
#include "render/shaderscript/shader_compiler.h"
#include "mesh/bone_animation.h"
#include "mesh/mesh_object.h"
#include "scene_physics/collision_move.h"
#include "scene_physics/env_stepping.h"
#include "mesh/mesh_placement.h"
#include "base/random_table.h"
#include "platform/key_input.h"
#include "render/device/draw_core.h"
#include "render/device/render_device.h"
#include "renderers/builtin_effects.h"
#include "renderers/shader_references.h"
#include "script/compiler/script_machine.h"
#include "script/trees/native_lookup.h"
#include "script/runtime/parallel_script.h"
#include "script/runtime/linked_list_table.h"
#include "script/runtime/run_script.h"
#include "script/runtime/script_threads.h"
#include "ui/brush.h"
#include "ui/dialogs.h"
#include "ui/engine_fonts.h"
#include "ui/text_params.h"
#include "base/checked_size.h"

extern int32_t worldNavWalkMark[kSceneWorldObjects];
extern int32_t addedNavWalkMark[kSceneAddedObjects];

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

bool parallelIdle()
{
    return !mainScriptMachine || !parallelScriptsBusy(mainScriptMachine);
}

// One collection step of the package's deferred texture uploads; done when
// none is outstanding.
bool deferredUploadsDone()
{
    return !uploadDeferredSceneTextures(&mainScene);
}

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

}  // namespace

void waitWithWarnings(const char* what, bool (*done)(), int pollMs)
{
    waitWithWarningsEvery(what, done, pollMs, 5000);
}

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

void setSceneStartHook(SceneStartHook hook)
{
    sceneStartHook = hook;
}

void setSceneNativeResets(const SceneNativeResets& resets)
{
    nativeResets = resets;
}

void setScriptClockHooks(const ScriptClockHooks& hooks)
{
    clockHooks = hooks;
}

const ScriptClockHooks& scriptClockHooks()
{
    return clockHooks;
}

void sceneStart()
{
    SceneContext* scene = &mainScene;
    RenderDevice* device = &renderDevice;
    sceneRunCounts.starts++;
    // Part A. 1-3.
    mouseX = mouseY = 0;
    setLodEnabled(device, 0);
    clearPlacedSounds();
    {
        BuiltInProgramsOnFirstDraw deferred;
        initQuickballEffects();
    }
    scene->varsLights = {0, lightVariableVector.x, shadowDepthMulti.y, lightVariableVector.z};
    updateShadowDepthParams(scene, -1);
    testDownLength = 100.0f;
    testUpLength = 1.0f;
    scene->waterEffectSurface = scene->reflectionEffectSurface = -6;
    scene->waterEffectSurfaceConstant = scene->reflectionEffectSurfaceConstant = 50043;
    defaultRestitution = 0.5f;  // setObjParams
    defaultFriction = 0.3f;
    staticResponse = staticFriction = 0.3f;  // setEnvParams
    environmentIterations = 10;
    staticMinSpeed = staticMinSpin = 0.03f;
    singleThreadPhysics = 1;
    joinAllEnvSteps();
    threadedStepDone.store(1);
    staticRest = 1;
    deformableSize = 1.0f;
    scene->classScene = 1;
    reflectionSurfaceDrawing = 0;
    scene->drawFunctions = nullptr;
    scene->shadowMapLimit = -666.0f;
    // 4, 5.
    clearObjectMaterialShaderContexts(scene);
    for (int i = 0; i < countOf(scene->addedCount, kSceneAddedObjects); ++i)
        if (MeshObject* o = scene->addedObjects[i]) o->lodFactor = 1.0f;
    setSceneSwitch(scene, 31);
    savedShadowPenumbra = shadowDepthMulti.y;
    // 6, 7.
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
    // 8.
    for (auto& a : scene->envAccumulators) clearIfSet(a[1]);
    for (int32_t& p : scene->addedPropNumber) p = -666;
    for (int32_t& c : scene->collisionEnabled) c = 1;
    // 9.
    shadowsLength = 25.0f;
    cameraRig.roll = 0.0f;
    resetAllThunderBanks();  // every bank empty, bank 0 current
    // 10-13. Objects.
    updateVisibleObjectsAndLights(scene);
    std::memset(scene->addedOnlyShadows, 0, sizeof scene->addedOnlyShadows);
    std::memset(scene->worldOnlyShadows, 0, sizeof scene->worldOnlyShadows);
    int worlds = countOf(scene->worldCount, kSceneWorldObjects);
    int addeds = countOf(scene->addedCount, kSceneAddedObjects);
    for (int i = 0; i < worlds; ++i) {
        scene->worldVisible[i] = 1;
        MeshObject* o = scene->worldObjects[i];
        if (!o) continue;
        o->navObject = findMainAddedByNavNumber(i);
        o->lights[0].shadow = 1;
        o->radius = getObjectRadius(o);
    }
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
    for (int i = 0; i < addeds; ++i) {
        MeshObject* o = scene->addedObjects[i];
        if (!o) continue;
        if (std::strcmp(o->name, "TAG") == 0 || std::strstr(o->name, "NAV")) scene->addedVisible[i] = 0;
        // The local bounds from the world positions of the vertices.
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
    // 14, 15.
    recalculateObjects(scene, 0);
    scene->drawMethodStatic = scene->drawMethodDynamic = -1;
    for (auto& p : scene->props) clearIfSet(p);
    for (auto& f : scene->envCollisionFunctions) clearIfSet(f);
    for (auto& a : scene->envAccumulators) clearIfSet(a[0]);
    // 16. The object passes' draw state, entry 2 kept.
    for (int i = 0; i < worlds; ++i) clearObjectDrawState(scene->worldObjects[i], true);
    for (int i = 0; i < addeds; ++i) clearObjectDrawState(scene->addedObjects[i], true);
    // 17, 18.
    scene->baseAddedCount = scene->addedCount;
    scene->renderModeInterior = scene->renderModeDynamic = scene->renderMode;
    cameraRig.focusPointActive = 0;
    cameraRig.mode = 0;
    cameraRig.eyeOnAdded = -1;
    cameraRig.followTarget = -1;
    setSceneEnviroPrecalcNT(scene, scene->enviroPrecalcNT);
    // 19, 20.
    glowAspect = 0.1f;
    glowDivisor = 48.0f;
    glowFunction = preRenderFunction = postRenderFunction = vrSingleEyeFunction = executeKRUFunction = nullptr;
    resetScriptThreadSlots();
    std::snprintf(savedScriptDirectory, sizeof savedScriptDirectory, "%s", scriptDirectory);
    // 21.
    if (mainScriptReady == 1 && mainScriptMachine) {
        // Part B. 22-30.
        resetTableRandom();
        resetDialogTables();  // closed with the last scene: nothing is left to free
        scene->fullDrawDynamicLight = 0;
        scene->niterRecursDynamicLight = 2;
        worldObjectCount = scene->worldCount;
        addedObjectCount = scene->addedCount;
        petalsScale = 1.0f;
        // 24, 25. Face sizes, radii, navigation-walk marks.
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
        // 26-29.
        clearMaterialShaderContexts(scene);
        shadowsLODSwitch = shadowsInteriorLODSwitch = 0;
        scene->visibleLights.count = 0;
        scene->occlusionRange = scene->occlusionRangeSecond = 10000.0f;
        scene->lodDistance = -1.0f;
        scene->shadowMapLimit = -666.0f;
        scene->exteriorReflections = scene->exteriorShadows = 0;
        destroyMaterials(scene);
        fourMapAngle = fourtyAngle;
        scene->shadowMapSizeVarName[0] = '\0';
        shadowsGlow = 0;
        cameraKeysSwitch = 0;
        drawEnvironmentSwitch = 1;
        for (int32_t& on : petalsDrawSwitches) on = 1;
        volumeMassFactor = 10.0f;  // setKMass
        normalFriction = 0.9f;
        fixedFriction = 0.1f;
        zfarWaterDiv = 1.5f;
        scene->occlusionRange = scene->occlusionRangeSecond = 10000.0f;
        scene->lodDistance = -1.0f;
        scene->zfar = 10000.0f;
        massMultiplier = 1.0f;
        deformableSize = 1.0f;
        deformablesProp = 0;
        deformableCollision = 0;
        for (auto& o : scene->worldOcclusion) clearIfSet(o.computed);
        for (auto& o : scene->addedOcclusion) clearIfSet(o.computed);
        // 31.
        ScriptMachine* m = mainScriptMachine;
        m->runByte = 0;
        m->currentFunction = m->openFunction;
        std::memset(m->parallelBusy, 0, sizeof m->parallelBusy);
        clearObjectMethods(scene);
        collectAddedDetailTextures(scene);
        // 32-36.
        scene->animationSuspended = 0;
        for (auto& f : scene->preShaders) f = nullptr;
        for (int i = 0; i < worlds; ++i)
            if (scene->worldBoneTrees[i]) resetTreeNodeWobble(scene->worldBoneTrees[i]);
        snapshotWOPositions(scene);
        scene->lightDrawThreshold = 4.9f;
        scene->clipping = 1.0f;
        scene->sameShaderForLOD = 1;
        for (int i = 0; i < worlds; ++i)
            if (scene->worldObjects[i]) computeObjectCentreRadius(scene->worldObjects[i]);
        for (int i = 0; i < addeds; ++i)
            if (scene->addedObjects[i]) computeObjectCentreRadius(scene->addedObjects[i]);
        for (int slot = 0; slot < 128; ++slot)
            if (LinkedListArray* lists = linkedListArray(slot)) freeLinkedListArrays(lists);
        resetSwapFileCounter();
        // The char-pointer buffer of bufferSetCharPtr belongs to the natives.
        if (sceneStartHook) sceneStartHook();
        restartElapsedTime();
        device->automaticallyCloneShaders = false;
        rememberedFocusObject = scene->focusObject;
        deferredSceneLoading = 0;
        // 37. The package's deferred textures are on the device before OPEN().
        waitWithWarnings("the deferred texture uploads", deferredUploadsDone, 1);
        resetWOBoneTrees(scene);
        // 38, 39.
        fsrShaderValues[0] = fsrShaderValues[1] = 0.0f;
        formatFSRSharpness(666.0f);  // the default texts
        formatSampleBumpy(666.0f);
        quickballLum = 0.15f;
        quickballAdd = 1.0f;
        petalsUpdateRadius = -1.0f;  // zfarParticlesCalculate
        scene->forcedShadowMapDistance = -1.0f;
        daylightMinDistance = 16.0f;
        resetGlobalScalars(m);
        scene->pointCloudTexture = 1029;
        mat4Identity(&fourtyShadowViewMatrix);
        forgetCustomLoadProgress();
        beginScene(device);
        currentScriptFunction = m->openFunction;
        runProgramOpen(m);
        sceneRunCounts.opens++;
        forgetCustomLoadProgress();
        restorePrimaryTargetState(device);
        updateFrameRate(device);
        // The objects OPEN() added get their centres and radii.
        int added = countOf(scene->addedCount, kSceneAddedObjects);
        for (int i = addeds; i < added; ++i)
            if (scene->addedObjects[i]) computeObjectCentreRadius(scene->addedObjects[i]);
        recalculateObjects(scene, addeds);
        flushPendingTextureUploads();
        timeDT = 1.0f;
        restartFrameTimer();
    }
    // 40. The script's clock of goldSynchro and its beat time back to 0.
    if (clockHooks.restart) clockHooks.restart();
    restartElapsedTime();
}

void sceneClose(int32_t unload)
{
    SceneContext* scene = &mainScene;
    RenderDevice* device = &renderDevice;
    // 1, 2.
    if (mainScriptMachine) std::this_thread::sleep_for(std::chrono::milliseconds(250));
    if (executeScriptSwitch && mainScriptReady == 1 && mainScriptMachine)
        waitWithWarnings("the script's parallel functions", parallelIdle, 1);
    // 3.
    clearPlacedSounds();
    if (mainScriptMachine) stopScriptThreadsOf(mainScriptMachine, 5000);
    scene->drawFunctions = nullptr;
    // 4. The added objects' face limits lifted.
    restoreAddedFaceLimits(scene);
    // 5.
    waitWithWarnings("the background scene loads and deferred texture uploads", closeUploadsAndLoadsDone, 1);
    // 6. Fonts and text parameters belong to the closing program.
    currentFont = -1;
    clearTextParams();
    backgroundTexture = -1;
    // 7. CLOSE().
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
    // 8. The environment effect's day-night constant back to 0.
    daylightMinDistance = 16.0f;
    scene->forcedShadowMapDistance = -1.0f;
    if (skyDome) setEffectFloat(skyDome, "KOEF", 0.0f);
    for (auto& f : scene->preShaders) f = nullptr;
    // 9. The secondary scenes lose their clones and leave the main scene's list.
    for (SecondaryScene* s : secondaryScenes) {
        if (!s || !s->scene) continue;
        resetAllCloneSlots(s->scene);
        unregisterSecondaryScene(scene, s);
    }
    // 10, 11.
    scene->focusObject = rememberedFocusObject;
    for (int slot = 0; slot < 128; ++slot)
        if (LinkedListArray* lists = linkedListArray(slot)) freeLinkedListArrays(lists);
    engineNearDistance = defaultNearDistance;
    engineFarDistance = defaultFarDistance;
    device->nearPlane = defaultNearDistance;
    device->farPlane = defaultFarDistance;
    scene->clipping = 1.0f;
    zfarWaterDiv = 1.5f;
    // 12. The world objects back on the snapshot of the scene start (every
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
    // 13. The script's clone banks.
    freeCloneBanks();
    shadowsGlow = 0;
    // 14-17.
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
    glowAspect = 0.1f;
    glowDivisor = 48.0f;
    currentScene = &mainScene;
    cameraRig.angleMode = 0;
    scene->fullDrawDynamicLight = 0;
    scene->niterRecursDynamicLight = 2;
    scene->envMappingInLight = 0;
    scene->fourtyProbe = 0;
    scene->classScene = 1;
    scene->reflectionEffectSurface = -6;
    scene->reflectionEffectSurfaceConstant = 50043;
    deformableCount = 0;
    scene->deformables.count = 0;
    // 18. Every object's draw state cleared (entry 2 kept) and awake again (a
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
    // 19. No swap files until the next start; materials made since step 14 go.
    disableSwapFiles();
    destroyMaterials(scene);
    // 20, 21.
    if (unload == 1) unloadScene();
    if (engineSetUp) updateFrameRate(device);
}

void sceneCloseDefault()
{
    sceneClose(1);
}

void unloadScene()
{
    SceneContext* scene = &mainScene;
    sceneRunCounts.unloads++;
    // 1, 2.
    shadowsGlow = 0;
    if (mainScriptMachine) stopScriptThreadsOf(mainScriptMachine, 5000);
    scene->fourtyProbe = 0;
    setLodEnabled(&renderDevice, 0);
    shadowsLODSwitch = shadowsInteriorLODSwitch = 0;
    scene->occlusionRange = scene->occlusionRangeSecond = 10000.0f;
    scene->lodDistance = -1.0f;
    scene->shadowMapLimit = -666.0f;
    scene->exteriorReflections = scene->exteriorShadows = 0;
    // 3, 4. The whole draw state, entry 2 included.
    for (int i = 0; i < countOf(scene->worldCount, kSceneWorldObjects); ++i)
        clearObjectDrawState(scene->worldObjects[i], false);
    for (int i = 0; i < countOf(scene->addedCount, kSceneAddedObjects); ++i)
        clearObjectDrawState(scene->addedObjects[i], false);
    clearObjectMaterialShaderContexts(scene);
    destroyMaterials(scene);
    // 5. The shadow penumbra the start saw; the built-in effects made again
    // for the current render mode.
    shadowDepthMulti.y = savedShadowPenumbra;
    createBuiltInEffects(scene);
    // 6.
    backgroundTexture = -1;
    scene->drawMethodStatic = scene->drawMethodDynamic = -1;
    // 8, 9.
    setSceneSwitch(scene, 33);
    setSceneSwitch(scene, 31);
    std::snprintf(scriptDirectory, sizeof scriptDirectory, "%s", savedScriptDirectory);
    cameraRig.roll = 0.0f;
    // 7. Every object back on its base transform of the load.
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
    // 10. The petals sets (each waits for its update thread).
    petalsKillAll();
    // 11, 12. The script's collision functions and props.
    for (auto& f : scene->envCollisionFunctions) clearIfSet(f);
    for (PropBody*& p : scene->props) {
        if (!p) continue;
        deleteScenePropBody(p);
        p = nullptr;
    }
    // 13. Bone trees stop their animations.
    for (int i = 0; i < worlds; ++i)
        if (BoneTree* tree = scene->worldBoneTrees[i]) tree->playingTrack = -1;
    // 14, 15.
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
    // 16, 17.
    resetAllCloneSlots(scene);
    glowFunction = preRenderFunction = postRenderFunction = vrSingleEyeFunction = executeKRUFunction = nullptr;
    interactionsSwitch = 1;
    scene->settingsReset = 0;
    for (MeshObject* o : scene->worldObjects)
        if (o) o->physicsDriven = 0;
    // 18, 19.
    for (int32_t& p : scene->addedPropNumber) p = -666;
    for (int32_t& o : scene->envOwners) o = -1;
    for (auto& a : scene->envAccumulators) clearIfSet(a[1]);
    for (int32_t& c : scene->collisionEnabled) c = 1;
    cameraRig.followTarget = -1;
    cameraRig.eyeOnAdded = -1;
    cameraRig.mode = 0;
    for (MeshObject* o : scene->addedObjects)
        if (o) o->options = 0;  // the placement source: position and rotation again
    glowStrength = glowFocus = -1;
    // 20.
    restoreAllShaderReferences(scene);
    deformableCount = 0;
    scene->deformables.count = 0;
}
