// Entering and leaving a secondary scene (see the header).
#include "natives/secondary_scene_entry.h"

#include "engine/camera_rig.h"
#include "engine/scene_settle.h"
#include "engine/secondary_scenes.h"
#include "natives/object_release.h"
#include "platform/key_input.h"
#include "render/device/render_device.h"
#include "scene/borrowed_objects.h"
#include "scene/engine_globals.h"
#include "scene/scene_context.h"
#include "scene/simple_path_state.h"
#include "scene/texture_slots.h"
#include "script/trees/native_lookup.h"

// Switches the engine's globals and the device from a calling scene to a secondary one and back,
// and builds and frees such scenes around running code. enterSecondaryScene records the caller in
// a SecondarySceneEntry that leaveSecondaryScene must get back, so nested entries are left in
// reverse order. Pushed numbers on sceneStack mark a scene as running, which is what postpones its
// free until finishDeferredFree is called after the leave.
RenderDevice* secondarySceneDevice() { return mainScene.device ? mainScene.device : &renderDevice; }

bool secondarySceneRunning(int n)
{
    // The second bound keeps the read inside sceneStack. A scene entered without push is not found
    // here.
    for (int i = 0; i < sceneStackDepth && i < kSceneStackDepth; ++i)
        if (sceneStack[i] == n) return true;
    return false;
}

bool enterSecondaryScene(int n, SecondarySceneEntry* e, bool push)
{
    SecondaryScene* s = secondarySceneAt(n);
    if (!s || !s->scene) return false;
    // Refused before anything is written, so a false return leaves nothing to undo.
    if (push && sceneStackDepth >= kSceneStackDepth) return false;
    e->scene = s;
    e->number = n;
    e->savedFunction = currentScriptFunction;
    RenderDevice* device = secondarySceneDevice();
    if (!mainSceneTextures) recordMainSceneSet(device);
    // Read before switchDeviceToScene rebinds them; leaving finds the caller's containers again by
    // these three pointers.
    e->savedSceneTextures = device->sceneManager;
    e->savedLightmapTextures = device->lightmapManager;
    e->savedAtlas = device->lightmapAtlas.tiles;
    switchDeviceToScene(device, s);
    secondarySceneRestoreState(s);
    SceneContext* previous = currentScene ? currentScene : &mainScene;
    // The caller's focus and selection go into its own context, not the entry, and before the
    // globals are overwritten below. If a scene enters itself, the same context is written and
    // read back, so both stay as they were.
    previous->followAddedCopy = cameraRig.followAdded;
    previous->selectionModeCopy = selectionMode;
    e->previous.set(previous);
    e->previousTextureScene.set(textureScene);
    currentScene = s->scene;
    cameraRig.followAdded = s->scene->followAddedCopy;
    selectionMode = s->scene->selectionModeCopy;
    worldObjectCount = s->scene->worldCount;
    addedObjectCount = s->scene->addedCount;
    if (push) {
        sceneStack[sceneStackDepth++] = n;
        e->pushed = true;
    }
    return true;
}

void leaveSecondaryScene(SecondarySceneEntry* e)
{
    if (e->pushed && sceneStackDepth > 0) --sceneStackDepth;
    e->pushed = false;
    // The callee may have freed its own scene, or even the caller's.
    const bool alive = secondarySceneAt(e->number) == e->scene && e->scene && e->scene->scene;
    // The record must still sit at its number with a context; otherwise nothing is written through
    // it.
    if (alive) {
        // The globals still hold the callee's values here, so this has to precede loading the
        // caller's.
        e->scene->scene->followAddedCopy = cameraRig.followAdded;
        e->scene->scene->selectionModeCopy = selectionMode;
    }
    SceneContext* back = e->previous.get() ? e->previous.get() : &mainScene;
    currentScene = back;
    textureScene = e->previousTextureScene.get() ? e->previousTextureScene.get() : back;
    cameraRig.followAdded = back->followAddedCopy;
    selectionMode = back->selectionModeCopy;
    worldObjectCount = back->worldCount;
    addedObjectCount = back->addedCount;
    if (alive) secondarySceneSaveState(e->scene);
    bindCallerContainers(secondarySceneDevice(), e->savedSceneTextures, e->savedLightmapTextures, e->savedAtlas);
    currentScriptFunction = e->savedFunction;
    e->scene = nullptr;
}

