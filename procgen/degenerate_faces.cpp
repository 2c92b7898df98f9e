// Degenerate-face removal shared by DEGEN and the boolean clean-up.
#include "procgen/degenerate_faces.h"

#include <cstdint>
#include <vector>

#include "base/math3d.h"
#include "mesh/coplanar_remesh.h"
#include "mesh/face_extraction.h"
#include "mesh/face_tagging.h"
#include "mesh/face_topology.h"
#include "mesh/mesh_object.h"
#include "mesh/record_storage.h"
#include "procgen/duzazedov_frame.h"

void clearFaceMarks(MeshObject* object)
{
    for (int i = 0; i < object->faceCount; ++i) {
        object->faces[i].tag = 0;
        object->faces[i].select = 0;
    }
}

void clearWorkMarks(MeshObject* object)
{
    for (int i = 0; i < object->vertexCount; ++i) {
        object->vertices[i].mark = 0;
        object->vertices[i].work = 0;
    }
    clearFaceMarks(object);
}

bool isDegenerateFace(const MeshObject* object, int f) { return isDegenerateFace(object, f, nullptr); }

bool isDegenerateFace(const MeshObject* object, int f, const OrientedEdgeIndex* index)
{
    const MeshFace& face = object->faces[f];
    for (int k = 0; k < 3; ++k) {
        if (face.v[k] < 0 || face.v[k] >= object->vertexCount) return true;
    }
    if (face.v[0] == face.v[1] || face.v[1] == face.v[2] || face.v[0] == face.v[2]) return true;
    const Vector3& p0 = object->vertices[face.v[0]].pos;
    const Vector3& p1 = object->vertices[face.v[1]].pos;
    const Vector3& p2 = object->vertices[face.v[2]].pos;
    Vector3 a = vec3Subtract(p1, p0, nullptr);
    Vector3 b = vec3Subtract(p2, p0, nullptr);
    Vector3 c = vec3Subtract(p2, p1, nullptr);
    const float la = vec3Length(&a), lb = vec3Length(&b), lc = vec3Length(&c);
    if (la < toleranceSmall && lb < toleranceSmall && lc < toleranceSmall) return true;
    if (la <= toleranceSmall || lb <= toleranceSmall || lc <= toleranceSmall) return true;
    // vec3Normalize's steps on lengths already known to be positive (the
    // same length, reciprocal and products).
    const float ia = 1.0f / la, ib = 1.0f / lb, ic = 1.0f / lc;
    a = Vector3{a.x * ia, a.y * ia, a.z * ia};
    b = Vector3{b.x * ib, b.y * ib, b.z * ib};
    c = Vector3{c.x * ic, c.y * ic, c.z * ic};
    if (vec3Dot(&a, &b) > 1.0f - toleranceSmall && vec3Dot(&c, &b) > 1.0f - toleranceSmall) return true;
    if (vec3Length(&face.normal) < 0.5f) return true;
    for (int e = 0; e < 3; ++e) {
        const int across = index    ? orientedEdgeAcross(index, f, e)
                           : e == 0 ? findFaceAcrossEdge01(object, f)
                           : e == 1 ? findFaceAcrossEdge12(object, f)
                                    : findFaceAcrossEdge20(object, f);
        if (across >= 0 && vec3Dot(&face.normal, &object->faces[across].normal) < 0.0f) return true;
    }
    return false;
}

