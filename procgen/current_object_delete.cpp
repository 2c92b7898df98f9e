// Deleting the current object and renumbering the navigation names.
#include "procgen/current_object_delete.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mesh/bone_tree.h"
#include "mesh/mesh_object.h"
#include "procgen/modelling_state.h"
#include "scene/added_deletion.h"
#include "scene/borrowed_objects.h"
#include "scene/link_table.h"
#include "scene/scene_animation.h"
#include "scene/scene_clear.h"
#include "scene/scene_context.h"
#include "scene/simple_path_state.h"

namespace {

// Deletes the scene's current added or world object in one fixed order. While the table is still
// intact, names and links are renumbered and the nearest object is looked up from the doomed
// object's position; then what the object owns is freed, later entries move down one place and the
// vacated last slot is cleared. A scene keeps one object's data in parallel arrays under the same
// index, so an array left out of the shift would pair an object with its neighbour's data. The
// global duzAzedovAddedMode decides which table the nearest search reads, and deleting the last
// added object resets it.
constexpr float kNearestStart = 10000000.0f;
// Upper bound on the nodes releaseNodeGraph visits in one graph, whatever the stored count says.
constexpr int kNodeGraphLimit = 1024;

void setName(MeshObject* object, const char* pattern, int n) { std::snprintf(object->name, kMeshNameSize, pattern, n); }

// Compares the whole name, so with "NAV%d" and 3 the name "NAV3" matches but "NAV31" and "NAVADD3"
// do not. A null entry matches nothing, which lets renumber walk tables with gaps.
bool hasName(const MeshObject* object, const char* pattern, int n)
{
    char expected[kMeshNameSize];
    std::snprintf(expected, sizeof expected, pattern, n);
    return object && std::strcmp(object->name, expected) == 0;
}

// Both d and count are numbers from before the deletion, so this has to run while object d is
// still in its slot and the count is not yet lowered.
void renumber(MeshObject** objects, int count, const char* pattern, int d)
{
    if (count <= 0) return;
    const int last = count - 1;
    if (hasName(objects[last], pattern, last)) {
        std::snprintf(objects[last]->name, kMeshNameSize, "TRASH");
        return;
    }
    for (int i = 0; i < last; ++i) {
        if (i != d && hasName(objects[i], pattern, last)) setName(objects[i], pattern, d);
    }
    for (int i = 0; i < count; ++i) {
        if (i != d && hasName(objects[i], pattern, d)) setName(objects[i], "TRASH%d", d);
    }
}

// A stored count below zero reads as an empty table and one above the capacity as a full one, so
// the loops stay inside the fixed arrays.
int clampedCount(int count, int capacity) { return std::clamp(count, 0, capacity); }

// Frees the nodes first and then the array that holds their pointers. An entry without a graph
// still gets its count zeroed, so pointer and count agree afterwards.
void releaseNodeGraph(SceneContext* scene, int n)
{
    if (BoneNode** graph = scene->worldNodeGraphs[n]) {
        const int nodes = std::clamp<int>(scene->worldNodeCounts[n], 0, kNodeGraphLimit);
        // The node the drawing highlights may be one of these.
        if (nodes > 0) highlightedNode = -1;
        for (int k = 0; k < nodes; ++k) deleteBoneNode(graph[k]);
        delete[] graph;
    }
    scene->worldNodeGraphs[n] = nullptr;
    scene->worldNodeCounts[n] = 0;
}

// The animation data of entry i takes entry i + 1's (world or added).
void shiftAnimation(SceneContext* scene, int i, bool world)
{
    SceneAnimation* store = scene->keyframeStore;
    // The last animation entry has no successor to take data from.
    if (!store || i + 1 >= kAnimationObjects) return;
    if (world) {
        store->worldBasePosition[i] = store->worldBasePosition[i + 1];
        store->worldBaseRotation[i] = store->worldBaseRotation[i + 1];
        // Keys are swapped where the base values are copied, so entry i's keys are kept rather
        // than overwritten. Over a whole shift the deleted entry's keys travel up: with d = 1 and
        // four objects they go from 1 to 2 to 3, ending in the vacated slot.
        std::swap(store->worldKeyPosition[i], store->worldKeyPosition[i + 1]);
        std::swap(store->worldKeyRotation[i], store->worldKeyRotation[i + 1]);
    } else {
        store->addedBasePosition[i] = store->addedBasePosition[i + 1];
        store->addedBaseRotation[i] = store->addedBaseRotation[i + 1];
        std::swap(store->addedKeyPosition[i], store->addedKeyPosition[i + 1]);
        std::swap(store->addedKeyRotation[i], store->addedKeyRotation[i + 1]);
    }
}

}  // namespace

