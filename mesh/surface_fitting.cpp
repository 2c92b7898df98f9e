// Whole-object fitting: grounding and topping by height shifts, the local
// and world bounding boxes, matching opposite tile borders' heights, and the
// random per-group scaling and offsets drawn from the scene's random table.
#include "mesh/surface_fitting.h"

#include <cmath>
#include <vector>

#include "base/matrix4.h"
#include "base/random_table.h"
#include "mesh/face_topology.h"
#include "mesh/mapping_math.h"
#include "mesh/mesh_placement.h"
#include "mesh/object_store.h"

namespace {

constexpr float kBoundStart = 10000000.0f;

// Moves local y (and the y of every key's positions) by -b, position y by +b.
void shiftHeights(MeshObject* object, float b)
{
    for (int i = 0; i < object->vertexCount; i++) object->vertices[i].pos.y -= b;
    if (object->keys) {
        for (int k = 0; k < object->keyCount; k++) {
            KeyVertex* key = object->keys[k];
            if (!key) continue;
            for (int i = 0; i < object->vertexCount; i++) key[i].pos.y -= b;
        }
    }
    object->position.y += b;
    object->modified = 1;
}

void growBox(const Vector3& p, Vector3* min, Vector3* max)
{
    min->x = std::fmin(min->x, p.x);
    min->y = std::fmin(min->y, p.y);
    min->z = std::fmin(min->z, p.z);
    max->x = std::fmax(max->x, p.x);
    max->y = std::fmax(max->y, p.y);
    max->z = std::fmax(max->z, p.z);
}

// Up to four vertices of the opposite border nearest to `coord` along the
// other axis, each found by its own search over the candidates not yet taken
// (strictly nearer wins, so a tie keeps the earlier vertex).
int findPartners(const MeshObject* object, const std::vector<unsigned char>& onBorder, float coord, bool alongZ,
                 int partners[4])
{
    int count = 0;
    for (int n = 0; n < 4; n++) {
        float best = 100000.0f;
        int found = -1;
        for (int i = 0; i < object->vertexCount; i++) {
            if (!onBorder[i]) continue;
            bool taken = false;
            for (int t = 0; t < count; t++) taken = taken || partners[t] == i;
            if (taken) continue;
            const Vector3& p = object->vertices[i].pos;
            const float d = std::fabs((alongZ ? p.z : p.x) - coord);
            if (d < best) {
                best = d;
                found = i;
            }
        }
        if (found < 0) break;
        partners[count++] = found;
    }
    return count;
}

// h = (2 y0 + sum of partners' y) / (2 + partners), written into v and every partner.
void averageWithPartners(MeshObject* object, int v, float y0, const std::vector<unsigned char>& opposite, bool alongZ)
{
    const Vector3& p = object->vertices[v].pos;
    int partners[4];
    const int count = findPartners(object, opposite, alongZ ? p.z : p.x, alongZ, partners);
    float sum = 2.0f * y0;
    for (int t = 0; t < count; t++) sum += object->vertices[partners[t]].pos.y;
    const float h = sum / static_cast<float>(2 + count);
    object->vertices[v].pos.y = h;
    for (int t = 0; t < count; t++) object->vertices[partners[t]].pos.y = h;
}

// Clears the welded neighbour table's tags and numbers the groups 1..G.
int numberFaceGroups(MeshObject* object)
{
    computeFaceNeighboursWelded(object);
    for (int f = 0; f < object->faceCount; f++) object->faces[f].tag = 0;
    int label = 1;
    for (int f = 0; f < object->faceCount; f++) {
        if (object->faces[f].tag != 0) continue;
        floodFillFaceGroup(object, f, label);
        label++;
    }
    return label - 1;
}

// mark = 1 on the vertices of group g's faces, 0 elsewhere.
void markGroupVertices(MeshObject* object, int g)
{
    for (int i = 0; i < object->vertexCount; i++) object->vertices[i].mark = 0;
    for (int f = 0; f < object->faceCount; f++) {
        if (object->faces[f].tag != g || !mapping::faceValid(object, f)) continue;
        for (int c = 0; c < 3; c++) object->vertices[object->faces[f].v[c]].mark = 1;
    }
}

}  // namespace

void alignToGround(MeshObject* object)
{
    if (!object) return;
    float b = -kBoundStart;
    for (int i = 0; i < object->vertexCount; i++) b = std::fmax(b, object->vertices[i].pos.y);
    if (object->vertexCount == 0) return;
    shiftHeights(object, b);
}

void alignToTop(MeshObject* object)
{
    if (!object) return;
    float b = kBoundStart;
    for (int i = 0; i < object->vertexCount; i++) b = std::fmin(b, object->vertices[i].pos.y);
    if (object->vertexCount == 0) return;
    shiftHeights(object, b);
}

