// Deformables: an animated object's bone tree made into a chain of linked
// rigid bodies of a physics environment. One small sphere piece (an added
// object with its body) per bone, and one link between each bone's piece and
// its parent's: a joint, a spring, or a pin to the world. The environment's
// step moves the pieces; the skin follows them through per-bone matrices
// (updateCloneDeformableMatrices for a clone, updateWorldDeformableMatrices
// for a world object's own tree). The deformables are recorded in the
// scene's DeformableTable (scene->deformables).
//
// The settings of physics/physics_settings.h steer the build: deformableSize
// (piece size), deformablesProp (the pieces' prop tag), normalFriction and
// fixedFriction, deformableCollision, springConstant (> 0: springs), fixedUp
// (pin the lowest pieces), reallink, relaxLinks and relaxationToggle.
#pragma once

#include <cstdint>

#include "base/math3d.h"

struct SceneContext;
struct BoneTree;
struct BoneNode;
struct EnvLink;

// The node table of the tree check holds ids 0 to 2,047.
inline constexpr int kDeformableNodeIds = 2048;

// Refusals: -1 and nothing made for a clone or world object number outside
// its table, a slot without an environment, a world object without a bone
// tree, a deformableSize or springConstant that is not finite, a tree
// whose ids do not run from 0 without gaps or reach 2,048, a
// full DeformableTable, too few added-object slots for the pieces, or an
// environment without room for one body per bone.

// A deformable of clone c showing world object w, in environment slot e.
// The result is the new row; -1 also when w has vertex-animation keys or the
// clone already has pivot matrices.
int setCloneDeformableCommon(SceneContext* scene, int c, int w, int e);
// A deformable of world object w's own tree, in environment slot e. The
// result is the new row; 0 without change when the tree already has one.
int setWOtoDeformableCommon(SceneContext* scene, int e, int w);

// One piece per bone into the added-object slots from the added-object
// count on (the caller raises the count): a sphere of radius deformableSize
// x 0.7 scaled by the tree's bone lengths, at bone j's posed pivot placed by
// M, R's rotation baked into its vertices. Every bone's bodyIndex becomes
// its piece number from the first piece. lowestPieceY takes the lowest
// piece's height when fixedUp is set.
void createDeformablePieces(SceneContext* scene, BoneTree* tree, int n, const Matrix4& M, const Matrix4& R,
                            float* lowestPieceY);
// The links of the walk from node (the root starts a fresh walk) between
// the pieces from first on, in environment slot e; L is the list links are
// appended to (none: a new list). Each link made is stored in its parent's
// childLinks.
void buildDeformableLinks(SceneContext* scene, int e, BoneTree* tree, BoneNode* root, BoneNode* node, EnvLink* L,
                          int first, float lowestPieceY);

// The clone's pivot matrix of every bone from node (the root for all):
// translation(-pivot) x rotation(clone's rotation) x its piece's body matrix.
void updateCloneDeformableMatrices(SceneContext* scene, int c, BoneTree* tree, BoneNode* node);
// The same for world object w's own deformable, into its tree's matrices,
// with the rotation the object had when the deformable was made. 0 when
// written, -1 when w has no deformable.
int updateWorldDeformableMatrices(SceneContext* scene, int w);
