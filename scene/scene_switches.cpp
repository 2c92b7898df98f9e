// Scene switches, one-field setters, object sleep, face sizes and groups,
// and the navigation-object lookups.
#include "scene/scene_switches.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "mesh/face_topology.h"
#include "mesh/mesh_object.h"
#include "mesh/mesh_placement.h"
#include "mesh/object_store.h"
#include "scene/scene_context.h"

namespace {

// Stores scene settings from numbered switch codes and small setters, puts objects to sleep or
// wakes them, computes face centroids and sizes, and looks up added objects by a printed name. The
// setters act directly on the scene's fields, which other code reads later, and a null scene is
// tolerated throughout. The sleep change marks the object's table entry as touched before it acts
// on the object. The name searches share one routine and differ in the pattern and in whether the
// main or the current scene is searched.
constexpr int kBlackTextureSlot = 1024;
// Room for a printed search name with its terminator; a longer result is cut to 127 characters by
// snprintf.
constexpr int kNavNameSize = 128;

// The texture-memory switches (11, 12, 29) keep pixel copies: the raw
// texture cache and the clearing of the texture tables read
// rawTextureCacheMode, the slot releases and the deferred upload read
// keepTexturePixels. Both are set, so the switch reaches every reader.
void setTextureMemoryMode(SceneContext* scene, int32_t mode)
{
    scene->rawTextureCacheMode = mode;
    scene->keepTexturePixels = mode;
}

}  // namespace

// The order within a pair of codes is not uniform: 1 stores 1 and 2 stores 0, but 3 stores 0 and 4
// stores 1. Some pairs are also apart, such as 16 and 26. Check the case itself before sending or
// adding a code.
void setSceneSwitch(SceneContext* scene, int32_t code)
{
    if (!scene) return;
    switch (code) {
    case 1: scene->precalcOptionA = 1; break;
    case 2: scene->precalcOptionA = 0; break;
    case 3: scene->precalcOptionB = 0; break;
    case 4: scene->precalcOptionB = 1; break;
    case 6: scene->extraTextureCopies = 1; break;
    case 7: scene->rendererSwitchA = 0; break;
    case 8: scene->rendererSwitchA = 1; break;
    case 9: scene->plantShadowQuality = 1; break;
    case 10: scene->plantShadowQuality = 0; break;
    case 11: setTextureMemoryMode(scene, 1); break;
    case 12: setTextureMemoryMode(scene, 0); break;
    // A third value beside the 1 and 0 of codes 9 and 10, so this field can't be treated as a
    // plain on/off flag.
    case 13: scene->plantShadowQuality = -1; break;
    case 14: scene->deferredUploadSwitch = 1; break;
    case 15: scene->deferredUploadSwitch = 0; break;
    case 16: scene->objectPrecalcSwitch = 1; break;
    case 17: scene->textureToneMode = 0; break;
    case 18: scene->textureToneMode = 666; break;
    case 19: scene->rendererSwitchB = 1; break;
    case 20: scene->rendererSwitchB = 0; break;
    case 21: scene->textureToneMode = 1332; break;
    case 22: scene->daylightTestSwitch = 0; break;
    case 23: scene->daylightTestSwitch = 1; break;
    case 26: scene->objectPrecalcSwitch = 0; break;
    case 27: scene->lightPassSwitch = 1; break;
    case 28: scene->lightPassSwitch = 0; break;
    case 29: setTextureMemoryMode(scene, 555); break;
    // Codes 30, 31 and 36 write both water fields, so no second layer set by 36 survives a later
    // 30 or 31.
    case 30:
        scene->waterEffectOn = 1;
        scene->waterEffectSecondLayer = 0;
        break;
    case 31:
        scene->waterEffectOn = 0;
        scene->waterEffectSecondLayer = 0;
        break;
    case 32: scene->dayLightSpotOn = 1; break;
    case 33: scene->dayLightSpotOn = 0; break;
    case 34: scene->duplicateSwitch = 0; break;
    case 35: scene->duplicateSwitch = 1; break;
    case 36:
        scene->waterEffectOn = 1;
        scene->waterEffectSecondLayer = 1;
        break;
    default: break;  // 5, 24, 25 and codes outside 1..36
    }
}

// 2 gives 36, 1 gives 30, and the rest, such as 0, 3 or -1, give 31, which turns the effect off.
int32_t waterEffectSwitchCode(int32_t onoff) { return onoff == 2 ? 36 : onoff == 1 ? 30 : 31; }

int32_t dayLightSpotSwitchCode(int32_t onoff) { return onoff == 1 ? 32 : 33; }

void setSceneEnviroPrecalcNT(SceneContext* scene, int32_t nt)
{
    if (scene) scene->enviroPrecalcNT = nt;
}

void setSceneReflectionCull(SceneContext* scene, int32_t value)
{
    // Only the low byte is kept: 256 stores 0 and -1 stores 255.
    if (scene) scene->reflectionDrawing = value & 255;
}

