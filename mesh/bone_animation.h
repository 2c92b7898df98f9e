// Posing a skeleton from its keys: between two keys of one animation, or as
// the weighted blend of two animations, each between two keys; the periodic
// swing (alteration) of every node; copies between the current pose and a
// key. Posing computes no matrices: callers run updateTreeMatrices after.
#pragma once

#include "mesh/bone_tree.h"

// Key numbers are clamped to 0..1,023 on entry; keys a node does not store
// read as constructed.

// Poses every node between keys a and b at t (key a's pose exactly when a
// equals b; otherwise linear Euler angles, translation and scale and a
// shortest-path slerp of the rotations) and computes its alteration from
// the phase of a and t. Records keyA, keyB, t and twoAnimations = 0.
void interpolateTreeKeys(BoneTree* tree, int a, int b, float t);
// Poses every node as the blend, by w, of the pose between k1 and k2 at t1
// and the pose between sk1 and sk2 at t2; the alteration follows k1 and t1.
// Records all seven values and twoAnimations = 1.
void interpolateTreeTwoAnimations(BoneTree* tree, int k1, int k2, float t1, int sk1, int sk2, float t2, float w);
// alterationValue := sin(f x pi) x alteration with x = (k + t) / modulo and
// f = x - trunc(x) for x above 0, x + 1 - trunc(x) otherwise (1 at 0): the
// swing rises from 0 to the full amplitude and back once every modulo keys.
// A modulo below 1 counts as 1.
void computeBoneAlteration(BoneNode* node, int k, float t);
// Key k of every node becomes its current eulers, rotation, scale and
// translate; the alteration stays.
void setTreePoseFromKey(BoneTree* tree, int k);
// The reverse: every node's current pose becomes its key k.
void storeTreePoseToKey(BoneTree* tree, int k);
// Every node's alteration and alterationValue become zero and its modulo 1;
// the tree's alterationOn stays as it is.
void resetTreeNodeWobble(BoneTree* tree);
