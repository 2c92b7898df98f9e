// Face ordering and ring mapping from the selected faces.
#include "mesh/face_rings.h"

#include <cmath>
#include <utility>
#include <vector>

#include "mesh/face_topology.h"
#include "mesh/mapping_math.h"
#include "mesh/object_store.h"

namespace {

// The start faces: tag 1 on every selected face, 0 elsewhere. False when none.
bool tagSelectedFaces(MeshObject* object)
{
    bool any = false;
    for (int f = 0; f < object->faceCount; f++) {
        // Every tag is overwritten, so whatever the tags held before is lost, even when no face is
        // selected.
        object->faces[f].tag = object->faces[f].select != 0 ? 1 : 0;
        any |= object->faces[f].tag != 0;
    }
    return any;
}

// keys[f] belongs to the face now at index f, and the face with the largest key moves to index 0.
// The array itself is replaced, so MeshFace pointers taken earlier dangle, and the copied
// neighbour entries still hold the old face numbers.
void rebuildFaces(MeshObject* object, const std::vector<float>& keys)
{
    int n = object->faceCount;
    std::vector<KeyIndexPair> pairs(static_cast<size_t>(n));
    for (int f = 0; f < n; f++) pairs[size_t(f)] = {keys[size_t(f)], f};
    sortKeyIndexPairsDescending(pairs.data(), 0, n - 1);
    MeshFace* faces = new MeshFace[size_t(n)];
    for (int f = 0; f < n; f++) faces[f] = object->faces[pairs[size_t(f)].index];
    delete[] object->faces;
    object->faces = faces;
    object->modified = 1;
}

// An invalid face yields the origin, so it still receives a key and keeps a place in the reordered
// array.
Vector3 centroid(const MeshObject* object, int f)
{
    Vector3 c = {0.0f, 0.0f, 0.0f};
    if (!mapping::faceValid(object, f)) return c;
    for (int k = 0; k < 3; k++) c = mapping::add(c, object->vertices[object->faces[f].v[k]].pos);
    return mapping::scale(c, 1.0f / 3.0f);
}

// Keys R2 - |c - m|^2 (plus the waves); false when no face is selected.
bool distanceKeys(MeshObject* object, bool waves, std::vector<float>* keys)
{
    int n = object->faceCount;
    std::vector<Vector3> centres(static_cast<size_t>(n));
    Vector3 m = {0.0f, 0.0f, 0.0f};
    int marked = 0;
    for (int f = 0; f < n; f++) {
        centres[size_t(f)] = centroid(object, f);
        if (object->faces[f].select == 0) continue;
        m = mapping::add(m, centres[size_t(f)]);
        marked++;
    }
    if (marked == 0) return false;
    m = mapping::scale(m, 1.0f / float(marked));
    // The bounds start inverted so that vertex positions replace them. Without waves they stay
    // that way, which is harmless because wave below tests waves first.
    Vector3 lo = {10000000.0f, 10000000.0f, 10000000.0f};
    Vector3 hi = {-10000000.0f, -10000000.0f, -10000000.0f};
    if (waves) {
        awakeObject(object);
        for (int i = 0; i < object->vertexCount; i++) {
            const Vector3& p = object->vertices[i].pos;
            lo = {std::fmin(lo.x, p.x), std::fmin(lo.y, p.y), std::fmin(lo.z, p.z)};
            hi = {std::fmax(hi.x, p.x), std::fmax(hi.y, p.y), std::fmax(hi.z, p.z)};
        }
    }
    float r2 = 0.0f;
    std::vector<float> d2(static_cast<size_t>(n));
    for (int f = 0; f < n; f++) {
        Vector3 d = mapping::sub(centres[size_t(f)], m);
        d2[size_t(f)] = mapping::dot(d, d);
        // Taking the largest squared distance as r2 keeps the plain keys at zero or above: squared
        // distances 0, 4 and 9 give keys 9, 5 and 0, so the nearest face sorts first.
        r2 = std::fmax(r2, d2[size_t(f)]);
    }
    // Both extents are divisors in the wave term, so a zero one switches it off.
    bool wave = waves && hi.x - lo.x != 0.0f && hi.z - lo.z != 0.0f;
    keys->resize(static_cast<size_t>(n));
    for (int f = 0; f < n; f++) {
        float key = r2 - d2[size_t(f)];
        if (wave) {
            const Vector3& c = centres[size_t(f)];
            // The wave shifts a key by at most a fifth of r2. Each axis adds 0 to 9.424778 radians
            // across the box, one and a half sine periods.
            key += 0.2f * r2 *
                   float(std::sin(
                       double(9.424778f * (c.z - lo.z) / (hi.z - lo.z) + 9.424778f * (c.x - lo.x) / (hi.x - lo.x))));
        }
        (*keys)[size_t(f)] = key;
    }
    return true;
}

}  // namespace

