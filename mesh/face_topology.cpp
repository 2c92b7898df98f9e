// Face vertex pointers, neighbour tables, oriented edge searches, the tag
// reset and the smoothing-group spread.
#include "mesh/face_topology.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "mesh/mesh_sort.h"
#include "mesh/vertex_weld.h"
#include "mesh/weld_window_search.h"

namespace {

// One use of a vertex by a face: the face and its other two vertex indices.
struct VertexUse {
    int face;
    int other1, other2;
};

// The neighbour build's working arrays, kept from call to call on each thread
// (the boolean workers build tables on their own threads at once).
struct NeighbourScratch {
    std::vector<int> start;
    std::vector<VertexUse> uses;

    // After a very large object the arrays are given back.
    void release(std::size_t vertices, std::size_t useCount)
    {
        if (vertices > kKept || useCount > 3 * kKept) *this = NeighbourScratch{};
    }
    static constexpr std::size_t kKept = 1u << 16;  // about 2.6 MB kept per thread
};

thread_local NeighbourScratch neighbourScratch;

// The edge table of the neighbour build for objects whose faces name three
// different vertices each (among those in range): every vertex pair a face
// holds, with the two lowest faces holding it, in an open-addressed table
// of the first `size` slots; and for every face edge the slot of its pair.
// Every slot is empty between builds: a build empties the slots it filled.
struct EdgePairScratch {
    struct Slot {
        uint64_t key;           // lower vertex index << 32 | higher; kEmpty in an empty slot
        int32_t first, second;  // the lowest faces holding the pair, -1 none
    };
    static constexpr uint64_t kEmpty = ~uint64_t(0);  // no pair: its lower index would be above its higher
    std::vector<Slot> slots;
    std::vector<int32_t> edgeSlot;  // per face edge (3 f + k), -1 for an edge naming a vertex out of range
    std::size_t size = 0;
    int shift = 0;  // a key's slot: the top bits of its product with the hash factor

    // Room for the edges of this many faces.
    void prepare(std::size_t faces)
    {
        size = 16;
        shift = 60;
        while (size < 4 * faces) {  // at most three pairs per face: three quarters full at most
            size *= 2;
            --shift;
        }
        if (size > slots.size()) slots.resize(size, Slot{kEmpty, -1, -1});
        if (edgeSlot.size() < 3 * faces) edgeSlot.resize(3 * faces);
    }
    // The slot of the pair of a and b (different indices) for face j in the
    // first `mask + 1` slots of `table`, faces entered in ascending order:
    // the slot's first face, and its second when another came first. With
    // kMarkCrowded a third face entering the pair turns its first face into
    // ~first (below 0), which marks a pair held by more than two faces;
    // without, later faces are not recorded.
    template <bool kMarkCrowded>
    static int32_t enter(Slot* table, std::size_t mask, int shift, int32_t a, int32_t b, int32_t j)
    {
        const uint64_t key = a < b ? (static_cast<uint64_t>(a) << 32 | static_cast<uint32_t>(b))
                                   : (static_cast<uint64_t>(b) << 32 | static_cast<uint32_t>(a));
        for (std::size_t s = static_cast<std::size_t>(key * 0x9E3779B97F4A7C15ull >> shift);; s = (s + 1) & mask) {
            Slot& slot = table[s];
            if (slot.key == kEmpty) {
                slot = Slot{key, j, -1};
                return static_cast<int32_t>(s);
            }
            if (slot.key == key) {
                if (slot.second < 0) slot.second = j;  // each pair once per face of three vertices
                else if (kMarkCrowded && slot.first >= 0) slot.first = ~slot.first;
                return static_cast<int32_t>(s);
            }
        }
    }
    // Empties the slots the first `edges` face edges filled.
    void empty(std::size_t edges)
    {
        for (std::size_t e = 0; e < edges; e++)
            if (edgeSlot[e] >= 0) slots[static_cast<std::size_t>(edgeSlot[e])].key = kEmpty;
    }
    void release(std::size_t faces)
    {
        if (faces > kKept) *this = EdgePairScratch{};
    }
    static constexpr std::size_t kKept = 1u << 13;  // about 0.6 MB kept per thread
};
static_assert(sizeof(EdgePairScratch::Slot) == 16, "four slots a cache line");

thread_local EdgePairScratch edgePairScratch;

// The neighbour table through the edge table: the faces across an edge are
// those holding its two vertices, which in a face of three different
// vertices are always two of its corners and so the ends of one of its
// edges; the lowest of them other than the face is the table's first, or
// its second when the first is the face itself. False, with nothing
// written, when some face names one vertex in range twice (its edge from a
// vertex to itself is across from every other face using the vertex).
bool neighboursFromEdgePairs(MeshObject* object)
{
    const int faceCount = object->faceCount;
    const uint32_t n = static_cast<uint32_t>(object->vertexCount > 0 ? object->vertexCount : 0);
    EdgePairScratch& w = edgePairScratch;
    w.prepare(static_cast<std::size_t>(faceCount));
    EdgePairScratch::Slot* const slots = w.slots.data();
    int32_t* const edgeSlot = w.edgeSlot.data();
    const std::size_t mask = w.size - 1;
    const int shift = w.shift;
    MeshFace* const faces = object->faces;
    // Slot of the pair a-b for face j, filled as faces come in ascending
    // order; -1 for an edge naming a vertex out of range, -2 for a = b.
    auto enter = [&](int32_t a, int32_t b, int j) -> int32_t {
        if (!(static_cast<uint32_t>(a) < n) || !(static_cast<uint32_t>(b) < n)) return -1;
        if (a == b) return -2;
        return EdgePairScratch::enter<false>(slots, mask, shift, a, b, j);
    };
    for (int j = 0; j < faceCount; j++) {
        const int32_t a = faces[j].v[0], b = faces[j].v[1], c = faces[j].v[2];
        int32_t* at = edgeSlot + 3 * static_cast<std::size_t>(j);
        at[0] = enter(a, b, j);
        at[1] = enter(b, c, j);
        at[2] = enter(c, a, j);
        if ((at[0] == -2) | (at[1] == -2) | (at[2] == -2)) {
            w.empty(3 * static_cast<std::size_t>(j) + 3);
            return false;
        }
    }
    for (int j = 0; j < faceCount; j++) {
        const int32_t* at = edgeSlot + 3 * static_cast<std::size_t>(j);
        for (int k = 0; k < 3; k++) {
            const int32_t s = at[k];
            faces[j].neighbour[k] = s < 0 ? -1 : (slots[s].first != j ? slots[s].first : slots[s].second);
        }
    }
    w.empty(3 * static_cast<std::size_t>(faceCount));
    w.release(static_cast<std::size_t>(faceCount));
    return true;
}

}  // namespace

