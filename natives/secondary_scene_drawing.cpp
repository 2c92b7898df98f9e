// Secondary scene drawing and placement natives: a scene drawn from the
// current camera into the current target with its own texture managers and
// atlas; the switches the renderers read when they draw a registered scene
// with its host (when in the frame, its lights in the host, its clones, its
// clipping and camera); the base translation, rotation and matrix that place
// a scene as a whole, with the running scene's copies; the sleep, pack and
// wake of all of a scene's objects; and the refresh a secondary scene's
// script asks for after it moved its objects.
//
// Scene numbers are the secondary table's (0 to 8,191); a bad number or a
// free slot is refused with -1 and changes nothing (secondarySceneDrawTime
// takes a free slot and does nothing, answering 0).
#include <cstring>

#include "base/checked_size.h"
#include "engine/camera_rig.h"
#include "engine/scene_render.h"
#include "engine/secondary_scenes.h"
#include "mesh/mesh_object.h"
#include "natives/native_api.h"
#include "natives/native_bodies.h"
#include "natives/object_tables.h"
#include "natives/secondary_scene_entry.h"
#include "render/device/render_device.h"
#include "renderers/frame_render_driver.h"
#include "renderers/scene_object_passes.h"
#include "scene/scene_context.h"
#include "scene/scene_switches.h"

