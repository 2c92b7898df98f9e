// Degenerate-face removal shared by DEGEN and the boolean clean-up.
#include "procgen/degenerate_faces.h"

#include "base/math3d.h"
#include "mesh/coplanar_remesh.h"
#include "mesh/face_extraction.h"
#include "mesh/face_tagging.h"
#include "mesh/face_topology.h"
#include "mesh/mesh_object.h"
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
    vec3Normalize(&a);
    vec3Normalize(&b);
    vec3Normalize(&c);
    if (vec3Dot(&a, &b) > 1.0f - toleranceSmall && vec3Dot(&c, &b) > 1.0f - toleranceSmall) return true;
    if (vec3Length(&face.normal) < 0.5f) return true;
    for (int e = 0; e < 3; ++e) {
        const int across = index ? orientedEdgeAcross(index, f, e)
                           : e == 0 ? findFaceAcrossEdge01(object, f)
                           : e == 1 ? findFaceAcrossEdge12(object, f)
                                    : findFaceAcrossEdge20(object, f);
        if (across >= 0 && vec3Dot(&face.normal, &object->faces[across].normal) < 0.0f) return true;
    }
    return false;
}

MeshObject* removeDegenerateFaces(MeshObject* object, DegenerateWeld weld)
{
    MeshObject* w = weld(object, toleranceSmall, toleranceMedium);
    if (!w) return nullptr;
    MeshObject* r = remeshCoplanarWelded(w);
    deleteMeshObject(w);
    if (!r) return nullptr;
    clearWorkMarks(r);
    refreshFaceVertexPointers(r);
    // Tagging leaves the corners as they are: one edge index serves every face.
    OrientedEdgeIndex* index = newOrientedEdgeIndex(r);
    for (int f = 0; f < r->faceCount; ++f) {
        if (isDegenerateFace(r, f, index)) r->faces[f].tag = 1;
    }
    deleteOrientedEdgeIndex(index);
    if (MeshObject* e = extractTaggedFaces(r, 0)) {
        deleteMeshObject(r);
        r = weld(e, toleranceSmall, toleranceMedium);
        deleteMeshObject(e);
        if (!r) return nullptr;
    }
    MeshObject* result = remeshCoplanarWelded(r);
    deleteMeshObject(r);
    if (result) clearWorkMarks(result);
    return result;
}

