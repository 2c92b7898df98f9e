// APPLY ROTATION, the world touch test, the unused-vertex drop and NORMALIZE.
#include "mesh/object_utilities.h"

#include <cmath>
#include <cstring>
#include <utility>

#include "base/matrix4.h"
#include "mesh/face_extraction.h"
#include "mesh/mesh_placement.h"

// Four separate operations on whole objects. The rotation bake and the vertex drop work in place
// and set modified, the touch test only reads, and the sphere projection returns a new object. The
// bake keeps two matrices, the rotation alone for normals and the same rotation with the
// translation added for positions, so the position does not leak into the normals. A null object
// makes each of them return early.
void applyObjectRotation(MeshObject* object)
{
    if (!object) return;
    object->modified = 1;
    const Vector3 p = object->position;
    if (std::isnan(p.x) || std::isnan(p.y) || std::isnan(p.z)) return;  // infinities pass
    Matrix4 m, rotation;
    mat4Identity(&m);
    mat4MulEulersDegreesVec(&m, &object->rotation);
    rotation = m;
    mat4AddTranslationVec(&m, &p);
    transformLocalVertices(object, &m, &rotation);
}

namespace {

// a's minimum on axis k lies strictly within b's extent widened by eps.
bool minimumWithin(const MeshObject* a, const MeshObject* b, int k, float eps)
{
    // The box holds a minimum and maximum pair per axis, so k = 1 reads entries 2 and 3.
    const float lo = a->worldBox[2 * k];
    return lo > b->worldBox[2 * k] - eps && lo < b->worldBox[2 * k + 1] + eps;
}

}  // namespace

bool worldObjectsTouch(const MeshObject* a, const MeshObject* b)
{
    if (!a || !b || !a->vertices || !b->vertices) return false;
    const float eps = kWorldTouchDistance;
    bool near = false;
    // Two overlapping intervals have the minimum of one inside the other, hence the test both
    // ways. The first axis that passes ends the loop; the vertex comparison decides the rest.
    for (int k = 0; k < 3 && !near; k++) near = minimumWithin(b, a, k, eps) || minimumWithin(a, b, k, eps);
    if (!near) return false;
    // Comparing squares, about 0.01 here, saves a square root per vertex pair.
    const float limit = eps * eps;
    for (int i = 0; i < a->vertexCount; i++) {
        const Vector3 p = a->vertices[i].world;
        for (int j = 0; j < b->vertexCount; j++) {
            const Vector3 q = b->vertices[j].world;
            const float dx = p.x - q.x, dy = p.y - q.y, dz = p.z - q.z;
            if (dx * dx + dy * dy + dz * dz < limit) return true;
        }
    }
    return false;
}

void dropUnusedVertices(MeshObject* object)
{
    if (!object) return;
    for (int f = 0; f < object->faceCount; f++) object->faces[f].tag = 0;
    // With every tag at 0 the extraction takes all faces and so only the vertices they use. On
    // null the object keeps its arrays.
    if (MeshObject* kept = extractTaggedFaces(object, 0)) {
        delete[] object->vertices;
        delete[] object->faces;
        // The exchange leaves kept without arrays, so deleting it below cannot free what the
        // object now owns.
        object->vertices = std::exchange(kept->vertices, nullptr);
        object->faces = std::exchange(kept->faces, nullptr);
        object->vertexCount = std::exchange(kept->vertexCount, 0);
        object->faceCount = std::exchange(kept->faceCount, 0);
        // The keys hold one entry per vertex: the renumbered ones replace them.
        if (object->keyCount > 0 && kept->keyCount == object->keyCount) {
            std::swap(object->keys, kept->keys);
            std::swap(object->keyCapacity, kept->keyCapacity);
        }
        deleteMeshObject(kept);
    }
    object->modified = 1;
}

MeshObject* normalizeObjectToSphere(const MeshObject* object)
{
    if (!object) return nullptr;
    const float r = getObjectRadius(object);
    MeshObject* result = newMeshObject();
    copyObjectName(result, object);
    MeshObject_allocate(result, object->vertexCount, object->faceCount);
    if (result->vertices) {
        for (int i = 0; i < object->vertexCount; i++) {
            MeshVertex& v = result->vertices[i];
            v = object->vertices[i];
            const float length = std::sqrt(v.pos.x * v.pos.x + v.pos.y * v.pos.y + v.pos.z * v.pos.z);
            if (length > 0.0f) {
                // With r = 10, a vertex at (3, 0, 4) has length 5 and s = 2, which gives (6, 0,
                // 8).
                const float s = r / length;
                v.pos = {v.pos.x * s, v.pos.y * s, v.pos.z * s};
            }
        }
    }
    if (result->faces) {
        for (int f = 0; f < object->faceCount; f++) result->faces[f] = object->faces[f];
        refreshFaceVertexPointers(result);
    }
    copyObjectSettings(result, object);
    return result;
}