namespace {

constexpr int32_t kPlacedByFields = 0;  // the object is placed by its position and rotation

// The scene with a context at number n; null for a bad number or a free slot.
SecondaryScene* loadedScene(int n)
{
    SecondaryScene* s = secondarySceneAt(n);
    return s && s->scene ? s : nullptr;
}

// ---- drawing ----

// From the process camera into the current target at its size, the scene's
// placement copied in first; currentScene does not change. The caller's
// containers are bound again afterwards.
int32_t secondarySceneDraw(ScriptVariable* p)
{
    SecondaryScene* s = loadedScene(p[0].intValue);
    if (!s) return -1;
    SceneContext* ctx = s->scene;
    RenderDevice* device = ctx->device ? ctx->device : secondarySceneDevice();
    TextureManager* callerTextures = device->sceneManager;
    TextureManager* callerLightmaps = device->lightmapManager;
    LightmapTileList* callerAtlas = device->lightmapAtlas.tiles;
    SceneContextHold callerScene(currentScene);  // a clone hook may free it
    setSceneReflectionCull(ctx, 0);
    switchDeviceToScene(device, s);
    secondarySceneRestoreState(s);
    const float width = float(getRenderTargetWidth(device)), height = float(getRenderTargetHeight(device));
    markWorldObjectsForFrame(ctx);
    renderSceneFrame(ctx, cameraRig.eye, cameraRig.target, width, height, 0, 0, 1, shadowsSwitch != 0 ? 1 : 0, 1,
                     shadowsSwitch, 0);
    bindCallerContainers(device, callerTextures, callerLightmaps, callerAtlas);
    // The clone passes leave the drawn scene current; the caller's comes back.
    currentScene = callerScene.get();
    return 0;
}

// ---- switches the renderers read ----

int32_t secondarySceneDrawClones(ScriptVariable* p)
{
    SecondaryScene* s = loadedScene(p[0].intValue);
    if (!s) return -1;
    s->scene->drawClones = p[1].intValue != 0 ? 1 : 0;
    return 0;
}

// 1: drawn after the host's added objects; any other value: after its world objects.
int32_t secondarySceneDrawTime(ScriptVariable* p)
{
    const int n = p[0].intValue;
    if (!isSecondarySceneNumber(n)) return -1;
    if (SecondaryScene* s = secondarySceneAt(n)) s->drawAfter = p[1].intValue == 1 ? 1 : 0;
    return 0;
}

int32_t setSwitch(ScriptVariable* p, uint8_t SecondaryScene::*field)
{
    SecondaryScene* s = loadedScene(p[0].intValue);
    if (!s) return -1;
    s->*field = p[1].intValue != 0 ? 1 : 0;
    return 0;
}
int32_t secondarySceneToggleLights(ScriptVariable* p) { return setSwitch(p, &SecondaryScene::lightsOn); }
int32_t secondarySceneToggleFixedLights(ScriptVariable* p) { return setSwitch(p, &SecondaryScene::fixedLights); }
int32_t secondarySceneForceDynamicLights(ScriptVariable* p)
{
    return setSwitch(p, &SecondaryScene::forceDynamicLights);
}

int32_t secondarySceneClipping(ScriptVariable* p)
{
    SecondaryScene* s = loadedScene(p[0].intValue);
    if (!s) return -1;
    s->scene->clipping = p[1].floatValue;
    return 0;
}

int32_t secondarySceneCamera(ScriptVariable* p)
{
    SecondaryScene* s = loadedScene(p[0].intValue);
    if (!s) return -1;
    s->scene->cameraEye = cameraRig.eye;
    s->scene->cameraTarget = cameraRig.target;
    return 0;
}

// ---- placement ----

// While the scene is the current one and no other number shares its
// context, its context's copy follows the record at once, so that its own
// script sees the new placement and leaving it does not save the old one
// back over the new.
bool placesContextToo(const SecondaryScene* s)
{
    if (s->scene != currentScene) return false;
    for (const SecondaryScene* other : secondaryScenes)
        if (other && other != s && other->scene == s->scene) return false;
    return true;
}

template <typename Value>
int32_t place(ScriptVariable* p, Value SecondaryScene::*field, Value SceneContext::*copy, const Value& v)
{
    SecondaryScene* s = loadedScene(p[0].intValue);
    if (!s) return -1;
    s->*field = v;
    if (placesContextToo(s)) s->scene->*copy = v;
    return 0;
}

int32_t secondarySceneSetTranslation(ScriptVariable* p)
{
    return place(p, &SecondaryScene::baseTranslation, &SceneContext::secondaryBaseTranslation,
                 Vector3{p[1].floatValue, p[2].floatValue, p[3].floatValue});
}
int32_t secondarySceneSetRotation(ScriptVariable* p)
{
    return place(p, &SecondaryScene::baseRotation, &SceneContext::secondaryBaseRotation,
                 Vector3{p[1].floatValue, p[2].floatValue, p[3].floatValue});
}
// A script matrix's storage holds the engine-order floats (its fields are
// the transpose): the base matrix takes them as they are. Scripts reach the
// value-table native of this name; this record is reached only through
// its record.
int32_t secondarySceneSetBaseMatrix(ScriptVariable* p)
{
    const float* f = objectnatives::cellFloats(p, 1, 16);
    if (!f) return -1;
    Matrix4 m;
    std::memcpy(m.m, f, sizeof m.m);
    return place(p, &SecondaryScene::baseMatrix, &SceneContext::secondaryBaseMatrix, m);
}

int32_t secondarySceneGetBaseTranslation(ScriptVariable* p)
{
    SecondaryScene* s = loadedScene(p[0].intValue);
    return s && objectnatives::writeVector(p, 1, s->baseTranslation) ? 0 : -1;
}
int32_t secondarySceneGetBaseRotation(ScriptVariable* p)
{
    SecondaryScene* s = loadedScene(p[0].intValue);
    return s && objectnatives::writeVector(p, 1, s->baseRotation) ? 0 : -1;
}
int32_t secondarySceneGetBaseMatrix(ScriptVariable* p)
{
    SecondaryScene* s = loadedScene(p[0].intValue);
    return s && objectnatives::writeMatrix(p, 1, s->baseMatrix) ? 0 : -1;
}

// The copies of the scene that runs or is drawn (the main scene's own,
// the origin and the identity, unless set).
const SceneContext* runningScene() { return currentScene ? currentScene : &mainScene; }
int32_t secondarySceneGetActualBaseTranslation(ScriptVariable* p)
{
    return objectnatives::writeVector(p, 0, runningScene()->secondaryBaseTranslation) ? 0 : -1;
}
int32_t secondarySceneGetActualBaseRotation(ScriptVariable* p)
{
    return objectnatives::writeVector(p, 0, runningScene()->secondaryBaseRotation) ? 0 : -1;
}
int32_t secondarySceneGetActualBaseMatrix(ScriptVariable* p)
{
    return objectnatives::writeMatrix(p, 0, runningScene()->secondaryBaseMatrix) ? 0 : -1;
}

// ---- sleep, pack and wake ----

// The operation on every object of one table of the scene: a sleeping
// object wakes from its swap file (which goes) or memory copy as it was.
int32_t everyObject(ScriptVariable* p, int32_t op)
{
    SecondaryScene* s = loadedScene(p[0].intValue);
    if (!s) return -1;
    SceneContext* ctx = s->scene;
    const bool added = op <= kAddedPack;
    const int count =
        added ? countOf(ctx->addedCount, kSceneAddedObjects) : countOf(ctx->worldCount, kSceneWorldObjects);
    for (int i = 0; i < count; ++i) setObjectSleepState(ctx, i, op);
    return 0;
}
int32_t secondarySceneAddedAwake(ScriptVariable* p) { return everyObject(p, kAddedAwake); }
int32_t secondarySceneAddedSleep(ScriptVariable* p) { return everyObject(p, kAddedSleep); }
int32_t secondarySceneAddedPack(ScriptVariable* p) { return everyObject(p, kAddedPack); }
int32_t secondarySceneWorldAwake(ScriptVariable* p) { return everyObject(p, kWorldAwake); }
int32_t secondarySceneWorldSleep(ScriptVariable* p) { return everyObject(p, kWorldSleep); }
int32_t secondarySceneWorldPack(ScriptVariable* p) { return everyObject(p, kWorldPack); }

// Every object of the current scene placed by its position and rotation
// again, then its visible objects and lights worked out anew.
int32_t updateSecondaryScene(ScriptVariable*)
{
    SceneContext* ctx = currentScene ? currentScene : &mainScene;
    for (int i = 0; i < countOf(ctx->worldCount, kSceneWorldObjects); ++i)
        if (MeshObject* o = ctx->worldObjects[i]) o->options = kPlacedByFields;
    for (int i = 0; i < countOf(ctx->addedCount, kSceneAddedObjects); ++i)
        if (MeshObject* o = ctx->addedObjects[i]) o->options = kPlacedByFields;
    updateVisibleObjectsAndLights(ctx);
    return 0;
}

const NativeBody kSecondarySceneDrawingBodies[] = {
    {"int secondarySceneDraw(int scn)", secondarySceneDraw, nullptr, nullptr},
    {"int secondarySceneDrawClones(int scn,int onoff)", secondarySceneDrawClones, nullptr, nullptr},
    {"int secondarySceneDrawTime(int scn,int after)", secondarySceneDrawTime, nullptr, nullptr},
    {"int secondarySceneToggleLights(int scn,int onoff)", secondarySceneToggleLights, nullptr, nullptr},
    {"int secondarySceneToggleFixedLights(int scn,int onoff)", secondarySceneToggleFixedLights, nullptr, nullptr},
    {"int secondarySceneForceDynamicLights(int scn,int onoff)", secondarySceneForceDynamicLights, nullptr, nullptr},
    {"int secondarySceneClipping(int scn,float clip)", secondarySceneClipping, nullptr, nullptr},
    {"int secondarySceneCamera(int scn)", secondarySceneCamera, nullptr, nullptr},
    {"int secondarySceneSetTranslation(int scn,float x,float y,float z)", secondarySceneSetTranslation, nullptr,
     nullptr},
    {"int secondarySceneSetRotation(int scn,float rx,float ry,float rz)", secondarySceneSetRotation, nullptr, nullptr},
    {"int secondarySceneSetMatrix(int scn,matrix m)", secondarySceneSetBaseMatrix, nullptr, nullptr},
    {"int secondarySceneGetBaseTranslation(int scn,vector pos)", secondarySceneGetBaseTranslation, nullptr, nullptr},
    {"int secondarySceneGetBaseRotation(int scn,vector rot)", secondarySceneGetBaseRotation, nullptr, nullptr},
    {"int secondarySceneGetBaseMatrix(int scn,matrix m)", secondarySceneGetBaseMatrix, nullptr, nullptr},
    {"int secondarySceneGetActualBaseTranslation(vector coo)", secondarySceneGetActualBaseTranslation, nullptr,
     nullptr},
    {"int secondarySceneGetActualBaseRotation(vector rot)", secondarySceneGetActualBaseRotation, nullptr, nullptr},
    {"int secondarySceneGetActualBaseMatrix(matrix m)", secondarySceneGetActualBaseMatrix, nullptr, nullptr},
    {"int secondarySceneAddedAwake(int scn)", secondarySceneAddedAwake, nullptr, nullptr},
    {"int secondarySceneWorldAwake(int scn)", secondarySceneWorldAwake, nullptr, nullptr},
    {"int secondarySceneAddedSleep(int scn)", secondarySceneAddedSleep, nullptr, nullptr},
    {"int secondarySceneWorldSleep(int scn)", secondarySceneWorldSleep, nullptr, nullptr},
    {"int secondarySceneAddedPack(int scn)", secondarySceneAddedPack, nullptr, nullptr},
    {"int secondarySceneWorldPack(int scn)", secondarySceneWorldPack, nullptr, nullptr},
    {"int updateSecondaryScene()", updateSecondaryScene, nullptr, nullptr},
};

}  // namespace

const NativeFamily secondarySceneDrawingNativeFamily = {
    "natives/secondary_scene_drawing.cpp", kSecondarySceneDrawingBodies,
    (int)(sizeof(kSecondarySceneDrawingBodies) / sizeof(kSecondarySceneDrawingBodies[0]))};