void computeFaceNeighbours(MeshObject* object)
{
    int faceCount = object->faceCount;
    if (faceCount <= 0) return;
    object->neighboursReady = 1;
    if (neighboursFromEdgePairs(object)) return;

    // Per vertex, its uses by faces in ascending face order (a face that
    // names a vertex twice is listed twice), stored as one array with an
    // offset per vertex: the uses of v are start[v] to start[v + 1] - 1.
    int vertexCount = object->vertexCount > 0 ? object->vertexCount : 0;
    NeighbourScratch& w = neighbourScratch;
    w.start.resize(static_cast<std::size_t>(vertexCount) + 2);
    int* const start = w.start.data();  // plain pointers: the stores below may not alias them
    std::fill(start, start + vertexCount + 2, 0);
    const MeshFace* faces = object->faces;
    const uint32_t count = static_cast<uint32_t>(vertexCount);  // a negative index reads as one above it
    auto inRange = [count](int v) { return static_cast<uint32_t>(v) < count; };
    for (int i = 0; i < faceCount; i++) {
        for (int k = 0; k < 3; k++) {
            const int v = faces[i].v[k];
            if (inRange(v)) start[v + 2]++;
        }
    }
    for (int v = 0; v < vertexCount; v++) start[v + 2] += start[v + 1];
    const std::size_t useCount = static_cast<std::size_t>(start[vertexCount + 1]);
    if (w.uses.size() < useCount) w.uses.resize(useCount);
    VertexUse* const uses = w.uses.data();
    // Filled through start[v + 1], which ends as the end of v's uses and so
    // leaves start[v] as their beginning.
    for (int i = 0; i < faceCount; i++) {
        const int a = faces[i].v[0], b = faces[i].v[1], c = faces[i].v[2];
        if (inRange(a)) uses[start[a + 1]++] = VertexUse{i, b, c};
        if (inRange(b)) uses[start[b + 1]++] = VertexUse{i, c, a};
        if (inRange(c)) uses[start[c + 1]++] = VertexUse{i, a, b};
    }

    // The lowest face other than j that uses both a and b: the first use of
    // a, in ascending face order, by another face that also names b (for
    // a = b, by any other face).
    auto across = [uses, start, inRange](int j, int a, int b) -> int {
        if (!inRange(a) || !inRange(b)) return -1;
        const VertexUse* u = uses + start[a];
        const VertexUse* const end = uses + start[a + 1];
        if (a == b) {
            for (; u < end; ++u)
                if (u->face != j) return u->face;
            return -1;
        }
        for (; u < end; ++u)
            if ((u->other1 == b || u->other2 == b) && u->face != j) return u->face;
        return -1;
    };
    MeshFace* const out = object->faces;
    for (int j = 0; j < faceCount; j++) {
        const int a = out[j].v[0], b = out[j].v[1], c = out[j].v[2];
        const int n0 = across(j, a, b);
        const int n1 = across(j, b, c);
        const int n2 = across(j, c, a);
        out[j].neighbour[0] = n0;
        out[j].neighbour[1] = n1;
        out[j].neighbour[2] = n2;
    }
    w.release(static_cast<std::size_t>(vertexCount), useCount);
}

