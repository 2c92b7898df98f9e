// Secondary scenes: compiling their scripts (also on a thread), preparing,
// loading (also in the background), duplicating and registering them, the
// save and restore of their state, the swap of the device's lights, their
// release and the restore of world objects on their snapshot.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include "base/checked_size.h"
#include "base/matrix4.h"
#include "engine/engine_core.h"
#include "engine/keyframe_animation.h"
#include "engine/scene_settle.h"
#include "engine/secondary_scenes.h"
#include "mesh/bone_pose.h"
#include "mesh/mesh_object.h"
#include "package/package_reader.h"
#include "platform/key_input.h"
#include "render/device/render_device.h"
#include "render/device/texture_manager.h"
#include "render/device/vertex_buffer.h"
#include "renderers/builtin_effects.h"
#include "renderers/shader_references.h"
#include "scene/borrowed_objects.h"
#include "scene/object_properties.h"
#include "scene/program_switches.h"
#include "scene/scene_animation.h"
#include "scene/scene_clear.h"
#include "scene/scene_context.h"
#include "scene/scene_passes.h"
#include "scene/scene_switches.h"
#include "scene/secondary_scene_passes.h"
#include "scene/texture_decoding.h"
#include "scene/texture_slots.h"
#include "scene/texture_uploads.h"
#include "script/compiler/binding_table.h"
#include "script/compiler/compile_lock.h"
#include "script/compiler/compile_messages.h"
#include "script/compiler/script_link.h"
#include "script/compiler/script_machine.h"
#include "script/compiler/script_program_parser.h"
#include "script/compiler/script_source.h"
#include "script/driver/compile_driver.h"
#include "script/runtime/run_script.h"

Matrix4 secondarySceneMatrices[kSecondarySceneMatrices];

void initSecondarySceneMatrices()
{
    for (Matrix4& m : secondarySceneMatrices) mat4Identity(&m);
}

