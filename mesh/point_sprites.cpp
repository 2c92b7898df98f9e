// Point-sprite quads from a mesh's vertices.
#include "mesh/point_sprites.h"

#include <cstring>

namespace {

// The largest source count whose fourfold still fits an int: 536870911 * 4 = 2147483644. The index
// 4 * i + 3 below therefore cannot overflow.
constexpr int kMaxSpriteSources = 0x7FFFFFFF / 4;

}  // namespace

MeshObject* buildPointSpriteMesh(const MeshObject* source)
{
    if (!source || !source->vertices || source->vertexCount < 1 || source->vertexCount > kMaxSpriteSources)
        return nullptr;
    const int n = source->vertexCount;
    MeshObject* r = newMeshObject();
    if (!MeshObject_allocateWithin(r, meshCountProduct(4, n), meshCountProduct(2, n)) || !r->vertices || !r->faces) {
        deleteMeshObject(r);
        return nullptr;
    }
    static const Vector2 kCorners[4] = {{0.0f, 0.0f}, {1.0f, 0.0f}, {1.0f, 1.0f}, {0.0f, 1.0f}};
    for (int i = 0; i < n; i++) {
        const MeshVertex& s = source->vertices[i];
        for (int k = 0; k < 4; k++) {
            MeshVertex& v = r->vertices[4 * i + k];
            // All four corners share one position, so the quad has no area yet and the uv alone
            // tells them apart.
            v.pos = s.pos;
            std::memcpy(v.colour, s.colour, sizeof v.colour);
            v.uv = kCorners[k];
        }
        // The two triangles share the diagonal from corner 0 to corner 2 and wind the same way.
        // Source vertex 1 gives faces 2 and 3 with corners (4, 5, 6) and (4, 6, 7).
        MeshFace& a = r->faces[2 * i];
        a.v[0] = 4 * i;
        a.v[1] = 4 * i + 1;
        a.v[2] = 4 * i + 2;
        MeshFace& b = r->faces[2 * i + 1];
        b.v[0] = 4 * i;
        b.v[1] = 4 * i + 2;
        b.v[2] = 4 * i + 3;
    }
    std::strcpy(r->name, "OBJ");
    refreshFaceVertexPointers(r);
    return r;
}
