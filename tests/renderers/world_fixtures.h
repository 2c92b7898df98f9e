// Small world objects for the precalculation tests: closed boxes, flat
// quads and triangles placed in a scene's world table, with their world
// vertices computed.
#pragma once

#include <array>
#include <cstring>
#include <vector>

#include "mesh/mesh_object.h"
#include "mesh/mesh_placement.h"
#include "scene/scene_context.h"

namespace fixtures {

// An object made of the given points and triangles (vertex k at points[k]),
// texture coordinates (x, z) of each point.
inline MeshObject* makeObject(const std::vector<Vector3>& points, const std::vector<std::array<int, 3>>& triangles,
                              int kind = 0)
{
    MeshObject* o = newMeshObject();
    MeshObject_allocate(o, int(points.size()), int(triangles.size()));
    for (size_t k = 0; k < points.size(); k++) {
        o->vertices[k].pos = points[k];
        o->vertices[k].uv = {points[k].x, points[k].z};
    }
    for (size_t f = 0; f < triangles.size(); f++)
        for (int c = 0; c < 3; c++) o->faces[f].v[c] = triangles[f][size_t(c)];
    refreshFaceVertexPointers(o);
    o->kind = kind;
    std::strcpy(o->name, "OBJ");
    for (int& l : o->lightLinks) l = -1;
    computeObjectWorldVertices(o);
    return o;
}

// The closed box from lo to hi: twelve triangles over eight shared corners.
inline MeshObject* makeBox(Vector3 lo, Vector3 hi, int kind = 0)
{
    std::vector<Vector3> p;
    for (int k = 0; k < 8; k++) p.push_back({k & 1 ? hi.x : lo.x, k & 2 ? hi.y : lo.y, k & 4 ? hi.z : lo.z});
    const std::vector<std::array<int, 3>> t = {{0, 1, 3}, {0, 3, 2}, {4, 6, 7}, {4, 7, 5}, {0, 4, 5}, {0, 5, 1},
                                               {2, 3, 7}, {2, 7, 6}, {0, 2, 6}, {0, 6, 4}, {1, 5, 7}, {1, 7, 3}};
    return makeObject(p, t, kind);
}

// Puts the objects into the scene's world table (the scene owns them).
inline void setWorld(SceneContext* scene, const std::vector<MeshObject*>& objects)
{
    for (size_t n = 0; n < objects.size(); n++) scene->worldObjects[n] = objects[n];
    scene->worldCount = int(objects.size());
}

inline void clearWorld(SceneContext* scene)
{
    for (int n = 0; n < scene->worldCount; n++) {
        deleteMeshObject(scene->worldObjects[n]);
        scene->worldObjects[n] = nullptr;
    }
    scene->worldCount = 0;
}

}  // namespace fixtures
