// Oriented bounding-box trees of rigid bodies and the count-and-buffer pairs
// that collision keeps per body.
#pragma once

#include "base/math3d.h"

#include <cstdint>

// One box of a box tree, allocated with new. kind 2 is a leaf; kind 1 an
// internal node whose second and third children hold the boxes of its parts;
// kind 4 a chain node whose box bounds its single (second) child.
struct BoxTreeNode {
  unsigned char kind;
  Vector3 centre;             // in the mesh's local coordinates
  Vector3 axis[3];            // unit axes of the box
  float halfExtent[3];        // half size along each axis
  float negHalfExtent[3];     // the same values negated
  BoxTreeNode* children[3];   // null in a leaf
  int32_t leafCount;          // leaves of the tree, in a box built for tag 0
};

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
