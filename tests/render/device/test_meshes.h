// Small mesh objects for the vertex-buffer tests, built here from vertex and
// face tables.
#pragma once

#include <memory>
#include <vector>

#include "mesh/face_normals.h"
#include "mesh/mesh_object.h"

struct MeshDeleter {
    void operator()(MeshObject* m) const { deleteMeshObject(m); }
};
using MeshPtr = std::unique_ptr<MeshObject, MeshDeleter>;

struct TestFace {
    int a, b, c;
};

// A mesh of the given positions and faces with local face normals, vertex
// uv (x, y) of each position, and zero texture, mode and group.
inline MeshPtr makeMesh(const std::vector<Vector3>& positions, const std::vector<TestFace>& faces)
{
    MeshPtr mesh(newMeshObject());
    MeshObject_allocate(mesh.get(), int(positions.size()), int(faces.size()));
    for (size_t i = 0; i < positions.size(); i++) {
        MeshVertex& v = mesh->vertices[i];
        v.pos = positions[i];
        v.world = positions[i];
        v.uv = {positions[i].x, positions[i].y};
        v.normal = {0, 0, 1};
        v.colour[0] = v.colour[1] = v.colour[2] = v.colour[3] = 1.0f;
    }
    for (size_t f = 0; f < faces.size(); f++) {
        MeshFace& face = mesh->faces[f];
        face.v[0] = faces[f].a;
        face.v[1] = faces[f].b;
        face.v[2] = faces[f].c;
    }
    refreshFaceVertexPointers(mesh.get());
    for (int f = 0; f < mesh->faceCount; f++) computeFaceLocalNormal(&mesh->faces[f], mesh.get());
    return mesh;
}

// The closed, consistently wound unit cube of 8 shared vertices and 12 faces.
inline MeshPtr makeCube()
{
    std::vector<Vector3> p = {{-0.5f, -0.5f, -0.5f}, {0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, -0.5f}, {-0.5f, 0.5f, -0.5f},
                              {-0.5f, -0.5f, 0.5f},  {0.5f, -0.5f, 0.5f},  {0.5f, 0.5f, 0.5f},  {-0.5f, 0.5f, 0.5f}};
    const int quads[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {3, 7, 6, 2}, {0, 4, 7, 3}, {1, 2, 6, 5}};
    std::vector<TestFace> f;
    for (const auto& q : quads) {
        f.push_back({q[0], q[1], q[2]});
        f.push_back({q[0], q[2], q[3]});
    }
    return makeMesh(p, f);
}

// The same cube with 4 vertices of its own per side (24 vertices): its sides
// meet only at duplicated positions.
inline MeshPtr makeSplitCube()
{
    MeshPtr cube = makeCube();
    std::vector<Vector3> p;
    std::vector<TestFace> f;
    for (int s = 0; s < 6; s++) {
        const MeshFace& f0 = cube->faces[2 * s];
        const MeshFace& f1 = cube->faces[2 * s + 1];
        int q[4] = {f0.v[0], f0.v[1], f0.v[2], f1.v[2]};
        int base = int(p.size());
        for (int k = 0; k < 4; k++) p.push_back(cube->vertices[q[k]].pos);
        f.push_back({base, base + 1, base + 2});
        f.push_back({base, base + 2, base + 3});
    }
    return makeMesh(p, f);
}

// An n x n grid of quads in the plane z = 0, two triangles each, 2n^2 faces
// on (n + 1)^2 vertices, consistently wound.
inline MeshPtr makeGrid(int n)
{
    std::vector<Vector3> p;
    std::vector<TestFace> f;
    for (int y = 0; y <= n; y++)
        for (int x = 0; x <= n; x++) p.push_back({float(x), float(y), 0.0f});
    for (int y = 0; y < n; y++) {
        for (int x = 0; x < n; x++) {
            int a = y * (n + 1) + x, b = a + 1, c = a + n + 2, d = a + n + 1;
            f.push_back({a, b, c});
            f.push_back({a, c, d});
        }
    }
    return makeMesh(p, f);
}