namespace {

// The welded neighbour build; with `keepCopy` its copy of the object comes
// back (its vertices as copied), else it is freed.
MeshObject* buildWeldedNeighbours(MeshObject* object, bool keepCopy)
{
    if (object->faceCount <= 0) return nullptr;
    object->neighboursReady = 1;
    for (int i = 0; i < object->faceCount; i++) {
        object->faces[i].tag = 0;
        object->faces[i].group = i;  // the weld may reorder faces: the group word keeps the source index
    }
    MeshObject* copy = MeshObject_duplicate(object);
    if (!copy) return nullptr;
    // A kept copy's vertices carry their source index through the weld's
    // reordering in the working position, which neither the sort nor the
    // weld reads, so that what the weld writes can be put back.
    if (keepCopy)
        for (int32_t j = 0; j < copy->vertexCount; j++) std::memcpy(&copy->vertices[j].pos2.x, &j, sizeof j);
    MeshObject* welded = weldTaggedCorners(copy, toleranceSmall, 100.0f);  // only corners and groups are read
    if (welded) {
        computeFaceNeighbours(welded);
        auto sourceFace = [&](int k) -> int {
            int i = welded->faces[k].group;
            return (i >= 0 && i < object->faceCount) ? i : -1;
        };
        for (int k = 0; k < welded->faceCount; k++) {
            int i = sourceFace(k);
            if (i < 0) continue;
            for (int e = 0; e < 3; e++) {
                int n = welded->faces[k].neighbour[e];
                object->faces[i].neighbour[e] = (n >= 0 && n < welded->faceCount) ? sourceFace(n) : -1;
            }
        }
    }
    deleteMeshObject(welded);
    object->modified = 1;
    if (!keepCopy) {
        deleteMeshObject(copy);
        return nullptr;
    }
    for (int j = 0; j < copy->vertexCount; j++) {
        int32_t from;
        std::memcpy(&from, &copy->vertices[j].pos2.x, sizeof from);
        if (from >= 0 && from < object->vertexCount)
            copy->vertices[j] = object->vertices[from];  // the source's vertices are only read meanwhile
    }
    return copy;
}

// The edge-pair table's answers (neighboursFromEdgePairsOf) for faces whose
// corners all lie below n, from per-vertex lists instead of a hash table:
// each face edge is listed, in face order, under its lower vertex with its
// higher one, so that the faces holding a pair are that list's entries
// naming its higher vertex, lowest face first; an edge's neighbour is the
// first of them other than the face itself (the table's first, or its
// second when the first is the face). The lists lie in one array in vertex
// order, which a mesh sorted along an axis reads nearly in order. With
// `wanted` (a flag per face) only the flagged faces' answers are written.
// False, with nothing written, when some face names one vertex twice.
bool neighboursFromPairLists(int faceCount, uint32_t n, const int32_t* corners, int32_t* across,
                             const uint8_t* wanted = nullptr)
{
    const std::size_t faces = static_cast<std::size_t>(faceCount > 0 ? faceCount : 0);
    std::vector<int32_t> start(static_cast<std::size_t>(n) + 2, 0);
    int32_t* const first = start.data();
    for (std::size_t j = 0; j < faces; j++) {
        const int32_t* c = corners + 3 * j;
        const int32_t a = c[0], b = c[1], d = c[2];
        if ((a == b) | (b == d) | (d == a)) return false;
        ++first[(a < b ? a : b) + 2];
        ++first[(b < d ? b : d) + 2];
        ++first[(d < a ? d : a) + 2];
    }
    for (uint32_t v = 0; v < n; v++) first[v + 2] += first[v + 1];
    struct PairUse {
        int32_t higher, face;
    };
    // Every use is written below before it is read: not cleared first.
    const std::unique_ptr<PairUse[]> uses(new PairUse[3 * faces]);
    PairUse* const list = uses.get();
    // Filled through start[v + 1], which ends as the end of v's list and so
    // leaves start[v] as its beginning.
    for (std::size_t j = 0; j < faces; j++) {
        const int32_t* c = corners + 3 * j;
        for (int k = 0; k < 3; k++) {
            const int32_t a = c[k], b = c[k == 2 ? 0 : k + 1];
            list[first[(a < b ? a : b) + 1]++] = PairUse{a < b ? b : a, static_cast<int32_t>(j)};
        }
    }
    for (std::size_t j = 0; j < faces; j++) {
        if (wanted && !wanted[j]) continue;  // its three words are left unwritten
        const int32_t* c = corners + 3 * j;
        for (int k = 0; k < 3; k++) {
            const int32_t a = c[k], b = c[k == 2 ? 0 : k + 1];
            const int32_t lower = a < b ? a : b, higher = a < b ? b : a;
            int32_t found = -1;
            const PairUse* const end = list + first[lower + 1];
            for (const PairUse* u = list + first[lower]; u != end; ++u)
                if (u->higher == higher && u->face != static_cast<int32_t>(j)) {
                    found = u->face;
                    break;
                }
            across[3 * j + static_cast<std::size_t>(k)] = found;
        }
    }
    return true;
}

// The table of weldedNeighboursOfSortedCopy over the object seen in the
// sort's order: vertexAt(k) is sorted vertex k of n, window the sort's
// return value, faceAt(f, corners) writes sorted face f's corners (each
// vertex in the array renumbered to its sorted index, any other as it is) and
// gives its source face's index. False, with nothing written, when the
// edge-pair table would not take the welded faces.
template <class VertexAt, class FaceAt>
bool weldedNeighboursInSortedOrder(MeshObject* object, int n, int window, VertexAt vertexAt, int faceCount,
                                   FaceAt faceAt, const std::vector<uint8_t>* wanted)
{
    std::vector<WeldKey> keys;
    keys.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; i++) {
        const MeshVertex& v = vertexAt(i);
        keys.push_back(WeldKey{v.pos, v.uv});
    }
    const std::vector<uint8_t> candidate(static_cast<std::size_t>(n), 1);
    std::vector<int32_t> representative(static_cast<std::size_t>(n), -1);
    constexpr float kUvTolerance = 100.0f;  // as the welded build's: any usual texture coordinates match
    findWeldRepresentatives(keys, candidate, 2LL * std::max(window, 0), toleranceSmall, toleranceSmall * toleranceSmall,
                            kUvTolerance * kUvTolerance, representative);
    // The welded faces: the sorted faces in range, in order, with the
    // representatives as corners; each with its source face.
    const uint32_t count = static_cast<uint32_t>(n);
    std::vector<int32_t> source, corners;
    std::vector<uint8_t> keptWanted;  // with `wanted`: per welded face, whether its source face is wanted
    source.reserve(static_cast<std::size_t>(faceCount));
    corners.reserve(3 * static_cast<std::size_t>(faceCount));
    for (int f = 0; f < faceCount; f++) {
        int32_t v[3];
        const int i = faceAt(f, v);
        if (!(static_cast<uint32_t>(v[0]) < count) || !(static_cast<uint32_t>(v[1]) < count) ||
            !(static_cast<uint32_t>(v[2]) < count))
            continue;
        source.push_back(i >= 0 && i < object->faceCount ? i : -1);
        if (wanted)
            keptWanted.push_back(i >= 0 && i < object->faceCount && static_cast<std::size_t>(i) < wanted->size() &&
                                 (*wanted)[static_cast<std::size_t>(i)]);
        for (int k = 0; k < 3; k++) {
            const int32_t r = representative[static_cast<std::size_t>(v[k])];
            corners.push_back(r >= 0 ? r : v[k]);
        }
    }
    const int welded = static_cast<int>(source.size());
    // Written for the faces read below (the wanted ones), not cleared first.
    const std::unique_ptr<int32_t[]> across(new int32_t[3 * source.size()]);
    if (!neighboursFromPairLists(welded, count, corners.data(), across.get(), wanted ? keptWanted.data() : nullptr))
        return false;
    object->neighboursReady = 1;
    for (int k = 0; k < welded; k++) {
        if (wanted && !keptWanted[static_cast<std::size_t>(k)]) continue;
        const int i = source[static_cast<std::size_t>(k)];
        if (i < 0) continue;
        for (int e = 0; e < 3; e++) {
            const int m = across[3 * static_cast<std::size_t>(k) + static_cast<std::size_t>(e)];
            object->faces[i].neighbour[e] = (m >= 0 && m < welded) ? source[static_cast<std::size_t>(m)] : -1;
        }
    }
    object->modified = 1;
    return true;
}