void renumberAddedNavNames(SceneContext* scene, int d)
{
    if (scene) renumber(scene->addedObjects, clampedCount(scene->addedCount, kSceneAddedObjects), "NAVADD%d", d);
}

void renumberWorldNavNames(SceneContext* scene, int d)
{
    if (scene) renumber(scene->worldObjects, clampedCount(scene->worldCount, kSceneWorldObjects), "NAV%d", d);
}

int findNearestObject(SceneContext* scene, int d, const Vector3& p)
{
    if (!scene) return -1;
    const bool added = duzAzedovAddedMode == 1;
    MeshObject** objects = added ? scene->addedObjects : scene->worldObjects;
    const int count = added ? clampedCount(scene->addedCount, kSceneAddedObjects)
                            : clampedCount(scene->worldCount, kSceneWorldObjects);
    // The start value doubles as the search radius: an object at exactly this distance or beyond
    // is not taken, and -1 remains.
    float best = kNearestStart;
    int nearest = -1;
    for (int i = 0; i < count; ++i) {
        if ((added && i == d) || !objects[i]) continue;
        const Vector3& q = objects[i]->position;
        const float distance =
            std::sqrt((q.x - p.x) * (q.x - p.x) + (q.y - p.y) * (q.y - p.y) + (q.z - p.z) * (q.z - p.z));
        // The strict comparison keeps the lower index on a tie, and a NaN distance fails it, so
        // such an object is passed over.
        if (distance < best) {
            best = distance;
            nearest = i;
        }
    }
    return nearest;
}

void deleteCurrentAdded(SceneContext* scene)
{
    if (!scene) return;
    const int d = scene->currentObject;
    const int count = clampedCount(scene->addedCount, kSceneAddedObjects);
    if (d < 0 || d >= count || !scene->addedObjects[d]) return;
    renumberAddedNavNames(scene, d);
    renumberAddedLinks(scene, d);
    announceAddedDeletion(scene, d);  // e.g. the collision move's kept body goes with its object
    // Reads the position, so it must come before the object is deleted below.
    const int b = findNearestObject(scene, d, scene->addedObjects[d]->position);
    // An object borrowed from another scene is only let go of.
    const bool borrowed = forgetBorrowedAdded(scene, d);
    if (!borrowed) freeAddedVertexBuffers(scene, d);
    // The records are freed for borrowed objects too. Nulling each pointer matters when d is the
    // last slot, since the shift then copies nothing over it.
    for (void*& record : scene->addedPartKeys[d]) {
        std::free(record);
        record = nullptr;
    }
    if (!borrowed) deleteMeshObject(scene->addedObjects[d]);
    scene->addedObjects[d] = nullptr;
    const int remaining = count - 1;
    scene->addedCount = remaining;
    if (remaining == 0) {
        duzAzedovAddedMode = 0;
    } else {
        // Ascending order reads each entry before it is overwritten: with count 4 and d = 1, entry
        // 2 moves to 1 and 3 to 2. The highest index read is count - 1.
        for (int i = d; i < remaining; ++i) {
            scene->addedObjects[i] = scene->addedObjects[i + 1];
            scene->addedVisible[i] = scene->addedVisible[i + 1];
            scene->package.addedTags[i] = scene->package.addedTags[i + 1];
            std::memcpy(scene->addedPartKeys[i], scene->addedPartKeys[i + 1], sizeof scene->addedPartKeys[i]);
            scene->addedVertexBuffers[i] = scene->addedVertexBuffers[i + 1];
            scene->addedMorphBuffers[i] = scene->addedMorphBuffers[i + 1];
            scene->addedKeyBuffers[i] = scene->addedKeyBuffers[i + 1];
            moveBorrowedAdded(scene, i + 1, i);
            shiftAnimation(scene, i, false);
            if (scene->addedObjects[i]) scene->addedObjects[i]->modified = 1;
        }
        if (d < remaining && scene->addedObjects[d]) scene->addedObjects[d]->modified = 1;
        scene->addedObjects[remaining] = nullptr;
        scene->package.addedTags[remaining] = 0;
        // Cleared without freeing, because after a shift these pointers belong to the slot below.
        for (void*& record : scene->addedPartKeys[remaining]) record = nullptr;
        scene->addedVertexBuffers[remaining] = nullptr;
        scene->addedMorphBuffers[remaining] = nullptr;
        scene->addedKeyBuffers[remaining] = nullptr;
    }
    scene->currentObject = b < remaining ? b : 0;
    // The index may still be -1 when the search found nothing, or when the table is now empty,
    // hence the range test.
    if (MeshObject* current = scene->currentObject >= 0 && scene->currentObject < remaining
                                  ? scene->addedObjects[scene->currentObject]
                                  : nullptr)
        current->modified = 1;
}

