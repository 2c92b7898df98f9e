// Static-mesh fixtures of the environment collision tests: meshes with their
// face normals and world vertices made, and the two-triangle ground square.
#pragma once

#include "../mesh/mesh_fixtures.h"
#include "mesh/face_normals.h"
#include "mesh/mesh_placement.h"

namespace physicstest {

// Computes every face's local normal and the world vertices.
inline void normals(MeshObject* m)
{
    for (int i = 0; i < m->faceCount; i++) computeFaceLocalNormal(&m->faces[i], m);
    computeObjectWorldVertices(m);
}

// The square |x|, |z| <= s in y = 0 facing +y, split along (-s, 0, s)-(s, 0, -s).
inline meshtest::ObjectPtr ground(float s = 2.0f)
{
    meshtest::ObjectPtr m =
        meshtest::makeObject({{-s, 0, -s}, {s, 0, -s}, {s, 0, s}, {-s, 0, s}}, {{1, 2, 3}, {1, 3, 0}});
    normals(m.get());
    return m;
}

}  // namespace physicstest