void setMeshThresholds(SceneContext* scene)
{
    // The tolerances are globals shared by all scenes, so they are reset even when the scene is
    // null; only finePrecision needs one.
    toleranceSmall = 0.00001f;
    toleranceMedium = 0.001f;
    toleranceLarge = 0.01f;
    if (scene) scene->finePrecision = 0;
}

void setShadowVolumeExtra(SceneContext* scene, float value)
{
    if (scene) scene->shadowVolumeExtra = value;
}

void setObjectSleepState(SceneContext* scene, int32_t n, int32_t op)
{
    // After this range check, op <= kAddedPack is enough to tell the added operations from the
    // world ones.
    if (!scene || op < kAddedAwake || op > kWorldPack) return;
    const bool added = op <= kAddedPack;
    MeshObject* object = added ? sceneAddedObject(scene, n) : sceneWorldObject(scene, n);
    // This return must stay ahead of the touched-byte store, which indexes the table with n
    // unchecked.
    if (!object) return;
    (added ? scene->addedSwapTouched : scene->worldSwapTouched)[n] = 1;
    switch (op) {
    case kAddedAwake:
    case kWorldAwake: awakeObject(object); break;
    case kAddedSleep:
    case kWorldSleep: sleepObjectToFile(object); break;
    // Only the two pack operations can arrive here, since op was limited to 1..6 above.
    default: sleepObjectToMemory(object); break;
    }
}

void computeFaceSizes(MeshObject* object)
{
    if (!object || !object->faces || !object->vertices) return;
    refreshFaceVertexPointers(object);
    // The world centroids below read these positions, so they must be brought up to date first.
    computeObjectWorldVertices(object);
    constexpr float kThird = 0.33333334f;
    for (int i = 0; i < object->faceCount; i++) {
        MeshFace& face = object->faces[i];
        const MeshVertex* corner[3];
        bool complete = true;
        for (int k = 0; k < 3; k++) {
            const int v = face.v[k];
            // Once one corner is out of range, complete stays false and the later corners become
            // null, so no pointer outside the vertex array is formed.
            complete = complete && v >= 0 && v < object->vertexCount;
            corner[k] = complete ? &object->vertices[v] : nullptr;
        }
        // A skipped face keeps the size and centroid it had before.
        if (!complete) continue;
        Vector3 world = {(corner[0]->world.x + corner[1]->world.x + corner[2]->world.x) * kThird,
                         (corner[0]->world.y + corner[1]->world.y + corner[2]->world.y) * kThird,
                         (corner[0]->world.z + corner[1]->world.z + corner[2]->world.z) * kThird};
        // These floats double as texture coordinate storage, so whatever coordinates they held are
        // overwritten.
        face.cornerUV[1].y = world.x;
        face.cornerUV[2].x = world.y;
        face.cornerUV[2].y = world.z;
        Vector3 local = {(corner[0]->pos.x + corner[1]->pos.x + corner[2]->pos.x) * kThird,
                         (corner[0]->pos.y + corner[1]->pos.y + corner[2]->pos.y) * kThird,
                         (corner[0]->pos.z + corner[1]->pos.z + corner[2]->pos.z) * kThird};
        float largest = 0.0f;
        for (const MeshVertex* c : corner) {
            const float dx = c->pos.x - local.x, dy = c->pos.y - local.y, dz = c->pos.z - local.z;
            const float d2 = dx * dx + dy * dy + dz * dz;
            if (d2 > largest) largest = d2;
        }
        // The root is taken once, on the largest square. Corners (0,0,0), (3,0,0) and (0,3,0) have
        // the centroid (1,1,0) and squared distances 2, 5 and 5, so the size is about 2.236.
        face.size = std::sqrt(largest);
    }
}

int32_t findAddedByNavName(const SceneContext* scene, const char* pattern, int32_t n)
{
    if (!scene || !pattern) return -1;
    char name[kNavNameSize];
    // The pattern must take exactly one int: "NAV%d" with 7 gives "NAV7".
    std::snprintf(name, sizeof name, pattern, n);
    const int count = scene->addedCount < kSceneAddedObjects ? scene->addedCount : kSceneAddedObjects;
    for (int i = 0; i < count; i++) {
        const MeshObject* object = scene->addedObjects[i];
        // The comparison runs through the terminator, so "NAV7" does not match "NAV70". With
        // duplicate names the lowest index wins.
        if (object && std::strncmp(object->name, name, sizeof object->name) == 0) return i;
    }
    return -1;
}

int32_t findMainAddedByNavNumber(int32_t n) { return findAddedByNavName(&mainScene, "NAV%d", n); }
int32_t findMainAddedByNavAddNumber(int32_t n) { return findAddedByNavName(&mainScene, "NAVADD%d", n); }
int32_t findAddedByNavNumber(int32_t n) { return findAddedByNavName(currentScene, "NAV%d", n); }
int32_t findAddedByNavAddNumber(int32_t n) { return findAddedByNavName(currentScene, "NAVADD%d", n); }

int32_t blackTextureSlot() { return kBlackTextureSlot; }