namespace {

// Signalled by the compile thread when it has published a machine. Never
// destroyed: a detached compile thread may signal while the process exits.
std::mutex& compileDoneMutex = *new std::mutex;
std::condition_variable& compileDone = *new std::condition_variable;

ScriptBindingExtraTable noExtraNatives = {{{kBindingEnd, nullptr}}};

RenderDevice* engineDevice() { return mainScene.device ? mainScene.device : &renderDevice; }

ScriptBindingTable* sceneBindingTable()
{
    const EngineScriptLink& link = engineScriptLink();
    return link.bindingTable ? link.bindingTable() : nullptr;
}

// Compiles and links the wrapped text into the machine, holding the compile
// lock for the whole sequence; reports are off.
void compileWrappedInto(ScriptMachine* machine, const char* wrapped, int32_t length)
{
    std::lock_guard<std::recursive_mutex> hold(scriptCompileLock());
    setCompileReportMode(kCompileReportSilent);
    ScriptSourceStream stream;
    if (!openScriptSourceFromBytes(&stream, wrapped, length)) return;
    compileScriptSource(machine, &stream);
    if (ScriptBindingTable* table = sceneBindingTable()) linkScriptProgram(machine, table, &noExtraNatives);
    closeScriptSource(&stream);
    clearCompileMessages();
    setMessageFunction(nullptr);
}

struct CompileJob {
    char* wrapped;
    int32_t length;
    ScriptMachine* machine;
};

void compileSecondaryScriptThread(CompileJob* job)
{
    compileWrappedInto(job->machine, job->wrapped, job->length);
    std::free(job->wrapped);
    ScriptMachine* machine = job->machine;
    delete job;
    // The store and the signal under the lock: a waiter that sees -1 has
    // seen the signal, and nothing of this thread runs after it but the unlock.
    std::lock_guard<std::mutex> hold(compileDoneMutex);
    machine->compileState.store(-1, std::memory_order_release);
    compileDone.notify_all();
}

void deleteProgram(SecondaryScene* s)
{
    if (!s->machine) return;
    waitForScriptCompile(s->machine);
    deleteScriptMachine(s->machine);
    s->machine = nullptr;
}

void freeAtlasEntries(LightmapTileList* list)
{
    LightmapTile* tile = list->head;
    while (tile) {
        LightmapTile* next = tile->next;
        std::free(tile->copy);
        std::free(tile);
        tile = next;
    }
    list->head = list->tail = list->cursor = nullptr;
    list->count = 0;
    list->cachedIndex = -1;
    list->cachedTile = nullptr;
}

void releaseTextureManagers(SecondaryScene* s)
{
    if (s->sharedTextures) return;
    for (TextureManager** m : {&s->sceneTextures, &s->lightmapTextures}) {
        if (!*m) continue;
        freeTextureManager(*m);
        delete *m;
        *m = nullptr;
    }
}

void releaseStore(SecondaryScene* s)
{
    if (!s->animation) return;
    if (s->animation->present) {
        freeAnimationKeyTables(s->animation);
        s->animation->present = 0;
        s->animation->key = 0;
        s->animation->tableKeys = 0;
        s->animation->speed = 10;
    }
    freeAnimationKeyTables(s->animation);
    std::free(s->animation);
    s->animation = nullptr;
    if (s->scene) s->scene->keyframeStore = nullptr;
}

// What the texture and bump slots of a context about to be deleted still
// hold after its clear kept them (shared textures, or the pixels a nonzero
// raw-cache mode keeps): the memory only; the device's copies stay with
// whoever owns them.
void freeKeptSlotMemory(SceneContext* ctx)
{
    waitForSceneDecodeJobs(ctx);  // a decode thread may still write into a slot
    for (auto* table : {&ctx->textureTables.textures, &ctx->textureTables.bumps})
        for (TextureSlot& slot : *table)
            for (uint8_t** buffer : {&slot.pixels, &slot.lowPixels, &slot.storedBytes, &slot.storedBytes2,
                                     &slot.toneCopy, &slot.normalMap}) {
                std::free(*buffer);
                *buffer = nullptr;
            }
    for (int n = 0; n < kSceneTextureCount; ++n) {
        ctx->textureTables.fullPixels[n] = nullptr;  // borrowed from the pixels above
        ctx->textureTables.fullHeights[n] = nullptr;
    }
}

// The context, the store and the managers of a scene that owns them.
void releaseOwnedResources(SecondaryScene* s)
{
    SceneContext* ctx = s->scene;
    if (ctx) {
        for (int i = 0; i < kSceneProps; ++i)
            if (ctx->props[i]) {
                deleteScenePropBody(ctx->props[i]);
                ctx->props[i] = nullptr;
            }
        for (auto& f : ctx->envCollisionFunctions) f = nullptr;
        std::free(ctx->scriptTexts[0]);
        ctx->scriptTexts[0] = nullptr;
    }
    releaseStore(s);
    deleteProgram(s);
    if (ctx) {
        if (!s->sharedTextures) {
            clearSceneContents(ctx);
        } else {
            // The device's lights are the main scene's: a context that never
            // held a package (no secondary marker) must not clear them.
            ctx->keepLightsOnce = 1;
            clearScene(ctx, 0);
        }
        releaseOwnBuiltInEffects(ctx);
        freeKeptSlotMemory(ctx);
        deleteSceneContext(ctx);
        s->scene = nullptr;
    }
    releaseTextureManagers(s);
    freeAtlasEntries(&s->lightmapAtlas);
}

bool listNames(const SceneList& list, const SecondaryScene* s)
{
    for (const SceneListNode* node = list.first; node; node = node->next)
        if (node->data == s) return true;
    return false;
}

// The scene whose list registers s (the main scene's first, then the
// secondary scenes' in number order); the main scene when none does.
SceneContext* heldBy(const SecondaryScene* s)
{
    if (listNames(mainScene.secondarySceneList, s)) return &mainScene;
    for (SecondaryScene* other : secondaryScenes)
        if (other && other != s && other->scene && other->scene != s->scene &&
            listNames(other->scene->secondarySceneList, s))
            return other->scene;
    return &mainScene;
}

// Drops a failed load's scene: everything made for it, the number left free.
void dropPreparedScene(int n)
{
    SecondaryScene* s = secondaryScenes[n];
    if (!s) return;
    RenderDevice* device = engineDevice();
    switchDeviceToScene(device, s);
    releaseStore(s);
    deleteProgram(s);
    if (s->scene) {
        clearSceneContents(s->scene);
        releaseOwnBuiltInEffects(s->scene);
        freeKeptSlotMemory(s->scene);
        deleteSceneContext(s->scene);
        s->scene = nullptr;
    }
    freeAtlasEntries(&s->lightmapAtlas);
    switchDeviceToMain(device);
    releaseTextureManagers(s);
    SecondaryScene_destroy(s, 1);
    secondaryScenes[n] = nullptr;
}

}  // namespace