void bindCallerContainers(RenderDevice* device, TextureManager* sceneTextures, TextureManager* lightmapTextures,
                          LightmapTileList* atlas)
{
    // The pointers are only compared, not followed, so containers freed meanwhile simply match no
    // scene. The atlas list lies inside its record, so at most one scene can match.
    SecondaryScene* owner = nullptr;
    for (SecondaryScene* s : secondaryScenes)
        if (s && &s->lightmapAtlas == atlas && s->sceneTextures == sceneTextures &&
            s->lightmapTextures == lightmapTextures)
            owner = s;
    if (owner) switchDeviceToScene(device, owner);
    else switchDeviceToMain(device);
}

// ---- deferred frees ----

namespace {
uint8_t freeWhenIdle[kSecondaryScenes];
}

void freeSecondarySceneWhenIdle(int n)
{
    if (!secondarySceneAt(n)) return;
    // A number can be on the stack more than once: with 5, 7, 5 the inner return leaves one 5, and
    // only the outer one lets the free through.
    if (secondarySceneRunning(n)) {
        freeWhenIdle[n] = 1;
        return;
    }
    // A flag left set would free a later scene loaded at this number.
    freeWhenIdle[n] = 0;
    freeSecondaryScene(n);
}

void finishDeferredFree(int n)
{
    // The range test comes first because n indexes the flags. Call this after leaveSecondaryScene,
    // which takes the number off the stack.
    if (!isSecondarySceneNumber(n) || !freeWhenIdle[n] || secondarySceneRunning(n)) return;
    freeWhenIdle[n] = 0;
    freeSecondaryScene(n);
}

// ---- what the loaders share ----

void shareSceneObjects(SceneContext* ctx, SceneContext* from)
{
    // With both the same, the loops below would release the very objects to be borrowed.
    if (!ctx || !from || ctx == from) return;
    // Its objects go first: its own are freed, the ones it borrowed before
    // are only given back.
    for (int k = 0; k < kSceneWorldObjects; ++k)
        if (ctx->worldObjects[k] || ctx->worldBorrowed[k]) objectnatives::replaceWorldSlotObject(ctx, k, nullptr);
    // Goes over the whole table, not just the count, and also takes slots marked borrowed whose
    // pointer is null.
    for (int k = 0; k < kSceneAddedObjects; ++k)
        if (ctx->addedObjects[k] || ctx->addedBorrowed[k]) objectnatives::replaceAddedSlotObject(ctx, k, nullptr);
    borrowSceneObjects(ctx, from);
    ctx->baseAddedCount = ctx->addedCount;  // restoreBaseAdded keeps what it borrowed
}

SecondaryScene* makeSceneWithoutPackage(int n, SceneContext* from, const char* text, int compileHere, bool shareObjects)
{
    SecondaryScene* s = prepareSecondaryScene(n, true);
    if (!s) return nullptr;
    s->sharedObjects = 1;
    SceneContext* ctx = s->scene;
    ctx->fullDrawDynamicLight = 0;
    ctx->niterRecursDynamicLight = 2;
    if (shareObjects) shareSceneObjects(ctx, from);
    // Needed when nothing was shared; shareSceneObjects has already set it otherwise.
    ctx->baseAddedCount = ctx->addedCount;
    if (text) secondarySceneCompileScript(s, text, compileHere);
    ctx->clonePassActive = 1;
    resetSceneAfterLoad(ctx);
    ctx->animationSuspended = 0;
    // Binds the main scene's containers whatever was bound before; a caller wanting its own back
    // saves them first and uses bindCallerContainers.
    switchDeviceToMain(secondarySceneDevice());
    restartFrameTimer();
    return s;
}
