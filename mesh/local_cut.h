// Cutting one object locally by another: the faces of A that touch faces of
// B are split along the planes of those faces, and the pieces lying behind
// every face of B they touch are removed; the rest of A stays as it is.
// Faces on an open border of B never cut.
#pragma once

#include <vector>

#include "mesh/mesh_object.h"

// The growing copy of A that the splits append to, and each vertex's signed
// distance to the plane cutting at the moment.
struct LocalCutWork {
    std::vector<MeshVertex> vertices;
    std::vector<MeshFace> faces;  // tag 1 keep, 0 drop
    std::vector<float> distance;
};

// A new object: A with its faces cut by B. Recomputes the world vertices of
// A and B and B's face neighbours; otherwise both stay as they were. When no
// face is kept the whole work object comes back (every face with its tag).
// The result has A's position, rotation and settings and fresh normals.
MeshObject* cutObjectLocallyByObject(MeshObject* a, MeshObject* b);

// Splits work face f by the plane of B's face h: the lone vertex s and the
// two crossings give (s, a, b), (b, a, r), (b, r, q) with tag 1, f's tag
// becomes 0. A face wholly on one side (within toleranceSmall) is not split.
void splitFaceByFacePlane(LocalCutWork* work, int f, const MeshObject* b, int h);

// The box of a face's three world positions; searches start at +-10,000.
void faceWorldBounds(const MeshFace* face, Vector3* min, Vector3* max);