void setSecondaryLoadFinishValues(SceneContext* ctx)
{
    computeSceneObjectBounds(ctx);
    ctx->baseAddedCount = ctx->addedCount;
    ctx->lightDrawThreshold = (currentScene ? currentScene : &mainScene)->lightDrawThreshold;
    ctx->fullDrawDynamicLight = 0;
    ctx->niterRecursDynamicLight = 2;
}

namespace {

void fillCloneTable(SecondaryScene* s)
{
    if (!s->savedClones) s->savedClones = static_cast<CloneSlot**>(std::calloc(kSecondaryClones, sizeof(CloneSlot*)));
}

}  // namespace

// ---- Scripts ----

int32_t wrapScriptSource(char* destination, const char* text)
{
    size_t n = text ? std::strlen(text) : 0;
    std::memcpy(destination, "{\n", 2);
    if (n) std::memcpy(destination + 2, text, n);
    std::memcpy(destination + 2 + n, "\n}\n", 4);
    return (int32_t)n + 6;
}

bool scriptCompilePending(const ScriptMachine* machine)
{
    return machine && machine->compileState.load(std::memory_order_acquire) == 0;
}

void waitForScriptCompile(ScriptMachine* machine)
{
    if (!machine) return;
    std::unique_lock<std::mutex> lock(compileDoneMutex);
    compileDone.wait(lock, [machine] { return machine->compileState.load(std::memory_order_acquire) != 0; });
}

void secondarySceneCompileScript(SecondaryScene* s, const char* text, int forceHere)
{
    if (!s || !text) return;
    const uint8_t opLists = useOpListInterpreter.load() ? 1 : 0;
    // The same text again: only the globals go back to their start values.
    if (s->machine && s->compiledWithOpLists == opLists && s->compiledText && std::strcmp(s->compiledText, text) == 0) {
        waitForScriptCompile(s->machine);
        resetGlobalScalars(s->machine);
        return;
    }
    // A new text: the old program goes and a new machine compiles the wrapped text.
    s->compiledWithOpLists = opLists;
    std::free(s->compiledText);
    s->compiledText = strdup(text);
    deleteProgram(s);
    const size_t n = std::strlen(text);
    char* wrapped = static_cast<char*>(std::malloc(n + 10));
    if (!wrapped) return;
    int32_t length = wrapScriptSource(wrapped, text) - 1;  // without the NUL
    ScriptMachine* machine = newScriptMachine();
    s->machine = machine;
    // On a thread, when compiles go to a worker and the caller allows it.
    if (compileScriptsOnWorker.load() == 1 && forceHere == 0) {
        machine->compileState.store(0, std::memory_order_release);
        CompileJob* job = new (std::nothrow) CompileJob{wrapped, length, machine};
        if (job) {
            try {
                std::thread(compileSecondaryScriptThread, job).detach();
                return;
            } catch (...) {
                delete job;  // no thread: compile here
            }
        }
        machine->compileState.store(1, std::memory_order_release);
    }
    // Here, when no thread is wanted or none could start.
    compileWrappedInto(machine, wrapped, length);
    std::free(wrapped);
}