void computeLocalBoundingBox(MeshObject* object, Vector3* min, Vector3* max)
{
    *min = {kBoundStart, kBoundStart, kBoundStart};
    *max = {-kBoundStart, -kBoundStart, -kBoundStart};
    if (!object) return;
    awakeObject(object);
    localVertexBox(object, min, max);
}

void computeWorldBoundingBox(MeshObject* object, Vector3* min, Vector3* max)
{
    *min = {kBoundStart, kBoundStart, kBoundStart};
    *max = {-kBoundStart, -kBoundStart, -kBoundStart};
    if (!object) return;
    awakeObject(object);
    if (object->vertexCount == 0) return;
    computeObjectWorldVertices(object);
    for (int i = 0; i < object->vertexCount; i++) growBox(object->vertices[i].world, min, max);
}

void fitBorderHeights(MeshObject* object)
{
    if (!object) return;
    object->modified = 1;
    awakeObject(object);
    const int n = object->vertexCount;
    if (n == 0) return;
    Vector3 min, max;
    localVertexBox(object, &min, &max);
    constexpr float band = 0.15f;
    std::vector<unsigned char> plusX(n), minusX(n), plusZ(n), minusZ(n);
    for (int i = 0; i < n; i++) {
        const Vector3& p = object->vertices[i].pos;
        plusX[i] = p.x > max.x - band;
        minusX[i] = p.x < min.x + band;
        plusZ[i] = p.z > max.z - band;
        minusZ[i] = p.z < min.z + band;
    }
    // +X and +Z vertices pull from the opposite borders, then the mirror pass.
    for (int pass = 0; pass < 2; pass++) {
        const auto& ownX = pass == 0 ? plusX : minusX;
        const auto& otherX = pass == 0 ? minusX : plusX;
        const auto& ownZ = pass == 0 ? plusZ : minusZ;
        const auto& otherZ = pass == 0 ? minusZ : plusZ;
        for (int v = 0; v < n; v++) {
            const float y0 = object->vertices[v].pos.y;
            if (ownX[v]) averageWithPartners(object, v, y0, otherX, true);
            if (ownZ[v]) averageWithPartners(object, v, y0, otherZ, false);
        }
    }
}

void floodFillFaceGroup(MeshObject* object, int start, int label)
{
    if (!object || start < 0 || start >= object->faceCount) return;
    // The set a repeated pass over all faces reaches is the connected set
    // through untagged faces: a work list gives it in one sweep.
    std::vector<int> work{start};
    object->faces[start].tag = label;
    while (!work.empty()) {
        const int f = work.back();
        work.pop_back();
        for (int e = 0; e < 3; e++) {
            const int nb = object->faces[f].neighbour[e];
            if (nb < 0 || nb >= object->faceCount || object->faces[nb].tag != 0) continue;
            object->faces[nb].tag = label;
            work.push_back(nb);
        }
    }
}

void scaleFaceGroupsRandomly(MeshObject* object, float step, Vector3 direction)
{
    if (!object || !std::isfinite(step) || !mapping::finite(direction)) return;
    const int groups = numberFaceGroups(object);
    Matrix4 o;
    mat4Identity(&o);
    const Vector3 origin{0.0f, 0.0f, 0.0f};
    mat4MulOrientZ(&o, &origin, &direction);
    Matrix4 oi;
    mat4Invert(&oi, &o);
    for (int g = 1; g <= groups; g++) {
        const int32_t r = nextTableRandom();
        const float f = static_cast<float>((r % 20) - 10) * step + 1.0f;
        Matrix4 s;
        mat4Identity(&s);
        s[10] = f;
        Matrix4 t0, t;
        mat4Multiply(&t0, &oi, &s);
        mat4Multiply(&t, &t0, &o);
        markGroupVertices(object, g);
        for (int i = 0; i < object->vertexCount; i++) {
            MeshVertex& v = object->vertices[i];
            if (v.mark == 1) v.pos = mapping::transformPoint(v.pos, t);
        }
    }
    object->modified = 1;
}

void offsetFaceGroupsRandomly(MeshObject* object, float step, Vector3 direction)
{
    if (!object || !std::isfinite(step) || !mapping::finite(direction)) return;
    const int groups = numberFaceGroups(object);
    for (int g = 1; g <= groups; g++) {
        const int32_t r = nextTableRandom();
        const float d = static_cast<float>((r % 20) - 10) * step;
        markGroupVertices(object, g);
        for (int i = 0; i < object->vertexCount; i++) {
            MeshVertex& v = object->vertices[i];
            if (v.mark == 1) v.pos = mapping::add(v.pos, mapping::scale(direction, d));
        }
    }
    object->modified = 1;
}
