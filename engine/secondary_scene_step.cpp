// One step of a secondary scene inside the main frame: the camera, the
// scene's LOOP() with the values that travel with the current scene, the
// methods registered on its objects and its keyframe step.
#include <cmath>
#include <cstring>

#include "base/checked_size.h"
#include "base/matrix4.h"
#include "engine/camera_rig.h"
#include "engine/engine_core.h"
#include "engine/keyframe_animation.h"
#include "engine/secondary_scenes.h"
#include "mesh/mesh_object.h"
#include "render/device/render_device.h"
#include "scene/engine_globals.h"
#include "scene/scene_animation.h"
#include "scene/scene_clear.h"
#include "scene/scene_context.h"
#include "scene/scene_passes.h"
#include "script/compiler/script_machine.h"
#include "script/runtime/run_script.h"
#include "script/trees/native_lookup.h"

int32_t sceneStack[kSceneStackDepth];
int32_t sceneStackDepth = 0;
int32_t methodObjectKind = 0;

namespace {

RenderDevice* engineDevice() { return mainScene.device ? mainScene.device : &renderDevice; }

bool onStack(int n)
{
    for (int i = 0; i < sceneStackDepth; ++i)
        if (sceneStack[i] == n) return true;
    return false;
}

void fillVectorCell(ScriptVariable& cell, const Vector3& v)
{
    if (cell.type == kVarStruct && cell.floatData && cell.count >= 3) {
        cell.floatData[0] = v.x;
        cell.floatData[1] = v.y;
        cell.floatData[2] = v.z;
    }
}

// A method called with (number, position, rotation), as many as it declares.
void callMethod(ScriptFunction* f, int number, const Vector3& position, const Vector3& rotation)
{
    if (!f) return;
    if (f->paramCount >= 1) {
        f->params[0].intValue = number;
        f->params[0].floatValue = (float)number;
    }
    if (f->paramCount >= 2) fillVectorCell(f->params[1], position);
    if (f->paramCount >= 3) fillVectorCell(f->params[2], rotation);
    ScriptFunction* saved = currentScriptFunction;
    currentScriptFunction = f;
    runScriptFloat(f, nullptr);
    currentScriptFunction = saved;
}

}  // namespace

void runObjectMethods(SceneContext* ctx)
{
    if (!ctx) return;
    const int addeds = countOf(ctx->addedCount, kSceneAddedObjects);
    const int worlds = countOf(ctx->worldCount, kSceneWorldObjects);
    const int clones = countOf(ctx->NBClones, kSceneClones);
    if (ctx->methodToggles[0]) {
        methodObjectKind = kMethodOfAdded;
        for (int i = 0; i < addeds; ++i) {
            MeshObject* o = ctx->addedObjects[i];
            if (!o || !ctx->addedMethods[i]) continue;
            if (ctx->addedVisible[i] || ctx->methodToggles[0] == 258)
                callMethod(ctx->addedMethods[i], i, o->position, o->rotation);
        }
    }
    if (ctx->methodToggles[1]) {
        methodObjectKind = kMethodOfWorld;
        for (int i = 0; i < worlds; ++i) {
            MeshObject* o = ctx->worldObjects[i];
            if (!o || !ctx->worldMethods[i]) continue;
            if (ctx->worldVisible[i] || ctx->methodToggles[1] == 258)
                callMethod(ctx->worldMethods[i], i, o->position, o->rotation);
        }
    }
    SceneContext* current = currentScene ? currentScene : ctx;
    if (current->cloneMethodsToggle) {
        for (int i = 0; i < clones; ++i) {
            CloneSlot& c = ctx->clones[i];
            if (!c.method) continue;
            methodObjectKind = kMethodOfClone;
            callMethod(c.method, i, c.position, c.rotation);
        }
    }
    if (ctx->methodToggles[2] || ctx->methodToggles[3]) {
        for (int i = 0; i < clones; ++i) {
            CloneSlot& c = ctx->clones[i];
            // Methods run only for objects that exist: a free slot names none.
            if (c.object < 0) continue;
            if (ctx->methodToggles[3] && c.sourceKind <= 1 && c.object < kSceneWorldObjects &&
                ctx->worldMethods[c.object]) {
                methodObjectKind = kMethodOfWorldClones;
                callMethod(ctx->worldMethods[c.object], i, c.position, c.rotation);
            }
            if (ctx->methodToggles[2] && (c.sourceKind == 2 || c.sourceKind == 3) && c.object < kSceneAddedObjects &&
                ctx->addedMethods[c.object]) {
                methodObjectKind = kMethodOfAddedClones;
                callMethod(ctx->addedMethods[c.object], i, c.position, c.rotation);
            }
        }
    }
}

