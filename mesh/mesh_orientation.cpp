// Face-order inversion and the inverted copy.
#include "mesh/mesh_orientation.h"

#include <cstring>

#include "mesh/mesh_object.h"

namespace {

// Turns triangle meshes inside out by exchanging corners 1 and 2 of each face, which reverses the
// winding, and negating the normals to match. One path edits the object in place; the other fills
// a new heap copy, which can also be handed back by value. Both rebuild the vertex pointers once
// the corner indices are final.
void negate(Vector3* v) { *v = {-v->x, -v->y, -v->z}; }

}  // namespace

void invertFaceOrder(MeshObject* object)
{
    for (int i = 0; i < object->faceCount; i++) {
        MeshFace& face = object->faces[i];
        // Corner 0 stays put, so (4, 7, 9) becomes (4, 9, 7); a second call restores the order and
        // the normals.
        int32_t b = face.v[1];
        face.v[1] = face.v[2];
        face.v[2] = b;
        negate(&face.normal);
    }
    refreshFaceVertexPointers(object);
    for (int i = 0; i < object->vertexCount; i++) negate(&object->vertices[i].normal);
}

void inverseObjectOrientation(MeshObject* object) { invertFaceOrder(object); }

MeshObject* duplicateInvertedObject(const MeshObject* source)
{
    MeshObject* copy = newMeshObject();
    copyObjectName(copy, source);
    MeshObject_allocate(copy, source->vertexCount, source->faceCount);
    for (int i = 0; i < copy->vertexCount; i++) {
        copy->vertices[i] = source->vertices[i];
        negate(&copy->vertices[i].normal);
    }
    for (int i = 0; i < copy->faceCount; i++) {
        MeshFace& face = copy->faces[i];
        face = source->faces[i];
        // Reading from source avoids a temporary, as face.v[1] is overwritten before its old value
        // is needed.
        face.v[1] = source->faces[i].v[2];
        face.v[2] = source->faces[i].v[1];
        face.cornerUV[1] = source->faces[i].cornerUV[2];
        face.cornerUV[2] = source->faces[i].cornerUV[1];
        negate(&face.normal);
    }
    if (source->keyCount > 0 && source->keys) {
        MeshObject_allocateKeys(copy, source->keyCount);
        for (int k = 0; k < copy->keyCount; k++) {
            // memcpy requires valid pointers even for a size of zero, so an object without
            // vertices skips the call.
            if (copy->vertexCount > 0) {
                std::memcpy(copy->keys[k], source->keys[k], sizeof(KeyVertex) * copy->vertexCount);
            }
        }
    }
    copyObjectText(copy, source);
    refreshFaceVertexPointers(copy);
    copyObjectSettings(copy, source);
    return copy;
}

MeshObject duplicateInvertedObjectValue(const MeshObject* source)
{
    MeshObject* copy = duplicateInvertedObject(source);
    MeshObject value = *copy;  // the arrays move to the value
    delete copy;               // the record alone: its body owns nothing yet
    return value;
}
