// Face neighbours of small objects through a square table of vertex pairs.
#include "mesh/remesh_neighbours.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

using small_object_neighbours::kMaxVertices;

// One vertex pair: the lowest face holding it with the number of the edge
// it holds it by, and whether a second face holds it; valid while the
// stamp is the call's.
struct PairFaces {
    int32_t first, firstEdge, paired;
    uint32_t stamp;
};
static_assert(sizeof(PairFaces) == 16, "four cells a cache line");

// The cells, kept from call to call on each thread (the boolean workers
// re-mesh on their own threads at once): one per ordered pair (lower x n +
// higher) of the largest object met so far (at most 1 MB; giving a table
// above 128 vertices back after each call cost more than the hash table
// saves), emptied for the next call by a new generation number.
struct PairTableScratch {
    std::vector<PairFaces> cells;
    uint32_t generation = 0;
};
thread_local PairTableScratch pairTableScratch;

// The table, and with Pairs whether no pair has a third face.
template <bool Pairs>
bool smallObjectNeighbours(MeshObject* object, bool* atMostTwoPerPair)
{
    const int faceCount = object->faceCount;
    const int vertexCount = object->vertexCount > 0 ? object->vertexCount : 0;
    if (faceCount <= 0 || vertexCount > kMaxVertices) return false;
    PairTableScratch& w = pairTableScratch;
    const uint32_t n = static_cast<uint32_t>(vertexCount);  // a negative index reads as one above it
    if (w.cells.size() < static_cast<std::size_t>(n) * n)
        w.cells.resize(static_cast<std::size_t>(n) * n, PairFaces{-1, -1, 0, 0});
    if (++w.generation == 0) {  // wrapped: every stamp is stale again
        std::fill(w.cells.begin(), w.cells.end(), PairFaces{-1, -1, 0, 0});
        w.generation = 1;
    }
    PairFaces* const cells = w.cells.data();
    const uint32_t generation = w.generation;
    MeshFace* const faces = object->faces;
    bool atMostTwo = true;
    // Faces come in ascending order, so the first face met holding a pair
    // is the lowest: a later face's neighbour across the pair is that
    // first face, and the first face's is the second face met (-1 until
    // one comes). Edge k of face j names a and b, both in range, a != b.
    auto enter = [cells, n, generation, faces, &atMostTwo](uint32_t a, uint32_t b, int32_t j, int k) {
        const uint32_t cell = a < b ? a * n + b : b * n + a;
        PairFaces& p = cells[cell];
        int32_t& out = faces[j].neighbour[k];
        if (p.stamp != generation) {
            p = PairFaces{j, k, 0, generation};
            out = -1;
            return;
        }
        out = p.first;
        if (!p.paired) {
            p.paired = 1;
            faces[p.first].neighbour[p.firstEdge] = j;
        } else if constexpr (Pairs) {
            atMostTwo = false;  // a third face
        }
    };
    for (int j = 0; j < faceCount; j++) {
        const uint32_t a = static_cast<uint32_t>(faces[j].v[0]), b = static_cast<uint32_t>(faces[j].v[1]),
                       c = static_cast<uint32_t>(faces[j].v[2]);
        const bool inA = a < n, inB = b < n, inC = c < n;
        if (inA & inB & inC) {
            if ((a == b) | (b == c) | (c == a)) return false;
            enter(a, b, j, 0);
            enter(b, c, j, 1);
            enter(c, a, j, 2);
        } else {  // an edge naming a vertex out of range has no pair
            if ((inA & inB & (a == b)) | (inB & inC & (b == c)) | (inC & inA & (c == a))) return false;
            int32_t* const out = faces[j].neighbour;
            if (inA & inB) enter(a, b, j, 0);
            else out[0] = -1;
            if (inB & inC) enter(b, c, j, 1);
            else out[1] = -1;
            if (inC & inA) enter(c, a, j, 2);
            else out[2] = -1;
        }
    }
    object->neighboursReady = 1;
    if constexpr (Pairs) *atMostTwoPerPair = atMostTwo;
    return true;
}

}  // namespace

bool computeSmallObjectFaceNeighbours(MeshObject* object) { return smallObjectNeighbours<false>(object, nullptr); }

bool computeSmallObjectFaceNeighbours(MeshObject* object, bool* atMostTwo)
{
    return smallObjectNeighbours<true>(object, atMostTwo);
}
