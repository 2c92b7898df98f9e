// The split engine: binary partition trees of planes (cutting trees), the
// working copy of the faces to cut (working vertices and faces held by a
// MeshSplitContext), the splitter that pushes every working face down a tree
// and cuts it where it straddles a plane, and the inside test that sends a
// face's centroid down a tree. Trees come from a cutter mesh (one plane per
// coplanar patch or per face) or from closed vertex loops and an apex point
// (the side planes of a volume).
//
// A point is in front of a plane when normal . p + offset > t x
// toleranceSmall, t a caller-given factor; otherwise behind. Front leaves
// mean outside, back leaves inside.
//
// The tree builder and the face splitter keep each node's list (of cutter
// polygons, of face pieces) as blocks of nearby items with their boxes (the
// splitter also the blocks in groups with the box of the group), so that a
// group or block lying surely on one side of a node's plane (beyond the
// float rounding of the plane distances) goes there without a test of each
// item; the items of the other blocks are taken one by one in the order of
// the items they came from (cutter polygons, starting faces), so trees and
// pieces are those of the item-by-item walk (the splitter first sends on
// each such piece that its own bounds put surely on one side, as its
// corners would go). Each node's list is partitioned in place, its back
// side's part walked next. The inside tests of many faces at once group
// their centroids by boxes in the same way.
//
// A context belongs to one thread at a time and holds everything its
// operation writes; the loop tree alone uses one process-wide record array
// and is built on the main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "mesh/mesh_object.h"

constexpr int32_t kSplitNodeSplitting = 1;
constexpr int32_t kSplitLeafFront = 2;  // outside
constexpr int32_t kSplitLeafBack = 3;   // inside
constexpr int16_t kSplitCodeInside = -1;
constexpr int16_t kSplitCodeOutside = -2;

struct SplitTreeNode {
    SplitTreeNode* front;  // internal nodes only
    SplitTreeNode* back;
    Vector3 normal;  // not renormalised
    float offset;    // plane: normal . p + offset = 0
    int32_t kind;    // 1 splitting, 2 front leaf, 3 back leaf
    // 0: allocated alone, freed node by node; 1: the root of a tree whose
    // nodes were taken from slabs of their own (freeing it frees them all);
    // 2: another node of such a tree, freed with its root.
    int32_t storage = 0;
};

struct SplitVertex {
    Vector3 position;  // local
    Vector3 worldPosition;
    Vector2 uv;
    int32_t sourceVertex;  // source vertex whose bone indices and colour it inherits
};

struct SplitFace {
    int32_t vertexIndex[3];  // into splitVertices (indices stay valid as the array grows)
    int16_t texture;
    int16_t secondTexture;
    int32_t lightmapIndex;   // the face's group word, carried unchanged
    int32_t lightmapIndex2;  // its aux word
    uint8_t mode;            // the face's ref byte
    uint8_t extra;
    uint8_t extra2;
    int16_t code;  // depth x 2 + side while travelling; -1 inside, -2 outside at a leaf
};

constexpr int32_t kSplitPathUnknown = -2;
constexpr int32_t kSplitPathSure = -1;
// A node's plane is held in its check (the same floats as the node's):
// the checks of a path are then read without the nodes they name.
struct SplitPathCheck {
    float normal[3];
    float offset;
    int32_t next;   // the check of an earlier node, or kSplitPathSure
    uint8_t front;  // the side the piece went
};

