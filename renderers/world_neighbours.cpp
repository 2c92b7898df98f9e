// World neighbour lists: boxes and radii, the pair pass over touching and
// contained objects, and the fallback that links an unlinked object to the
// boxes that contain it.
#include "renderers/world_neighbours.h"

#include <algorithm>
#include <vector>

#include "mesh/mesh_object.h"
#include "mesh/mesh_placement.h"
#include "mesh/object_utilities.h"
#include "mesh/segment_queries.h"
#include "scene/scene_context.h"

namespace {

// An inverted start box: the first vertex replaces both ends of each axis. An object without
// vertices keeps min 10000000 and max -10000000, so no point is strictly inside it and its centre
// comes out as 0, 0, 0.
constexpr float kBoxStart = 10000000.0f;
constexpr float kBaseDrop = 1.0f;  // the base point lies this far below the box

int worldLimit(const SceneContext* scene) { return std::clamp(scene->worldCount, 0, kSceneWorldObjects); }

MeshObject* worldObject(SceneContext* scene, int n)
{
    return n >= 0 && n < worldLimit(scene) ? scene->worldObjects[n] : nullptr;
}

// worldBox: min x, max x, min y, max y, min z, max z.
Vector3 boxCentre(const MeshObject* o)
{
    const float* b = o->worldBox;
    return {(b[0] + b[1]) * 0.5f, (b[2] + b[3]) * 0.5f, (b[4] + b[5]) * 0.5f};
}

// A point on a face counts as outside, so a box that is flat along one axis does not contain even
// its own centre.
bool strictlyInside(const MeshObject* box, Vector3 p)
{
    const float* b = box->worldBox;
    return p.x > b[0] && p.x < b[1] && p.y > b[2] && p.y < b[3] && p.z > b[4] && p.z < b[5];
}

void append(WorldNeighbours& list, int n)
{
    if (list.count >= kSceneNeighbours) return;  // a full list drops the link
    list.neighbour[list.count] = int16_t(n);
    list.count = int8_t(list.count + 1);
}

// Each direction is appended on its own: when one list is full, the link survives only in the
// other.
void link(SceneContext* scene, int a, int b)
{
    append(scene->worldNeighbours[a], b);
    append(scene->worldNeighbours[b], a);
}

Vector3 basePoint(const MeshObject* o)
{
    const Vector3 c = boxCentre(o);
    return {c.x, o->worldBox[2] - kBaseDrop, c.z};
}

bool crossesUpward(MeshObject* o, Vector3 p, float h) { return intersectSegmentObject(o, p, {p.x, p.y + h, p.z}, p); }

}  // namespace

bool shellsConnect(SceneContext* scene, int j, int i)
{
    MeshObject* a = worldObject(scene, j);
    MeshObject* b = worldObject(scene, i);
    if (!a || !b) return false;
    if (a->kind != 2 || b->kind != 2) return true;
    // With boxes from y 0 to 10 and y 0 to 4, h is 10 and both base segments run from y -1 to 9,
    // ending one unit below the taller box's top.
    const float h = std::max(a->worldBox[3] - a->worldBox[2], b->worldBox[3] - b->worldBox[2]);
    const Vector3 pa = basePoint(a), pb = basePoint(b);
    if (!crossesUpward(a, pa, h) || !crossesUpward(b, pb, h)) return true;
    bool roofed = true;
    for (int t = 0; t < kShellRoofSamples; t++) {
        // f runs from 0 to 15/16, so i's own base point is not among the samples; it was already
        // tested above.
        const float f = float(t) / float(kShellRoofSamples);
        const Vector3 p{pa.x + (pb.x - pa.x) * f, pa.y + (pb.y - pa.y) * f, pa.z + (pb.z - pa.z) * f};
        if (!crossesUpward(a, p, h) && !crossesUpward(b, p, h)) roofed = false;
    }
    return roofed;
}

void buildWorldNeighbours(SceneContext* scene)
{
    if (!scene) return;
    const int count = worldLimit(scene);
    for (int n = 0; n < count; n++) {
        MeshObject* o = scene->worldObjects[n];
        if (!o) continue;
        float* b = o->worldBox;
        b[0] = b[2] = b[4] = kBoxStart;
        b[1] = b[3] = b[5] = -kBoxStart;
        for (int v = 0; v < o->vertexCount && o->vertices; v++) {
            const Vector3 p = o->vertices[v].world;
            b[0] = std::min(b[0], p.x), b[1] = std::max(b[1], p.x);
            b[2] = std::min(b[2], p.y), b[3] = std::max(b[3], p.y);
            b[4] = std::min(b[4], p.z), b[5] = std::max(b[5], p.z);
        }
    }
    // Only counts already set are cleared: the table is static storage, and a
    // page of it that no world object ever used stays untouched (not resident).
    for (int n = 0; n < kSceneWorldObjects; n++)
        if (scene->worldNeighbours[n].count != 0) scene->worldNeighbours[n].count = 0;
    for (int n = 0; n < count; n++)
        if (MeshObject* o = scene->worldObjects[n]) o->radius = getObjectRadius(o);

    for (int i = 0; i < count; i++) {
        MeshObject* oi = scene->worldObjects[i];
        if (!oi) continue;
        // With j below i each pair is met once, so this pass enters no link twice.
        for (int j = 0; j < i; j++) {
            MeshObject* oj = scene->worldObjects[j];
            if (!oj) continue;
            if (oj->faceCount < kNeighbourContactFaceLimit && oi->faceCount < kNeighbourContactFaceLimit &&
                worldObjectsTouch(oj, oi)) {
                if (shellsConnect(scene, j, i)) link(scene, j, i);
                // A touching pair that shellsConnect refused ends here too and gets no second
                // chance through containment.
                continue;
            }
            if ((oj->kind == 2) != (oi->kind == 2)) continue;
            // Only this direction is tested: a container with the higher index is not linked here
            // to an object inside it.
            if (strictlyInside(oj, boxCentre(oi))) link(scene, j, i);
        }
    }

    for (int j = 0; j < count; j++) {
        MeshObject* oj = scene->worldObjects[j];
        // The count is read live, so an object that gained an entry from an earlier turn of this
        // loop is skipped.
        if (!oj || scene->worldNeighbours[j].count != 0) continue;
        const Vector3 c = boxCentre(oj);
        for (int k = 0; k < count; k++) {
            MeshObject* ok = scene->worldObjects[k];
            if (!ok || ok->kind == 1 || !strictlyInside(ok, c)) continue;
            append(scene->worldNeighbours[k], j);
            // When k equals j both appends go to the same list, so an object that contains its own
            // centre enters itself twice.
            append(scene->worldNeighbours[j], k);
        }
    }
}
