// A daylit world for the base-image tests: a cube from (-1, -1, 4) to
// (1, 1, 6) and a floor rising gently away from the origin (y = -2 + 0.1
// (z - 2)), both smooth EXTERIOR world objects of flat faces (each face its
// own vertices, drawn from both sides) on texture 0, with the ambient and
// daylight colours the tests use, and the colour the daylight effect gives
// a face of them with a white texture and the flat bump texel.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "base/matrix4.h"
#include "mesh/mesh_object.h"
#include "render/device/render_device.h"
#include "render/device/vertex_buffer.h"
#include "scene/scene_context.h"
#include "scene/scene_package_state.h"
#include "scene/scene_vertex_buffers.h"

namespace daylit {

constexpr uint8_t kBumpTexel[3] = {128, 128, 255};
constexpr uint32_t kSmoothDrawMask = 0x20008D;  // the smoothed world draw buffer

inline Vector3 normalised(Vector3 v)
{
    const float l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return {v.x / l, v.y / l, v.z / l};
}

struct Faces {
    std::vector<Vector3> points, normals;
    std::vector<std::array<int, 3>> triangles;
    // A quad of one normal over its own four vertices, both windings.
    void quad(const std::array<Vector3, 4>& corners, Vector3 normal)
    {
        const int b = int(points.size());
        for (const Vector3& c : corners) {
            points.push_back(c);
            normals.push_back(normal);
        }
        for (const std::array<int, 3>& t : {std::array<int, 3>{b, b + 1, b + 2}, std::array<int, 3>{b, b + 2, b + 3},
                                            std::array<int, 3>{b, b + 2, b + 1}, std::array<int, 3>{b, b + 3, b + 2}})
            triangles.push_back(t);
    }
};

// The camera of the base-image tests: at the origin looking along +z (the
// identity view), a 60-degree perspective with near 0.5 and far 100.
inline void setFrontCamera(RenderDevice* d)
{
    Matrix4 view;
    mat4Identity(&view);
    setViewMatrix(d, &view);
    const float f = 1.0f / std::tan(3.14159265f / 6.0f), n = 0.5f, far = 100.0f;
    Matrix4 p{};
    p[0] = f;
    p[5] = f;
    p[10] = (far + n) / (n - far);
    p[11] = -1;
    p[14] = 2 * far * n / (n - far);
    d->projectionCopy = p;
    d->matrices[kProjectionMatrix] = p;
    // The camera's projection, which the light stages put back after the
    // shadow maps and at the entry target (the effects draw with the copy it
    // gives).
    d->matrices[kSceneProjectionMatrix] = p;
}

// A new mesh object of the faces (texture 0, uv (0.5, 0.5)).
inline MeshObject* newFacesObject(const Faces& f)
{
    MeshObject* o = newMeshObject();
    MeshObject_allocate(o, int(f.points.size()), int(f.triangles.size()));
    for (size_t k = 0; k < f.points.size(); k++) {
        o->vertices[k].pos = o->vertices[k].world = f.points[k];
        o->vertices[k].normal = o->vertices[k].worldNormal = f.normals[k];
        o->vertices[k].uv = {0.5f, 0.5f};
    }
    for (size_t t = 0; t < f.triangles.size(); t++)
        for (int c = 0; c < 3; c++) o->faces[t].v[c] = f.triangles[t][size_t(c)];
    refreshFaceVertexPointers(o);
    return o;
}

// Appends the faces as a smooth EXTERIOR world object with its world box
// and draw buffer; false when the buffer could not be made.
inline bool addWorld(SceneContext* scene, RenderDevice* d, const Faces& f, Vector3 lo, Vector3 hi)
{
    MeshObject* o = newFacesObject(f);
    o->kind = kMeshKindExterior;
    const float box[6] = {lo.x, hi.x, lo.y, hi.y, lo.z, hi.z};
    for (int i = 0; i < 6; i++) o->worldBox[i] = box[i];
    const int j = appendSceneWorldObject(scene, o);
    if (j < 0) {
        deleteMeshObject(o);
        return false;
    }
    scene->package.smoothing[j] = 1;
    scene->worldVertexBuffers[j] = buildSceneVertexBuffer(d, o, kSmoothDrawMask);
    return scene->worldVertexBuffers[j] != nullptr;
}

inline bool addFloorAndCube(SceneContext* scene, RenderDevice* d)
{
    Faces floor;
    const float y0 = -2.0f, y1 = -2.0f + 0.1f * 18.0f;
    floor.quad({{{-10, y0, 2}, {10, y0, 2}, {10, y1, 20}, {-10, y1, 20}}}, normalised({0, 1, -0.1f}));
    Faces cube;
    const float lo = -1, hi = 1, z0 = 4, z1 = 6;
    cube.quad({{{lo, lo, z0}, {hi, lo, z0}, {hi, hi, z0}, {lo, hi, z0}}}, {0, 0, -1});
    cube.quad({{{lo, hi, z0}, {hi, hi, z0}, {hi, hi, z1}, {lo, hi, z1}}}, {0, 1, 0});
    cube.quad({{{lo, lo, z0}, {lo, hi, z0}, {lo, hi, z1}, {lo, lo, z1}}}, {-1, 0, 0});
    cube.quad({{{hi, lo, z0}, {hi, hi, z0}, {hi, hi, z1}, {hi, lo, z1}}}, {1, 0, 0});
    if (!addWorld(scene, d, floor, {-10, y0, 2}, {10, y1, 20})) return false;
    if (!addWorld(scene, d, cube, {lo, lo, z0}, {hi, hi, z1})) return false;
    scene->ambient = {0.15f, 0.1f, 0.05f, 1.0f};
    scene->ambientSecond = {0.9f, 0.9f, 0.9f, 1.0f};  // not used by EXTERIOR objects
    scene->dayLightColor = {0.7f, 0.6f, 0.5f, 0.0f};
    scene->dayLightVector = normalised({0.8f, -0.3f, 0.25f});
    return true;
}

// The base-image tests' scene on a draw fixture's device: the camera of
// setFrontCamera, the white texture in slot 0 and the flat bump map in slot
// 448, the floor and the cube.
template <class Fixture>
bool setUpFloorAndCube(Fixture& t, SceneContext* scene)
{
    scene->device = t.d;
    scene->cameraEye = {0, 0, 0};
    scene->cameraTarget = {0, 0, 1};
    setFrontCamera(t.d);
    t.uploadSolid(0, 255, 255, 255, 255);
    t.uploadSolid(448, kBumpTexel[0], kBumpTexel[1], kBumpTexel[2], 255);
    return addFloorAndCube(scene, t.d);
}

inline void releaseWorld(SceneContext* scene)
{
    for (int j = 0; j < scene->worldCount && j < kSceneWorldObjects; j++) {
        deleteVertexBuffer(scene->worldVertexBuffers[j]);
        scene->worldVertexBuffers[j] = nullptr;
        deleteMeshObject(scene->worldObjects[j]);
        scene->worldObjects[j] = nullptr;
        scene->package.smoothing[j] = 0;
    }
    scene->worldCount = 0;
}

// The daylight effect's colour for a face of normal n: Tex x Color x
// clamp(2 b.l, 0, 1) + Tex x Ambient (at most 1), Tex white, b the bump
// texel unpacked (2 t - 1), l the daylight (minus the daylight vector) in
// the face's frame (tangent normalise(up x n) with up = (0, -1, 0), then
// n x tangent, then n).
inline std::array<int, 4> expectedColour(const SceneContext* scene, Vector3 n)
{
    const double L[3] = {-scene->dayLightVector.x, -scene->dayLightVector.y, -scene->dayLightVector.z};
    const double N[3] = {n.x, n.y, n.z};
    const double up[3] = {0, -1, 0};
    auto cross = [](const double* a, const double* b, double* o) {
        o[0] = a[1] * b[2] - a[2] * b[1];
        o[1] = a[2] * b[0] - a[0] * b[2];
        o[2] = a[0] * b[1] - a[1] * b[0];
    };
    auto dot = [](const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
    double tu[3], tb[3];
    cross(up, N, tu);
    const double lu = std::sqrt(dot(tu, tu));
    for (double& v : tu) v /= lu;
    cross(N, tu, tb);
    const double ll = std::sqrt(dot(L, L));
    const double l[3] = {L[0] / ll, L[1] / ll, L[2] / ll};
    double w[3] = {dot(l, tu), dot(l, tb), dot(l, N)};
    const double wl = std::sqrt(dot(w, w));
    for (double& v : w) v /= wl;
    double b[3];
    for (int i = 0; i < 3; i++) b[i] = 2.0 * kBumpTexel[i] / 255.0 - 1.0;
    const double k = std::min(std::max(2.0 * dot(b, w), 0.0), 1.0);
    const double C[3] = {scene->dayLightColor.x, scene->dayLightColor.y, scene->dayLightColor.z};
    const double A[3] = {scene->ambient.x, scene->ambient.y, scene->ambient.z};
    std::array<int, 4> out{};
    for (int i = 0; i < 3; i++) out[size_t(i)] = int(std::lround(255.0 * std::min(C[i] * k + A[i], 1.0)));
    out[3] = 255;
    return out;
}

}  // namespace daylit