// buildWeldedNeighbours(object, true) without the welded object: the copy
// is sorted as the tagged weld sorts it (its first step; every face tag is
// 0, so every vertex is a candidate), the weld's search gives each vertex
// its representative, and the table is built over the copy's faces whose
// corners lie in the array, in their order, each corner named by its
// representative (the weld numbers the representatives in order, which
// keeps which corners are equal: the table reads nothing else), through
// per-vertex pair lists. The
// vertices are never written but by the sort, so the copy needs no
// restoring. Null when that build would not take the edge-pair table (a
// face naming one vertex twice) or the copy has no vertices: nothing is
// written then, and the caller takes the welded build.
MeshObject* weldedNeighboursOfSortedCopy(MeshObject* object)
{
    if (object->vertexCount <= 0 || !object->vertices) return nullptr;
    for (int i = 0; i < object->faceCount; i++) {
        object->faces[i].tag = 0;
        object->faces[i].group = i;
    }
    int window = 0;
    MeshObject* copy = sortedCopyAlongLongestAxis(object, &window);
    if (!copy) return nullptr;
    const MeshVertex* const vertices = copy->vertices;
    const MeshFace* const faces = copy->faces;
    const bool made = weldedNeighboursInSortedOrder(
        object, copy->vertexCount, window, [vertices](int k) -> const MeshVertex& { return vertices[k]; },
        copy->faceCount,
        [faces](int f, int32_t v[3]) {
            std::memcpy(v, faces[f].v, 3 * sizeof(int32_t));
            return faces[f].group;
        },
        nullptr);
    if (made) return copy;
    deleteMeshObject(copy);
    return nullptr;
}

