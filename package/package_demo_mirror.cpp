// The mirror floor of kru-pack --demo-mirror.
#include "package/package_demo_mirror.h"

#include <cstdio>
#include <cstring>

#include "mesh/mesh_object.h"
#include "scene/scene_context.h"

// Appends one square mirror object to the scene's world table and registers it. The mesh is
// allocated and filled before the scene is touched, so each early return leaves the scene as it
// was. Afterwards the object takes the next free world slot and an existing CUBE changes kind.
bool addPackageDemoMirror(SceneContext* scene)
{
    if (!scene) return false;
    if (scene->worldCount < 0 || scene->worldCount >= kSceneWorldObjects) return false;
    MeshObject* mirror = newMeshObject();
    if (!mirror) return false;
    MeshObject_allocate(mirror, 4, 2);
    if (!mirror->vertices || !mirror->faces) {
        deleteMeshObject(mirror);
        return false;
    }
    std::snprintf(mirror->name, sizeof mirror->name, "MIRROR");
    mirror->kind = kMeshKindEmpty;
    // The corners in the order of the demo boxes' faces that look up (-y):
    // (-x, -z), (-x, +z), (+x, +z), (+x, -z).
    static const float kCorners[4][2] = {{-10.0f, -10.0f}, {-10.0f, 10.0f}, {10.0f, 10.0f}, {10.0f, -10.0f}};
    for (int i = 0; i < 4; i++) {
        MeshVertex& v = mirror->vertices[i];
        v.pos = {kCorners[i][0], kDemoMirrorY, kCorners[i][1]};
        v.uv = {kCorners[i][0] > 0.0f ? 1.0f : 0.0f, kCorners[i][1] > 0.0f ? 1.0f : 0.0f};
    }
    static const int kFaces[2][3] = {{0, 1, 2}, {0, 2, 3}};
    for (int f = 0; f < 2; f++) {
        MeshFace& face = mirror->faces[f];
        for (int k = 0; k < 3; k++) face.v[k] = kFaces[f][k];
        face.texture = 0;
        face.ref = 2;
    }
    refreshFaceVertexPointers(mirror);
    // Every corner lies on this plane: -1 * 2 + 2 = 0. A point at y 1, on the cube's side, gives
    // +1.
    mirror->planes[0] = {kDemoMirrorPlane[0], kDemoMirrorPlane[1], kDemoMirrorPlane[2], kDemoMirrorPlane[3]};
    mirror->planeCount = 1;
    const int n = scene->worldCount++;
    scene->worldObjects[n] = mirror;
    scene->package.smoothing[n] = 1;
    // Only the slots before the mirror are searched. The comparison covers the whole name field,
    // so a name such as CUBE2 does not match.
    for (int j = 0; j < n; j++) {
        MeshObject* o = scene->worldObjects[j];
        if (o && std::strncmp(o->name, "CUBE", sizeof o->name) == 0) o->kind = kMeshKindPlain;
    }
    return true;
}
