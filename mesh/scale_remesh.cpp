// The scale re-mesh, the tag and bounds reset, the plume strip and the
// near-face vertex marks.
#include "mesh/scale_remesh.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/matrix4.h"
#include "mesh/coplanar_remesh.h"
#include "mesh/mesh_builder.h"
#include "mesh/mesh_placement.h"
#include "mesh/mesh_sort.h"
#include "mesh/mesh_weld.h"
#include "mesh/vertex_normals.h"

namespace {

// Holds separate mesh operations that share no state: a re-mesh whose weld distance follows a
// scale, a reset of tags and bounds, a builder for a bent two-layer strip, and a marking pass
// around selected faces. The re-mesh works on a duplicate, shrinking it, welding, re-meshing and
// growing it back through this helper, and ends with the reset. The marking pass changes its
// object in place and depends on the face order its sort leaves.
void scaleLocalVertices(MeshObject* object, float s)
{
    Matrix4 m, identity;
    mat4Identity(&m);
    mat4Identity(&identity);
    mat4MulScale(&m, s, s, s);
    transformLocalVertices(object, &m, &identity);
}

}  // namespace

MeshObject* remeshAtScale(MeshObject* object, float scale)
{
    if (!object) return nullptr;
    // Scale 0 would make the factor 1 / scale infinite, so it is turned away before any vertex is
    // touched.
    if (scale == 0.0f || !std::isfinite(scale)) return MeshObject_duplicate(object);
    const float uvTolerance = 0.1f * toleranceMedium;

    // Welded and remeshed at 1 / scale, then scaled back and welded again.
    MeshObject* q = MeshObject_duplicate(object);
    // Shrinking lets the fixed toleranceSmall reach further in the object's own units: at scale 4,
    // a gap just under 4 x toleranceSmall becomes just under toleranceSmall and can close. The uv
    // tolerance needs no such change, since only positions are scaled.
    scaleLocalVertices(q, 1.0f / scale);
    MeshObject* welded = weldMesh(q, toleranceSmall, uvTolerance);
    deleteMeshObject(q);
    MeshObject* result = nullptr;
    if (welded) {
        MeshObject* remeshed = remeshCoplanarFaces(welded);
        deleteMeshObject(welded);
        scaleLocalVertices(remeshed, scale);
        // This second weld runs at the original size, so here toleranceSmall has its plain
        // meaning.
        result = weldMesh(remeshed, toleranceSmall, uvTolerance);
        deleteMeshObject(remeshed);
    }
    if (!result) {  // every face collapsed: an empty object with the settings
        result = newMeshObject();
        copyObjectSettings(result, object);
    }

    // Runs for the empty object as well, which therefore leaves with the inverted start bounds.
    resetFaceTagsAndBounds(result);
    std::memcpy(result->name, object->name, kMeshNameSize);
    result->sceneId = object->sceneId;
    return result;
}

