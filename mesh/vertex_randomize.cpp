// Vertex randomisation and dispatch.
#include "mesh/vertex_randomize.h"

#include <cmath>
#include <unordered_map>
#include <vector>

#include "base/random_table.h"
#include "mesh/face_extraction.h"
#include "mesh/face_tagging.h"
#include "mesh/mesh_builder.h"
#include "mesh/vertex_normals.h"

// Each axis maps -r..r onto 0..512, truncated toward zero. With r = 2, the point (1, 0, -2) gives
// q(x) = 384, q(y) = 256, q(z) = 0 and the key (0 x 512 + 256) x 512 + 384 = 131,456. A coordinate
// equal to r yields 512 and carries into the next field, so distant points can share a key; equal
// keys suggest coincidence but don't prove it.
int32_t vertexPlaceKey(const Vector3& p, float r)
{
    // Also taken for a NaN radius, and avoids the division by zero below; the value is the one
    // q(0) = 256 gives on all three axes.
    if (!(r > 0.0f)) return (256 * 512 + 256) * 512 + 256;  // everything at the origin: one place
    auto q = [r](float s) { return int32_t(256.0f / r * s + 256.0f); };
    return (q(p.z) * 512 + q(p.y)) * 512 + q(p.x);
}

void randomizeVerticesAlongNormals(MeshObject* object, float factor)
{
    // The count test must come first, since the box is seeded from vertex 0.
    if (!std::isfinite(factor) || object->vertexCount <= 0) return;
    Vector3 lo = object->vertices[0].pos;
    Vector3 hi = lo;
    float r2 = 0.0f;
    for (int i = 0; i < object->vertexCount; i++) {
        const Vector3& p = object->vertices[i].pos;
        lo = {std::fmin(lo.x, p.x), std::fmin(lo.y, p.y), std::fmin(lo.z, p.z)};
        hi = {std::fmax(hi.x, p.x), std::fmax(hi.y, p.y), std::fmax(hi.z, p.z)};
        // Distance is measured from the local origin, not the box centre, which keeps q within
        // 0..512.
        r2 = std::fmax(r2, p.x * p.x + p.y * p.y + p.z * p.z);
    }
    float ex = hi.x - lo.x, ey = hi.y - lo.y, ez = hi.z - lo.z;
    float smallest = std::fmin(ex, std::fmin(ey, ez));
    float largest = std::fmax(ex, std::fmax(ey, ez));
    float r = std::sqrt(r2);
    // Vertices sharing a key, in index order.
    std::unordered_map<int32_t, std::vector<int>> places;
    for (int i = 0; i < object->vertexCount; i++) {
        MeshVertex& vertex = object->vertices[i];
        vertex.mark = vertexPlaceKey(vertex.pos, r);
        // A nonzero flag will mean "already moved", so stale flags would leave vertices behind.
        vertex.flag = 0;
        places[vertex.mark].push_back(i);
    }
    // Extents 1, 2 and 4 with factor 1 give (2 + 4) / 3 x 0.05 = 0.1. A flat object still moves,
    // through its largest extent.
    float amplitude = (2.0f * smallest + largest) / 3.0f * 0.05f * factor;
    for (int j = 0; j < object->vertexCount; j++) {
        // Drawn before the flag test, so the random table advances once per vertex however many
        // coincide.
        int32_t draw = nextTableRandom();
        if (object->vertices[j].flag != 0) continue;
        float e = float(draw % 10000) / 10000.0f * amplitude;
        // Copies, because vertex j is in its own place list: moving it would otherwise shift the
        // reference point for the copies still to be compared.
        Vector3 p = object->vertices[j].pos;
        Vector3 n = object->vertices[j].normal;
        for (int k : places[object->vertices[j].mark]) {
            MeshVertex& other = object->vertices[k];
            if (other.flag != 0) continue;
            float dx = other.pos.x - p.x, dy = other.pos.y - p.y, dz = other.pos.z - p.z;
            // Separates different points that share a key. The copies that pass all take j's
            // normal and distance, so a seam with differing normals doesn't open.
            if (!(dx * dx + dy * dy + dz * dz < toleranceSmall)) continue;
            other.pos = {other.pos.x + n.x * e, other.pos.y + n.y * e, other.pos.z + n.z * e};
            other.flag = 1;
        }
    }
    computeVertexNormals(object, -1);
    object->modified = 1;
}