int32_t secondarySceneOpen(int n)
{
    SecondaryScene* s = secondarySceneAt(n);
    if (!s || !s->scene) return -1;
    if (!s->machine) return 0;
    waitForScriptCompile(s->machine);
    SceneContextHold previous(currentScene);  // OPEN() may free the caller's scene
    RenderDevice* device = engineDevice();
    switchDeviceToScene(device, s);
    secondarySceneRestoreState(s);
    currentScene = s->scene;
    int32_t r = runProgramOpen(s->machine);
    currentScene = previous.get();
    secondarySceneSaveState(s);
    switchDeviceToMain(device);
    SceneContext* ctx = s->scene;
    s->openDayLightColor = ctx->dayLightColor;
    s->openDayLightVector = ctx->dayLightVector;
    s->openAmbient = ctx->ambient;
    s->openAmbientSecond = ctx->ambientSecond;
    return r;
}

// ---- Making and loading ----

SecondaryScene* prepareSecondaryScene(int n, bool sharedTextures)
{
    if (!isSecondarySceneNumber(n)) return nullptr;
    if (secondaryScenes[n]) freeSecondaryScene(n);
    secondarySceneLoadFailed[n] = 0;
    RenderDevice* device = engineDevice();
    if (!mainSceneTextures) recordMainSceneSet(device);
    // The scene record.
    SecondaryScene* s = static_cast<SecondaryScene*>(std::malloc(sizeof(SecondaryScene)));
    if (!s) return nullptr;
    SecondaryScene_construct(s);
    s->number = n;
    secondaryScenes[n] = s;
    // The main scene's texture managers, shared, or managers of its own.
    if (sharedTextures || !mainSceneTextures) {
        s->sceneTextures = mainSceneTextures;
        s->lightmapTextures = mainLightmapTextures;
        s->sharedTextures = 1;
    } else {
        s->sceneTextures = new (std::nothrow) TextureManager;
        s->lightmapTextures = new (std::nothrow) TextureManager;
        if (s->sceneTextures) TextureManager_construct(s->sceneTextures);
        if (s->lightmapTextures) TextureManager_construct(s->lightmapTextures);
    }
    switchDeviceToScene(device, s);
    if (!s->sharedTextures && engineSetUp) createBuiltInTextures(device, nullptr);
    // The scene context and its keyframe store.
    SceneContext* ctx = newSceneContext();
    SceneAnimation* store = static_cast<SceneAnimation*>(std::malloc(sizeof(SceneAnimation)));
    if (!ctx || !store) {
        std::free(store);
        if (ctx) deleteSceneContext(ctx);
        switchDeviceToMain(device);
        dropPreparedScene(n);
        return nullptr;
    }
    s->scene = ctx;
    ctx->toneCurveCopies = mainScene.toneCurveCopies;
    ctx->glowState = 0;
    ctx->device = mainScene.device;
    SceneAnimation_construct(store);
    store->speed = 10;
    s->animation = store;
    ctx->keyframeStore = store;
    // What it takes from the main scene.
    SceneContext* from = currentScene ? currentScene : &mainScene;
    shareBuiltInEffects(ctx, from);
    copySharedSceneSettings(ctx, &mainScene);
    initShaderReferences(ctx);
    // An empty scene with the start switches, shadow extra and render modes.
    ctx->cleanLights = 0;
    clearSceneKeepShared(ctx);
    setSceneEnviroPrecalcNT(ctx, ctx->enviroPrecalcNT);
    ctx->sceneCleanFlag = 0;
    for (int code : {18, 16, 3, 6, 27}) setSceneSwitch(ctx, code);
    setShadowVolumeExtra(ctx, 15.0f);
    ctx->renderMode = ctx->renderModeInterior = ctx->renderModeDynamic = mainScene.renderMode;
    resetAllCloneSlots(ctx);
    // Every object visible and animated; no super-render.
    resetSecondaryObjectFlags(ctx);
    ctx->superRendu = 0;
    switchDeviceToMain(device);
    return s;
}

void resetSecondaryObjectTables(SceneContext* ctx)
{
    for (int i = 0; i < kSceneAddedObjects; ++i) ctx->addedPropNumber[i] = kNoPropNumber;
    for (int i = 0; i < kSceneEnvironments; ++i) {
        ctx->envOwners[i] = -1;
        ctx->envAccumulators[i][1] = 0.0f;
    }
    for (int32_t& c : ctx->collisionEnabled) c = 1;
}

