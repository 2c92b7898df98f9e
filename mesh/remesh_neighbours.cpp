// Face neighbours of small objects through a square table of vertex pairs.
#include "mesh/remesh_neighbours.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

using small_object_neighbours::kMaxVertices;

// The two lowest faces holding one vertex pair (-1 none), valid while the
// stamp is the call's.
struct PairFaces {
    int32_t first, second;
    uint32_t stamp;
};

// The working arrays, kept from call to call on each thread (the boolean
// workers re-mesh on their own threads at once): a cell per ordered pair
// (lower x n + higher) of the largest object met so far, emptied for the
// next call by a new generation number, and per face edge the cell of its
// pair.
struct PairTableScratch {
    std::vector<PairFaces> cells;
    std::vector<int32_t> edgeCell;
    uint32_t generation = 0;
    static constexpr std::size_t kKeptEdges = 3u << 16;  // larger edge lists are given back
};
thread_local PairTableScratch pairTableScratch;

}  // namespace

bool computeSmallObjectFaceNeighbours(MeshObject* object)
{
    const int faceCount = object->faceCount;
    const int vertexCount = object->vertexCount > 0 ? object->vertexCount : 0;
    if (faceCount <= 0 || vertexCount > kMaxVertices) return false;
    PairTableScratch& w = pairTableScratch;
    const uint32_t n = static_cast<uint32_t>(vertexCount);  // a negative index reads as one above it
    const std::size_t edges = 3 * static_cast<std::size_t>(faceCount);
    if (w.cells.size() < static_cast<std::size_t>(n) * n) w.cells.resize(static_cast<std::size_t>(n) * n, PairFaces{-1, -1, 0});
    if (w.edgeCell.size() < edges) w.edgeCell.resize(edges);
    if (++w.generation == 0) {  // wrapped: every stamp is stale again
        std::fill(w.cells.begin(), w.cells.end(), PairFaces{-1, -1, 0});
        w.generation = 1;
    }
    PairFaces* const cells = w.cells.data();
    int32_t* const edgeCell = w.edgeCell.data();
    const uint32_t generation = w.generation;
    MeshFace* const faces = object->faces;
    // The cell of the pair a-b (both in range, a != b) for face j, faces
    // coming in ascending order.
    auto enter = [cells, n, generation](uint32_t a, uint32_t b, int32_t j) -> int32_t {
        const uint32_t cell = a < b ? a * n + b : b * n + a;
        PairFaces& p = cells[cell];
        if (p.stamp != generation) {
            p = PairFaces{j, -1, generation};
        } else if (p.second < 0) {
            p.second = j;  // each pair once per face of three vertices
        }
        return static_cast<int32_t>(cell);
    };
    for (int j = 0; j < faceCount; j++) {
        const uint32_t a = static_cast<uint32_t>(faces[j].v[0]), b = static_cast<uint32_t>(faces[j].v[1]),
                       c = static_cast<uint32_t>(faces[j].v[2]);
        int32_t* const at = edgeCell + 3 * static_cast<std::size_t>(j);
        const bool inA = a < n, inB = b < n, inC = c < n;
        if (inA & inB & inC) {
            if ((a == b) | (b == c) | (c == a)) return false;
            at[0] = enter(a, b, j);
            at[1] = enter(b, c, j);
            at[2] = enter(c, a, j);
        } else {  // an edge naming a vertex out of range has no pair
            if ((inA & inB & (a == b)) | (inB & inC & (b == c)) | (inC & inA & (c == a))) return false;
            at[0] = inA & inB ? enter(a, b, j) : -1;
            at[1] = inB & inC ? enter(b, c, j) : -1;
            at[2] = inC & inA ? enter(c, a, j) : -1;
        }
    }
    // The lowest face holding the pair other than j: the first, or the
    // second when the first is j.
    auto across = [cells](int32_t e, int32_t j) {
        if (e < 0) return -1;
        const PairFaces& p = cells[e];
        return p.first != j ? p.first : p.second;
    };
    for (int j = 0; j < faceCount; j++) {
        const int32_t* const at = edgeCell + 3 * static_cast<std::size_t>(j);
        int32_t* const out = faces[j].neighbour;
        out[0] = across(at[0], j);
        out[1] = across(at[1], j);
        out[2] = across(at[2], j);
    }
    object->neighboursReady = 1;
    if (edges > PairTableScratch::kKeptEdges) std::vector<int32_t>().swap(w.edgeCell);
    return true;
}
