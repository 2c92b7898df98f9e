// The plane, prism, quad, torus and tunnel builders.
#include "mesh/solid_primitives.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "mesh/face_tagging.h"
#include "mesh/face_topology.h"
#include "mesh/mesh_builder.h"
#include "mesh/sphere_primitives.h"
#include "mesh/vertex_normals.h"

namespace {

// Builds simple meshes from a few dimensions into an object the caller supplies. Each builder
// sizes the arrays, writes vertex positions and uv, lists the triangles, and then refreshes the
// corner pointers before computing normals. The two tunnel builders share a profile, a vertex
// layout and a finishing step, and differ in how they triangulate the end caps. Face and vertex
// counts are worked out beforehand, so a change to a loop has to be matched in its allocation.
constexpr float kPi = 3.14159265358979f;
constexpr int kTagEveryFace = 0x2000000;  // applyTagCommand: every tag := low 24 bits

// The two halves of a unit square cut from (0,0) to (1,1). For the texture to meet along the cut,
// face A's corners 0 and 2 must be the vertices of face B's corners 0 and 1.
enum CornerPattern { kNoCorners, kCornersA, kCornersB };

void setFace(MeshObject* object, int f, int a, int b, int c, CornerPattern pattern)
{
    MeshFace& face = object->faces[f];
    setIntTriple(face.v, a, b, c);
    face.tag = 0;
    switch (pattern) {
    case kCornersA: face.cornerUV[0] = {0, 0}, face.cornerUV[1] = {1, 0}, face.cornerUV[2] = {1, 1}; break;
    case kCornersB: face.cornerUV[0] = {0, 0}, face.cornerUV[1] = {1, 1}, face.cornerUV[2] = {0, 1}; break;
    case kNoCorners: face.cornerUV[0] = face.cornerUV[1] = face.cornerUV[2] = {0, 0}; break;
    }
}

void setWhite(MeshVertex& v)
{
    for (float& c : v.colour) c = 1.0f;
}

// The tunnel profile: the two top corners and, between them, points on a
// half circle of radius a / 2 about (0, y0), t running from 0 to pi.
std::vector<Vector2> tunnelProfile(float a, float b, int arcPoints)
{
    // For a = 2 and b = 4, y0 is 2 - 0.9 * 3 = -0.7: the arc starts at (1, -0.7), dips to (0,
    // -1.7) and ends at (-1, -0.7), under top corners at y = 2.
    const float y0 = b / 2.0f - 0.9f * (b - a / 2.0f);
    std::vector<Vector2> points;
    points.push_back({a / 2.0f, b / 2.0f});
    for (int i = 0; i < arcPoints; i++) {
        // Dividing by arcPoints - 1 puts the last point exactly half a turn on, and needs at least
        // two points.
        const float t = float(i) * kPi / float(arcPoints - 1);
        points.push_back({(a / 2.0f) * std::cos(t), y0 - (a / 2.0f) * std::sin(t)});
    }
    points.push_back({-a / 2.0f, b / 2.0f});
    return points;
}

// Front vertex i and back vertex K + i for each of the K profile points, then
// four side vertices per profile segment from 2K on: the point in front, the
// next point in front, the next point behind, the point behind.
void writeTunnelVertices(MeshObject* object, const std::vector<Vector2>& profile, float a, float b, float c)
{
    const int K = int(profile.size());
    const float front = -c / 2.0f, back = c / 2.0f;
    for (int i = 0; i < K; i++) {
        const Vector2 p = profile[size_t(i)];
        // u runs from 0 at x = -a/2 to 1 at x = a/2; a zero width or height gives 0 instead of a
        // division by zero.
        const Vector2 uv = {a != 0.0f ? (a / 2.0f + p.x) / a : 0.0f,
                            b != 0.0f ? (0.45f * (b - a / 2.0f) + p.y + a / 2.0f) / b : 0.0f};
        object->vertices[i].pos = {p.x, p.y, front};
        object->vertices[i].uv = uv;
        object->vertices[K + i].pos = {p.x, p.y, back};
        object->vertices[K + i].uv = uv;
    }
    for (int i = 0; i < K; i++) {
        const Vector2 p = profile[size_t(i)];
        // The last segment wraps to point 0 and so closes the top between the two upper corners.
        const Vector2 q = profile[size_t((i + 1) % K)];
        // The sides have vertices of their own, apart from the caps, so cap and side can differ in
        // normal and uv at the same position. Together that makes 2K + 4K = 6K vertices.
        const int B = 2 * K + 4 * i;
        object->vertices[B].pos = {p.x, p.y, front};
        object->vertices[B + 1].pos = {q.x, q.y, front};
        object->vertices[B + 2].pos = {q.x, q.y, back};
        object->vertices[B + 3].pos = {p.x, p.y, back};
    }
}

// Sides of the tunnel from face `first` on, then the common finish.
void finishTunnel(MeshObject* object, int K, int first)
{
    for (int i = 0; i < K; i++) {
        const int B = 2 * K + 4 * i;
        setQuadFacesMapped(object, first + 2 * i, B + 3, B + 2, B + 1, B);
    }
    for (int f = 0; f < object->faceCount; f++) {
        object->faces[f].group = 0;
        object->faces[f].texture = 0;
    }
    applyTagCommand(object, kTagEveryFace | 0);
    refreshFaceVertexPointers(object);
    computeVertexNormals(object, -1);
    clearMeshTags(object);
}

}  // namespace

