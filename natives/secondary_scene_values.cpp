// Secondary scene values, identity and switching natives: the process-wide
// mailbox of ints, floats, vectors and matrices that programs sharing no
// variables read and write by number; which scene a script runs in and the
// scene stack; pointing currentScene and the device's texture containers at
// another scene by hand (and the parent switch with its way back); the
// group number new objects of a scene are stamped with; and SceneClean.
//
// Scene numbers are the secondary table's (0 to 8,191, as the loaders take
// them); a number outside it, or one naming a free slot where a loaded scene
// is needed, is refused with -1 and changes nothing. Value numbers are 0 to
// 1,023: a bad one is refused with -1 (the int and float getters read 0).
#include <cstring>

#include "base/marker_values.h"
#include "engine/camera_rig.h"
#include "engine/secondary_scenes.h"
#include "natives/acting_context.h"
#include "natives/native_api.h"
#include "natives/native_bodies.h"
#include "natives/object_tables.h"
#include "natives/secondary_scene_entry.h"
#include "render/device/render_device.h"
#include "scene/borrowed_objects.h"
#include "scene/builtin_textures.h"
#include "scene/scene_context.h"
#include "scene/scene_switches.h"
#include "scene/secondary_scene_passes.h"

namespace {

constexpr int kSceneValues = 1024;
// What sceneGet and secondaryGetSceneIndex answer when the current context
// is neither the main scene's nor a loaded scene's.
constexpr int32_t kSceneGetUnknown = 111111;
constexpr int32_t kSceneIndexUnknown = kNotSet;

// The mailbox: zero at start (the matrices the identity), never cleared,
// shared by every program.
int32_t sharedInts[kSceneValues];
float sharedFloats[kSceneValues];
Vector3 sharedVectors[kSceneValues];
// The matrices are the engine's secondarySceneMatrices (identity at start).
static_assert(kSecondarySceneMatrices == kSceneValues);

// The scene secondarySceneSwitchParent left; null when none is pending, or
// when that scene was freed since.
SceneContextHold switchedFromScene(nullptr, true);

bool isValueNumber(int n) { return n >= 0 && n < kSceneValues; }

// The scene with a context at number n; null for a bad number or a free slot.
SecondaryScene* loadedScene(int n)
{
    SecondaryScene* s = secondarySceneAt(n);
    return s && s->scene ? s : nullptr;
}

// The lowest (or, with last, the highest) number whose scene has the context.
int numberOfContext(const SceneContext* ctx, bool last)
{
    int found = -1;
    for (int n = 0; n < kSecondaryScenes; ++n) {
        const SecondaryScene* s = secondaryScenes[n];
        if (!s || s->scene != ctx) continue;
        found = n;
        if (!last) break;
    }
    return found;
}

// -1 for the main scene, the scene's number, or `unknown`.
int32_t currentSceneIndex(int32_t unknown)
{
    const SceneContext* ctx = currentOrMainScene();
    if (ctx == &mainScene) return -1;
    const int n = numberOfContext(ctx, false);
    return n >= 0 ? n : unknown;
}

// ---- the value tables ----

int32_t secondarySceneSetInt(ScriptVariable* p)
{
    if (!isValueNumber(p[0].intValue)) return -1;
    sharedInts[p[0].intValue] = p[1].intValue;
    return 0;
}
int32_t secondarySceneGetInt(ScriptVariable* p) { return isValueNumber(p[0].intValue) ? sharedInts[p[0].intValue] : 0; }
int32_t secondarySceneSetFloat(ScriptVariable* p)
{
    if (!isValueNumber(p[0].intValue)) return -1;
    sharedFloats[p[0].intValue] = p[1].floatValue;
    return 0;
}
float secondarySceneGetFloat(ScriptVariable* p)
{
    return isValueNumber(p[0].intValue) ? sharedFloats[p[0].intValue] : 0.0f;
}

int32_t secondarySceneSetVector(ScriptVariable* p)
{
    Vector3 v;
    if (!isValueNumber(p[0].intValue) || !objectnatives::readVector(p, 1, &v)) return -1;
    sharedVectors[p[0].intValue] = v;
    return 0;
}
int32_t secondarySceneGetVector(ScriptVariable* p)
{
    if (!isValueNumber(p[0].intValue)) return -1;
    return objectnatives::writeVector(p, 1, sharedVectors[p[0].intValue]) ? 0 : -1;
}

// A script matrix's storage holds the engine-order floats (its fields are
// the transpose), so the table keeps the cell's floats as they are.
int32_t secondarySceneSetMatrix(ScriptVariable* p)
{
    const float* f = objectnatives::cellFloats(p, 1, 16);
    if (!isValueNumber(p[0].intValue) || !f) return -1;
    std::memcpy(secondarySceneMatrices[p[0].intValue].m, f, sizeof(Matrix4::m));
    return 0;
}
int32_t secondarySceneGetMatrix(ScriptVariable* p)
{
    if (!isValueNumber(p[0].intValue)) return -1;
    return objectnatives::writeMatrix(p, 1, secondarySceneMatrices[p[0].intValue]) ? 0 : -1;
}

// ---- the scene stack and saved state ----

int32_t nbStackSecondaryScene(ScriptVariable*)
{
    return sceneStackDepth < 0 ? 0 : (sceneStackDepth > kSceneStackDepth ? kSceneStackDepth : sceneStackDepth);
}
int32_t stackSecondaryScene(ScriptVariable* p)
{
    const int n = p[0].intValue;
    return n >= 0 && n < kSceneStackDepth ? sceneStack[n] : -1;
}

int32_t secondaryScenePush(ScriptVariable* p)
{
    SecondaryScene* s = loadedScene(p[0].intValue);
    if (!s) return -1;
    secondarySceneSaveState(s);
    return 0;
}
int32_t secondaryScenePop(ScriptVariable* p)
{
    SecondaryScene* s = loadedScene(p[0].intValue);
    if (!s) return -1;
    secondarySceneRestoreState(s);
    return 0;
}

// ---- identity ----

int32_t secondarySceneActual(ScriptVariable*) { return numberOfContext(currentOrMainScene(), false); }
int32_t secondaryGetSceneIndex(ScriptVariable*) { return currentSceneIndex(kSceneIndexUnknown); }
int32_t sceneGet(ScriptVariable*) { return currentSceneIndex(kSceneGetUnknown); }

// ---- switching ----

bool namesMainScene(int n) { return n == -1 || n == kSceneIndexUnknown; }

int32_t sceneSet(ScriptVariable* p)
{
    const int n = p[0].intValue;
    if (namesMainScene(n)) {
        currentScene = &mainScene;
        return 0;
    }
    SecondaryScene* s = loadedScene(n);
    if (!s) return -1;
    currentScene = s->scene;
    refreshBorrowedEntries(s->scene);  // buffers its lender made again for what it borrows
    return 0;
}

int32_t sceneSetContainers(ScriptVariable* p)
{
    const int n = p[0].intValue;
    RenderDevice* device = secondarySceneDevice();
    if (namesMainScene(n)) {
        switchDeviceToMain(device);
        return 0;
    }
    SecondaryScene* s = loadedScene(n);
    if (!s) return -1;
    switchDeviceToScene(device, s);
    return 0;
}

// Textures a secondary scene's functions create go to its own managers.
int32_t secondarySceneActualTextures(ScriptVariable* p)
{
    RenderDevice* device = secondarySceneDevice();
    const int n = p[0].intValue == 1 ? numberOfContext(currentOrMainScene(), true) : -1;
    if (n >= 0) switchDeviceToScene(device, secondaryScenes[n]);
    else switchDeviceToMain(device);
    return 0;
}

int32_t secondarySceneSwitchParent(ScriptVariable*)
{
    switchedFromScene.set(currentOrMainScene());
    currentScene = &mainScene;
    return 0;
}

// Without a pending switch, or when the scene left was freed since, nothing
// changes and the call is refused.
int32_t secondarySceneSwitchBack(ScriptVariable*)
{
    SceneContext* back = switchedFromScene.get();
    switchedFromScene.set(nullptr);
    if (!back) return -1;
    currentScene = back;
    return 0;
}

// ---- groups ----

int32_t getSceneID(ScriptVariable*) { return currentOrMainScene()->sceneId + 1; }
int32_t setSceneID(ScriptVariable* p)
{
    currentOrMainScene()->sceneId = p[0].intValue - 1;
    return 0;
}
int32_t sceneIdWorld(ScriptVariable* p)
{
    const MeshObject* o = sceneWorldObject(currentOrMainScene(), p[0].intValue);
    return o ? o->sceneId : -1;
}

// ---- SceneClean ----

constexpr int kSceneCleanWhiteSide = 128;

// An argument of 1 cleans its kind, 0 keeps it; the scene's clean switches
// take that for the clear and are all set back to 1 (clean everything)
// afterwards, their value at rest.
int32_t SceneClean(ScriptVariable* p)
{
    SceneContext* scene = currentOrMainScene();
    scene->sceneCleanFlag = 0;
    setSceneSwitch(scene, 18);
    scene->superRendu = 0;
    scene->cleanWorld = p[0].intValue != 0 ? 1 : 0;
    scene->cleanAdded = p[1].intValue != 0 ? 1 : 0;
    scene->cleanVegetation = p[2].intValue != 0 ? 1 : 0;
    scene->cleanTextures = p[3].intValue != 0 ? 1 : 0;
    scene->cleanLights = p[4].intValue != 0 ? 1 : 0;
    clearSceneContents(scene);
    scene->cleanWorld = scene->cleanAdded = scene->cleanVegetation = scene->cleanTextures = scene->cleanLights = 1;
    RenderDevice* device = scene->device ? scene->device : secondarySceneDevice();
    freeLightmapAtlas(device);
    createWhiteSceneTexture(&mainScene, 0, kSceneCleanWhiteSide);
    scene->focusObject = scene->editedObject = -1;
    cameraRig.followTarget = -1;
    cameraRig.eyeOnAdded = -1;
    scene->renderMode = 0;
    return 0;
}

const NativeBody kSecondarySceneValueBodies[] = {
    {"int secondarySceneSetInt(int n,int value)", secondarySceneSetInt, nullptr, nullptr},
    {"int secondarySceneGetInt(int n)", secondarySceneGetInt, nullptr, nullptr},
    {"int secondarySceneSetFloat(int n,float value)", secondarySceneSetFloat, nullptr, nullptr},
    {"float secondarySceneGetFloat(int n)", nullptr, secondarySceneGetFloat, nullptr},
    {"int secondarySceneSetVector(int n,vector value)", secondarySceneSetVector, nullptr, nullptr},
    {"int secondarySceneGetVector(int n,vector value)", secondarySceneGetVector, nullptr, nullptr},
    {"int secondarySceneSetMatrix(int n,matrix value)", secondarySceneSetMatrix, nullptr, nullptr},
    {"int secondarySceneGetMatrix(int n,matrix value)", secondarySceneGetMatrix, nullptr, nullptr},
    {"int nbStackSecondaryScene()", nbStackSecondaryScene, nullptr, nullptr},
    {"int stackSecondaryScene(int n)", stackSecondaryScene, nullptr, nullptr},
    {"int secondaryScenePush(int scn)", secondaryScenePush, nullptr, nullptr},
    {"int secondaryScenePop(int scn)", secondaryScenePop, nullptr, nullptr},
    {"int secondarySceneActual()", secondarySceneActual, nullptr, nullptr},
    {"int secondaryGetSceneIndex()", secondaryGetSceneIndex, nullptr, nullptr},
    {"int sceneGet()", sceneGet, nullptr, nullptr},
    {"int sceneSet(int scn)", sceneSet, nullptr, nullptr},
    {"int sceneSetContainers(int scn)", sceneSetContainers, nullptr, nullptr},
    {"int secondarySceneActualTextures(int onoff)", secondarySceneActualTextures, nullptr, nullptr},
    {"int secondarySceneSwitchParent()", secondarySceneSwitchParent, nullptr, nullptr},
    {"int secondarySceneSwitchBack()", secondarySceneSwitchBack, nullptr, nullptr},
    {"int getSceneID()", getSceneID, nullptr, nullptr},
    {"int setSceneID(int group)", setSceneID, nullptr, nullptr},
    {"int sceneIdWorld(int n)", sceneIdWorld, nullptr, nullptr},
    {"int SceneClean(int wo,int woadd,int veg,int textures,int light)", SceneClean, nullptr, nullptr},
};

}  // namespace

const NativeFamily secondarySceneValuesNativeFamily = {
    "natives/secondary_scene_values.cpp", kSecondarySceneValueBodies,
    (int)(sizeof(kSecondarySceneValueBodies) / sizeof(kSecondarySceneValueBodies[0]))};