void deleteCurrentWorld(SceneContext* scene)
{
    if (!scene) return;
    const int d = scene->currentObject;
    const int count = clampedCount(scene->worldCount, kSceneWorldObjects);
    int remaining = count;
    if (d >= 0 && d < count && scene->worldObjects[d]) {
        renumberWorldNavNames(scene, d);
        renumberWorldLinks(scene, d);
        // With the world table active object d takes part at distance zero, so the result is
        // normally d itself, or an earlier object at the same place.
        const int a = findNearestObject(scene, d, scene->worldObjects[d]->position);
        freeWOVertexBuffers(scene, d);
        deleteMeshObject(scene->worldObjects[d]);
        scene->worldObjects[d] = nullptr;
        // Must precede the shift, which overwrites this slot's graph pointer and would lose the
        // nodes.
        releaseNodeGraph(scene, d);
        if (scene->worldBoneTrees[d]) {
            deleteBoneTree(scene->worldBoneTrees[d]);
            scene->worldBoneTrees[d] = nullptr;
        }
        remaining = count - 1;
        scene->worldCount = remaining;
        if (remaining > 0) {
            for (int i = d; i < remaining; ++i) {
                scene->worldObjects[i] = scene->worldObjects[i + 1];
                if (scene->worldObjects[i]) scene->worldObjects[i]->modified = 1;
                scene->worldVisible[i] = scene->worldVisible[i + 1];
                scene->worldBoneTrees[i] = scene->worldBoneTrees[i + 1];
                scene->worldVertexBuffers[i] = scene->worldVertexBuffers[i + 1];
                scene->worldShadowBuffers[i] = scene->worldShadowBuffers[i + 1];
                scene->worldFaceNormalBuffers[i] = scene->worldFaceNormalBuffers[i + 1];
                scene->worldNodeGraphs[i] = scene->worldNodeGraphs[i + 1];
                scene->worldNodeCounts[i] = scene->worldNodeCounts[i + 1];
                shiftAnimation(scene, i, true);
            }
            // The slot's pointers now live one place down, so they are dropped here, not freed;
            // visibility goes back to 1 for the next object to use the slot.
            scene->worldObjects[remaining] = nullptr;
            scene->worldVisible[remaining] = 1;
            scene->worldBoneTrees[remaining] = nullptr;
            scene->worldVertexBuffers[remaining] = nullptr;
            scene->worldShadowBuffers[remaining] = nullptr;
            scene->worldFaceNormalBuffers[remaining] = nullptr;
            scene->worldNodeGraphs[remaining] = nullptr;
            scene->worldNodeCounts[remaining] = 0;
        }
        // After the shift, index d names the object that followed the deleted one: deleting 2 of
        // five objects leaves the former 3 current.
        scene->currentObject = a;
        if (MeshObject* current = a >= 0 && a < remaining ? scene->worldObjects[a] : nullptr) current->modified = 1;
    }
    // Runs even when nothing was deleted. Deleting object 4 of five leaves index 4, lowered here
    // to 3; an empty table gives -1 for both indices.
    scene->currentObject = std::min(scene->currentObject, remaining - 1);
    scene->secondObject = std::min(scene->secondObject, remaining - 1);
}