void buildPlaneMesh(MeshObject* object, float s)
{
    MeshObject_allocate(object, 4, 2);
    setPrimitiveName(object, "OBJ");
    const Vector3 corners[4] = {{-s, 0, -s}, {s, 0, -s}, {s, 0, s}, {-s, 0, s}};
    // The uv range is fixed, so the texture spans 20 units across the plane whatever s is.
    const Vector2 uvs[4] = {{-10, -10}, {10, -10}, {10, 10}, {-10, 10}};
    for (int i = 0; i < 4; i++) {
        object->vertices[i].pos = corners[i];
        object->vertices[i].uv = uvs[i];
    }
    setFace(object, 0, 3, 2, 1, kCornersA);
    setFace(object, 1, 3, 1, 0, kCornersB);
    refreshFaceVertexPointers(object);
    computeVertexNormals(object, -1);
}

void buildPrismMesh(MeshObject* object, float r, float h)
{
    MeshObject_allocate(object, 12, 8);
    setPrimitiveName(object, "OBJ");
    // Each ring exists twice: vertices 0-2 and 9-11 serve the caps, 3-5 and 6-8 the sides, so the
    // edges between them share no vertex.
    const float levels[4] = {-1.0f, -1.0f, 1.0f, 1.0f};
    for (int L = 0; L < 4; L++) {
        for (int j = 0; j < 3; j++) {
            const float angle = 2.0f * kPi * float(j) / 3.0f;
            MeshVertex& v = object->vertices[3 * L + j];
            v.pos = {r * std::cos(angle), levels[L] * h / 2.0f, r * std::sin(angle)};
            v.uv = {float(j) / 3.0f, (levels[L] + 1.0f) / 2.0f};
        }
    }
    setFace(object, 0, 0, 1, 2, kNoCorners);
    setFace(object, 1, 9, 11, 10, kNoCorners);
    const int sides[6][3] = {{6, 7, 4}, {6, 4, 3}, {7, 8, 5}, {7, 5, 4}, {8, 6, 3}, {8, 3, 5}};
    for (int i = 0; i < 6; i++)
        setFace(object, 2 + i, sides[i][0], sides[i][1], sides[i][2], i % 2 ? kCornersB : kCornersA);
    refreshFaceVertexPointers(object);
    computeVertexNormals(object, -1);
    clearMeshTags(object);  // vertex marks and every face word 0
}