int32_t advanceSecondaryAnimation()
{
    SceneContext* scene = currentScene ? currentScene : &mainScene;
    globalAnimationOffset = globalAnimationRotation = {0, 0, 0};
    for (int i = 0; i < countOf(scene->addedCount, kSceneAddedObjects); ++i)
        if (scene->addedObjects[i]) scene->addedObjects[i]->keysSetThisFrame = 0;
    SceneAnimation* record = scene->keyframeStore;
    if (!record || !record->present) return 0;
    record->nbFrames = clampedAnimationFrames(record->nbFrames);
    const int total = record->nbFrames + 1;
    // The flags are read only for a key the table holds.
    if (!(animationTime >= 0.0f) || !std::isfinite(animationTime)) animationTime = 0.0f;
    if (animationTime > (float)kAnimationKeyFlags) animationTime = (float)kAnimationKeyFlags;
    record->key = (int32_t)animationTime;
    float T;
    if (animationKeyFlag(record, record->key) == 0 || animationKeyFlag(record, (int64_t)record->key + 1) == 1)
        T = animationTime + timeDT * 0.1f * (float)record->speed / 100.0f;
    else T = (float)(record->key + 1);
    if (!std::isfinite(T)) T = 0.0f;
    animationTime = T;
    if (T > (float)record->nbFrames && singleRunSwitch == 1) return 1;
    if (T > (float)total) {
        T -= (float)total;
        record->loopCount += 1;
        animationTime = T;
    }
    const int k1 = (int)T % total;
    const int k2 = (k1 + 1) % total;
    const float t = T - (float)(int)T;
    if (scene->animationSuspended) return 0;
    interpolateSceneKeys(scene, record, k1, k2, t);
    return 0;
}

int32_t secondarySceneStep(int n, bool computeCamera, bool updateCamera, bool animate)
{
    SecondaryScene* s = secondarySceneAt(n);
    if (!s || !s->scene) return -1;
    // A step at depth 8, or of a scene already running, is refused.
    if (sceneStackDepth >= kSceneStackDepth || onStack(n)) return -1;
    SceneContext* ctx = s->scene;
    // The caller's scene is held: the LOOP() may free it (the hold then
    // names the scene that took over).
    SceneContextHold held(currentScene ? currentScene : &mainScene);
    SceneContext* previous = held.get();
    previous->followAddedCopy = cameraRig.followAdded;
    currentScene = ctx;
    cameraRig.followAdded = ctx->followAddedCopy;
    ScriptFunction* savedFunction = currentScriptFunction;
    // The caller's camera follows its target first, when asked.
    if (updateCamera) {
        orbitCameraOffset();
        followCameraTarget();
    }
    // The scene's view (no effect base, no device, no products).
    if (computeCamera) {
        followCameraTarget();
        buildSceneStepView(ctx);
    }
    // The device draws with the scene's textures and state.
    RenderDevice* device = engineDevice();
    switchDeviceToScene(device, s);
    secondarySceneRestoreState(s);
    // The scene's object counts and its own animation time.
    worldObjectCount = ctx->worldCount;
    addedObjectCount = ctx->addedCount;
    const float savedTime = animationTime;
    animationTime = ctx->animationTimeCopy;
    // A program still compiling is skipped this frame.
    if (s->machine && s->machine->compileState.load(std::memory_order_acquire) != 0) {
        ScriptMachine* m = s->machine;
        currentScriptFunction = m->loopFunction;
        m->currentFunction = m->loopFunction;
        const int added = ctx->addedCount;
        sceneStack[sceneStackDepth++] = n;
        if (m->loopFunction) runScriptFloat(m->loopFunction, nullptr);
        --sceneStackDepth;
        runObjectMethods(ctx);
        if (ctx->addedCount != added) {
            applySceneLights(ctx);
            recalculateObjects(ctx, added);
            restoreDeviceLights();
            syncObjectBoundingRadii(ctx);
        }
    }
    // Its animation advanced when asked, its time kept, the caller's back.
    int32_t result = animate ? advanceSecondaryAnimation() : 0;
    ctx->animationTimeCopy = animationTime;
    animationTime = savedTime;
    // The caller's scene current again, with its follow mode and counts.
    previous = held.get() ? held.get() : &mainScene;
    currentScene = previous;
    cameraRig.followAdded = previous->followAddedCopy;
    worldObjectCount = previous->worldCount;
    addedObjectCount = previous->addedCount;
    // The scene's state kept and the device back on the main scene.
    secondarySceneSaveState(s);
    switchDeviceToMain(device);
    currentScriptFunction = savedFunction;
    return result;
}
