// Secondary scene run, class and registration natives: the start sequence
// and OPEN(), the LOOP step in its three forms, CLOSE() and the stop
// sequence, the classes (load, open and register in one call), duplicates,
// registration with the current scene and the wake-at-close switch.
//
// A scene whose function runs (its number on the scene stack) is not opened,
// stepped, closed or remade: those calls are refused with -1.
#include <cstring>
#include <string>

#include "base/checked_size.h"
#include "engine/camera_rig.h"
#include "engine/engine_core.h"
#include "engine/keyframe_animation.h"
#include "engine/secondary_scenes.h"
#include "mesh/bone_animation.h"
#include "mesh/mesh_object.h"
#include "mesh/mesh_placement.h"
#include "natives/acting_context.h"
#include "natives/native_api.h"
#include "natives/native_bodies.h"
#include "natives/secondary_scene_entry.h"
#include "physics/env_physic.h"
#include "platform/key_input.h"
#include "render/device/draw_core.h"
#include "render/device/vertex_buffer.h"
#include "renderers/scene_object_passes.h"
#include "scene/object_properties.h"
#include "scene/scene_clear.h"
#include "scene/scene_context.h"
#include "scene/scene_passes.h"
#include "scene/scene_recalculation.h"
#include "scene/scene_switches.h"
#include "scene/texture_uploads.h"
#include "script/compiler/script_machine.h"
#include "script/runtime/parallel_script.h"
#include "script/runtime/run_script.h"
#include "script/trees/native_lookup.h"

