// The ringed, plain and seamless UV spheres.
#include "mesh/sphere_primitives.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "mesh/face_topology.h"
#include "mesh/vertex_normals.h"

namespace {

constexpr float kPi = 3.14159265358979f;

void setColour(MeshVertex& v, float grey)
{
    v.colour[0] = grey;
    v.colour[1] = grey;
    v.colour[2] = grey;
    v.colour[3] = 1.0f;
}

void setFace(MeshObject* object, int f, int a, int b, int c)
{
    MeshFace& face = object->faces[f];
    setIntTriple(face.v, a, b, c);
    face.tag = 0;
}

// The poles, vertices 0 and 1, as the ringed spheres have them.
void writePoles(MeshObject* object, float r)
{
    MeshVertex& south = object->vertices[0];
    south.pos = {0.0f, 0.0f, -r};
    south.uv = {-1.5f, 0.0f};
    setColour(south, 0.0f);
    MeshVertex& north = object->vertices[1];
    north.pos = {0.0f, 0.0f, r};
    north.uv = {2.5f, 0.0f};
    setColour(north, 1.0f);
}

// Ring k of `perRing` vertices at polar angle (k + 1) pi / n; `turn` is the
// azimuth offset in segments. u = z / 2r + 0.5, v = m / n, grey u^3.
void writeRing(MeshObject* object, float r, int n, int k, int perRing, float turn)
{
    // The angle runs from the south pole and stays strictly between 0 and pi, as callers pass k
    // from 0 to n - 2, so no ring collapses onto a pole. With n = 4 the rings lie at pi/4, pi/2
    // and 3pi/4, with u at about 0.15, 0.5 and 0.85.
    const float t = float(k + 1) * kPi / float(n);
    const float rho = r * std::sin(t);
    const float z = -r * std::cos(t);
    // A zero radius would make this 0 / 0 and put NaN into u and the colour, hence the fixed
    // middle value.
    const float u = r != 0.0f ? z / (2.0f * r) + 0.5f : 0.5f;
    for (int m = 0; m < perRing; m++) {
        // With n + 1 vertices per ring, m = n comes back to the place of m = 0 but with v = 1;
        // with n per ring v stops at (n - 1) / n.
        const float p = (float(m) + turn) * 2.0f * kPi / float(n);
        MeshVertex& v = object->vertices[2 + k * perRing + m];
        v.pos = {rho * std::cos(p), rho * std::sin(p), z};
        v.uv = {u, float(m) / float(n)};
        setColour(v, u * u * u);
    }
}

void finishSphere(MeshObject* object)
{
    refreshFaceVertexPointers(object);
    computeVertexNormals(object, -1);
    clearMeshTags(object);
}

// The sphere's face count, 2n(n - 1), worked out in 64 bits.
int64_t sphereFaces(int n) { return meshCountProduct(2 * int64_t(n), int64_t(n) - 1); }

// The ringed sphere with or without the half-segment turn of odd rings.
bool buildRingedSphere(MeshObject* object, float r, int n, bool turnOddRings, int64_t byteLimit)
{
    n = clampSphereSegments(n);
    // Two poles and n - 1 rings of n + 1 give n^2 + 1 vertices: 17 for n = 4, with 24 faces.
    if (!MeshObject_allocateWithin(object, meshCountProduct(n, n) + 1, sphereFaces(n), byteLimit)) return false;
    setPrimitiveName(object, "OBJ");
    const int perRing = n + 1;
    auto R = [perRing](int k, int m) { return 2 + k * perRing + m; };
    writePoles(object, r);
    for (int k = 0; k <= n - 2; k++) writeRing(object, r, n, k, perRing, turnOddRings && (k & 1) ? 0.5f : 0.0f);
    // With n = 2 there is one ring and no band, so the two caps make up all 4 faces.
    for (int k = 0; k <= n - 3; k++) {
        for (int m = 0; m < n; m++) {
            const int f = 2 * (k * n + m);
            // Each quad is cut along its shorter diagonal. Vertex m of an odd ring sits at m +
            // 0.5, half a segment from m + 1 on the next ring, while the other diagonal would span
            // 1.5 segments. From an even ring to a turned one the near pair is m + 1 and m.
            if (turnOddRings && (k & 1)) {
                setFace(object, f, R(k, m), R(k, m + 1), R(k + 1, m + 1));
                setFace(object, f + 1, R(k, m), R(k + 1, m + 1), R(k + 1, m));
            } else {
                setFace(object, f, R(k, m + 1), R(k + 1, m), R(k, m));
                setFace(object, f + 1, R(k, m + 1), R(k + 1, m + 1), R(k + 1, m));
            }
        }
    }
    for (int m = 0; m < n; m++) {
        // The bands fill the first 2n(n - 2) faces, then come n for the south cap and n for the
        // north: 0 to 15, 16 to 19 and 20 to 23 for n = 4.
        setFace(object, 2 * n * (n - 2) + m, 0, R(0, m + 1), R(0, m));
        setFace(object, n * (2 * n - 3) + m, 1, R(n - 2, m), R(n - 2, m + 1));
    }
    finishSphere(object);
    return true;
}

}  // namespace

int clampSphereSegments(int n) { return std::clamp(n, kSphereMinSegments, kSphereMaxSegments); }

void setPrimitiveName(MeshObject* object, const char* name)
{
    // The copy stops one byte short of the array, so the last byte keeps this zero and a longer
    // name is cut but still terminated.
    std::memset(object->name, 0, sizeof object->name);
    std::strncpy(object->name, name, sizeof object->name - 1);
}

bool buildSphereMesh(MeshObject* object, float r, int n, int64_t byteLimit)
{
    return buildRingedSphere(object, r, n, true, byteLimit);
}

bool buildPlainSphereMesh(MeshObject* object, float r, int n)
{
    return buildRingedSphere(object, r, n, false, kMeshNoByteLimit);
}

bool buildSeamlessSphereMesh(MeshObject* object, float r, int n)
{
    n = clampSphereSegments(n);
    if (!MeshObject_allocateWithin(object, meshCountProduct(n, int64_t(n) - 1) + 2, sphereFaces(n))) return false;
    setPrimitiveName(object, "OBJ");
    // The modulo sends m = n back to vertex 0 of the ring, which replaces the seam copy.
    auto R = [n](int k, int m) { return 2 + k * n + (m % n); };
    writePoles(object, r);
    for (int k = 0; k <= n - 2; k++) writeRing(object, r, n, k, n, 0.0f);
    for (int k = 0; k <= n - 3; k++) {
        for (int m = 0; m < n; m++) {
            const int f = 2 * (k * n + m);
            // The same diagonal as in the plain sphere with two corners exchanged, which reverses
            // the winding.
            setFace(object, f, R(k, m + 1), R(k, m), R(k + 1, m));
            setFace(object, f + 1, R(k, m + 1), R(k + 1, m), R(k + 1, m + 1));
        }
    }
    for (int m = 0; m < n; m++) {
        setFace(object, 2 * n * (n - 2) + m, 0, R(0, m), R(0, m + 1));
        setFace(object, n * (2 * n - 3) + m, 1, R(n - 2, m + 1), R(n - 2, m));
    }
    finishSphere(object);
    return true;
}