void resetFaceTagsAndBounds(MeshObject* object)
{
    if (!object) return;
    object->modified = 1;
    for (int f = 0; f < object->faceCount && object->faces; ++f) {
        object->faces[f].tag = 0;
        object->faces[f].select = 0;
    }
    // The box starts inside out so that the first vertex replaces both ends: x values 2 and 5 give
    // lo.x = 2 and hi.x = 5.
    Vector3 lo{10000000.0f, 10000000.0f, 10000000.0f}, hi{-10000000.0f, -10000000.0f, -10000000.0f};
    for (int i = 0; i < object->vertexCount && object->vertices; ++i) {
        const Vector3& p = object->vertices[i].pos;
        lo = Vector3{std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
        hi = Vector3{std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
    }
    object->boundsMin = lo;
    object->boundsMax = hi;
}

MeshObject* makePlumeStrip(float a, float b)
{
    const float c = toleranceLarge;
    MeshObject* object = newMeshObject();
    std::snprintf(object->name, kMeshNameSize, "OBJ");
    MeshObject_allocate(object, 16, 12);
    // Four rows of two vertices, even indices at -a and odd ones at a. For a = 2 and b = 1 the
    // rows lie at (y, z) = (0, 0), (1, 2), (1, 4) and (1, 6).
    const Vector3 front[8] = {{-a, 0, 0},     {a, 0, 0},     {-a, b, a},     {a, b, a},
                              {-a, b, 2 * a}, {a, b, 2 * a}, {-a, b, 3 * a}, {a, b, 3 * a}};
    const Vector2 uv[8] = {{0, 0}, {1, 0}, {0, 0.333f}, {1, 0.333f}, {0, 0.666f}, {1, 0.666f}, {0, 1}, {1, 1}};
    for (int i = 0; i < 8; ++i) {
        object->vertices[i].pos = front[i];
        object->vertices[i].uv = uv[i];
        object->vertices[i + 8].pos = Vector3{front[i].x, front[i].y + c, front[i].z};
        object->vertices[i + 8].uv = uv[i];
    }
    // The last three quads are the first three with 8 added and their order reversed, e.g. 0, 1,
    // 3, 2 becomes 10, 11, 9, 8, so the back layer faces the other way. Quad q fills faces 2q and
    // 2q + 1, which uses up the 12 allocated.
    const int quads[6][4] = {{0, 1, 3, 2},   {2, 3, 5, 4},     {4, 5, 7, 6},
                             {10, 11, 9, 8}, {12, 13, 11, 10}, {14, 15, 13, 12}};
    for (int q = 0; q < 6; ++q) {
        setQuadFacePair(object, 2 * q, quads[q][0], quads[q][1], quads[q][2], quads[q][3]);
        object->faces[2 * q].tag = 0;
        object->faces[2 * q + 1].tag = 0;
    }
    refreshFaceVertexPointers(object);
    computeVertexNormals(object, -1);
    return object;
}

void markVerticesNearMarkedFaces(MeshObject* object, float factor)
{
    // An object with vertices but no face array still gets its marks and flags cleared, and is not
    // reordered.
    if (!object || !object->vertices || !object->faces) {
        if (object)
            for (int i = 0; i < object->vertexCount && object->vertices; ++i)
                object->vertices[i].mark = object->vertices[i].flag = 0;
        return;
    }
    // The faces sorted for the windowed search, every mark and flag cleared.
    const int64_t w = sortMeshForFaceSearch(object);
    const int n = object->vertexCount, m = object->faceCount;
    for (int i = 0; i < n; ++i) object->vertices[i].mark = object->vertices[i].flag = 0;
    if (m <= 0) return;

    // Marks of marked faces, centroids and the mean corner distance.
    std::vector<Vector3> centroid(static_cast<std::size_t>(m));
    // Stays 0 for a face with a bad corner index; its centroid is never computed, so both loops of
    // the search must skip it.
    std::vector<uint8_t> usable(static_cast<std::size_t>(m), 0);
    double sum = 0.0;
    for (int f = 0; f < m; ++f) {
        const MeshFace& face = object->faces[f];
        if (face.v[0] < 0 || face.v[0] >= n || face.v[1] < 0 || face.v[1] >= n || face.v[2] < 0 || face.v[2] >= n)
            continue;  // a corner outside the vertex array: the face takes no part
        usable[static_cast<std::size_t>(f)] = 1;
        const Vector3 &p0 = object->vertices[face.v[0]].pos, &p1 = object->vertices[face.v[1]].pos,
                      &p2 = object->vertices[face.v[2]].pos;
        if (face.select != 0)
            for (int c = 0; c < 3; ++c) object->vertices[face.v[c]].mark = 1;
        const Vector3 g{(p0.x + p1.x + p2.x) / 3.0f, (p0.y + p1.y + p2.y) / 3.0f, (p0.z + p1.z + p2.z) / 3.0f};
        centroid[static_cast<std::size_t>(f)] = g;
        for (const Vector3* p : {&p0, &p1, &p2}) {
            const float dx = p->x - g.x, dy = p->y - g.y, dz = p->z - g.z;
            sum += std::sqrt(dx * dx + dy * dy + dz * dz);
        }
    }

    // Each unmarked face with a marked face's centroid within reach of its
    // own flags its corners.
    const float mean = static_cast<float>(sum / (3.0 * m));
    // A squared distance, which spares a square root per pair: mean 2 and factor 9 give 36, so
    // centroids less than 6 apart match. The comparison is strict, so factor 0 flags nothing.
    const float reach = mean * mean * factor;
    for (int k = 0; k < m; ++k) {
        const MeshFace& face = object->faces[k];
        // Marked faces set no flags themselves, but a vertex shared by a marked and a nearby
        // unmarked face ends with both mark and flag 1.
        if (face.select != 0 || !usable[static_cast<std::size_t>(k)]) continue;
        // The window is clamped to the face array, with its end exclusive: k = 3, w = 5 and m =
        // 100 search faces 0 to 12.
        const int from = static_cast<int>(std::max<int64_t>(0, k - 2 * w));
        const int to = static_cast<int>(std::min<int64_t>(m, k + 2 * w));
        const Vector3& gk = centroid[static_cast<std::size_t>(k)];
        for (int j = from; j < to; ++j) {
            if (object->faces[j].select == 0 || !usable[static_cast<std::size_t>(j)]) continue;
            const Vector3& gj = centroid[static_cast<std::size_t>(j)];
            const float dx = gk.x - gj.x, dy = gk.y - gj.y, dz = gk.z - gj.z;
            if (dx * dx + dy * dy + dz * dz < reach) {
                for (int c = 0; c < 3; ++c) object->vertices[face.v[c]].flag = 1;
                // One marked face in reach is enough, since further matches would set the same
                // three flags again.
                break;
            }
        }
    }
}