// The same table for the faces flagged in `wanted` (faces past its end not
// wanted), without the copy: the object is read in the sort's order, which
// the sort's orders give without moving it, each sorted face's source index
// being the group word the copy would carry. Only the flagged faces'
// neighbour words are written, and the tags and the faces' size words (which
// the orders' search writes) are left as they are. False when nothing is
// written, as for the copy.
bool weldedNeighboursInSortOrderFor(MeshObject* object, const std::vector<uint8_t>& wanted)
{
    if (object->vertexCount <= 0 || !object->vertices) return false;
    // Each face's size word, written before it is read.
    const std::unique_ptr<float[]> sizes(new float[static_cast<std::size_t>(std::max(object->faceCount, 0))]);
    for (int i = 0; i < object->faceCount; i++) {
        object->faces[i].group = i;
        sizes[static_cast<std::size_t>(i)] = object->faces[i].size;
    }
    std::vector<int> vertexOrder, faceOrder;
    const int window = sortOrdersAlongLongestAxis(object, &vertexOrder, &faceOrder);
    for (int i = 0; i < object->faceCount; i++) object->faces[i].size = sizes[static_cast<std::size_t>(i)];
    const int n = object->vertexCount;
    const bool vertexMoved = !vertexOrder.empty(), faceMoved = !faceOrder.empty();
    if ((vertexMoved && vertexOrder.size() != static_cast<std::size_t>(n)) ||
        (faceMoved && faceOrder.size() != static_cast<std::size_t>(object->faceCount)))
        return false;
    // Each vertex's sorted index (the order is a permutation: every entry is
    // written).
    std::unique_ptr<int32_t[]> newIndex;
    if (vertexMoved) {
        newIndex.reset(new int32_t[static_cast<std::size_t>(n)]);
        for (int k = 0; k < n; k++) newIndex[static_cast<std::size_t>(vertexOrder[static_cast<std::size_t>(k)])] = k;
    }
    const MeshVertex* const vertices = object->vertices;
    const MeshFace* const faces = object->faces;
    const int* const order = vertexMoved ? vertexOrder.data() : nullptr;
    const int32_t* const renumber = vertexMoved ? newIndex.get() : nullptr;
    const int* const faceFrom = faceMoved ? faceOrder.data() : nullptr;
    const uint32_t count = static_cast<uint32_t>(n);
    return weldedNeighboursInSortedOrder(
        object, n, window, [vertices, order](int k) -> const MeshVertex& { return vertices[order ? order[k] : k]; },
        object->faceCount,
        [faces, faceFrom, renumber, count](int f, int32_t v[3]) {
            const int from = faceFrom ? faceFrom[f] : f;
            for (int k = 0; k < 3; k++) {
                const int32_t c = faces[from].v[k];
                v[k] = renumber && static_cast<uint32_t>(c) < count ? renumber[c] : c;
            }
            return from;
        },
        &wanted);
}

// The sets of exact copies among an object's vertices: each vertex's set,
// numbered in order of first appearance, through an open-addressed table of
// the sets' first vertices (-1 empty), and the key of each set.
struct CopySets {
    std::size_t slots = 16;
    std::unique_ptr<int32_t[]> table;
    std::unique_ptr<int32_t[]> setOf;
    std::vector<WeldKey> keys;
};

