// The environment sphere.
#include "mesh/environment_sphere.h"

#include <algorithm>
#include <cmath>

#include "mesh/face_topology.h"
#include "mesh/sphere_primitives.h"
#include "mesh/vertex_normals.h"

namespace {

// Fills a mesh object with a white UV sphere. The geometry builder allocates the arrays, places
// two poles and n - 1 rings of n + 1 vertices, joins neighbouring rings with triangles and closes
// each end with a fan. The mesh builder runs it first, then computes normals from the finished
// positions and faces, and clears the tags last.
constexpr float kPi = 3.14159265358979f;

void setWhite(MeshVertex& v)
{
    for (float& c : v.colour) c = 1.0f;
}

}  // namespace

void buildEnvironmentSphereGeometry(MeshObject* object, float r, int n, int mirrorU)
{
    // The ring angle divides by n - 2, so the lowest n, 3, leaves a divisor of 1.
    n = std::clamp(n, kEnvironmentSphereMinSegments, kSphereMaxSegments);
    MeshObject_allocate(object, n * n + 1, 2 * n * (n - 1));
    setPrimitiveName(object, "OBJ");
    const int perRing = n + 1;
    const int half = n / 2;
    // Ring vertices follow the two poles. With n = 4, R(1, 2) is 9 and the last one, R(2, 4), is
    // 16, which ends the 17 allocated vertices.
    auto R = [perRing](int k, int m) { return 2 + k * perRing + m; };
    MeshVertex& south = object->vertices[0];
    south.pos = {0.0f, 0.0f, -r};
    south.uv = {0.0f, 0.0f};
    setWhite(south);
    MeshVertex& north = object->vertices[1];
    north.pos = {0.0f, 0.0f, r};
    north.uv = {0.0f, 0.0f};
    setWhite(north);
    for (int k = 0; k <= n - 2; k++) {
        const float t = float(k) * kPi / float(n - 2);
        const float rho = r * std::sin(t);
        const float z = -r * std::cos(t);
        // asin(z / r) / pi + 0.5, which is k / (n - 2); the ratio is held in
        // [-1, 1] against rounding at the poles.
        const float ratio = r != 0.0f ? std::clamp(z / r, -1.0f, 1.0f) : 0.0f;
        const float v = std::asin(ratio) / kPi + 0.5f;
        for (int m = 0; m <= n; m++) {
            const float p = float(m) * 2.0f * kPi / float(n) + ((m & 1) ? kPi / (2.0f * float(n)) : 0.0f);
            float u = float(m) / float(n);
            // With n = 8, u climbs from 0 at m = 0 to 1 at m = 4 and falls back to 0 at m = 8.
            if (mirrorU) u = m < half ? float(m) / float(half) : 1.0f - float(m - half) / float(half);
            MeshVertex& vertex = object->vertices[R(k, m)];
            vertex.pos = {rho * std::cos(p), rho * std::sin(p), z};
            vertex.uv = {u, v};
            setWhite(vertex);
        }
    }
    for (int k = 0; k <= n - 3; k++) {
        for (int m = 0; m < n; m++) {
            const int f = 2 * (k * n + m);
            setIntTriple(object->faces[f].v, R(k, m + 1), R(k + 1, m), R(k, m));
            setIntTriple(object->faces[f + 1].v, R(k, m + 1), R(k + 1, m + 1), R(k + 1, m));
        }
    }
    for (int m = 0; m < n; m++) {
        // The fans follow the 2n(n - 2) ring faces: n faces at the south pole, then n at the north
        // pole from n(2n - 3).
        setIntTriple(object->faces[2 * n * (n - 2) + m].v, 0, R(0, m + 1), R(0, m));
        setIntTriple(object->faces[n * (2 * n - 3) + m].v, 1, R(n - 2, m), R(n - 2, m + 1));
    }
    for (int f = 0; f < object->faceCount; f++) object->faces[f].tag = 0;
    refreshFaceVertexPointers(object);
}

void buildEnvironmentSphereMesh(MeshObject* object, float r, int n, int mirrorU)
{
    buildEnvironmentSphereGeometry(object, r, n, mirrorU);
    computeVertexNormalsShared(object, -1);
    clearMeshTags(object);
}

void buildEnvironmentSphere(MeshObject* object, float r, int n) { buildEnvironmentSphereMesh(object, r, n, 0); }