struct MeshSplitContext {
    SplitTreeNode* root;
    float treeToleranceFactor;  // t of the cutter-tree builder; 1.0 after initialisation
    // The working arrays grow on demand; their sizes are the counts.
    std::vector<SplitFace> splitFaces;
    std::vector<SplitVertex> splitVertices;
    uint8_t coplanarPatches;  // 1: one plane per coplanar patch; 0: one per face
    Vector3 centroid;         // of the face of the last inside test started at the root
    size_t peakWorkingBytes;  // largest working-array storage of the context's operations
    // What the last splitFacesByTree knows of where the inside test of each
    // working face record sends its centroid down the same tree with the
    // same t. recordPath: kSplitPathUnknown (the record reached no leaf),
    // kSplitPathSure (every node on the way had the face's piece, and so the
    // centroid, surely on one side: the centroid ends in the leaf the code
    // names), or the first of pathChecks: the nodes where the piece lay near
    // the plane or was cut, each with the side the piece went (the centroid
    // ends in that leaf when it goes the same way at each).
    std::vector<int32_t> recordPath;
    std::vector<SplitPathCheck> pathChecks;
};

// Every field empty: no tree, no arrays, coplanarPatches 0, treeToleranceFactor 1.0.
void initMeshSplitContext(MeshSplitContext* context);
// Frees the tree (back, then front subtree of every node) and sets root null.
void clearSplitTree(MeshSplitContext* context);
// Frees the working arrays (the tree stays) and notes their storage in peakWorkingBytes.
void freeMeshSplitArrays(MeshSplitContext* context);
void freeSplitTreeNode(SplitTreeNode* node);

// root := the tree of the cutter's faces whose tag is 0: with
// coplanarPatches one polygon per coplanar patch (seeded in face order, each
// of its well-shaped faces a triangle), otherwise one per well-shaped face.
// Planes face along s times the face normals. The cutter's world positions
// and face world normals are recomputed (its vertex world normals are left
// as they are) and its tags overwritten. No polygon: root null. A tree
// already in root is freed first.
void buildCutterTree(MeshSplitContext* context, MeshObject* cutter, float s, float t);

// One closed loop of vertex indices of a mesh.
struct SplitLoop {
    const int32_t* indices;
    int32_t count;
};
constexpr int kLoopTreeRecords = 512;  // the process-wide record array
constexpr int kLoopTreeLoopIndices = 768;

// *result := the tree of the planes through the apex q and every loop edge
// (world positions), normals scaled by x. Main thread only. A loop of more
// than 768 indices, an index outside the mesh, or more than 512 records
// (loop edges and the pieces the build adds) gives no tree (null).
void buildApexLoopTree(SplitTreeNode** result, const MeshObject* mesh, const SplitLoop* loops, int loopCount, float x,
                       float t, Vector3 q);

// The face splitter, called as (context, 0, 0, root, t) once the working
// arrays are filled and every face's code is 0. Cut faces append working
// vertices and faces. Returns false when memory ran out (the arrays are
// then left as they were when it happened).
bool splitFacesByTree(MeshSplitContext* context, int side, int depth, SplitTreeNode* node, float t);

// Whether the face's centroid (world positions of its corner pointers) ends
// in a back leaf. False at a front leaf or for a null node.
bool isFaceInsideTree(MeshSplitContext* context, SplitTreeNode* node, const MeshFace* face, float t);
// The same test from the root without the context: the centroid is the
// face's own and nothing is written, so several threads may test faces
// against one finished tree at once.
bool isFaceInsideTreeFromRoot(const SplitTreeNode* root, const MeshFace* face, float t);