void buildQuadMesh(MeshObject* object, Vector3 p0, Vector3 p1, Vector3 p2, Vector3 p3)
{
    MeshObject_allocate(object, 4, 2);
    setPrimitiveName(object, "QUAD");
    const Vector3 points[4] = {p0, p1, p2, p3};
    const Vector3 c = {(p0.x + p1.x + p2.x + p3.x) / 4.0f, (p0.y + p1.y + p2.y + p3.y) / 4.0f,
                       (p0.z + p1.z + p2.z + p3.z) / 4.0f};
    const Vector2 uvs[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (int k = 0; k < 4; k++) {
        MeshVertex& v = object->vertices[k];
        // Positions are kept relative to the mean of the corners, which becomes the object's
        // position. Corners with x of 0, 2, 2, 0 give c.x = 1 and local x of -1, 1, 1, -1, while
        // world keeps the given values.
        v.pos = {points[k].x - c.x, points[k].y - c.y, points[k].z - c.z};
        v.world = points[k];
        v.uv = uvs[k];
        setWhite(v);
    }
    setFace(object, 0, 0, 1, 2, kCornersA);
    setFace(object, 1, 0, 2, 3, kCornersB);
    refreshFaceVertexPointers(object);
    computeVertexNormals(object, -1);
    clearMeshTags(object);  // tag, lightmap numbers and textures of both faces 0
    object->position = c;
    object->rotation = {0.0f, 0.0f, 0.0f};
}

bool buildToreMesh(MeshObject* object, float a, float b, int n, int64_t byteLimit)
{
    n = std::clamp(n, kTorusMinSegments, kTorusMaxSegments);
    // Half as many segments again around the ring as around the tube: n = 8, if the clamp leaves
    // it, gives M = 12, 96 vertices and 192 faces.
    const int M = (3 * n) / 2;
    const int64_t vertices = meshCountProduct(n, M);
    // A refusal returns before any vertex or face is written.
    if (!MeshObject_allocateWithin(object, vertices, meshCountProduct(2, vertices), byteLimit)) return false;
    setPrimitiveName(object, "OBJ");
    auto V = [n](int i, int j) { return i * n + j; };
    for (int i = 0; i < M; i++) {
        const float f = 2.0f * kPi * float(i) / float(M);
        for (int j = 0; j < n; j++) {
            const float g = 2.0f * kPi * float(j) / float(n);
            MeshVertex& v = object->vertices[V(i, j)];
            // Distance from the y axis, between a - b on the inside and a + b on the outside for
            // positive b.
            const float ring = a + b * std::cos(g);
            v.pos = {ring * std::cos(f), b * std::sin(g), ring * std::sin(f)};
            v.uv = {float(i) / float(M), float(j) / float(n)};
            setWhite(v);
        }
    }
    for (int i = 0; i < M; i++) {
        // The wrap here and in j1 closes both circles without repeated vertices.
        const int i1 = (i + 1) % M;
        for (int j = 0; j < n; j++) {
            const int j1 = (j + 1) % n;
            setFace(object, 2 * V(i, j), V(i, j), V(i, j1), V(i1, j1), kCornersA);
            setFace(object, 2 * V(i, j) + 1, V(i, j), V(i1, j1), V(i1, j), kCornersB);
        }
    }
    refreshFaceVertexPointers(object);
    computeVertexNormals(object, -1);
    clearMeshTags(object);
    return true;
}

void buildTunnelFanMesh(MeshObject* object, float a, float b, float c, int n)
{
    n = std::clamp(n, kTunnelFanMinSegments, kTunnelMaxSegments);
    const int K = n + 1;
    MeshObject_allocate(object, 6 * K, 4 * n);
    // The caps take 2(n - 1) faces and the K = n + 1 side quads 2n + 2, together 4n.
    setPrimitiveName(object, "OBJ");
    writeTunnelVertices(object, tunnelProfile(a, b, n - 1), a, b, c);
    for (int k = 2; k <= n; k++) {
        // Triangles fan out from point 0, the first top corner; the back cap swaps the last two
        // corners so that it faces the other way.
        setFace(object, 2 * (k - 2), 0, k - 1, k, kNoCorners);
        setFace(object, 2 * (k - 2) + 1, K, K + k, K + k - 1, kNoCorners);
    }
    finishTunnel(object, K, 2 * n - 2);
}

void buildTunnelStripMesh(MeshObject* object, float a, float b, float c, int d)
{
    d = std::clamp(d, kTunnelStripMinSteps, kTunnelMaxSegments);
    const int K = 2 * d + 2;
    MeshObject_allocate(object, 6 * K, 8 * d + 4);
    setPrimitiveName(object, "OBJ");
    writeTunnelVertices(object, tunnelProfile(a, b, 2 * d), a, b, c);
    for (int j = 0; j < d; j++) {
        // Point j is paired with its mirror image q + 1, so each step fills a level band across
        // the profile. With d = 2 and K = 6, the bands are 0, 1, 4, 5 and 1, 2, 3, 4.
        const int q = 2 * d - j;
        setFace(object, 4 * j, j, j + 1, q, kCornersA);
        setFace(object, 4 * j + 1, j, q, q + 1, kCornersB);
        setFace(object, 4 * j + 2, K + q + 1, K + q, K + j + 1, kCornersA);
        setFace(object, 4 * j + 3, K + q + 1, K + j + 1, K + j, kCornersB);
    }
    // The caps used 4d faces, so the sides start there; their 2K = 4d + 4 faces complete the 8d +
    // 4 allocated.
    finishTunnel(object, K, 4 * d);
}
