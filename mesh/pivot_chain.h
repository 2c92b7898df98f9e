// Pivot chains: the nodes from one bone up to the root with their
// object-space matrices and joint positions, computed without the whole
// tree; and the cyclic-coordinate-descent inverse kinematics that turns a
// bone's ancestors so that its pivot moves towards a target.
#pragma once

#include "mesh/bone_tree.h"

constexpr int kPivotChainSize = 128;
constexpr int kPivotChainMaxNodes = kPivotChainSize - 1;  // the matrix after the last node is the identity

struct PivotChain {
    BoneNode* chainNodes[kPivotChainSize];  // 0 the bone of interest, then each one's parent
    int32_t chainCount;
    Vector3 chainPositions[kPivotChainSize];  // each node's pivot in object space
    Matrix4 chainMatrices[kPivotChainSize];   // each node's object-space matrix; entry chainCount identity
};

// The one chain of the process (main thread only).
extern PivotChain pivotChain;

// Fills the chain from node: the node, its parent, and so on up to and
// including the tree's root. The filling stops early, without the root, at
// a node without a parent, at a node already in the chain (a cyclic parent
// link) and after 127 nodes. A null node gives an empty chain.
void fillPivotChain(BoneTree* tree, BoneNode* node);
// chainMatrices and chainPositions of the current chain: each node turned
// about its pivot by its eulers and rotation and moved by its translate
// (neither scale nor alteration), then placed by the nodes above it.
void computePivotBoneChain();
// Turns the ancestors of node id between it and the root, nearest first,
// for 10 passes, so that its pivot approaches its position plus
// (-8 dx, 8 dy, -8 dz); the root and the node itself keep their rotations.
// Nothing happens when the tree has no such node or the chain has fewer
// than 3 nodes. Node matrices are not updated.
void solveTreeInverseKinematics(BoneTree* tree, int nodeId, float dx, float dy, float dz);
