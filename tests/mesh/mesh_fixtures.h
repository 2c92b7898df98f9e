// Small meshes the mesh tests build: objects from position and face lists,
// the 8- and 24-vertex cubes, a flat grid, the booleans' sphere operand, and
// an owning handle.
#pragma once

#include <cmath>
#include <initializer_list>
#include <memory>
#include <vector>

#include "mesh/mesh_object.h"
#include "mesh/sphere_primitives.h"

namespace meshtest {

struct ObjectDeleter {
    void operator()(MeshObject* object) const { deleteMeshObject(object); }
};
using ObjectPtr = std::unique_ptr<MeshObject, ObjectDeleter>;

// The boolean tests' operand: a seamless sphere of radius 1 of kind 1 at `at`.
inline ObjectPtr seamlessSphere(Vector3 at, int segments)
{
    MeshObject* o = newMeshObject();
    buildSeamlessSphereMesh(o, 1.0f, segments);
    o->kind = 1;
    o->position = at;
    return ObjectPtr(o);
}

struct Tri {
    int a, b, c;
};

// A heap object with the given local positions and faces, face pointers set.
inline ObjectPtr makeObject(const std::vector<Vector3>& positions, const std::vector<Tri>& faces)
{
    MeshObject* object = newMeshObject();
    MeshObject_allocate(object, static_cast<int>(positions.size()), static_cast<int>(faces.size()));
    for (size_t i = 0; i < positions.size(); i++) object->vertices[i].pos = positions[i];
    for (size_t i = 0; i < faces.size(); i++) setIntTriple(object->faces[i].v, faces[i].a, faces[i].b, faces[i].c);
    refreshFaceVertexPointers(object);
    return ObjectPtr(object);
}

// The unit cube [-1, 1]^3 on 8 shared corners, 12 outward faces. Corner i
// has x = bit 0, y = bit 1, z = bit 2 (0 gives -1, 1 gives +1).
inline ObjectPtr cube8()
{
    std::vector<Vector3> p;
    for (int i = 0; i < 8; i++) {
        p.push_back({(i & 1) ? 1.0f : -1.0f, (i & 2) ? 1.0f : -1.0f, (i & 4) ? 1.0f : -1.0f});
    }
    // Sides -z, +z, -y, +y, -x, +x as quads (a, b, c, d) split into (a, b, c)
    // and (a, c, d), wound so that (c - a) x (b - a) points outwards.
    const int quads[6][4] = {{0, 1, 3, 2}, {4, 6, 7, 5}, {0, 4, 5, 1}, {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 5, 7, 3}};
    std::vector<Tri> f;
    for (const auto& q : quads) {
        f.push_back({q[0], q[1], q[2]});
        f.push_back({q[0], q[2], q[3]});
    }
    return makeObject(p, f);
}

// The same cube with 4 vertices per side (24 vertices), side s using
// vertices 4s to 4s + 3; every face of side s gets tag s + 1.
inline ObjectPtr cube24()
{
    ObjectPtr shared = cube8();
    std::vector<Vector3> p;
    std::vector<Tri> f;
    for (int s = 0; s < 6; s++) {
        const MeshFace& f0 = shared->faces[2 * s];
        const MeshFace& f1 = shared->faces[2 * s + 1];
        int corners[4] = {f0.v[0], f0.v[1], f0.v[2], f1.v[2]};
        for (int c : corners) p.push_back(shared->vertices[c].pos);
        f.push_back({4 * s, 4 * s + 1, 4 * s + 2});
        f.push_back({4 * s, 4 * s + 2, 4 * s + 3});
    }
    ObjectPtr cube = makeObject(p, f);
    for (int i = 0; i < cube->faceCount; i++) cube->faces[i].tag = i / 2 + 1;
    return cube;
}

// An n x n grid of unit squares in the plane y = 0 (2 n^2 faces), every face
// normal (0, 1, 0).
inline ObjectPtr flatGrid(int n)
{
    std::vector<Vector3> p;
    for (int i = 0; i <= n; i++) {
        for (int j = 0; j <= n; j++) p.push_back({static_cast<float>(j), 0.0f, static_cast<float>(i)});
    }
    std::vector<Tri> f;
    auto v = [n](int i, int j) { return j + i * (n + 1); };
    for (int i = 0; i < n; i++) {
        for (int j = 0; j < n; j++) {
            f.push_back({v(i, j), v(i, j + 1), v(i + 1, j + 1)});
            f.push_back({v(i, j), v(i + 1, j + 1), v(i + 1, j)});
        }
    }
    return makeObject(p, f);
}

// A sphere of radius r about the origin with shared vertices: two poles and
// rings - 1 rings of segments vertices; 2 segments (rings - 1) faces, wound
// so that (c - a) x (b - a) points outwards.
inline ObjectPtr uvSphere(float r, int rings, int segments)
{
    std::vector<Vector3> p;
    p.push_back({0.0f, r, 0.0f});
    for (int i = 1; i < rings; i++) {
        const float t = 3.14159265f * static_cast<float>(i) / static_cast<float>(rings);
        for (int j = 0; j < segments; j++) {
            const float a = 2.0f * 3.14159265f * static_cast<float>(j) / static_cast<float>(segments);
            p.push_back({r * std::sin(t) * std::cos(a), r * std::cos(t), r * std::sin(t) * std::sin(a)});
        }
    }
    p.push_back({0.0f, -r, 0.0f});
    const int south = static_cast<int>(p.size()) - 1;
    auto v = [segments](int ring, int j) { return 1 + (ring - 1) * segments + (j % segments); };
    std::vector<Tri> f;
    for (int j = 0; j < segments; j++) f.push_back({0, v(1, j + 1), v(1, j)});
    for (int i = 1; i + 1 < rings; i++) {
        for (int j = 0; j < segments; j++) {
            f.push_back({v(i, j), v(i, j + 1), v(i + 1, j + 1)});
            f.push_back({v(i, j), v(i + 1, j + 1), v(i + 1, j)});
        }
    }
    for (int j = 0; j < segments; j++) f.push_back({south, v(rings - 1, j), v(rings - 1, j + 1)});
    return makeObject(p, f);
}

// A sphere of radius r made from a cube whose six sides are n x n grids
// pushed out onto the sphere: 12 n^2 faces on shared vertices, wound so that
// (c - a) x (b - a) points outwards.
inline ObjectPtr cubeSphere(float r, int n)
{
    std::vector<Vector3> p;
    std::vector<Tri> f;
    // Side frames: normal axis and two in-plane axes (u x v = normal).
    const float frames[6][3][3] = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}},
                                   {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}}, {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}},
                                   {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}}, {{0, 0, -1}, {0, 1, 0}, {1, 0, 0}}};
    for (const auto& fr : frames) {
        const int base = static_cast<int>(p.size());
        for (int i = 0; i <= n; i++) {
            for (int j = 0; j <= n; j++) {
                const float a = -1.0f + 2.0f * static_cast<float>(i) / static_cast<float>(n);
                const float b = -1.0f + 2.0f * static_cast<float>(j) / static_cast<float>(n);
                float q[3];
                for (int k = 0; k < 3; k++) q[k] = fr[0][k] + a * fr[1][k] + b * fr[2][k];
                const float l = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2]);
                p.push_back({r * q[0] / l, r * q[1] / l, r * q[2] / l});
            }
        }
        auto v = [base, n](int i, int j) { return base + j + i * (n + 1); };
        for (int i = 0; i < n; i++) {
            for (int j = 0; j < n; j++) {
                f.push_back({v(i, j), v(i, j + 1), v(i + 1, j + 1)});
                f.push_back({v(i, j), v(i + 1, j + 1), v(i + 1, j)});
            }
        }
    }
    ObjectPtr o = makeObject(p, f);
    return o;
}

// The enclosed volume by the divergence theorem (absolute value).
inline double enclosedVolume(const MeshObject* o)
{
    double sum = 0.0;
    for (int i = 0; i < o->faceCount; i++) {
        const Vector3& a = o->vertices[o->faces[i].v[0]].pos;
        const Vector3& b = o->vertices[o->faces[i].v[1]].pos;
        const Vector3& c = o->vertices[o->faces[i].v[2]].pos;
        sum += (double)a.x * ((double)b.y * c.z - (double)b.z * c.y) -
               (double)a.y * ((double)b.x * c.z - (double)b.z * c.x) +
               (double)a.z * ((double)b.x * c.y - (double)b.y * c.x);
    }
    return std::fabs(sum) / 6.0;
}

}  // namespace meshtest
