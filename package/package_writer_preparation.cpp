// The package writer's snapshot placements: a world object whose bone tree
// was replaced since the scene's snapshot (and whose bones were placed) is
// stored at the snapshot's centre and rotation, and gets its own placement
// back once the file is written, so that a save leaves the live scene as it
// found it.
#include <algorithm>

#include "mesh/mesh_object.h"
#include "package/package_writer_parts.h"
#include "scene/scene_context.h"

SnapshotPlacements::SnapshotPlacements(SceneContext* s) : scene(s)
{
    const int count = std::clamp(scene->worldCount, 0, kSceneWorldObjects);
    for (int n = 0; n < count; n++) {
        MeshObject* o = scene->worldObjects[n];
        const BoneTree* snapshot = scene->boneTreeSnapshot[n];
        if (!o || !snapshot || scene->worldBoneTrees[n] == snapshot || !o->bonesPlaced) continue;
        try {
            saved.push_back({n, o->position, o->rotation});
        } catch (...) {
            continue;  // not saved, so not changed
        }
        o->position = scene->basePositions[n];
        o->rotation = scene->baseRotations[n];
    }
}

void SnapshotPlacements::restore()
{
    for (const Saved& s : saved)
        if (MeshObject* o = scene->worldObjects[s.object]) {
            o->position = s.position;
            o->rotation = s.rotation;
        }
    saved.clear();
}
