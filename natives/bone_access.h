// Checked access of the skeleton natives to the bone trees of the current
// scene's world objects and to the clones that show them. Every tree, node,
// key and clone number a script passes goes through these look-ups, so a bad
// number gives the native's failure value and never a read outside a table.
#pragma once

#include <cmath>

#include "base/matrix4.h"
#include "mesh/bone_animation.h"
#include "mesh/bone_tree.h"
#include "mesh/pivot_chain.h"
#include "natives/object_tables.h"
#include "scene/scene_context.h"

namespace bonenatives {

// The tree of world object wo: the scene's tree table, else the object's own
// pointer; null for a number outside the table or an object without one.
inline BoneTree* worldTreeAt(int wo)
{
    const SceneContext* s = currentScene;
    if (s == nullptr || wo < 0 || wo >= kSceneWorldObjects) return nullptr;
    if (s->worldBoneTrees[wo]) return s->worldBoneTrees[wo];
    const MeshObject* o = objectnatives::worldObjectAt(wo);
    return o ? o->boneTree : nullptr;
}

inline bool isBoneKey(int k) { return k >= 0 && k < kBoneMaxKeys; }

// Highest node id + 1 (0 for a tree without a root).
inline int treeNodeCount(BoneTree* tree)
{
    int count = 0;
    if (tree && tree->root) countTreeNodes(tree, tree->root, &count);
    return count;
}

// Node id of the tree; null for an id outside 0 .. count - 1 or a missing id.
inline BoneNode* treeNode(BoneTree* tree, int id, int count)
{
    if (!tree || id < 0 || id >= count) return nullptr;
    BoneNode* node = nullptr;
    findTreeNode(tree, tree->root, &node, id);
    return node;
}
inline BoneNode* treeNode(BoneTree* tree, int id) { return treeNode(tree, id, treeNodeCount(tree)); }

// updateTreeMatrices with a palette of at least one matrix per node id (a
// tree built without one gets it here), so every node's matrix is written.
inline void updateMatrices(BoneTree* tree, int count)
{
    if (tree->matrixCount < count || !tree->matrices) allocateTreeMatrices(tree, count);
    updateTreeMatrices(tree);
}

// Node id's matrix after updateMatrices; null when the palette lacks it.
inline const Matrix4* nodeMatrix(const BoneTree* tree, int id)
{
    if (!tree->matrices || id < 0 || id >= tree->matrixCount) return nullptr;
    return &tree->matrices[id];
}

// The chain of node from it up to the root, with its joints (pivotChain).
inline void computeChain(BoneTree* tree, BoneNode* node)
{
    fillPivotChain(tree, node);
    computePivotBoneChain();
}
// P0, the node's joint in tree space.
inline Vector3 chainJoint() { return pivotChain.chainPositions[0]; }
// P0 - P1, the bone from the parent's joint; zero for the root, which has
// no bone above it.
inline Vector3 chainBone()
{
    if (pivotChain.chainCount < 2) return {0, 0, 0};
    return objectnatives::vecSub(pivotChain.chainPositions[0], pivotChain.chainPositions[1]);
}
inline const Matrix4& chainMatrix() { return pivotChain.chainMatrices[0]; }

// The 3 x 3 part of m applied to a direction (row vector, no translation).
inline Vector3 turnVector(const Vector3& v, const Matrix4& m)
{
    return {v.x * m.m[0] + v.y * m.m[4] + v.z * m.m[8], v.x * m.m[1] + v.y * m.m[5] + v.z * m.m[9],
            v.x * m.m[2] + v.y * m.m[6] + v.z * m.m[10]};
}

inline Matrix4 multiply(const Matrix4& a, const Matrix4& b)
{
    Matrix4 out;
    mat4Multiply(&out, &a, &b);
    return out;
}

// Euler angles in degrees of a matrix's rotation (x 180 / 3.1415927).
inline Vector3 eulersDegreesOf(const Matrix4& m)
{
    float x, y, z;
    mat4ToEulers(&m, &x, &y, &z);
    const float toDegrees = 180.0f / 3.1415927f;
    return {x * toDegrees, y * toDegrees, z * toDegrees};
}

// identity x euler rotation (degrees) + translation.
inline Matrix4 placementOf(const Vector3& position, const Vector3& rotation)
{
    Matrix4 m;
    mat4Identity(&m);
    mat4MulEulersDegrees(&m, rotation.x, rotation.y, rotation.z);
    mat4AddTranslation(&m, position.x, position.y, position.z);
    return m;
}

// ---- clones ----

inline CloneSlot* cloneAt(int n) { return sceneClone(currentScene, n); }

// The tree of the clone's world object; null for a clone of an added object
// or of an object without a tree.
inline BoneTree* cloneTree(const CloneSlot* slot)
{
    if (!slot || slot->sourceKind >= 2) return nullptr;
    return worldTreeAt(slot->object);
}

// Poses the shared tree with the clone's animation state.
inline void poseByClone(BoneTree* tree, const CloneSlot* slot)
{
    if (slot->twoPairs)
        interpolateTreeTwoAnimations(tree, slot->key1, slot->key2, slot->t1, slot->secondKey1, slot->secondKey2,
                                     slot->t2, slot->t);
    else interpolateTreeKeys(tree, slot->key1, slot->key2, slot->t);
}

// Gives the clone its own copy of the tree's node matrices (skeleton mode
// 2): the copy is made again, identities first, whenever the tree's node
// count has grown past it.
inline void copyClonePivots(CloneSlot* slot, const BoneTree* tree, int count)
{
    if (!slot->pivotMatrices || slot->pivotMatrixCount < count) {
        delete[] slot->pivotMatrices;
        slot->pivotMatrices = new Matrix4[count];
        slot->pivotMatrixCount = count;
        for (int i = 0; i < count; i++) mat4Identity(&slot->pivotMatrices[i]);
    }
    for (int i = 0; i < count && i < tree->matrixCount; i++) slot->pivotMatrices[i] = tree->matrices[i];
    slot->hasPivots = 2;
}

// The clone's placement from its fields: scale (when asked), euler rotation
// in degrees, then its position as translation.
inline Matrix4 clonePlacement(const CloneSlot* slot, bool withScale)
{
    Matrix4 m;
    mat4Identity(&m);
    if (withScale) mat4MulScale(&m, slot->scale.x, slot->scale.y, slot->scale.z);
    mat4MulEulersDegrees(&m, slot->rotation.x, slot->rotation.y, slot->rotation.z);
    mat4AddTranslation(&m, slot->position.x, slot->position.y, slot->position.z);
    return m;
}

}  // namespace bonenatives