void resetSecondaryObjectFlags(SceneContext* ctx)
{
    for (int i = 0; i < kSceneAddedObjects; ++i) {
        ctx->addedVisible[i] = ctx->addedAnimated[i] = 1;
        ctx->addedOnlyShadows[i] = 0;
    }
    for (int i = 0; i < kSceneWorldObjects; ++i) {
        ctx->worldVisible[i] = ctx->worldAnimated[i] = 1;
        ctx->worldOnlyShadows[i] = 0;
    }
}

uint32_t secondaryLoadFlags()
{
    uint32_t flags = (uint32_t)secondaryTextureLoadMode + 0x2404u;
    if (mainScene.renderMode == 1) flags += 0x4000u;
    if (deferredSceneLoading) flags += 0x80000u;
    return flags;
}

void runSecondaryAfterLoadSteps(SecondaryScene* s) { runSecondaryAfterLoadSteps(s, nullptr, 0); }

void runSecondaryAfterLoadSteps(SecondaryScene* s, const char* script, int compileHere)
{
    SceneContext* ctx = s ? s->scene : nullptr;
    if (!ctx) return;
    // The objects recalculated under the scene's lights.
    applySceneLights(ctx);
    recalculateObjects(ctx, -1);
    restoreDeviceLights();
    // The property texts of the added objects.
    for (int i = 0; i < countOf(ctx->addedCount, kSceneAddedObjects); ++i) parseWOProperties(ctx, i);
    // Props, environment owners and collisions at their start values.
    resetSecondaryObjectTables(ctx);
    // The scene's script compiled.
    if (const char* text = script ? script : ctx->scriptTexts[0]) secondarySceneCompileScript(s, text, compileHere);
    // Its objects are ready for the clone passes and the refresh too.
    ctx->clonePassActive = 1;
    ctx->objectsLoadedFlag = 1;
    resetSceneAfterLoad(ctx);
    ctx->animationSuspended = 0;
}

int32_t loadSecondaryScene(int n, const char* folder, const char* name, bool sharedTextures)
{
    SecondaryLoadChoice choice;
    choice.sharedTextures = sharedTextures;
    return loadSecondarySceneAs(n, folder, name, choice);
}

int32_t loadSecondarySceneAs(int n, const char* folder, const char* name, const SecondaryLoadChoice& choice)
{
    if (!isSecondarySceneNumber(n)) return -1;
    char path[kSecondaryScenePathSize];
    int length = std::snprintf(path, sizeof path, "%s/%s", folder ? folder : "", name ? name : "");
    if (length < 0 || length >= (int)sizeof path) {
        std::fprintf(stderr, "secondary scene %d: the package path is too long\n", n);
        return -1;
    }
    SecondaryScene* s = prepareSecondaryScene(n, choice.sharedTextures);
    if (!s) return -1;
    RenderDevice* device = engineDevice();
    switchDeviceToScene(device, s);
    SceneContext* ctx = s->scene;
    const bool deferring = deferredSceneLoading && !choice.neverDefer;
    uint32_t flags = secondaryLoadFlags();
    if (!deferring) flags &= ~0x80000u;
    const PackageFileEntry* embedded = findPackageFile(&mainScene, name);
    uint8_t result = embedded ? loadScenePackageData(ctx, path, embedded->data, embedded->length, flags)
                              : loadScenePackage(ctx, path, flags);
    if (result == kPackageLoadFailed) {
        switchDeviceToMain(device);
        dropPreparedScene(n);
        return -1;
    }
    if (ctx->superRendu == 0 && deferring)
        while (uploadDeferredSceneTextures(ctx)) std::this_thread::yield();
    setSecondaryLoadFinishValues(ctx);
    if (!deferring) releaseSecondaryLoadWorkData(ctx);
    runSecondaryAfterLoadSteps(s, choice.script, choice.compileHere);
    switchDeviceToMain(device);
    restartFrameTimer();
    return 0;
}

