// The marked-vertex move in the normal frame.
#include "mesh/normal_frame_move.h"

#include "base/math3d.h"
#include "mesh/tessellation_frame.h"
#include "mesh/vertex_normals.h"
#include "platform/key_input.h"

using tessellation::faceInRange;

namespace {

// D.x t1 + D.y n + D.z t2 scaled by share, the frame built on n.
void moveInFrame(Vector3* p, Vector3 n, const Vector3& D, float share)
{
    // n is a copy, so normalising it leaves the caller's stored normal alone. All three axes are
    // brought to unit length, so D moves the point by the same distance whatever the length of the
    // normal passed in.
    vec3Normalize(&n);
    Vector3 t1, t2;
    vec3Base(&t1, &n, 0);
    vec3Base(&t2, &n, 1);
    vec3Normalize(&t1);
    vec3Normalize(&t2);
    p->x += share * (D.x * t1.x + D.y * n.x + D.z * t2.x);
    p->y += share * (D.x * t1.y + D.y * n.y + D.z * t2.y);
    p->z += share * (D.x * t1.z + D.y * n.z + D.z * t2.z);
}

}  // namespace

void moveMarkedVerticesInNormalFrame(MeshObject* object, Vector3 displacement)
{
    if (!object || object->vertexCount <= 0) return;
    const int V = object->vertexCount;
    const bool shift = KeyTable[kKeyLeftShift] != 0;
    object->modified = 1;
    // posKey serves here as a neighbour mark: it ends as 1 on each unmarked vertex that shares a
    // face with a marked one. The modulo picks the other two corners, so k = 2 looks at corners 0
    // and 1.
    for (int i = 0; i < V; i++) object->vertices[i].posKey = 0;
    for (int f = 0; f < object->faceCount; f++) {
        const MeshFace& face = object->faces[f];
        if (!faceInRange(object, face)) continue;
        for (int k = 0; k < 3; k++) {
            if (object->vertices[face.v[k]].flag == 0) continue;
            for (int o = 1; o < 3; o++) {
                MeshVertex& other = object->vertices[face.v[(k + o) % 3]];
                if (other.flag == 0) other.posKey = 1;
            }
        }
    }
    // The normals and marks are cleared before the selected faces write theirs, so nothing left
    // from an earlier use of these scratch fields can enter the move.
    for (int i = 0; i < V; i++) {
        MeshVertex& v = object->vertices[i];
        v.pos2 = v.pos;
        v.worldNormal = Vector3{0.0f, 0.0f, 0.0f};
        v.mark = 0;
    }
    bool facesMarked = false;
    for (int f = 0; f < object->faceCount; f++) {
        const MeshFace& face = object->faces[f];
        if (face.select == 0 || !faceInRange(object, face)) continue;
        facesMarked = true;
        for (int k = 0; k < 3; k++) {
            MeshVertex& v = object->vertices[face.v[k]];
            // The face normal is assigned, not summed: a vertex shared by several selected faces
            // keeps the normal of the last one in face order.
            v.worldNormal = face.normal;
            v.mark = 1;
        }
    }
    if (facesMarked) {
        // A marked vertex beside the patch, at the place of a patch vertex, takes its normal.
        for (int k = 0; k < V; k++) {
            MeshVertex& vk = object->vertices[k];
            // The vertex that takes a normal keeps mark 0, so it never becomes a source for
            // others: normals come only from corners of selected faces. With several matches the
            // highest index wins.
            if (vk.flag == 0 || vk.mark != 0) continue;
            for (int i = 0; i < V; i++) {
                const MeshVertex& vi = object->vertices[i];
                if (vi.mark == 1 && squaredDistance(vk.pos, vi.pos) < toleranceSmall) vk.worldNormal = vi.worldNormal;
            }
        }
    }
    // A displacement of (4, 0, 8) gives D = (1, 0, 2): one unit along the first tangent and two
    // along the second.
    const Vector3 D{0.25f * displacement.x, 0.25f * displacement.y, 0.25f * displacement.z};
    const bool keys = object->keyCount > 0 && object->keys;
    const int current = object->currentKey;
    for (int i = 0; i < V; i++) {
        MeshVertex& v = object->vertices[i];
        if (v.flag == 0) continue;
        moveInFrame(&v.pos, facesMarked ? v.worldNormal : v.normal, D, 1.0f);
        if (!keys) continue;
        // The base position has already moved; with shift held only the current key follows it,
        // otherwise every key does. Keys are indexed by the object's vertex number, so each needs
        // an entry for every vertex.
        for (int k = 0; k < object->keyCount; k++) {
            if (shift && k != current) continue;
            KeyVertex* key = object->keys[k];
            if (!key) continue;
            moveInFrame(&key[i].pos, facesMarked ? v.worldNormal : key[i].normal, D, 1.0f);
        }
    }
    // Marked vertices never carry posKey 1, so none moves twice. Half of D is an eighth of the
    // displacement: 8 along the normal moves a neighbour by 1.
    if (shift && !keys) {
        for (int i = 0; i < V; i++) {
            MeshVertex& v = object->vertices[i];
            if (v.posKey == 0) continue;
            moveInFrame(&v.pos, facesMarked ? v.worldNormal : v.normal, D, 0.5f);
        }
    }
    // This comes last because the moves above still read the old vertex normals for their frames.
    tessellation::computeVertexNormalsKeepingFlags(object);
}