namespace {

// extractTaggedFaces(object, 0) of an object its caller deletes next. When
// every face is untagged with its corners in range, every vertex is used
// and the object carries no keys or other per-vertex arrays, the extraction
// would copy every face and vertex in order: the new object takes the
// object's own arrays instead, with the fields the extraction does not copy
// cleared, and the object is left without faces or vertices. Else the
// extraction itself.
MeshObject* takeUntaggedFaces(MeshObject* object)
{
    const int n = object->vertexCount, m = object->faceCount;
    bool whole = n > 0 && m > 0 && object->vertices && object->faces && !object->keys && object->keyCount == 0 &&
                 !object->skinInfluences && !object->vertexExtraA && !object->vertexExtraB;
    std::vector<uint8_t> used(whole ? static_cast<std::size_t>(n) : 0, 0);
    int usedCount = 0;
    for (int f = 0; whole && f < m; ++f) {
        const MeshFace& face = object->faces[f];
        for (int k = 0; k < 3 && whole; ++k) whole = face.v[k] >= 0 && face.v[k] < n;
        whole = whole && face.tag == 0;
        for (int k = 0; k < 3 && whole; ++k) {
            uint8_t& u = used[static_cast<std::size_t>(face.v[k])];
            usedCount += u == 0 ? 1 : 0;
            u = 1;
        }
    }
    if (!whole || usedCount != n) return extractTaggedFaces(object, 0);
    MeshObject* result = newMeshObject();
    copyObjectName(result, object);
    copyObjectText(result, object);
    for (int i = 0; i < n; ++i) {
        const MeshVertex from = object->vertices[i];
        copyExtractedVertexValues(&clearedRecord(object->vertices[i]), from);
    }
    for (int f = 0; f < m; ++f) {
        const MeshFace from = object->faces[f];
        MeshFace& to = clearedRecord(object->faces[f]);
        for (int c = 0; c < 3; ++c) to.v[c] = from.v[c];
        copyExtractedFaceValues(&to, from);
    }
    result->vertices = object->vertices;
    result->faces = object->faces;
    result->vertexCount = n;
    result->faceCount = m;
    object->vertices = nullptr;
    object->faces = nullptr;
    object->vertexCount = 0;
    object->faceCount = 0;
    refreshFaceVertexPointers(result);
    // The extraction carries the settings copyObjectSettings carries but the
    // source index and scene id.
    const int32_t sourceIndex = result->sourceIndex, sceneId = result->sceneId;
    copyObjectSettings(result, object);
    result->sourceIndex = sourceIndex;
    result->sceneId = sceneId;
    return result;
}

}  // namespace

namespace {

// With `vertexNormals` false the last re-mesh leaves the vertex normals. The
// first re-mesh's never reach the result: after the degenerate test, which
// reads face normals, the weld or the second re-mesh's merge computes them
// again (or that merge leaves no face and the re-mesh gives no vertex).
MeshObject* removeDegenerateFacesWith(MeshObject* object, DegenerateWeld weld, bool vertexNormals)
{
    MeshObject* w = weld(object, toleranceSmall, toleranceMedium);
    if (!w) return nullptr;
    // The re-mesh writes every record of its result whole from a cleared
    // one (marks, work words, tags and selects zero) and sets the vertex
    // pointers last: clearWorkMarks and refreshFaceVertexPointers would
    // change nothing here.
    MeshObject* r = remeshCoplanarWeldedFaceNormals(w);
    deleteMeshObject(w);
    if (!r) return nullptr;
    // Tagging leaves the corners as they are: one edge index serves every face.
    OrientedEdgeIndex* index = newOrientedEdgeIndex(r);
    for (int f = 0; f < r->faceCount; ++f) {
        if (isDegenerateFace(r, f, index)) r->faces[f].tag = 1;
    }
    deleteOrientedEdgeIndex(index);
    if (MeshObject* e = takeUntaggedFaces(r)) {
        deleteMeshObject(r);
        r = weld(e, toleranceSmall, toleranceMedium);
        deleteMeshObject(e);
        if (!r) return nullptr;
    }
    // The vertex-normal pass marks vertices; the face-normal re-mesh's
    // result is as the first one's (nothing to clear).
    MeshObject* result = vertexNormals ? remeshCoplanarWelded(r) : remeshCoplanarWeldedFaceNormals(r);
    deleteMeshObject(r);
    if (result && vertexNormals) clearWorkMarks(result);
    return result;
}

}  // namespace

MeshObject* removeDegenerateFaces(MeshObject* object, DegenerateWeld weld)
{
    return removeDegenerateFacesWith(object, weld, true);
}

MeshObject* removeDegenerateFacesToSimplify(MeshObject* object, DegenerateWeld weld)
{
    return removeDegenerateFacesWith(object, weld, false);
}