// Fills the sets of the n vertices. A copy of a finite key is finite
// itself, so only each set's first key is checked; false (the sets left
// unfinished) at a key that is not finite (a vertex of its own in the weld),
// which is left to the sorted build.
bool findCopySets(const MeshVertex* vertices, int n, CopySets& sets)
{
    const std::size_t vn = static_cast<std::size_t>(n);
    using Bits = std::array<uint32_t, 5>;
    auto bitsOf = [vertices](int32_t i) {
        Bits b;
        std::memcpy(b.data(), &vertices[i].pos, 3 * sizeof(float));
        std::memcpy(b.data() + 3, &vertices[i].uv, 2 * sizeof(float));
        return b;
    };
    std::size_t& slots = sets.slots;
    while (slots < 2 * vn) slots *= 2;
    sets.table.reset(new int32_t[slots]);
    int32_t* const table = sets.table.get();
    std::memset(table, 0xff, slots * sizeof(int32_t));  // every slot -1
    sets.setOf.reset(new int32_t[vn]);
    int32_t* const setOf = sets.setOf.get();
    std::vector<WeldKey>& keys = sets.keys;
    keys.reserve(vn);
    int32_t i = 0;
#if defined(__SSE2__)
    // The same sets through the key's words in two registers: the position's
    // three words (the sixteen bytes from the position, the fourth lane not
    // compared) and the uv's two. Which slot a key takes changes nothing but
    // the probes: each set is still numbered at its first vertex.
    static_assert(offsetof(MeshVertex, pos) == 0 && sizeof(MeshVertex) >= 16 &&
                      offsetof(MeshVertex, uv) + 2 * sizeof(float) <= sizeof(MeshVertex),
                  "a vertex's position starts sixteen bytes of its record");
    {
        const auto positionOf = [vertices](int32_t k) {
            return _mm_loadu_si128(reinterpret_cast<const __m128i*>(&vertices[k]));
        };
        const auto uvOf = [vertices](int32_t k) {
            return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&vertices[k].uv));
        };
        const __m128i exponent = _mm_set1_epi32(0x7f800000);
        for (; i < n; i++) {
            const __m128i p = positionOf(i), uv = uvOf(i);
            const uint64_t h = static_cast<uint64_t>(_mm_cvtsi128_si64(p)) * 0x9E3779B97F4A7C15ull ^
                               static_cast<uint64_t>(_mm_cvtsi128_si64(uv)) * 0xC2B2AE3D27D4EB4Full ^
                               static_cast<uint64_t>(static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(p, 8)))) *
                                   0x165667B19E3779F9ull;
            std::size_t at = static_cast<std::size_t>(h ^ (h >> 29)) & (slots - 1);
            int32_t e = table[at];
            while (e >= 0) {
                const int same = (_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(positionOf(e), p))) & 7) |
                                 (_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(uvOf(e), uv))) & 3) << 3;
                if (same == 31) break;
                at = (at + 1) & (slots - 1);
                e = table[at];
            }
            if (e >= 0) {
                setOf[static_cast<std::size_t>(i)] = setOf[static_cast<std::size_t>(e)];
                continue;
            }
            const int infinite =
                (_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(_mm_and_si128(p, exponent), exponent))) & 7) |
                (_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(_mm_and_si128(uv, exponent), exponent))) & 3);
            if (infinite) return false;
            table[at] = i;
            setOf[static_cast<std::size_t>(i)] = static_cast<int32_t>(keys.size());
            keys.push_back(WeldKey{vertices[i].pos, vertices[i].uv});
        }
    }
#endif
    for (; i < n; i++) {
        const Bits b = bitsOf(i);
        const uint64_t h = (static_cast<uint64_t>(b[1]) << 32 | b[0]) * 0x9E3779B97F4A7C15ull ^
                           (static_cast<uint64_t>(b[3]) << 32 | b[2]) * 0xC2B2AE3D27D4EB4Full ^
                           static_cast<uint64_t>(b[4]) * 0x165667B19E3779F9ull;
        std::size_t at = static_cast<std::size_t>(h ^ (h >> 29)) & (slots - 1);
        int32_t e = table[at];
        while (e >= 0 && bitsOf(e) != b) {
            at = (at + 1) & (slots - 1);
            e = table[at];
        }
        if (e >= 0) {
            setOf[static_cast<std::size_t>(i)] = setOf[static_cast<std::size_t>(e)];
            continue;
        }
        for (uint32_t word : b)
            if ((word & 0x7f800000u) == 0x7f800000u) return false;
        table[at] = i;
        setOf[static_cast<std::size_t>(i)] = static_cast<int32_t>(keys.size());
        keys.push_back(WeldKey{vertices[i].pos, vertices[i].uv});
    }
    return true;
}

// Whether no two different keys lie within the weld's bounds: the search
// over the keys with every earlier key in reach finds no match. That search
// is fast only through its grid of cells 32 tolerances wide, which it takes
// for a tolerance whose square is positive and for coordinates within 2^32
// cells of the origin; without it every key would be compared with every
// earlier one. Past half that range (false) the sorted build, whose reach is
// its window, is taken instead.
bool keysApart(const std::vector<WeldKey>& keys)
{
    if (keys.size() <= 1) return true;
    const double cellWidth = 32.0 * static_cast<double>(toleranceSmall);
    if (!(toleranceSmall * toleranceSmall > 0.0f) || !std::isfinite(toleranceSmall)) return false;
    double largest = 0.0;
    for (const WeldKey& k : keys)
        largest = std::max({largest, std::fabs(static_cast<double>(k.pos.x)), std::fabs(static_cast<double>(k.pos.y)),
                            std::fabs(static_cast<double>(k.pos.z))});
    if (!(largest <= 2147483648.0 * cellWidth)) return false;
    const std::vector<uint8_t> candidate(keys.size(), 1);
    std::vector<int32_t> representative(keys.size(), -1);
    constexpr float kUvTolerance = 100.0f;  // as the welded build's
    findWeldRepresentatives(keys, candidate, static_cast<int64_t>(keys.size()), toleranceSmall,
                            toleranceSmall * toleranceSmall, kUvTolerance * kUvTolerance, representative);
    for (int32_t r : representative)
        if (r >= 0) return false;
    return true;
}