void secondarySceneLoadThread(SecondaryLoadJob* job)
{
    SecondaryScene* s = job->secondaryScene;
    SceneContext* ctx = s->scene;
    // The worker reads the package and nothing else: no device, no lights on
    // the device (0x2000 keeps the lights in the scene), no after-load steps.
    // The deferring bit came with the job's flags: the worker reads no
    // process-wide switch a script may change meanwhile.
    uint32_t flags = (uint32_t)job->flags + 0x202404u;
    uint8_t result = job->data ? loadScenePackageData(ctx, job->path, job->data, job->length, flags)
                               : loadScenePackage(ctx, job->path, flags);
    // The load finish values read the current scene: the main thread sets them.
    job->status.store(result == kPackageLoadFailed ? kSecondaryLoadFailed : 0, std::memory_order_release);
}

int32_t loadSecondarySceneOnTheFly(int n, const char* folder, const char* name)
{
    if (!isSecondarySceneNumber(n)) return -1;
    SecondaryScene* s = prepareSecondaryScene(n, false);
    if (!s) return -1;
    SecondaryLoadJob* job = newSecondaryLoadJob(s, folder, name);
    if (!job) {
        dropPreparedScene(n);
        return -1;
    }
    if (const PackageFileEntry* embedded = findPackageFile(&mainScene, name)) {
        job->data = embedded->data;
        job->length = embedded->length;
    }
    deferredSceneLoading = 1;
    job->flags = secondaryTextureLoadMode + (mainScene.renderMode == 1 ? 0x4000 : 0) + 0x80000;
    s->ready = 0;
    // The worker sees no device: the device work is the main thread's.
    s->scene->device = nullptr;
    appendSecondaryLoadJob(job);
    try {
        std::thread(secondarySceneLoadThread, job).detach();
    } catch (...) {
        secondarySceneLoadThread(job);  // no thread: read here
    }
    restartFrameTimer();
    return 0;
}

int32_t secondarySceneFromText(int n, const char* text)
{
    SecondaryScene* s = prepareSecondaryScene(n, true);
    if (!s) return -1;
    s->sharedObjects = 1;
    if (text) secondarySceneCompileScript(s, text, 0);
    return 0;
}

int32_t secondarySceneDuplicate(int copy, int scn)
{
    SecondaryScene* source = secondarySceneAt(scn);
    if (!isSecondarySceneNumber(copy) || !source || copy == scn) return -1;
    if (secondaryScenes[copy]) freeSecondaryScene(copy);
    source = secondarySceneAt(scn);  // the release may have handed contexts over
    if (!source) return -1;
    SecondaryScene* s = static_cast<SecondaryScene*>(std::malloc(sizeof(SecondaryScene)));
    if (!s) return -1;
    SecondaryScene_construct(s);
    s->sceneTextures = source->sceneTextures;
    s->lightmapTextures = source->lightmapTextures;
    s->sharedTextures = source->sharedTextures;
    s->lightmapAtlas = source->lightmapAtlas;
    s->scene = source->scene;
    s->machine = source->machine;
    s->animation = source->animation;
    s->sourceScene = source->sourceScene >= 0 ? source->sourceScene : scn;
    s->number = copy;
    s->duplicateClones = source->duplicateClones = 1;
    secondaryScenes[copy] = s;
    return 0;
}

void registerSecondaryScene(SceneContext* context, SecondaryScene* s)
{
    if (!context || !s) return;
    SceneList& list = context->secondarySceneList;
    SceneListNode* node = new (std::nothrow) SceneListNode{nullptr, list.last, s, 0};
    if (!node) return;
    if (list.last) list.last->next = node;
    else list.first = node;
    list.last = node;
    list.count++;
    list.current = -1;
}

int unregisterSecondarySceneOnce(SceneContext* context, SecondaryScene* s)
{
    if (!context) return 0;
    SceneList& list = context->secondarySceneList;
    for (SceneListNode* node = list.first; node; node = node->next) {
        if (node->data != s) continue;
        if (node->previous) node->previous->next = node->next;
        else list.first = node->next;
        if (node->next) node->next->previous = node->previous;
        else list.last = node->previous;
        if (list.cursor == node) list.cursor = nullptr;
        delete node;
        list.count--;
        list.current = -1;
        return 1;
    }
    return 0;
}

