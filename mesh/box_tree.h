// Oriented bounding boxes of a mesh's faces by tag (box trees), and the
// count-and-buffer pairs that collision keeps per body. Rigid bodies keep the
// box of their mesh copy; the mesh operations map along the boxes' axes.
#pragma once

#include <cstdint>

#include "base/math3d.h"

struct MeshObject;

// One box of a box tree, allocated with new. kind 2 is a leaf (every box the
// builders make); kind 1 an internal node whose second and third children
// hold the boxes of its parts; kind 4 a chain node whose box bounds its single
// (second) child. The box carries no margin: its faces touch the outermost
// vertices.
struct BoxTreeNode {
    unsigned char kind;
    Vector3 centre;            // in the mesh's local coordinates
    Vector3 axis[3];           // unit axes of the box (rows of the principal-axes matrix)
    float halfExtent[3];       // half size along each axis
    float negHalfExtent[3];    // the same values negated
    BoxTreeNode* children[3];  // null in a leaf
    int32_t leafCount;         // leaves of the tree in a box built for tag 0; 0 for other tags
};

// The builders' counter record: the second word counts the leaves made; a
// build for tag 0 starts it again from 0.
struct BoxTreeCounter {
    int32_t reserved;
    int32_t leafCount;
};

// The box of the faces whose tag is `tag`: centre at their vertices' mean
// (a vertex counted once per face), axes the principal axes of their
// covariance, half extents from the vertices' projections. Every vertex's
// `mark` becomes 1 when a face of the tag uses it, else 0. A tag without
// faces gives identity axes and zero extents at the centre of the mesh's
// local vertex bounds (the origin for a mesh without vertices). Faces whose
// vertex indices lie outside the vertex array are left out. level is passed
// by every caller as 0 and not read. Returns a new leaf; counter is updated.
BoxTreeNode* buildBoxTree(BoxTreeCounter* counter, MeshObject* mesh, int32_t tag, int32_t level);
// The same builder under the name the generation-command operations use.
BoxTreeNode* buildGenBoxTree(BoxTreeCounter* counter, MeshObject* mesh, int32_t tag, int32_t level);

// Frees the node's three children (each recursively, when not null) and then
// the node. context is passed along and not read.
void freeBoxTree(void* context, BoxTreeNode* node);

// A count and a malloc'd buffer of ints.
struct IntBuffer {
    int32_t count;
    int32_t* buffer;
};

// Zeroes the count and frees the buffer; the record itself stays with its owner.
void freeIntBuffer(IntBuffer* pair);