// A finished tree in flat arrays, for inside tests of many points at once.
// A child is a node number (>= 0) or one of the two leaf codes: a back leaf
// (inside) or anything else the walk can end in (a front leaf or a missing
// node: not inside).
constexpr int32_t kFlatLeafOutside = -1;
constexpr int32_t kFlatLeafInside = -2;
struct FlatSplitNode {
    float normal[3];
    float offset;
    int32_t front;
    int32_t back;
};
// A node's plane in double for the box tests of the grouped walk, in pairs:
// each axis's normal beside its absolute value, then the offset beside
// 1e-5 x |offset|.
struct alignas(16) FlatPlaneTerms {
    double lanes[4][2];
};
// The plane terms of two consecutive nodes of the root's back chain, one
// node a lane: the normal's three axes, the offset, the normal's absolute
// values and 1e-5 x |offset|, as in FlatPlaneTerms.
struct alignas(16) FlatChainPair {
    double lanes[8][2];
};
struct FlatSplitTree {
    std::vector<FlatSplitNode> nodes;
    std::vector<FlatPlaneTerms> terms;  // one a node (insideSplitTree makes its own when not)
    int32_t root = kFlatLeafOutside;
    // The nodes met from the root by back children alone, in order, and
    // their terms two at a time (an odd last node has none): the box tests
    // from the root read them two nodes at once. insideSplitTree goes
    // without them when the chain does not start at the root or the count
    // of its terms does not match it.
    std::vector<int32_t> chain;
    std::vector<FlatChainPair> chainTerms;
};
// The tree under root (null: a tree of no node, which holds no point), with
// its plane terms and the root's back chain.
void flattenSplitTree(const SplitTreeNode* root, FlatSplitTree* tree);
// inside[i] := whether points[i] ends in a back leaf, exactly as the walk of
// isFaceInsideTree sends a centroid (same float distances, same threshold
// t x toleranceSmall). The points are grouped by boxes, and each group walks
// only the nodes whose plane may pass through its box: a node whose plane
// has the whole box on one side, by more than the float rounding of the
// walk's distances, sends the group on without a test.
void insideSplitTree(const FlatSplitTree& tree, const Vector3* points, std::size_t count, float t, uint8_t* inside);
// A point for insideSplitTree in four float lanes, x, y and z in the first
// three; the fourth is not read (each point is one 16-byte load).
struct alignas(16) InsidePoint {
    float x, y, z, w;
};
// The same tests on points in lanes.
void insideSplitTree(const FlatSplitTree& tree, const InsidePoint* points, std::size_t count, float t, uint8_t* inside);
// Whether a centroid p goes the recorded way at every check of a record's
// path from `check` on (see recordPath: kSplitPathSure has none), among the
// `count` checks: the walk's own distance against threshold (t x
// toleranceSmall) at each. False as well for a check outside them.
inline bool centroidFollowsPath(const SplitPathCheck* checks, size_t count, int32_t check, Vector3 p, float threshold)
{
    // One compare for both ends: a negative check, widened with its sign,
    // is above every count.
    while (static_cast<size_t>(static_cast<int64_t>(check)) < count) {
        const SplitPathCheck& k = checks[static_cast<size_t>(check)];
        // A side recorded as neither 0 nor 1 matches neither: the walk decides.
        const uint8_t front = k.normal[0] * p.x + k.normal[1] * p.y + k.normal[2] * p.z + k.offset > threshold ? 1 : 0;
        if (front != k.front) return false;
        check = k.next;
    }
    return check < 0;
}
// Whether the split knows the inside test of working face `record` whose
// centroid is p (see recordPath; t the split's); *inside then holds the
// answer. False when the test must walk the tree.
inline bool splitLeafOfCentroid(const MeshSplitContext* context, size_t record, Vector3 p, float t, bool* inside)
{
    if (!context || !inside || record >= context->recordPath.size() || record >= context->splitFaces.size())
        return false;
    const int16_t code = context->splitFaces[record].code;
    if (code != kSplitCodeInside && code != kSplitCodeOutside) return false;
    const int32_t check = context->recordPath[record];
    if (check == kSplitPathUnknown) return false;
    if (!centroidFollowsPath(context->pathChecks.data(), context->pathChecks.size(), check, p, t * toleranceSmall))
        return false;
    *inside = code == kSplitCodeInside;
    return true;
}
// The centroid isFaceInsideTree tests for a face (its corners' world
// positions); false when a corner pointer is missing.
bool splitFaceCentroid(const MeshFace* face, Vector3* centroid);

// The number of splitting nodes of a tree.
int countSplittingNodes(const SplitTreeNode* node);