MeshObject* dispatchVertices(const MeshObject* object)
{
    bool any = false;
    for (int i = 0; i < object->vertexCount; i++) any |= object->vertices[i].mark != 0;
    if (!any) return nullptr;
    std::vector<int> uses(size_t(object->vertexCount));
    // An unmarked vertex needs one slot; a marked one starts at 0 and gains one per face corner,
    // so a marked vertex no face uses is dropped.
    for (int i = 0; i < object->vertexCount; i++) uses[size_t(i)] = object->vertices[i].mark != 0 ? 0 : 1;
    for (int f = 0; f < object->faceCount; f++) {
        for (int k = 0; k < 3; k++) {
            int v = object->faces[f].v[k];
            if (v >= 0 && v < object->vertexCount && object->vertices[v].mark != 0) uses[size_t(v)]++;
        }
    }
    long long total = 0;
    for (int u : uses) total += u;
    if (total > 0x7fffffff) return nullptr;
    MeshObject* result = newMeshObject();
    MeshObject_allocate(result, int(total), object->faceCount);
    // Uses of 1, 3, 1 give first slots 0, 1, 4 and five vertices in all.
    std::vector<int> first(size_t(object->vertexCount));
    int next = 0;
    for (int i = 0; i < object->vertexCount; i++) {
        first[size_t(i)] = next;
        for (int c = 0; c < uses[size_t(i)]; c++) result->vertices[next++] = object->vertices[i];
        // Reused below as the number of copies already handed out.
        uses[size_t(i)] = 0;
    }
    for (int f = 0; f < object->faceCount; f++) {
        result->faces[f] = object->faces[f];
        for (int k = 0; k < 3; k++) {
            int v = object->faces[f].v[k];
            if (v < 0 || v >= object->vertexCount) continue;  // left pointing nowhere, as before
            if (object->vertices[v].mark == 0) {
                result->faces[f].v[k] = first[size_t(v)];
            } else {
                // Walks the same corners under the same tests as the counting pass, so the copies
                // fill exactly the slots reserved.
                result->faces[f].v[k] = first[size_t(v)] + uses[size_t(v)]++;
            }
        }
    }
    result->vertexCount = next;
    // The copied faces still carry the source's vertex pointers.
    refreshFaceVertexPointers(result);
    computeVertexNormals(result, -1);
    copyObjectSettings(result, object);
    copyObjectName(result, object);
    result->modified = 1;
    return result;
}

MeshObject* dispatchMap(MeshObject* object, int chance)
{
    // A remainder reaches at most 999, so a chance of 999 or more shifts nothing, while 0 still
    // spares a remainder of 0.
    if (chance < 0) chance = 0;
    if (chance > 1000) chance = 1000;
    // Overwrites the tags of the caller's object, which then steer both extractions.
    for (int f = 0; f < object->faceCount; f++) object->faces[f].tag = object->faces[f].select != 0 ? 1 : 0;
    MeshObject* marked = extractTaggedFaces(object, 1);
    MeshObject* rest = extractTaggedFaces(object, 0);
    MeshObject* result = nullptr;
    if (!marked) {
        deleteMeshObject(rest);
        result = MeshObject_duplicate(object);
    } else {
        for (int f = 0; f < marked->faceCount; f++) marked->faces[f].select = 1;
        int n = labelConnectedPieces(marked) - 1;
        for (int i = 0; i < marked->vertexCount; i++) marked->vertices[i].flag = 0;
        // Indexed by piece label from 1; slot 0 stays unused.
        std::vector<Vector2> shift(size_t(n > 0 ? n + 1 : 1), Vector2{0.0f, 0.0f});
        for (int g = 1; g <= n; g++) {
            int32_t r1 = nextTableRandom();
            int32_t r2 = nextTableRandom();
            // With chance 250, draws of 7,300 and 4,100 leave 300 and 100: u moves by 1, v stays.
            shift[size_t(g)] = {r1 % 1000 > chance ? 1.0f : 0.0f, r2 % 1000 > chance ? 1.0f : 0.0f};
        }
        for (int f = 0; f < marked->faceCount; f++) {
            const MeshFace& face = marked->faces[f];
            Vector2 s = face.tag >= 1 && face.tag <= n ? shift[size_t(face.tag)] : Vector2{0.0f, 0.0f};
            for (int k = 0; k < 3; k++) {
                MeshVertex& vertex = marked->vertices[face.v[k]];
                // A vertex shared by several faces must shift only once.
                if (vertex.flag != 0) continue;
                vertex.flag = 1;
                vertex.uv = {vertex.uv.x + s.x, vertex.uv.y + s.y};
            }
        }
        if (rest) {
            // The append comes before the delete, and `rest` becomes the object handed to the
            // caller.
            appendMeshObject(rest, marked);
            deleteMeshObject(marked);
            result = rest;
        } else {
            result = marked;
        }
    }
    for (int i = 0; i < result->vertexCount; i++) {
        result->vertices[i].mark = 0;
        result->vertices[i].flag = 0;
    }
    for (int f = 0; f < result->faceCount; f++) {
        result->faces[f].select = 0;
        result->faces[f].tag = 0;
    }
    result->modified = 1;
    return result;
}