void sortKeyIndexPairsDescending(KeyIndexPair* a, int lo, int hi)
{
    // The two parts of a partition are disjoint, so sorting them from a work
    // stack instead of by recursion gives the same order without deep calls.
    std::vector<std::pair<int, int>> ranges;
    ranges.push_back({lo, hi});
    while (!ranges.empty()) {
        auto [first, last] = ranges.back();
        ranges.pop_back();
        while (first < last) {
            // The pivot is held by value because the swaps move its element. The strict
            // comparisons below stop on equal keys, which keeps both scans inside the range.
            float p = a[first].key;
            int i = first - 1;
            int j = last + 1;
            for (;;) {
                do {
                    j--;
                } while (a[j].key < p);
                do {
                    i++;
                } while (a[i].key > p);
                if (i < j) {
                    std::swap(a[i], a[j]);
                } else {
                    break;
                }
            }
            // Here first..j holds keys no smaller than the pivot and j + 1..last keys no larger.
            // With the first element as pivot j ends below last, so both parts shrink. Keys 1, 3,
            // 2 become 2, 3, 1 and split after the second.
            ranges.push_back({first, j});
            first = j + 1;
        }
    }
}

// Works breadth first, one pass over the faces per ring, until a pass reaches nothing new. In a
// strip of three faces with the first tagged 1, the tags become 1, 2, 3 and the result is 4. With
// no start face it returns 2.
int numberFaceRings(MeshObject* object)
{
    for (int label = 1;; label++) {
        int given = 0;
        for (int f = 0; f < object->faceCount; f++) {
            if (object->faces[f].tag != label) continue;
            for (int k = 0; k < 3; k++) {
                int n = object->faces[f].neighbour[k];
                // Skipping tagged faces leaves each with its smallest ring number and guarantees
                // that the loop ends.
                if (n < 0 || n >= object->faceCount || object->faces[n].tag != 0) continue;
                object->faces[n].tag = label + 1;
                given++;
            }
        }
        if (given == 0) return label + 1;
    }
}

void sortFacesByRing(MeshObject* object)
{
    if (object->faceCount <= 0) return;
    // The neighbour table must exist before numberFaceRings walks it, and rebuildFaces must come
    // last because it renumbers the faces.
    computeFaceNeighboursWelded(object);
    if (!tagSelectedFaces(object)) return;
    int l = numberFaceRings(object);
    std::vector<float> keys(size_t(object->faceCount));
    // Dividing by l + 1 keeps the keys below 1 without changing their order: with l = 4, tags 1,
    // 2, 3 give 0.2, 0.4, 0.6, and unreached faces get 0.
    for (int f = 0; f < object->faceCount; f++) keys[size_t(f)] = float(object->faces[f].tag) / float(l + 1);
    rebuildFaces(object, keys);
}

void sortFacesByDistance(MeshObject* object)
{
    std::vector<float> keys;
    if (object->faceCount <= 0 || !distanceKeys(object, false, &keys)) return;
    rebuildFaces(object, keys);
}

void sortFacesByDistanceWithWaves(MeshObject* object)
{
    std::vector<float> keys;
    if (object->faceCount <= 0 || !distanceKeys(object, true, &keys)) return;
    rebuildFaces(object, keys);
}

void mapFaceRingsToTextureV(MeshObject* object)
{
    computeFaceNeighbours(object);
    // The result can be ignored: with nothing selected all tags are 0 and l is 2, so every v
    // becomes 0.
    tagSelectedFaces(object);
    int l = numberFaceRings(object);
    for (int i = 0; i < object->vertexCount; i++) object->vertices[i].mark = 0;
    // Rings in increasing order, so a vertex ends with the largest of its faces.
    for (int ring = 0; ring < l; ring++) {
        for (int f = 0; f < object->faceCount; f++) {
            if (object->faces[f].tag != ring || !mapping::faceValid(object, f)) continue;
            for (int k = 0; k < 3; k++) object->vertices[object->faces[f].v[k]].mark = ring;
        }
    }
    for (int i = 0; i < object->vertexCount; i++) {
        // The largest ring is l - 1, so v stays below 1. With l = 4, a vertex shared by rings 2
        // and 3 gets 0.75, and one used by no valid face gets 0.
        object->vertices[i].uv.y = float(object->vertices[i].mark) / float(l);
    }
    for (int f = 0; f < object->faceCount; f++) object->faces[f].select = 0;
    object->modified = 1;
}
