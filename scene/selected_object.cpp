// The selected object of the editing natives.
#include "scene/selected_object.h"

#include "mesh/mesh_free_hook.h"
#include "mesh/mesh_object.h"
#include "scene/scene_context.h"

// Keeps one process-wide selection as three globals that change together, the object pointer and
// its slot number in either the added or the world table, with both selectors going through
// selectSlot and the free hook resetting all three when the selected object is released.
MeshObject* selectedObject = nullptr;
int32_t selectedAddedObject = -1;
int32_t selectedWorldObject = -1;

void clearSelectedObject()
{
    selectedObject = nullptr;
    selectedAddedObject = -1;
    selectedWorldObject = -1;
}

void forgetSelectedObject(const MeshObject* object)
{
    if (object != nullptr && object == selectedObject) clearSelectedObject();
}

namespace {

// Installed before main: no object can be selected before then.
[[maybe_unused]] const bool freeHookInstalled = (setMeshObjectFreeHook(forgetSelectedObject), true);

bool selectSlot(MeshObject* const* table, int count, int capacity, int n, bool added)
{
    // The index is held to capacity as well as count, so a count larger than the table cannot lead
    // to a read past its end.
    if (n < 0 || n >= count || n >= capacity) return false;
    MeshObject* o = table[n];
    if (o == nullptr) {
        clearSelectedObject();
        return false;
    }
    selectedObject = o;
    selectedAddedObject = added ? n : -1;
    selectedWorldObject = added ? -1 : n;
    o->modified = 1;
    return true;
}

}  // namespace

bool selectAddedObject(SceneContext* scene, int n)
{
    if (scene == nullptr) return false;
    return selectSlot(scene->addedObjects, scene->addedCount, kSceneAddedObjects, n, true);
}

bool selectWorldObjectSlot(SceneContext* scene, int n)
{
    if (scene == nullptr) return false;
    return selectSlot(scene->worldObjects, scene->worldCount, kSceneWorldObjects, n, false);
}