int unregisterSecondaryScene(SceneContext* context, SecondaryScene* s)
{
    if (!context) return 0;
    SceneList& list = context->secondarySceneList;
    int removed = 0;
    SceneListNode* node = list.first;
    while (node) {
        SceneListNode* next = node->next;
        if (node->data == s) {
            if (node->previous) node->previous->next = next;
            else list.first = next;
            if (next) next->previous = node->previous;
            else list.last = node->previous;
            if (list.cursor == node) list.cursor = nullptr;
            delete node;
            list.count--;
            ++removed;
        }
        node = next;
    }
    if (removed) list.current = -1;
    return removed;
}

// ---- State and lights ----

void secondarySceneRestoreState(SecondaryScene* s)
{
    if (!s || !s->scene) return;
    SceneContext* ctx = s->scene;
    refreshBorrowedEntries(ctx);  // buffers its lender made again for what it borrows
    ctx->secondaryBaseRotation = s->baseRotation;
    ctx->secondaryBaseTranslation = s->baseTranslation;
    ctx->secondaryBaseMatrix = s->baseMatrix;
    if (!s->duplicateClones) return;
    if (!s->savedClones) {  // the first restore only makes the table
        fillCloneTable(s);
        return;
    }
    const int count = countOf(s->savedCloneCount, kSceneClones);
    ctx->NBClones = count;
    for (int i = 0; i < count; ++i) {
        const CloneSlot* saved = s->savedClones[i];
        if (!saved) ctx->clones[i].object = -1;
        else if (saved->object >= 0) std::memcpy(static_cast<void*>(&ctx->clones[i]), saved, sizeof(CloneSlot));
    }
}

void secondarySceneSaveState(SecondaryScene* s)
{
    if (!s || !s->scene) return;
    SceneContext* ctx = s->scene;
    s->baseRotation = ctx->secondaryBaseRotation;
    s->baseTranslation = ctx->secondaryBaseTranslation;
    s->baseMatrix = ctx->secondaryBaseMatrix;
    if (!s->duplicateClones) return;
    fillCloneTable(s);
    if (!s->savedClones) return;
    const int count = countOf(ctx->NBClones, kSceneClones);
    s->savedCloneCount = count;
    for (int i = 0; i < count; ++i) {
        std::free(s->savedClones[i]);
        s->savedClones[i] = nullptr;
        if (ctx->clones[i].object >= 0) {
            CloneSlot* copy = static_cast<CloneSlot*>(std::malloc(sizeof(CloneSlot)));
            if (copy) std::memcpy(static_cast<void*>(copy), &ctx->clones[i], sizeof(CloneSlot));
            s->savedClones[i] = copy;
        }
    }
}

// ---- Release ----

void freeSecondaryScene(int n)
{
    SecondaryScene* s = secondarySceneAt(n);
    if (!s) return;
    // The scene that holds it: the first whose list registers it (the scene
    // a class was made in), else the main scene.
    SceneContext* holder = heldBy(s);
    // No list may keep drawing a scene that goes.
    unregisterSecondaryScene(&mainScene, s);
    for (SecondaryScene* other : secondaryScenes)
        if (other && other->scene && other->scene != s->scene) unregisterSecondaryScene(other->scene, s);
    // A background load of it still reading: wait for the reader, then drop the job.
    for (SecondaryLoadJob* job = secondaryLoadJobs.first; job;) {
        SecondaryLoadJob* next = job->next;
        if (job->secondaryScene == s) {
            while (job->status.load(std::memory_order_acquire) == -1)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            unlinkSecondaryLoadJob(job);
            delete job;
        }
        job = next;
    }
    RenderDevice* device = engineDevice();
    SceneContext* ctx = s->scene;
    if (s->sourceScene < 0) {
        // A duplicate takes the context over: the first in number order.
        int heir = -1;
        for (int m = 0; m < kSecondaryScenes; ++m) {
            SecondaryScene* other = secondaryScenes[m];
            if (!other || m == n || other->sourceScene != n) continue;
            if (heir < 0) {
                heir = m;
                other->sourceScene = -1;
                other->lightmapAtlas = s->lightmapAtlas;
            } else {
                other->sourceScene = heir;
            }
        }
        if (heir < 0 && ctx) {
            // Nothing may point at the context that goes: the current scene
            // and the holds move to its holder's scene.
            if (holder == ctx) holder = &mainScene;
            if (currentScene == ctx) currentScene = holder;
            if (textureScene == ctx) textureScene = holder;
            SceneContextHold::moveOff(ctx, holder);
            // What it borrowed stays its lender's: only its own objects go.
            endBorrowedObjects(ctx);
        }
        if (heir < 0) {
            // The last holder frees the context and everything with it.
            switchDeviceToScene(device, s);
            releaseOwnedResources(s);
            switchDeviceToMain(device);
        }
    }
    // The scene record goes.
    SecondaryScene_destroy(s, 1);
    secondaryScenes[n] = nullptr;
    switchDeviceToMain(device);
}

