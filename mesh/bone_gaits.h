// Procedural walk, run and jump cycles for skeletons: from the elbow and
// knee nodes the gait finds the other limb nodes, decides from the
// shoulders which Euler axis swings and which sways, and writes Euler
// angles (degrees) into a run of keys of the limb nodes and a vertical drop
// into the root's key translations.
#pragma once

#include "mesh/bone_tree.h"

enum GaitMode {
    kGaitWalkBiped = 0,
    kGaitWalkQuadruped = 1,
    kGaitRunQuadruped = 2,
    kGaitRunBiped = 3,
    kGaitJumpBiped = 4,
};

// Writes the cycle of mode from key k0: for the walks and runs the 2 n keys
// k0 .. k0 + 2n - 1 (then rotated 1, 0, 1 or 3 times, by mode), for the
// jump the n keys k0 .. k0 + n - 1. L is the step length, B the pelvis
// swing, G the sideways sway of the hips; eL, eR, kL and kR the ids of the
// elbows and knees. Node ids are taken to run from 0 to the node count - 1.
// Gives 0 (nothing written) for L < 0; -1 (nothing written) for an elbow or
// knee id outside the tree, non-finite L, B or G, n below 1, keys beyond
// 0 .. 1,023, a knee or elbow without a parent node (no hip or shoulder), a
// tree without a parentless node, a jump without a left foot (the node
// below kL) and a tree whose pivots all have one height; 1 otherwise (also
// for a mode outside 0 to 4, which writes nothing).
int setupGaitKeys(BoneTree* tree, int mode, int k0, int n, float L, float B, float G, int eL, int eR, int kL, int kR);
// For every node: keys a+1 .. a+m-1 move one place down and key a becomes
// key a+m-1 (Euler angles, rotation and translation; the scale stays).
// Nothing for m below 2 or keys beyond 0 .. 1,023.
void rotateTreeKeys(BoneTree* tree, int a, int m);
// The y of the node's matrix translation with the tree posed at key b from
// an identity base; the current pose and the matrices are put back after.
// 0 for an id that names no node.
float nodeHeightAtKey(BoneTree* tree, int id, int b);
