// Bone-tree dynamics: a world object's skeleton stepped by a small dense
// articulated solver instead of its keys. Every bone is a rigid body of six
// velocity variables (angular, then linear); every parent-child link adds
// four constraint rows from the point Jacobians of the parent at the
// attachment point and of the child at its origin. Drive and gravity act on
// the bones, the whole system is solved at once and the orientations are
// integrated. The state lives in two keys of the tree: `key` is the pose the
// object is drawn with, `vit` the solver's orientation (rotation slot),
// angular velocity (Euler slot) and linear velocity (translation slot) from
// step to step.
#pragma once

#include <vector>

#include "base/math3d.h"

struct BoneTree;
struct BoneNode;
struct MatrixNM;

inline constexpr int kBonesTreeMaxBones = 256;

// "int setPhysicBonesTreeAttenuation(float att)": 1.0 at start; the slerp
// towards the identity after each integration is 1 - attenuation.
extern float bonesTreeAttenuation;
// "int setBonesTreeRootFixed(int toggle)" clears it for toggle 1, sets it
// otherwise; set at start.
extern bool bonesTreeRootFree;

// The bones of a tree by id, 0 to the highest id, when the tree is one the
// solver and the deformables may walk: it has a root, every id from 0 to
// the highest is there once, no node is listed as a child by more than one
// node (nor twice by one), the root by none, and every listed child is a
// node of the tree. Empty otherwise.
std::vector<BoneNode*> strictTreeBones(BoneTree* tree);

// The system of one step, for the bones of strictTreeBones: a of
// (6n + 4f) x (6n + 4f) and r of (6n + 4f) x 1, f being the links. False,
// both left empty, for a tree the solver refuses.
bool buildBonesTreeSystem(BoneTree* tree, int key, int vit, Vector3 drive, int base, float momentum, float velocity,
                          Vector3 gravity, MatrixNM* a, MatrixNM* r);

// One step of length dt. The root flag (calcPhysicRootFullBonesTree) also
// integrates bone 0 whatever its children, moves its translation key by
// 0.3 x v and holds its height at ymax. Returns 0 when stepped, -1 with
// nothing changed for no tree, a tree that is not strict or has more than
// 256 bones, a key or vit outside 0..1,023 or a value that is not finite.
int calcPhysicBonesTreeCommon(BoneTree* tree, int key, int vit, Vector3 drive, float dt, int base, float momentum,
                              float velocity, Vector3 gravity, bool rootFlag, float ymax);