namespace {

// Non-zero: CLOSE wakes every object of the scene.
int32_t wakeAtClose = 2;

// Runs before OPEN() and again before CLOSE(), so methods registered by an earlier run, or by the
// run that is ending, no longer hang on objects and clone slots when the program's function
// starts.
void clearRegisteredMethods(SceneContext* ctx)
{
    for (auto& m : ctx->worldMethods) m = nullptr;
    for (auto& m : ctx->addedMethods) m = nullptr;
    for (CloneSlot& c : ctx->clones) c.method = nullptr;
    std::memset(ctx->methodToggles, 0, sizeof ctx->methodToggles);
    ctx->cloneMethodsToggle = 0;
}

// Each slot is nulled as its material goes, so a second call finds nothing to delete. That matters
// because resetRunState runs both when a scene is opened and when it is closed.
void deleteMaterials(SceneContext* ctx)
{
    // The loop variable is a reference to the pointer: setting it to null writes to the scene's
    // table, not to a copy.
    for (MeshObject*& m : ctx->materials) {
        if (!m) continue;
        deleteMeshObject(m);
        m = nullptr;
    }
}

// What a run changes and the stop takes back: distances, switches,
// materials, the pre- and after-shader hooks, the clipping factor.
void resetRunState(SceneContext* ctx)
{
    // Done while the materials still exist; deleteMaterials below leaves their table empty.
    clearMaterialShaderContexts(ctx);
    setLodEnabled(secondarySceneDevice(), 0);
    ctx->drawFunctions = nullptr;
    deleteMaterials(ctx);
    ctx->occlusionRange = ctx->occlusionRangeSecond = 10000.0f;
    ctx->lodDistance = -1.0f;
    ctx->exteriorReflections = ctx->exteriorShadows = 0;
    for (ScriptFunction*& f : ctx->preShaders) f = nullptr;
    ctx->clipping = 1.0f;
}

// Whether an environment of the scene holds the mesh itself as a static
// mesh (a voxel object entered without a copy).
bool heldByEnvironment(const SceneContext* ctx, const MeshObject* mesh)
{
    // The environment table can have empty slots, and the mesh scan stops at kEnvMaxMeshes even
    // when meshCount is larger.
    for (const EnvPhysic* env : ctx->envPhysics) {
        if (!env) continue;
        for (int i = 0; i < env->meshCount && i < kEnvMaxMeshes; ++i)
            if (env->meshEntries[i].mesh == mesh) return true;
    }
    return false;
}

// The stop deletes the scene's voxel object and its buffer; one an
// environment of the scene still holds as its own mesh stays, or that
// environment would be left on freed faces.
void deleteVoxelObject(SceneContext* ctx)
{
    MeshObject* voxel = ctx->voxelObject;
    // On this return the buffer stays along with the object, and voxelObject keeps its value, so a
    // later stop tests it again.
    if (!voxel || heldByEnvironment(ctx, voxel)) return;
    deleteMeshObject(voxel);
    ctx->voxelObject = nullptr;
    if (ctx->voxelData.buffer) {
        deleteVertexBuffer(ctx->voxelData.buffer);
        ctx->voxelData.buffer = nullptr;
    }
}

// Runs one of the program's functions with the current-program pointer on it.
void runProgramFunction(ScriptMachine* m, ScriptFunction* f)
{
    // A program need not have the function asked for; then nothing runs and the caller carries on
    // with its sequence.
    if (!f) return;
    // A script can itself be the caller of the native that got here, so its function is put back
    // as the current one once this one returns.
    ScriptFunction* saved = currentScriptFunction;
    currentScriptFunction = f;
    m->currentFunction = f;
    runScriptFloat(f, nullptr);
    currentScriptFunction = saved;
}

// The added object is hidden by its name: exactly "TAG", or holding "NAV".
bool hiddenByName(const MeshObject* o) { return std::strcmp(o->name, "TAG") == 0 || std::strstr(o->name, "NAV"); }

// Readies the objects for a run. Added objects take two passes: the first sets defaults and parses
// properties, the second applies the name rule and measures bounds. The scene must already be
// entered, because the nav lookups take no scene argument. It runs before the program is looked
// at, so a scene without one is prepared too.
void prepareObjects(SceneContext* ctx)
{
    storeAnimationBaseTransforms(ctx);
    updateVisibleObjectsAndLights(ctx);
    std::memset(ctx->addedOnlyShadows, 0, sizeof ctx->addedOnlyShadows);
    std::memset(ctx->worldOnlyShadows, 0, sizeof ctx->worldOnlyShadows);
    const int worlds = countOf(ctx->worldCount, kSceneWorldObjects);
    const int addeds = countOf(ctx->addedCount, kSceneAddedObjects);
    for (int i = 0; i < worlds; ++i) {
        ctx->worldVisible[i] = 1;
        if (MeshObject* o = ctx->worldObjects[i]) {
            o->navObject = findAddedByNavNumber(i);  // "NAV<i>" of this scene
            o->radius = getObjectRadius(o);
            computeObjectWorldVertices(o);
        }
    }
    for (int i = 0; i < addeds; ++i) {
        MeshObject* o = ctx->addedObjects[i];
        ctx->addedVisible[i] = 1;
        if (!o) continue;
        o->lodFactor = 1.0f;
        o->navObject = findAddedByNavAddNumber(i);  // "NAVADD<i>" of this scene
        // Comes after the visible flag, lodFactor and nav link are set, so those defaults cannot
        // overwrite anything the parse changes in them.
        parseWOProperties(ctx, i);
        o->radius = getObjectRadius(o);
    }
    for (int i = 0; i < addeds; ++i) {
        MeshObject* o = ctx->addedObjects[i];
        if (!o) continue;
        // The first pass marked every added slot visible; only a name match turns one off here.
        if (hiddenByName(o)) ctx->addedVisible[i] = 0;
        // Must come before the bounds loop, which reads the world positions of the vertices.
        computeObjectWorldVertices(o);
        // The box starts inside out so that the first vertex replaces both corners. An object
        // without vertices keeps it inverted, with minimum above maximum.
        Vector3 lo = {1000000.0f, 1000000.0f, 1000000.0f}, hi = {-1000000.0f, -1000000.0f, -1000000.0f};
        for (int v = 0; o->vertices && v < o->vertexCount; ++v) {
            const Vector3& w = o->vertices[v].world;
            lo = {w.x < lo.x ? w.x : lo.x, w.y < lo.y ? w.y : lo.y, w.z < lo.z ? w.z : lo.z};
            hi = {w.x > hi.x ? w.x : hi.x, w.y > hi.y ? w.y : hi.y, w.z > hi.z ? w.z : hi.z};
        }
        // Bounds are stored relative to the object's position. With vertices at world x 2 and 5
        // and the object at x 3, they become -1 and 2.
        o->boundsMin = {lo.x - o->position.x, lo.y - o->position.y, lo.z - o->position.z};
        o->boundsMax = {hi.x - o->position.x, hi.y - o->position.y, hi.z - o->position.z};
    }
    // The scene's lights are put on the device for the recalculation only and taken off after it;
    // openScene does the same around its own recalculation after OPEN().
    applySceneLights(ctx);
    recalculateObjects(ctx, 0);
    restoreDeviceLights();
    // Cleared a second time because the recalculation ran in between: the run starts with no flag
    // set, whatever that left in the tables.
    std::memset(ctx->addedOnlyShadows, 0, sizeof ctx->addedOnlyShadows);
    std::memset(ctx->worldOnlyShadows, 0, sizeof ctx->worldOnlyShadows);
    ctx->drawMethodStatic = ctx->drawMethodDynamic = -1;
    for (int i = 0; i < worlds; ++i) clearObjectDrawState(ctx->worldObjects[i], true);
    for (int i = 0; i < addeds; ++i) clearObjectDrawState(ctx->addedObjects[i], true);
    // Recorded before OPEN() runs, so objects which OPEN() adds lie at or above this count.
    ctx->baseAddedCount = ctx->addedCount;
    ctx->fullDrawDynamicLight = 0;
    ctx->niterRecursDynamicLight = 2;
}

// The start sequence and OPEN(); -1 when refused.
int32_t openScene(int n)
{
    SecondaryScene* s = secondarySceneAt(n);
    // A pending load is refused as well, since the worker owns the context until it is done.
    if (!s || !s->scene || secondarySceneRunning(n) || secondarySceneLoadPending(s)) return -1;
    // The number is pushed further down without another test, so room is checked here, before
    // anything has been entered or changed.
    if (sceneStackDepth >= kSceneStackDepth) return -1;
    SceneContext* ctx = s->scene;
    SecondarySceneEntry entry;
    // From here on there is no early return: the entry must reach leaveSecondaryScene, whether or
    // not the scene has a program.
    if (!enterSecondaryScene(n, &entry, false)) return -1;
    prepareObjects(ctx);
    if (ScriptMachine* m = s->machine) {
        const int worlds = countOf(ctx->worldCount, kSceneWorldObjects);
        const int addeds = countOf(ctx->addedCount, kSceneAddedObjects);
        for (int i = 0; i < worlds; ++i)
            if (MeshObject* o = ctx->worldObjects[i]) computeFaceSizes(o);
        // Added objects with a nav object, or with collision turned off, are skipped. This depends
        // on prepareObjects having set navObject first; world objects have no such exception.
        for (int i = 0; i < addeds; ++i)
            if (MeshObject* o = ctx->addedObjects[i]; o && o->navObject < 0 && o->noCollide == 0) computeFaceSizes(o);
        updateShadowDepthParams(ctx, -1);
        // Reset before OPEN() and not after it, so that what OPEN() sets up is still there for the
        // LOOP steps.
        resetRunState(ctx);
        clearRegisteredMethods(ctx);
        collectAddedDetailTextures(ctx);
        ctx->animationSuspended = 0;
        for (int i = 0; i < worlds; ++i)
            if (BoneTree* t = ctx->worldBoneTrees[i]) resetTreeNodeWobble(t);
        for (int i = 0; i < worlds; ++i)
            if (MeshObject* o = ctx->worldObjects[i]) computeObjectCentreRadius(o);
        for (int i = 0; i < addeds; ++i)
            if (MeshObject* o = ctx->addedObjects[i]) computeObjectCentreRadius(o);
        // Taken before OPEN() can move anything; closeScene restores the objects from this
        // snapshot.
        snapshotWOPositions(ctx);
        // The four light values are kept as they were before OPEN(), and closeScene copies them
        // back after CLOSE().
        s->openDayLightColor = ctx->dayLightColor;
        s->openDayLightVector = ctx->dayLightVector;
        s->openAmbient = ctx->ambient;
        s->openAmbientSecond = ctx->ambientSecond;
        // A compile thread publishes the program by its compiled flag, set last.
        waitForScriptCompile(m);
        resetWOBoneTrees(ctx);
        for (int32_t& busy : m->parallelBusy) busy = 0;
        syncObjectBoundingRadii(ctx);
        // Kept to tell whether OPEN() adds objects. If the count goes from 10 to 13, the
        // recalculation below is given 10, the old count.
        const int added = ctx->addedCount;
        // While the number is on the stack the scene counts as running, so a script in OPEN() that
        // tries to open, close or remade-load this same scene is refused. It is popped before the
        // scene is left and before a deferred free is finished.
        sceneStack[sceneStackDepth++] = n;
        runProgramFunction(m, m->openFunction);
        --sceneStackDepth;
        applySceneLights(ctx);
        if (ctx->addedCount != added) recalculateAddedObjects(ctx, added);
        restoreDeviceLights();
        mouseX = mouseY = 0;
    }
    leaveSecondaryScene(&entry);
    // A free requested during the run is carried out now, after the scene has been left, so s and
    // ctx may no longer exist after this call.
    finishDeferredFree(n);
    // Compares the table's pointer with s without reading through s; the context is touched only
    // if the scene is still in its slot.
    if (secondarySceneAt(n) == s) {
        cameraRig.target = {0, 0, 0};
        ctx->cameraTarget = {0, 0, 0};
        ctx->animationTimeCopy = 0.0f;
    }
    // Answers 0 even when the scene was freed at the end of its own opening, which is why
    // openAsClass looks it up again.
    return 0;
}

// CLOSE() and the stop sequence; -1 when refused.
int32_t closeScene(int n, bool wake)
{
    SecondaryScene* s = secondarySceneAt(n);
    if (!s || !s->scene || secondarySceneRunning(n) || secondarySceneLoadPending(s)) return -1;
    if (sceneStackDepth >= kSceneStackDepth) return -1;
    SceneContext* ctx = s->scene;
    SecondarySceneEntry entry;
    if (!enterSecondaryScene(n, &entry, false)) return -1;
    restoreAddedFaceLimits(ctx);
    if (ScriptMachine* m = s->machine) {
        // The order matters: the compile has to be finished and the parallel scripts ended before
        // the methods are cleared and CLOSE() runs.
        waitForScriptCompile(m);
        waitParallelScripts(m);
        clearRegisteredMethods(ctx);
        sceneStack[sceneStackDepth++] = n;
        runProgramFunction(m, m->closeFunction);
        --sceneStackDepth;
        // Copied back after CLOSE(), so light changes made by CLOSE() itself are undone as well.
        ctx->dayLightColor = s->openDayLightColor;
        ctx->dayLightVector = s->openDayLightVector;
        ctx->ambient = s->openAmbient;
        ctx->ambientSecond = s->openAmbientSecond;
    }
    // CLOSE() is script code and may change the scene table, so the slot is compared again before
    // the context is used.
    if (secondarySceneAt(n) == s) {
        restoreWOSnapshot(ctx);
        resetRunState(ctx);
        deleteVoxelObject(ctx);
        const int worlds = countOf(ctx->worldCount, kSceneWorldObjects);
        const int addeds = countOf(ctx->addedCount, kSceneAddedObjects);
        for (int i = 0; i < worlds; ++i) {
            clearObjectDrawState(ctx->worldObjects[i], true);
            if (wake) setObjectSleepState(ctx, i, kWorldAwake);
        }
        for (int i = 0; i < addeds; ++i) {
            clearObjectDrawState(ctx->addedObjects[i], true);
            if (wake) setObjectSleepState(ctx, i, kAddedAwake);
        }
        resetAllCloneSlots(ctx);
    }
    leaveSecondaryScene(&entry);
    finishDeferredFree(n);
    // finishDeferredFree may just have released the scene, hence a second test before writing to
    // ctx.
    if (secondarySceneAt(n) == s) {
        ctx->fullDrawDynamicLight = 0;
        ctx->niterRecursDynamicLight = 2;
    }
    return 0;
}

// A class scene is opened, registered with the current scene and placed at
// the origin.
int32_t openAsClass(int n)
{
    if (openScene(n) != 0) return -1;
    SecondaryScene* s = secondarySceneAt(n);
    // OPEN() may have asked for the scene's release, in which case there is nothing left to
    // register.
    if (!s) return -1;
    registerSecondaryScene(currentOrMainScene(), s);
    s->baseTranslation = s->baseRotation = {0, 0, 0};
    restartFrameTimer();
    return 0;
}

// A class from a text: no package, no objects, the main scene's textures.
// The text is copied first: it may be a script slot of the scene at n,
// which goes. The host is the current scene after that release (a class
// remade over the current scene is held by the scene that held it).
int32_t classFromText(int n, const char* text)
{
    if (!isSecondarySceneNumber(n) || secondarySceneRunning(n)) return -1;
    const std::string kept = text ? text : "";
    if (secondarySceneAt(n)) freeSecondaryScene(n);  // remade whole
    // By now the old scene at n is gone, so a failure here does not bring it back.
    if (!makeSceneWithoutPackage(n, currentOrMainScene(), kept.c_str(), 1, false)) return -1;
    return openAsClass(n);
}

// ---- bodies ----

int32_t secondarySceneOPEN(ScriptVariable* p) { return openScene(p[0].intValue); }

// One LOOP step: the camera step only for a scene with the secondary marker
// when `camera`; -1 when refused.
int32_t loopScene(int n, bool camera, bool animate)
{
    SecondaryScene* s = secondarySceneAt(n);
    if (!s || !s->scene || secondarySceneLoadPending(s)) return -1;
    const bool marked = s->scene->secondaryContext != 0;
    // The camera step needs both the LOOP form that asks for it and the marker. For a scene
    // registered as main, whose marker is 0, a plain LOOP passes false, true, true.
    const int32_t r = secondarySceneStep(n, camera && marked, camera, animate);
    // A scene freed during its own step is released here; the result was taken before, so the
    // caller still gets it.
    finishDeferredFree(n);
    return r;
}

int32_t secondarySceneLOOP(ScriptVariable* p) { return loopScene(p[0].intValue, true, true); }
int32_t secondarySceneLOOPNoCamera(ScriptVariable* p) { return loopScene(p[0].intValue, false, true); }
int32_t secondarySceneLOOPNoCameraNoAnim(ScriptVariable* p) { return loopScene(p[0].intValue, false, false); }

// Follows the wake switch, whereas secondarySceneUnloadClass wakes the objects whatever the switch
// says.
int32_t secondarySceneCLOSE(ScriptVariable* p) { return closeScene(p[0].intValue, wakeAtClose != 0); }

// Closes the class and takes it off the current scene's list. The scene itself stays loaded at its
// number unless a deferred free removed it, so secondarySceneLoadAsClass can reuse it without
// loading the package again.
int32_t secondarySceneUnloadClass(ScriptVariable* p)
{
    const int n = p[0].intValue;
    if (closeScene(n, true) != 0) return -1;
    if (SecondaryScene* s = secondarySceneAt(n)) unregisterSecondarySceneOnce(currentOrMainScene(), s);
    return 0;
}

// A scene already loaded at the number is kept and its package script compiled again; a free
// number, or one with a load still pending, goes through the loader. Both ways end in openAsClass.
int32_t secondarySceneLoadAsClass(ScriptVariable* p)
{
    const int n = p[0].intValue;
    if (!isSecondarySceneNumber(n) || secondarySceneRunning(n)) return -1;
    const std::string name = nativeCellText(nativeRunningFunction(), &p[1]);
    // The 1 is the slash between folder and name: with a folder of 10 characters, a name of up to
    // 4084 fits.
    if (std::strlen(packageFolder) + 1 + name.size() > 4095) return -1;
    SecondaryScene* s = secondarySceneAt(n);
    if (s && s->scene && !secondarySceneLoadPending(s)) {
        if (s->scene->scriptTexts[0]) secondarySceneCompileScript(s, s->scene->scriptTexts[0], 1);
    } else {
        SecondaryLoadChoice choice;
        // The program is compiled within this call, as in the reuse branch above, because
        // openAsClass runs it straight afterwards.
        choice.compileHere = 1;
        choice.neverDefer = true;
        if (loadSecondarySceneAs(n, packageFolder, name.c_str(), choice) != 0) return -1;
    }
    return openAsClass(n);
}

int32_t secondarySceneClassFromString(ScriptVariable* p)
{
    const std::string text = nativeCellText(nativeRunningFunction(), &p[1]);
    return classFromText(p[0].intValue, text.c_str());
}

int32_t secondarySceneClassFromScript(ScriptVariable* p)
{
    const SceneContext* ctx = currentOrMainScene();
    const int slot = p[1].intValue;
    // Slots 1 to 3 are taken as given and anything else means slot 0: 2 reads slot 2, 7 reads slot
    // 0.
    return classFromText(p[0].intValue, ctx->scriptTexts[slot >= 1 && slot <= 3 ? slot : 0]);
}

int32_t secondarySceneRegister(ScriptVariable* p)
{
    SecondaryScene* s = secondarySceneAt(p[0].intValue);
    // A scene is not registered with itself. The answer is 0 whether or not anything was
    // registered.
    if (s && s->scene && s->scene != currentOrMainScene()) registerSecondaryScene(currentOrMainScene(), s);
    return 0;
}

int32_t secondarySceneRegisterAsMain(ScriptVariable* p)
{
    SecondaryScene* s = secondarySceneAt(p[0].intValue);
    if (!s || !s->scene || s->scene == currentOrMainScene()) return 0;
    // With the marker at 0, loopScene leaves out the camera step, until
    // secondarySceneUnregisterAsMain sets it to 1 again.
    s->scene->secondaryContext = 0;
    registerSecondaryScene(currentOrMainScene(), s);
    return 0;
}

// Also serves the script function secondarySceneDelete: that name only unregisters, and the scene
// stays in its slot.
int32_t secondarySceneUnregister(ScriptVariable* p)
{
    SecondaryScene* s = secondarySceneAt(p[0].intValue);
    if (s && s->scene) unregisterSecondarySceneOnce(currentOrMainScene(), s);
    return 0;
}

int32_t secondarySceneUnregisterAsMain(ScriptVariable* p)
{
    SecondaryScene* s = secondarySceneAt(p[0].intValue);
    if (!s || !s->scene) return 0;
    s->scene->secondaryContext = 1;
    unregisterSecondarySceneOnce(currentOrMainScene(), s);
    return 0;
}

int32_t secondarySceneUnregisterAll(ScriptVariable*)
{
    SceneList& list = currentOrMainScene()->secondarySceneList;
    for (SceneListNode* node = list.first; node;) {
        // Read before the node is deleted, since the link is part of the node. Only list nodes are
        // deleted; the scenes they refer to stay loaded.
        SceneListNode* next = node->next;
        delete node;
        node = next;
    }
    // The cursor is reset with the ends, or it would still point to a deleted node.
    list.first = list.last = list.cursor = nullptr;
    list.count = 0;
    list.current = -1;
    return 0;
}

int32_t secondarySceneDuplicate(ScriptVariable* p)
{
    const int copy = p[0].intValue, scn = p[1].intValue;
    if (secondarySceneRunning(copy)) return -1;
    // The leading :: picks the engine's function; without it the name would mean this native,
    // which takes other arguments. Every non-zero result becomes -1.
    return ::secondarySceneDuplicate(copy, scn) == 0 ? 0 : -1;
}

int32_t secondarySceneDuplicateClones(ScriptVariable* p)
{
    if (SecondaryScene* s = secondarySceneAt(p[0].intValue)) s->duplicateClones = p[1].intValue != 0 ? 1 : 0;
    return 0;
}

int32_t secondarySceneVirtualize(ScriptVariable* p)
{
    SecondaryScene* s = secondarySceneAt(p[0].intValue);
    if (s && s->scene) s->scene->virtualScene = p[1].intValue != 0 ? 1 : 0;
    return 0;
}

int32_t secondarySceneWaitingByDefaultInMetastase(ScriptVariable* p)
{
    // One switch for all scenes, read at each CLOSE: any non-zero value wakes the objects, 0
    // leaves their sleep state alone.
    wakeAtClose = p[1].intValue;
    return 0;
}

// Pairs each script signature with its body. All of these return int, so they sit in the first
// function field and the other two stay null.
const NativeBody kSecondarySceneRunBodies[] = {
    {"int secondarySceneOPEN(int scn)", secondarySceneOPEN, nullptr, nullptr},
    {"int secondarySceneLOOP(int scn)", secondarySceneLOOP, nullptr, nullptr},
    {"int secondarySceneLOOPNoCamera(int scn)", secondarySceneLOOPNoCamera, nullptr, nullptr},
    {"int secondarySceneLOOPNoCameraNoAnim(int scn)", secondarySceneLOOPNoCameraNoAnim, nullptr, nullptr},
    {"int secondarySceneCLOSE(int scn)", secondarySceneCLOSE, nullptr, nullptr},
    {"int secondarySceneUnloadClass(int scn)", secondarySceneUnloadClass, nullptr, nullptr},
    {"int secondarySceneLoadAsClass(int scn,char *fname)", secondarySceneLoadAsClass, nullptr, nullptr},
    {"int secondarySceneClassFromString(int scn,char * script)", secondarySceneClassFromString, nullptr, nullptr},
    {"int secondarySceneClassFromScript(int scn,int script)", secondarySceneClassFromScript, nullptr, nullptr},
    {"int secondarySceneRegister(int scn)", secondarySceneRegister, nullptr, nullptr},
    {"int secondarySceneRegisterAsMain(int scn)", secondarySceneRegisterAsMain, nullptr, nullptr},
    {"int secondarySceneUnregister(int scn)", secondarySceneUnregister, nullptr, nullptr},
    {"int secondarySceneDelete(int scn)", secondarySceneUnregister, nullptr, nullptr},
    {"int secondarySceneUnregisterAsMain(int scn)", secondarySceneUnregisterAsMain, nullptr, nullptr},
    {"int secondarySceneUnregisterAll()", secondarySceneUnregisterAll, nullptr, nullptr},
    {"int secondarySceneDuplicate(int new,int scn)", secondarySceneDuplicate, nullptr, nullptr},
    {"int secondarySceneDuplicateClones(int scn,int onoff)", secondarySceneDuplicateClones, nullptr, nullptr},
    {"int secondarySceneVirtualize(int scn,int onoff)", secondarySceneVirtualize, nullptr, nullptr},
    {"int secondarySceneWaitingByDefaultInMetastase(int sleep,int awake)", secondarySceneWaitingByDefaultInMetastase,
     nullptr, nullptr},
};

}  // namespace

// The count is computed from the table, so a new row needs no other change here.
const NativeFamily secondarySceneRunsNativeFamily = {
    "natives/secondary_scene_runs.cpp", kSecondarySceneRunBodies,
    (int)(sizeof(kSecondarySceneRunBodies) / sizeof(kSecondarySceneRunBodies[0]))};
