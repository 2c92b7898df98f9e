// Checked vertex, face and name edits of one object.
#include "mesh/object_edits.h"

#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "base/matrix4.h"
#include "mesh/mesh_object.h"
#include "mesh/vertex_normals.h"

namespace {

// The setters below lean on this test to refuse a null object, a missing array and an index
// outside 0..vertexCount - 1. With a count of 0 it refuses any index.
bool isVertex(const MeshObject* o, int n) { return o && o->vertices && n >= 0 && n < o->vertexCount; }
bool isFace(const MeshObject* o, int n) { return o && o->faces && n >= 0 && n < o->faceCount; }

}  // namespace

void setObjectNameText(MeshObject* object, const char* name)
{
    if (object == nullptr) return;
    // strnlen stops after kMeshNameSize - 1 characters, so the terminator written at name[n] still
    // falls inside the array. Bytes after the terminator keep their old values.
    const size_t n = name ? strnlen(name, kMeshNameSize - 1) : 0;
    if (n > 0) std::memcpy(object->name, name, n);
    object->name[n] = '\0';
}

bool setObjectVertex(MeshObject* object, int n, Vector3 position)
{
    if (!isVertex(object, n)) return false;
    object->vertices[n].pos = position;
    return true;
}

bool setObjectVertexKey(MeshObject* object, int n, int k, Vector3 position)
{
    // The key number is held against the count, the capacity and the slot's own pointer, since a
    // count alone does not show that the key's array exists.
    if (!isVertex(object, n) || object->keys == nullptr || k < 0 || k >= object->keyCount || k >= object->keyCapacity ||
        object->keys[k] == nullptr)
        return false;
    object->keys[k][n].pos = position;
    return true;
}

bool setObjectVertexWeight(MeshObject* object, int n, int i, float weight)
{
    if (!isVertex(object, n) || i < 0 || i > 3) return false;
    object->vertices[n].colour[i] = weight;
    return true;
}

bool setObjectBoneIndex(MeshObject* object, int n, int i, int bone)
{
    if (!isVertex(object, n) || i < 0 || i > 3) return false;
    // Kept to the 16 bits of the field; the product is taken wide so that no
    // script value overflows it.
    object->vertices[n].boneIndices[i] = static_cast<int16_t>(static_cast<int64_t>(bone) * 4);
    return true;
}

int getObjectBoneIndex(const MeshObject* object, int n, int i)
{
    if (!isVertex(object, n) || i < 0 || i > 3) return -1;
    // Undoes the times 4 of the setter: bone 5 is stored as 20 and comes back as 5. Bones
    // -8192..8191 survive the round trip through 16 bits.
    return object->vertices[n].boneIndices[i] / 4;
}

bool setObjectFaceIndices(MeshObject* object, int n, int a, int b, int c)
{
    if (!isFace(object, n)) return false;
    // All three corners are tested before the write, so one bad index leaves the whole face as it
    // was.
    for (int v : {a, b, c})
        if (v < 0 || v >= object->vertexCount) return false;
    setIntTriple(object->faces[n].v, a, b, c);
    return true;
}

void storeWorkPositions(MeshObject* object)
{
    if (object == nullptr || object->vertices == nullptr) return;
    for (int i = 0; i < object->vertexCount; i++) object->vertices[i].pos2 = object->vertices[i].pos;
}

void restoreWorkPositions(MeshObject* object)
{
    if (object == nullptr || object->vertices == nullptr) return;
    for (int i = 0; i < object->vertexCount; i++) object->vertices[i].pos = object->vertices[i].pos2;
    // The normals follow from the positions, so they are recomputed only after the last position
    // is back.
    computeVertexNormals(object, -1);
}

bool prepareObjectFaces(MeshObject* object)
{
    if (object == nullptr) return false;
    // Must come first: the loop below judges each face by the pointers this call sets from the
    // indices.
    refreshFaceVertexPointers(object);
    // A count without an array is refused before the loop can index it. An object with no faces
    // passes and gives true.
    if (object->faceCount > 0 && object->faces == nullptr) return false;
    for (int f = 0; f < object->faceCount; f++)
        for (MeshVertex* v : object->faces[f].vp)
            if (v == nullptr) return false;
    computeVertexNormals(object, -1);
    return true;
}

void clearObjectFaceTags(MeshObject* object)
{
    if (object == nullptr || object->faces == nullptr) return;
    for (int f = 0; f < object->faceCount; f++) object->faces[f].tag = 0;
}

void scaleObjectVertices(MeshObject* object, Vector3 scale)
{
    if (object == nullptr) return;
    Matrix4 m;
    mat4Identity(&m);
    mat4MulScale(&m, scale.x, scale.y, scale.z);
    if (object->vertices != nullptr) {
        for (int i = 0; i < object->vertexCount; i++) {
            const Vector3 p = object->vertices[i].pos;
            // The point is multiplied as a row vector and the translation elements m[12] to m[14]
            // take no part. Scale (2, 1, 1) turns (3, 4, 5) into (6, 4, 5).
            object->vertices[i].pos = {p.x * m.m[0] + p.y * m.m[4] + p.z * m.m[8],
                                       p.x * m.m[1] + p.y * m.m[5] + p.z * m.m[9],
                                       p.x * m.m[2] + p.y * m.m[6] + p.z * m.m[10]};
        }
    }
    // Stands outside the vertex test, so an object without vertices is marked too.
    object->modified = 1;
}