// Enters the pairs of sets each face in range holds into the scratch, faces
// in ascending order (a face with a corner outside the array is in no pair,
// as the welded faces leave it out: its edge slots -1). False when a face
// names one set twice.
bool enterPairsOfSets(const MeshObject* object, const int32_t* setOf, EdgePairScratch& w)
{
    const std::size_t fm = static_cast<std::size_t>(object->faceCount);
    EdgePairScratch::Slot* const pairs = w.slots.data();
    int32_t* const edgeSlot = w.edgeSlot.data();
    const std::size_t mask = w.size - 1;
    const int shift = w.shift;
    const MeshFace* const faces = object->faces;
    const uint32_t count = static_cast<uint32_t>(object->vertexCount);
    for (std::size_t j = 0; j < fm; j++) {
        const int32_t* v = faces[j].v;
        int32_t* at = edgeSlot + 3 * j;
        if (!(static_cast<uint32_t>(v[0]) < count) || !(static_cast<uint32_t>(v[1]) < count) ||
            !(static_cast<uint32_t>(v[2]) < count)) {
            at[0] = at[1] = at[2] = -1;
            continue;
        }
        const int32_t a = setOf[static_cast<std::size_t>(v[0])], b = setOf[static_cast<std::size_t>(v[1])],
                      c = setOf[static_cast<std::size_t>(v[2])];
        if ((a == b) | (b == c) | (c == a)) return false;
        const int32_t face = static_cast<int32_t>(j);
        at[0] = EdgePairScratch::enter<true>(pairs, mask, shift, a, b, face);
        at[1] = EdgePairScratch::enter<true>(pairs, mask, shift, b, c, face);
        at[2] = EdgePairScratch::enter<true>(pairs, mask, shift, c, a, face);
    }
    return true;
}

// weldedNeighboursInSortOrderFor's table without the sort and with the
// weld's search made over one key per set of exact copies, for an object
// whose coincident vertices are copies of one another bit for bit (as a
// re-mesh's output is: each region writes its own copies of the corners it
// keeps). When no two different keys (position and texture coordinates, bit
// for bit, every coordinate finite) lie within the weld's bounds, the
// first-match search joins each vertex to its earlier copies alone, and the
// first of them lies in its window (copies share a slice of the sort, and
// the window spans twice the fullest slice): the weld's partition is the
// sets of copies, which is all the table reads of the weld. A pair of sets
// held by two faces at most has one other face whatever the faces' order,
// so the sort's face order is not needed either. False, with nothing
// written, when a key is not finite (its vertex matches nothing, not even
// its copies), two different keys match, a face in range names one set
// twice, or a pair a wanted face holds is held by three faces or more: the
// caller takes the sorted build then.
bool neighboursOfExactCopiesFor(MeshObject* object, const std::vector<uint8_t>& wanted)
{
    const int n = object->vertexCount, m = object->faceCount;
    if (n <= 0 || !object->vertices || m <= 0) return false;
    const std::size_t fm = static_cast<std::size_t>(m);
    CopySets sets;
    if (!findCopySets(object->vertices, n, sets)) return false;
    if (!keysApart(sets.keys)) return false;
    // A table of its own, given back on return: the thread's kept one (128 KB
    // for the cut's 1,788 faces) would be a large block mapped for good, and
    // while no large block is given back the allocator maps the other large
    // arrays afresh (in the cut, about 32 page faults a pair of cuts more).
    EdgePairScratch w;
    w.prepare(fm);
    if (!enterPairsOfSets(object, sets.setOf.get(), w)) return false;
    const EdgePairScratch::Slot* const pairs = w.slots.data();
    const int32_t* const edgeSlot = w.edgeSlot.data();
    // A pair a wanted face holds that three faces or more hold leaves the
    // table to the sorted build.
    const std::size_t flagged = std::min(fm, wanted.size());
    bool crowded = false;
    for (std::size_t j = 0; j < flagged; j++)
        if (wanted[j])
            for (int k = 0; k < 3; k++) {
                const int32_t s = edgeSlot[3 * j + static_cast<std::size_t>(k)];
                crowded |= s >= 0 && pairs[s].first < 0;
            }
    if (crowded) return false;
    MeshFace* const out = object->faces;
    for (std::size_t j = 0; j < fm; j++) out[j].group = static_cast<int32_t>(j);
    for (std::size_t j = 0; j < flagged; j++) {
        if (!wanted[j] || edgeSlot[3 * j] < 0) continue;  // a face out of range is not written
        const int32_t face = static_cast<int32_t>(j);
        for (int k = 0; k < 3; k++) {
            const EdgePairScratch::Slot& p = pairs[edgeSlot[3 * j + static_cast<std::size_t>(k)]];
            out[j].neighbour[k] = p.first != face ? p.first : p.second;
        }
    }
    object->neighboursReady = 1;
    object->modified = 1;
    return true;
}

}  // namespace

