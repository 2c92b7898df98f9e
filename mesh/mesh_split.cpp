// The split engine's context (its working arrays and tree), the freeing of
// trees, and the inside test of one face's centroid. The trees are built in
// mesh_split_cutter_tree.cpp and mesh_split_loop_tree.cpp, faces split in
// mesh_split_faces.cpp, many points tested in mesh_split_inside.cpp.
#include "mesh/mesh_split.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <type_traits>
#include <utility>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "mesh/mesh_split_internal.h"

using namespace split_engine;

// Sets root to null without freeing it, so a context that still owns a tree must go through
// clearSplitTree first.
void initMeshSplitContext(MeshSplitContext* context)
{
    if (!context) return;
    context->root = nullptr;
    context->treeToleranceFactor = 1.0f;
    // Swapping with an empty temporary gives the storage back, which clear() would not do.
    std::vector<SplitFace>().swap(context->splitFaces);
    std::vector<SplitVertex>().swap(context->splitVertices);
    std::vector<int32_t>().swap(context->recordPath);
    std::vector<SplitPathCheck>().swap(context->pathChecks);
    context->coplanarPatches = 0;
    context->centroid = {0.0f, 0.0f, 0.0f};
    context->peakWorkingBytes = 0;
}

void freeSplitTreeNode(SplitTreeNode* node)
{
    // Iterative, so deep trees (one plane per face) free without deep recursion.
    std::vector<SplitTreeNode*> stack;
    if (node) stack.push_back(node);
    while (!stack.empty()) {
        SplitTreeNode* n = stack.back();
        stack.pop_back();
        if (n->storage == 1) {
            // The slab header lies directly before the root node, so one NodeSlab back from the
            // root is the block to free. The children are not pushed, since they go with the
            // slabs.
            freeNodeSlabs(reinterpret_cast<NodeSlab*>(n) - 1);
            continue;
        }
        if (n->storage != 0) continue;  // freed with its tree's root
        // Only a splitting node's child pointers are followed, and they are read before the node
        // is deleted.
        if (n->kind == kSplitNodeSplitting) {
            if (n->front) stack.push_back(n->front);
            if (n->back) stack.push_back(n->back);
        }
        delete n;
    }
}

void clearSplitTree(MeshSplitContext* context)
{
    if (!context) return;
    freeSplitTreeNode(context->root);
    context->root = nullptr;
}

void freeMeshSplitArrays(MeshSplitContext* context)
{
    if (!context) return;
    // Taken before the swaps below, which drop the capacities to nothing; capacity counts rather
    // than size, because it is the storage really held. The path arrays are not included.
    const size_t bytes =
        context->splitFaces.capacity() * sizeof(SplitFace) + context->splitVertices.capacity() * sizeof(SplitVertex);
    if (bytes > context->peakWorkingBytes) context->peakWorkingBytes = bytes;
    std::vector<SplitFace>().swap(context->splitFaces);
    std::vector<SplitVertex>().swap(context->splitVertices);
    std::vector<int32_t>().swap(context->recordPath);
    std::vector<SplitPathCheck>().swap(context->pathChecks);
}

namespace {

// Reads the corner pointers unchecked, so each caller tests them first; the world positions must
// be up to date.
Vector3 faceCentroid(const MeshFace* face)
{
    const Vector3 a = face->vp[0]->world, b = face->vp[1]->world, c = face->vp[2]->world;
    return {(a.x + b.x + c.x) / 3.0f, (a.y + b.y + c.y) / 3.0f, (a.z + b.z + c.z) / 3.0f};
}

bool endsInBackLeaf(const SplitTreeNode* node, const Vector3& centroid, float t)
{
    const float threshold = t * toleranceSmall;
    // The compare is strict: a centroid exactly at the threshold goes to the back, as does one
    // whose distance is NaN. A missing child ends the walk with null, which counts as not inside.
    while (node && node->kind == kSplitNodeSplitting)
        node = dot(node->normal, centroid) + node->offset > threshold ? node->front : node->back;
    return node && node->kind == kSplitLeafBack;
}

}  // namespace

bool isFaceInsideTree(MeshSplitContext* context, SplitTreeNode* node, const MeshFace* face, float t)
{
    if (!context || !node || !face || !face->vp[0] || !face->vp[1] || !face->vp[2]) return false;
    // Only a start at the root computes the centroid. A start at a lower node tests the one left
    // in the context, so the same face must have been tested from the root before; its corners are
    // then only checked for null.
    if (node == context->root) context->centroid = faceCentroid(face);
    return endsInBackLeaf(node, context->centroid, t);
}

bool isFaceInsideTreeFromRoot(const SplitTreeNode* root, const MeshFace* face, float t)
{
    if (!root || !face || !face->vp[0] || !face->vp[1] || !face->vp[2]) return false;
    return endsInBackLeaf(root, faceCentroid(face), t);
}

// Walks with its own stack, so a long chain of nodes cannot exhaust the call stack; leaves are
// dropped as they are popped.
int countSplittingNodes(const SplitTreeNode* node)
{
    int n = 0;
    std::vector<const SplitTreeNode*> stack;
    if (node) stack.push_back(node);
    while (!stack.empty()) {
        const SplitTreeNode* x = stack.back();
        stack.pop_back();
        if (x->kind != kSplitNodeSplitting) continue;
        n++;
        if (x->front) stack.push_back(x->front);
        if (x->back) stack.push_back(x->back);
    }
    return n;
}

// On false the output is left unwritten, so the caller must check the result before reading it.
bool splitFaceCentroid(const MeshFace* face, Vector3* centroid)
{
    if (!face || !face->vp[0] || !face->vp[1] || !face->vp[2]) return false;
    *centroid = faceCentroid(face);
    return true;
}