void snapshotWOPositions(SceneContext* context)
{
    if (!context) return;
    for (int i = 0; i < kSceneWorldObjects; ++i) {
        context->boneTreeSnapshot[i] = context->worldBoneTrees[i];
        if (const MeshObject* o = context->worldObjects[i]) {
            context->basePositions[i] = o->position;
            context->baseRotations[i] = o->rotation;
        }
    }
}

void resetWOBoneTrees(SceneContext* context)
{
    if (!context) return;
    const int worlds = context->worldCount < 0 ? 0 : std::min(context->worldCount, kSceneWorldObjects);
    for (int i = 0; i < worlds; ++i)
        if (context->worldObjects[i] && context->worldBoneTrees[i]) resetBoneTreePose(context->worldBoneTrees[i]);
}

void restoreWOSnapshot(SceneContext* context)
{
    if (!context) return;
    for (int i = 0; i < kSceneWorldObjects; ++i) {
        BoneTree* snapshot = context->boneTreeSnapshot[i];
        if (!snapshot) continue;
        MeshObject* o = context->worldObjects[i];
        if (o) {
            o->position = context->basePositions[i];
            o->rotation = context->baseRotations[i];
            o->keysSetThisFrame = 0;
        }
        if (o && context->worldBoneTrees[i] != snapshot) {
            // The weights and buffers change: an object borrowed from another
            // scene is copied first, so that the lender's stays as it is (the
            // copy gets buffers of its own where the lender's were).
            bool buildBuffers = false;
            if (context->worldBorrowed[i] & kBorrowedObject) {
                buildBuffers = context->worldVertexBuffers[i] != nullptr;
                ownBorrowedWorld(context, i);
                o = context->worldObjects[i];
            }
            context->worldBoneTrees[i] = snapshot;
            if (SceneContext* lender = context->objectLender; lender && lender->worldBoneTrees[i] == snapshot) {
                context->worldBoneTreeShared[i] = 1;  // the lender's tree again
                context->worldBorrowed[i] = uint8_t(context->worldBorrowed[i] | kBorrowedTree);
            }
            for (int v = 0; o && v < o->vertexCount; ++v) {
                MeshVertex& vertex = o->vertices[v];
                for (int k = 0; k < 4; ++k) vertex.boneIndices[k] = 0;
                vertex.colour[0] = 1.0f;
                vertex.colour[1] = vertex.colour[2] = vertex.colour[3] = 0.0f;
            }
            if (VertexBuffer* b = context->worldVertexBuffers[i]; o && (b || buildBuffers)) {
                deleteVertexBuffer(b);
                context->worldVertexBuffers[i] = nullptr;
                createWorldSkinnedVertexBuffers(context, i);
                if (VertexBuffer* made = context->worldVertexBuffers[i]) {
                    lockVertexBuffer(made);
                    for (int v = 0; v < made->vertexCount; ++v)
                        for (int slot = 0; slot < 4; ++slot) {
                            setVertexBoneWeight(made, v, slot, slot == 0 ? 1.0f : 0.0f);
                            setVertexBoneIndex(made, v, slot, 0);
                        }
                    unlockVertexBuffer(made);
                }
            }
        }
        context->boneTreeSnapshot[i] = nullptr;
    }
}
