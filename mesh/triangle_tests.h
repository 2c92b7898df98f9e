// Pairwise face tests of the split and boolean operations: whether an edge
// of one triangle passes through another (exact), and whether the two
// triangles' enlarged bounding boxes overlap (approximate). Both read the
// corners' world positions, the exact test also the second face's
// worldNormal, so callers compute world vertices and normals first.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "mesh/mesh_object.h"

// True when one of A's three edges crosses B's triangle (e = toleranceMedium
// on the edge fraction and on the inside tests). The full triangle test is
// this test in both directions. A face without corner pointers gives false.
bool triangleEdgesCrossTriangle(const MeshFace* a, const MeshFace* b);
// The same on corner points and B's plane normal.
bool triangleEdgesCrossTrianglePoints(const Vector3 a[3], const Vector3 b[3], Vector3 bNormal);
// Both directions of triangleEdgesCrossTriangle.
bool trianglesIntersect(const MeshFace* a, const MeshFace* b);

// True when the boxes of the two triangles, each scaled about its own centre
// by k, overlap or touch on all three axes. Boxes start from +-10,000, so
// coordinates beyond are clamped toward those values.
bool triangleBoxesOverlap(const MeshFace* a, const MeshFace* b, float k);

// The same test in two steps, for callers that meet each face many times:
// the scaled box of a face (valid false when a corner is missing), then the
// overlap of two boxes (false when either is not valid).
struct TriangleBox {
    struct Interval {
        float lo, hi;
    };
    Interval axis[3];
    bool valid = false;
};
bool triangleBox(const MeshFace* f, float k, TriangleBox* box);
// Appends to boxes the triangleBox of each face with the corners its vertex
// numbers v name among corners (its vertex pointers are not read); a face
// with a number outside them gets a box not valid, its bounds zero.
void appendTriangleBoxesOfCorners(std::span<const MeshFace> faces, std::span<const Vector3> corners, float k,
                                  std::vector<TriangleBox>& boxes);
// The same, each box also appended to widened, widened on every axis by the
// rounding margin 1e-5 (|lo| + |hi|) + 1e-30 of its bounds (a box not valid
// as it is); whether every valid box's bounds are finite numbers in order.
bool appendWidenedTriangleBoxesOfCorners(std::span<const MeshFace> faces, std::span<const Vector3> corners, float k,
                                         std::vector<TriangleBox>& boxes, std::vector<TriangleBox>& widened);
bool triangleBoxesOverlap(const TriangleBox& a, const TriangleBox& b);
// Every pair (i, j) with triangleBoxesOverlap(a[i], b[j]) sets touchedA[i] and
// touchedB[j] to 1 (the vectors are resized to the box counts and cleared
// first). Ordinary boxes are paired through a uniform grid over B's boxes;
// a box with a bound that is not a finite number or lies reversed, and a box
// of B over many cells, is tested against every box of the other side.
void markOverlappingBoxes(const std::vector<TriangleBox>& a, const std::vector<TriangleBox>& b,
                          std::vector<uint8_t>& touchedA, std::vector<uint8_t>& touchedB);
// touchedA of markOverlappingBoxes alone: whether each box of a meets some
// box of b (the search for a box ends at the first one it meets).
void markBoxesMeetingAny(const std::vector<TriangleBox>& a, const std::vector<TriangleBox>& b,
                         std::vector<uint8_t>& touchedA);

// The grid of markOverlappingBoxes over one set of boxes, made once for a
// set that is paired with more than one other set.
struct TriangleBoxCells {
    float lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0}, scale[3] = {0, 0, 0};
    int cells[3] = {1, 1, 1};
    std::size_t boxCount = 0;  // the size of the set it was made for
    // Cell c's boxes (their numbers): entries[start[8 c] .. start[8 c + 8]),
    // in eight runs, run r from start[8 c + r]: first the boxes whose range
    // starts before c on the x axis, then those starting at c; within each
    // part, by whether c lies after the box's first cell on the y axis, on
    // the z axis (y only, neither, z only, both). A pair of boxes sharing
    // cells is met once in the first cell they share, and the runs a search
    // takes there are consecutive in each part. A grid made for the search
    // for a first hit alone keeps one run a cell: runs 1, cell c's boxes
    // entries[start[c] .. start[c + 1]) in any order.
    std::vector<uint32_t> start;
    std::size_t runs = 8;                 // the starts a cell keeps: 8, or 1
    std::unique_ptr<uint32_t[]> entries;  // start.back() of them, each written when the grid is made
    std::vector<std::size_t> wide;        // placed boxes over many cells: in no cell
    std::vector<std::size_t> unplaced;    // valid boxes with a bound not finite or reversed
    std::vector<uint8_t> placed;          // per box: 1 in a cell, 2 wide, 3 aside
    // With a bound: the ordinary boxes that meet no point of the bound are
    // set aside, in no cell (a box inside the bound meets none of them).
    bool bounded = false;
    float boundLo[3] = {0, 0, 0}, boundHi[3] = {0, 0, 0};
    std::vector<std::size_t> aside;
};
void indexTriangleBoxes(const std::vector<TriangleBox>& boxes, TriangleBoxCells& cells);
// The same grid with the boxes that meet no point of `bound` set aside: for a
// set searched mostly by boxes inside the bound, whose grid then holds only
// the boxes they can meet. The searches below still mark what the pairwise
// test marks for any box (one not inside the bound is also tested against
// the boxes set aside). A bound that is not a valid ordinary box (finite
// bounds in order) sets nothing aside.
void indexTriangleBoxesNear(const std::vector<TriangleBox>& boxes, const TriangleBox& bound, TriangleBoxCells& cells);
// markBoxesMeetingAny(a, b, touchedA) through cells made for b.
void markBoxesMeetingAnyIndexed(const std::vector<TriangleBox>& a, const std::vector<TriangleBox>& b,
                                const TriangleBoxCells& cellsOfB, std::vector<uint8_t>& touchedA);
// markOverlappingBoxes(a, b, touchedA, touchedB) through cells made for a
// cover of a: a set of as many boxes, each valid when a's is and holding
// a's box of the same number whenever that is ordinary (finite bounds in
// order), as a widened by margins is. With groupOfB (a group a box of b, or
// -1), each run of consecutive boxes of b in one group (missing boxes and
// boxes that are not ordinary passed over) is searched together: the boxes
// of a that meet the run's bound are found in the cells once, and each box
// of the run is tested against those alone; the marks are the same.
// ordinaryA: the caller knows every valid box of a to have finite bounds in
// order (so they need not be checked one by one).
void markOverlappingBoxesInCover(const std::vector<TriangleBox>& a, const TriangleBoxCells& cellsOfCover,
                                 const std::vector<TriangleBox>& b, std::vector<uint8_t>& touchedA,
                                 std::vector<uint8_t>& touchedB, const std::vector<int32_t>* groupOfB = nullptr,
                                 bool ordinaryA = false);

// True when a and b lie strictly on opposite sides of the face's plane (its
// worldNormal through its first corner's world position) and the crossing
// point lies inside the triangle, edges included (the three edge cross
// products dotted with the normal all >= 0). On true the crossing point goes
// to *crossing; on false *crossing is left as it was. A face without corner
// pointers gives false.
bool segmentCrossesFace(Vector3 a, Vector3 b, const MeshFace* face, Vector3* crossing);
