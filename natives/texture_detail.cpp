// Natives of full-detail textures on the current scene: what the device shows
// of a texture or bump map, switching textures (one, an added object's, or by
// distance to added objects and clones) between their reduction and their full
// image, collecting the added objects' lists again, and the poll that uploads
// what the decode workers finished (scene/texture_details.h).
//
// A texture number outside 0..447 or a slot not in use gives 0 (the getters
// -1); an added number naming no object gives 0; a non-finite point or radius
// decides nothing.
#include "natives/native_api.h"
#include "natives/native_bodies.h"
#include "scene/scene_context.h"
#include "scene/texture_details.h"
#include "scene/texture_slots.h"
#include "scene/texture_uploads.h"

namespace {

TextureSlot* slotInUse(int table, int nt)
{
    TextureSlot* slot = textureSlotAt(sceneTextureTables(currentScene), table, nt);
    return slot && slot->inUse ? slot : nullptr;
}

int32_t getTexturesDetails(ScriptVariable* p)
{
    const TextureSlot* slot = slotInUse(kTextureTableColour, p[0].intValue);
    return slot ? slot->detailLoaded : -1;
}

int32_t getBumpDetails(ScriptVariable* p)
{
    const TextureSlot* slot = slotInUse(kTextureTableBump, p[0].intValue);
    return slot ? slot->detailLoaded : -1;
}

int32_t setTexturesDetails(ScriptVariable* p)
{
    const int nt = p[0].intValue;
    if (!slotInUse(kTextureTableColour, nt)) return 0;
    return setTextureDetails(currentScene, nt, p[1].intValue, true, true);
}

int32_t setTextureBumpDetails(ScriptVariable* p)
{
    const int nt = p[0].intValue;
    if (!slotInUse(kTextureTableColour, nt)) return 0;
    const bool tex = p[2].intValue != 0, bump = p[3].intValue != 0;
    if (tex) return setTextureDetails(currentScene, nt, p[1].intValue, true, bump);
    if (bump) return setTextureDetails(currentScene, nt, p[1].intValue, false, true);
    return 0;
}

int32_t setAddedTexturesDetails(ScriptVariable* p)
{
    SceneContext* scene = currentScene;
    const int wo = p[0].intValue;
    if (!scene || wo < 0 || wo >= scene->addedCount || wo >= kSceneAddedObjects) return 0;
    return setObjectTexturesDetails(scene, scene->addedObjects[wo], p[1].intValue);
}

int32_t resetAddedTexturesDetails(ScriptVariable*)
{
    collectAddedDetailTextures(currentScene);
    return 0;
}

int32_t pollAddedTexturesDetails(ScriptVariable*) { return pollTextureDetails(currentScene); }

// The point of a vector cell; false when the cell holds no vector.
bool cellPoint(ScriptVariable* p, Vector3* v)
{
    const float* f = nativeCellFloats(nativeRunningFunction(), &p[0], 3);
    if (!f) return false;
    *v = Vector3{f[0], f[1], f[2]};
    return true;
}

int32_t processAddedTexturesDetails(ScriptVariable* p)
{
    Vector3 at;
    return cellPoint(p, &at) ? processAddedTexturesDetails(currentScene, at, p[1].floatValue) : 0;
}

int32_t processClonesTexturesDetails(ScriptVariable* p)
{
    Vector3 at;
    return cellPoint(p, &at) ? processClonesTexturesDetails(currentScene, at, p[1].floatValue) : 0;
}

const NativeBody kTextureDetailBodies[] = {
    {"int getTexturesDetails(int nt)", getTexturesDetails, nullptr, nullptr},
    {"int getBumpDetails(int nt)", getBumpDetails, nullptr, nullptr},
    {"int setTexturesDetails(int nt,int state)", setTexturesDetails, nullptr, nullptr},
    {"int setTextureBumpDetails(int nt,int state,int tex,int bump)", setTextureBumpDetails, nullptr, nullptr},
    {"int setAddedTexturesDetails(int wo,int state)", setAddedTexturesDetails, nullptr, nullptr},
    {"int resetAddedTexturesDetails()", resetAddedTexturesDetails, nullptr, nullptr},
    {"int pollAddedTexturesDetails()", pollAddedTexturesDetails, nullptr, nullptr},
    {"int processAddedTexturesDetails(vector p,float r)", processAddedTexturesDetails, nullptr, nullptr},
    {"int processClonesTexturesDetails(vector p,float r)", processClonesTexturesDetails, nullptr, nullptr},
};

}  // namespace

const NativeFamily textureDetailNativeFamily = {"natives/texture_detail.cpp", kTextureDetailBodies,
                                                (int)(sizeof(kTextureDetailBodies) / sizeof(kTextureDetailBodies[0]))};