void computeFaceNeighboursWelded(MeshObject* object) { buildWeldedNeighbours(object, false); }

MeshObject* computeFaceNeighboursWeldedWithCopy(MeshObject* object)
{
    if (object->faceCount <= 0) return nullptr;
    if (MeshObject* copy = weldedNeighboursOfSortedCopy(object)) return copy;
    return buildWeldedNeighbours(object, true);
}

void computeFaceNeighboursWeldedFor(MeshObject* object, const std::vector<uint8_t>& wanted)
{
    if (object->faceCount <= 0) return;
    if (neighboursOfExactCopiesFor(object, wanted) || weldedNeighboursInSortOrderFor(object, wanted)) return;
    // The whole welded build, which clears the tags and writes every face's
    // words: the tags and the other faces' words are put back.
    struct Kept {
        int32_t tag;
        int32_t neighbour[3];
    };
    std::vector<Kept> kept(static_cast<std::size_t>(object->faceCount));
    for (int i = 0; i < object->faceCount; i++) {
        Kept& k = kept[static_cast<std::size_t>(i)];
        k.tag = object->faces[i].tag;
        std::memcpy(k.neighbour, object->faces[i].neighbour, sizeof k.neighbour);
    }
    buildWeldedNeighbours(object, false);
    for (int i = 0; i < object->faceCount; i++) {
        const Kept& k = kept[static_cast<std::size_t>(i)];
        object->faces[i].tag = k.tag;
        const bool w = static_cast<std::size_t>(i) < wanted.size() && wanted[static_cast<std::size_t>(i)];
        if (!w) std::memcpy(object->faces[i].neighbour, k.neighbour, sizeof k.neighbour);
    }
}

namespace {

// The lowest face other than `face` holding the directed edge (q, p).
int findReversedEdge(const MeshObject* object, int face, int p, int q)
{
    for (int i = 0; i < object->faceCount; i++) {
        if (i == face) continue;
        const int32_t* v = object->faces[i].v;
        if ((v[0] == q && v[1] == p) || (v[1] == q && v[2] == p) || (v[2] == q && v[0] == p)) return i;
    }
    return -1;
}

}  // namespace

int findFaceAcrossEdge01(const MeshObject* object, int face)
{
    if (face < 0 || face >= object->faceCount) return -1;
    const int32_t* v = object->faces[face].v;
    return findReversedEdge(object, face, v[0], v[1]);
}

int findFaceAcrossEdge12(const MeshObject* object, int face)
{
    if (face < 0 || face >= object->faceCount) return -1;
    const int32_t* v = object->faces[face].v;
    return findReversedEdge(object, face, v[1], v[2]);
}

int findFaceAcrossEdge20(const MeshObject* object, int face)
{
    if (face < 0 || face >= object->faceCount) return -1;
    const int32_t* v = object->faces[face].v;
    return findReversedEdge(object, face, v[2], v[0]);
}

void clearMeshTags(MeshObject* object)
{
    for (int i = 0; i < object->vertexCount; i++) object->vertices[i].mark = 0;
    for (int i = 0; i < object->faceCount; i++) {
        MeshFace& face = object->faces[i];
        face.ref = 0;
        face.tag = 0;
        face.select = 0;
        face.texture = 0;
        face.texture2 = 0;
        face.group = 0;
        face.aux = 0;
    }
}

void spreadSmoothingGroup(MeshObject* object, int f, int s, int value)
{
    int faceCount = object->faceCount;
    if (f < 0 || f >= faceCount || s < 0 || s >= faceCount || value == 0) return;
    Vector3 seed = object->faces[s].normal;
    float limit = 1.0f - toleranceMedium;
    // Depth first, neighbour 0 before 1 before 2: each entered face pushes
    // its neighbours in reverse so that neighbour 0 is taken next.
    std::vector<int> work{f};
    while (!work.empty()) {
        int k = work.back();
        work.pop_back();
        MeshFace& face = object->faces[k];
        if (face.tag != 0) continue;
        if (!(vec3Dot(&face.normal, &seed) > limit)) continue;
        face.tag = value;
        for (int e = 2; e >= 0; e--) {
            int n = face.neighbour[e];
            if (n >= 0 && n < faceCount) work.push_back(n);
        }
    }
}
