// Scene forms of the automatic planar mapping and the transparent trim.
#include "procgen/texture_mapping_forms.h"

#include <vector>

#include "mesh/auto_planar_mapping.h"
#include "mesh/mesh_object.h"
#include "scene/scene_context.h"

namespace {

// Both the count and the array's size bound the index, so a count above the capacity cannot lead
// past the array. The result is null for a bad index and for an empty entry alike.
MeshObject* tableObject(MeshObject* const* table, int count, int limit, int index)
{
    if (index < 0 || index >= count || index >= limit) return nullptr;
    return table[index];
}

}  // namespace

// The returned table points into storage, and its blocks point at the slots' own pixels. Storage
// and slots must outlive every use of the table, and nothing in it may be freed through it.
TexturePixelTable sceneTexturePixels(const SceneContext* scene, std::array<TexturePixels, 448>* storage)
{
    for (int n = 0; n < kSceneTextureCount; n++) {
        const TextureSlot& slot = scene->textureTables.textures[size_t(n)];
        TexturePixels& block = (*storage)[size_t(n)];
        // Cleared before the test, so that a skipped slot reads as empty whatever the storage held
        // before.
        block = TexturePixels{};
        if (!slot.inUse || !slot.pixels || slot.width <= 0 || slot.height <= 0) continue;
        block.rgba = slot.pixels;
        block.width = slot.width;
        block.height = slot.height;
        // Widened before the multiplication, because the product of two large sides can overflow
        // an int.
        block.pixelCount = size_t(slot.width) * size_t(slot.height);
    }
    return {storage->data(), kSceneTextureCount};
}

bool faceTouchesTransparentTexels(const SceneContext* scene, int texture, Vector2 a, Vector2 b, Vector2 c)
{
    if (!scene || texture < 0 || texture >= kSceneTextureCount) return false;
    const TextureSlot& slot = scene->textureTables.textures[size_t(texture)];
    if (!slot.inUse || !slot.pixels || slot.width <= 0 || slot.height <= 0) return false;
    TexturePixels block{slot.pixels, slot.width, slot.height, size_t(slot.width) * size_t(slot.height)};
    return faceTouchesTransparentTexels(block, a, b, c);
}

void markTransparentFaces(const SceneContext* scene, MeshObject* object)
{
    if (!object) return;
    for (int f = 0; f < object->faceCount; f++) {
        MeshFace& face = object->faces[f];
        // Cleared ahead of the corner test, so a face with a corner outside the vertices ends
        // unselected instead of keeping an old mark.
        face.select = 0;
        bool valid = true;
        for (int k = 0; k < 3; k++) valid &= face.v[k] >= 0 && face.v[k] < object->vertexCount;
        if (!valid) continue;
        if (faceTouchesTransparentTexels(scene, face.texture, object->vertices[face.v[0]].uv,
                                         object->vertices[face.v[1]].uv, object->vertices[face.v[2]].uv)) {
            face.select = 1;
        }
    }
}

MeshObject* trimTransparentFaces(const SceneContext* scene, MeshObject* object, int passes)
{
    if (!scene || !object) return nullptr;
    // The pixel table passed on refers to this local array, which lives until the trim returns.
    // The faces must have been selected before, for instance by markTransparentFaces; no marking
    // happens here.
    std::array<TexturePixels, 448> storage;
    return trimTransparentFaces(object, passes, sceneTexturePixels(scene, &storage));
}

void mapAutoPlanarAllWorld(SceneContext* scene, float scale)
{
    if (!scene) return;
    std::vector<MeshObject*> objects;
    int count = scene->worldCount < kSceneWorldObjects ? scene->worldCount : kSceneWorldObjects;
    for (int i = 0; i < count; i++) {
        // Empty entries are dropped, so the mapper receives a dense list whose positions can
        // differ from the table indices.
        if (scene->worldObjects[i]) objects.push_back(scene->worldObjects[i]);
    }
    mapAutoPlanarObjects(objects.data(), int(objects.size()), scale, true, false, nullptr);
}

void mapAutoPlanar(SceneContext* scene, int wo, float scale)
{
    if (!scene) return;
    mapAutoPlanarObject(tableObject(scene->worldObjects, scene->worldCount, kSceneWorldObjects, wo), scale, true);
}

void mapAutoPlanarAdded(SceneContext* scene, int ao, float scale)
{
    if (!scene) return;
    mapAutoPlanarObject(tableObject(scene->addedObjects, scene->addedCount, kSceneAddedObjects, ao), scale, false);
}
