// Skeleton query natives: node counts, depths, children and names of a world
// object's bone tree, where a joint lies and how it is turned (in the tree's
// space, in the world through the object's placement, or through a clone
// after posing the shared tree with the clone's own keys), the pose extents
// of the skinned vertices, and the clones' own node matrices.
//
// Every tree, node, key, clone and vertex number is checked first: an object
// without a tree, a missing node or a bad key gives -1 (0 for counts) with
// nothing written. A pivot number at or past the node count gives 0 and
// leaves the output as it was.
#include <algorithm>
#include <cstring>
#include <string>

#include "base/matrix4.h"
#include "natives/bone_access.h"
#include "natives/native_api.h"
#include "natives/native_bodies.h"

using namespace bonenatives;
using objectnatives::placePoint;
using objectnatives::readVector;
using objectnatives::writeMatrix;
using objectnatives::writeVector;

namespace {

// Serves as the result when there is no vertex to measure or a key is bad. It is no lower limit:
// poseExtent replaces it with the first vertex it measures, so real heights below -10000 still
// come through.
constexpr float kNoGround = -10000.0f;

// ---- counts, children, depth, names ----

int32_t getNbNodesBonesTree(ScriptVariable* p)
{
    const int wo = p[0].intValue;
    if (wo < 0 || wo >= objectnatives::worldCountOf()) return 0;
    return treeNodeCount(worldTreeAt(wo));
}

int32_t getNbTreeBones(ScriptVariable* p) { return treeNodeCount(worldTreeAt(p[0].intValue)); }

// The third argument is the name of a script array, not the array itself. Child ids are packed
// from index 0 and empty child slots are skipped: with childCount 3 and slot 1 null, the array
// receives the ids of slots 0 and 2 and the result is 2.
int32_t getChildsNodeBonesTree(ScriptVariable* p)
{
    const int wo = p[0].intValue;
    if (wo < 0 || wo >= objectnatives::worldCountOf()) return -1;
    BoneNode* node = treeNode(worldTreeAt(wo), p[1].intValue);
    if (!node) return -1;
    ScriptFunction* function = nativeRunningFunction();
    const std::string name = nativeCellText(function, &p[2]);
    // The array is looked up by name in the function now running, so a misspelt name ends here
    // with -1 before anything is written.
    ScriptVariable* array = nativeFindVariable(function, name.c_str());
    if (!array) return -1;
    // The clamp keeps the loop inside ids, which has kBoneChildSlots entries, whatever childCount
    // holds.
    const int children = std::clamp(node->childCount, 0, kBoneChildSlots);
    int32_t ids[kBoneChildSlots];
    int listed = 0;
    for (int i = 0; i < children; i++)
        if (node->children[i]) ids[listed++] = node->children[i]->id;
    nativeWriteInts(array, 0, ids, listed);  // never more than the array holds
    return listed;
}

// Counts parent links from the node up to the root: the root gives 0, its direct children 1. A
// node whose chain ends in a null parent before the root gives the number of links walked.
int32_t getDepthNodeBonesTree(ScriptVariable* p)
{
    const int wo = p[0].intValue;
    if (wo < 0 || wo >= objectnatives::worldCountOf()) return -1;
    BoneTree* tree = worldTreeAt(wo);
    BoneNode* node = treeNode(tree, p[1].intValue);
    if (!node) return -1;
    int depth = 0;
    // A parent link that loops ends at the marks' bound instead of spinning.
    while (node != tree->root && node->parent && depth < kBoneTreeMaxMarks) {
        node = node->parent;
        depth++;
    }
    return depth;
}

// The lowest node id whose name is exactly `name`; -1 when none.
int indexOfName(BoneTree* tree, const std::string& name)
{
    if (!tree) return -1;
    // The position in this list is the node id, and ids without a node are null entries. Walking
    // it upwards is what makes the lowest id win when several nodes share a name.
    const std::vector<BoneNode*> nodes = listTreeNodesById(tree);
    for (size_t id = 0; id < nodes.size(); id++) {
        const BoneNode* n = nodes[id];
        // The compare stops after kBoneNameSize characters, so a stored name that fills its buffer
        // without a terminator is never read past its end. The length test then rejects longer
        // texts that agree only that far: were the size 4, a stored "abcd" would otherwise match
        // "abcdef".
        if (n && std::strncmp(n->name, name.c_str(), kBoneNameSize) == 0 && name.size() < size_t(kBoneNameSize))
            return int(id);
    }
    return -1;
}

int32_t getWOTreeIndexBoneByName(ScriptVariable* p)
{
    return indexOfName(worldTreeAt(p[0].intValue), nativeCellText(nativeRunningFunction(), &p[1]));
}

int32_t getCloneIndexBoneByName(ScriptVariable* p)
{
    return indexOfName(cloneTree(cloneAt(p[0].intValue)), nativeCellText(nativeRunningFunction(), &p[1]));
}

// Gives the same count as getNbTreeBones under a second script name.
int32_t getWOTreeNBNode(ScriptVariable* p) { return treeNodeCount(worldTreeAt(p[0].intValue)); }

// Counts child slots, empty ones included, so it can exceed what getChildsNodeBonesTree lists. It
// is the bound for the last argument of getWOTreeNodeIDNext. A missing node gives 0, the same as a
// leaf.
int32_t getWOTreeNodeNBNext(ScriptVariable* p)
{
    BoneNode* node = treeNode(worldTreeAt(p[0].intValue), p[1].intValue);
    return node ? std::clamp(node->childCount, 0, kBoneChildSlots) : 0;
}

// The last argument is a slot position, not a node id. A script walks it from 0 to the count of
// getWOTreeNodeNBNext minus 1 and must expect -1 for an empty slot in between.
int32_t getWOTreeNodeIDNext(ScriptVariable* p)
{
    BoneNode* node = treeNode(worldTreeAt(p[0].intValue), p[1].intValue);
    const int next = p[2].intValue;
    if (!node || next < 0 || next >= std::clamp(node->childCount, 0, kBoneChildSlots) || !node->children[next])
        return -1;
    return node->children[next]->id;
}

// The node's pivot through its current matrix; (0, 0, 0) and 0 for a
// missing node, the output untouched without a tree.
int32_t getWOTreeNodePivot(ScriptVariable* p)
{
    BoneTree* tree = worldTreeAt(p[0].intValue);
    if (!tree) return 0;
    BoneNode* node = treeNode(tree, p[1].intValue);
    // Neither a pose nor updateMatrices runs here, so the matrix is whatever earlier calls left
    // for this node.
    const Matrix4* m = node ? nodeMatrix(tree, node->id) : nullptr;
    if (!m) {
        writeVector(p, 2, {0, 0, 0});
        return 0;
    }
    // Success is 1 here, unlike getXYZPivotBonesTree, where success is 0.
    writeVector(p, 2, placePoint(node->pivot, *m));
    return 1;
}

// ---- keys and the current pose of one node ----

int32_t getEulersKeyBonesTree(ScriptVariable* p)
{
    // The key is checked before any lookup, since boneKeyEulers takes the number as it is. The
    // node's current pose is neither used nor changed by this native.
    if (!isBoneKey(p[1].intValue)) return -1;
    BoneNode* node = treeNode(worldTreeAt(p[0].intValue), p[2].intValue);
    if (!node) return -1;
    return writeVector(p, 3, boneKeyEulers(node, p[1].intValue)) ? 0 : -1;
}

int32_t getPivotsKeyBonesTree(ScriptVariable* p)
{
    if (!isBoneKey(p[1].intValue)) return -1;
    BoneNode* node = treeNode(worldTreeAt(p[0].intValue), p[2].intValue);
    if (!node) return -1;
    return writeVector(p, 3, boneKeyTranslate(node, p[1].intValue)) ? 0 : -1;
}

// Reads the node's current eulers, not a key. The tree is shared, so this is what the last pose or
// edit left there, which may have come from a clone.
int32_t getWorldBonesEulers(ScriptVariable* p)
{
    BoneNode* node = treeNode(worldTreeAt(p[0].intValue), p[1].intValue);
    if (!node) return -1;
    return writeVector(p, 2, node->eulers) ? 0 : -1;
}

int32_t getWorldBonesTranslate(ScriptVariable* p)
{
    BoneNode* node = treeNode(worldTreeAt(p[0].intValue), p[1].intValue);
    if (!node) return -1;
    return writeVector(p, 2, node->translate) ? 0 : -1;
}

// ---- pivot queries in tree and world space ----

// The pivot's node for a pivot query: 1 with the node, 0 for a pivot at or
// past the node count (nothing to write), -1 for no tree or a missing node.
int pivotNode(BoneTree* tree, int pivot, BoneNode** out)
{
    if (!tree) return -1;
    const int count = treeNodeCount(tree);
    // This test has to come before treeNode, because a null node from there would turn the 0 into
    // -1. With 20 nodes, pivot 20 gives 0, while pivot 5 with no node behind it gives -1.
    if (pivot >= count) return 0;
    *out = treeNode(tree, pivot, count);
    return *out ? 1 : -1;
}

// Poses the tree between two checked keys; false for a bad key.
bool poseBetween(BoneTree* tree, int k1, int k2, float t)
{
    // Both keys are checked before the tree is touched, so one bad key leaves the previous pose
    // whole. The factor t is passed on without clamping.
    if (!isBoneKey(k1) || !isBoneKey(k2)) return false;
    // The pose is written into the tree itself and stays there after the native returns, so later
    // queries that do not pose will read it.
    interpolateTreeKeys(tree, k1, k2, t);
    return true;
}

// Eulers are read straight from the node. Joint is the chain's joint in tree space, and WorldJoint
// is that same joint taken through the object's worldMatrix.
enum class Want { Eulers, Joint, WorldJoint };

// The shared road of the tree-space pivot queries: pose (when asked), find
// the pivot, compute its chain, write the value.
int32_t pivotQuery(ScriptVariable* p, bool pose, Want want, int out)
{
    BoneTree* tree = worldTreeAt(p[0].intValue);
    if (!tree) return -1;
    // When posing, arguments 2 to 4 are the two keys and t, which is why the output then sits at
    // index 5 instead of 2. The pose comes before the pivot check, so a pivot past the count still
    // leaves the tree in the new pose.
    if (pose && !poseBetween(tree, p[2].intValue, p[3].intValue, p[4].floatValue)) return -1;
    BoneNode* node = nullptr;
    const int found = pivotNode(tree, p[1].intValue, &node);
    // A pivot past the count returns 0, the same value as success, so a script cannot tell the two
    // apart by the result alone.
    if (found <= 0) return found;
    if (want == Want::Eulers) return writeVector(p, out, node->eulers) ? 0 : -1;
    // chainJoint takes no argument: it hands back the result of the latest computeChain. Nothing
    // that computes another chain may come between this call and the reads below.
    computeChain(tree, node);
    if (want == Want::Joint) return writeVector(p, out, chainJoint()) ? 0 : -1;
    // The object is needed only for the world placement, so the tree-space kinds work without
    // looking it up.
    const MeshObject* o = objectnatives::worldObjectAt(p[0].intValue);
    if (!o) return -1;
    return writeVector(p, out, placePoint(chainJoint(), o->worldMatrix)) ? 0 : -1;
}

// The last number is the argument index of the output vector: 2 for the natives without keys, 5
// for those that take two keys and t first. This body is registered under two script names, with
// and without "Local".
int32_t getEulersPivotBonesTree(ScriptVariable* p) { return pivotQuery(p, false, Want::Eulers, 2); }
int32_t getLocalXYZPivotBonesTree(ScriptVariable* p) { return pivotQuery(p, false, Want::Joint, 2); }
int32_t getXYZPivotBonesTree(ScriptVariable* p) { return pivotQuery(p, false, Want::WorldJoint, 2); }
int32_t getLocalApplyEulersPivotBonesTree(ScriptVariable* p) { return pivotQuery(p, true, Want::Eulers, 5); }
int32_t getLocalApplyXYZPivotBonesTree(ScriptVariable* p) { return pivotQuery(p, true, Want::Joint, 5); }
int32_t getPositionPivotBonesObjTree(ScriptVariable* p) { return pivotQuery(p, true, Want::WorldJoint, 5); }

int32_t getRotationEulersPivotBonesObjTree(ScriptVariable* p)
{
    // Unlike pivotQuery, this takes the turn from the node's full matrix instead of the chain, and
    // it looks up the object before posing, so a missing object leaves the pose alone.
    BoneTree* tree = worldTreeAt(p[0].intValue);
    const MeshObject* o = objectnatives::worldObjectAt(p[0].intValue);
    if (!tree || !o) return -1;
    if (!poseBetween(tree, p[2].intValue, p[3].intValue, p[4].floatValue)) return -1;
    BoneNode* node = nullptr;
    const int found = pivotNode(tree, p[1].intValue, &node);
    if (found <= 0) return found;
    // Must follow the pose, since the node matrices are rebuilt from it. Without this call the
    // turn would belong to an earlier pose.
    updateMatrices(tree, treeNodeCount(tree));
    const Matrix4* m = nodeMatrix(tree, node->id);
    if (!m) return -1;
    // The node's matrix comes first and the object's placement second, the same order in which
    // pivotQuery takes a joint from tree space into the world.
    return writeVector(p, 5, eulersDegreesOf(multiply(*m, o->worldMatrix))) ? 0 : -1;
}

// Tree of world object `clone`, placed by clone slot `clone`'s matrix.
int32_t clonePlacedQuery(ScriptVariable* p, bool matrix)
{
    // One argument serves as two numbers, a world object for the tree and a clone slot for the
    // placement, so both must exist. The pose comes from the key arguments, not from the clone's
    // own keys.
    BoneTree* tree = worldTreeAt(p[0].intValue);
    const CloneSlot* slot = cloneAt(p[0].intValue);
    if (!tree || !slot) return -1;
    if (!poseBetween(tree, p[2].intValue, p[3].intValue, p[4].floatValue)) return -1;
    BoneNode* node = nullptr;
    const int found = pivotNode(tree, p[1].intValue, &node);
    if (found <= 0) return found;
    computeChain(tree, node);
    if (matrix) return writeMatrix(p, 5, multiply(chainMatrix(), slot->worldMatrix)) ? 0 : -1;
    // The bone is handled as a direction, so it goes through turnVector and not placePoint, which
    // is for positions.
    return writeVector(p, 5, turnVector(chainBone(), slot->worldMatrix)) ? 0 : -1;
}

int32_t getLocalMatrixPivotBonesTree(ScriptVariable* p) { return clonePlacedQuery(p, true); }
int32_t getLocalOrientationPivotBonesTree(ScriptVariable* p) { return clonePlacedQuery(p, false); }

// ---- pose extents of the skinned vertices ----

// Poses world object `tree` and gives the largest of measure(vertex through
// its main bone) over its vertices; `none` without vertices or for a bad
// key. Vertices whose main bone is no node of the tree are left out.
template <typename Measure>
float poseExtent(ScriptVariable* p, float none, Measure measure)
{
    // There is no pivot argument here, so the keys and t sit at indices 1 to 3, one lower than in
    // pivotQuery.
    BoneTree* tree = worldTreeAt(p[0].intValue);
    const MeshObject* o = objectnatives::worldObjectAt(p[0].intValue);
    if (!tree || !o || !o->vertices || o->vertexCount <= 0) return none;
    if (!poseBetween(tree, p[1].intValue, p[2].intValue, p[3].floatValue)) return none;
    const int count = treeNodeCount(tree);
    // The pose must already be in place. One update covers all nodes, so the vertex loop only
    // looks matrices up.
    updateMatrices(tree, count);
    bool any = false;
    float best = none;
    for (int i = 0; i < o->vertexCount; i++) {
        // Only the first bone index is used. Other influences of a vertex are ignored, so the
        // extent can differ somewhat from that of a fully blended skin.
        const int bone = o->vertices[i].boneIndices[0];
        const Matrix4* m = bone < count ? nodeMatrix(tree, bone) : nullptr;
        if (!m) continue;
        const float v = measure(placePoint(o->vertices[i].pos, *m));
        // The flag lets the first measured vertex replace `none` even when it is smaller. With
        // none at -10000 and heights -12000 and -11000 the result is -11000; comparing with `none`
        // alone would give -10000.
        if (!any || v > best) best = v;
        any = true;
    }
    return best;
}

float getDistanceToGroundBonesTree(ScriptVariable* p)
{
    // The measure is the largest y of the posed vertices in tree space; the object's world
    // placement is not applied.
    return poseExtent(p, kNoGround, [](const Vector3& v) { return v.y; });
}
float getHorizontalRadiusBonesTree(ScriptVariable* p)
{
    // The value is the squared distance from the y axis, with no root taken: a vertex at x 3, z 4
    // counts as 25. Squares are never negative, so 0 from `none` cannot hide a larger value.
    return poseExtent(p, 0.0f, [](const Vector3& v) { return v.x * v.x + v.z * v.z; });
}

// ---- pivots of clones ----

enum class CloneWant { Eulers, Joint, PlacedJoint, Bone, TurnedBone, MatrixEulers, Matrix, PlacedMatrix };

// Poses the clone's tree with the clone's own keys, then the value asked.
int32_t cloneQuery(ScriptVariable* p, CloneWant want)
{
    const CloneSlot* slot = cloneAt(p[0].intValue);
    BoneTree* tree = cloneTree(slot);
    if (!tree) return -1;
    // This overwrites the pose in the tree, which other clones and the world object's own queries
    // may share. It runs before the pivot check, so even a pivot past the count changes the pose.
    poseByClone(tree, slot);
    BoneNode* node = nullptr;
    const int found = pivotNode(tree, p[1].intValue, &node);
    if (found <= 0) return found;
    switch (want) {
    case CloneWant::Eulers: return writeVector(p, 2, node->eulers) ? 0 : -1;
    // This turn comes from the node matrices, so it updates the whole tree and returns before the
    // chain is computed. No clone placement is applied.
    case CloneWant::MatrixEulers: {
        updateMatrices(tree, treeNodeCount(tree));
        const Matrix4* m = nodeMatrix(tree, node->id);
        // The condition groups as (m && written) ? 0 : -1, so a missing matrix gives -1 without
        // trying to write.
        return m && writeVector(p, 2, eulersDegreesOf(*m)) ? 0 : -1;
    }
    // The remaining kinds all need the chain, so they leave this switch and are answered by the
    // second one after computeChain.
    default: break;
    }
    computeChain(tree, node);
    switch (want) {
    case CloneWant::Joint: return writeVector(p, 2, chainJoint()) ? 0 : -1;
    case CloneWant::PlacedJoint:
        return writeVector(p, 2, placePoint(chainJoint(), clonePlacement(slot, true))) ? 0 : -1;
    case CloneWant::Bone: return writeVector(p, 2, chainBone()) ? 0 : -1;
    case CloneWant::TurnedBone: return writeVector(p, 2, turnVector(chainBone(), slot->worldMatrix)) ? 0 : -1;
    case CloneWant::Matrix: return writeMatrix(p, 2, chainMatrix()) ? 0 : -1;
    case CloneWant::PlacedMatrix: return writeMatrix(p, 2, multiply(chainMatrix(), slot->worldMatrix)) ? 0 : -1;
    // Eulers and MatrixEulers have already returned above, so only a kind added to CloneWant
    // without a case here would end up at this -1.
    default: return -1;
    }
}

// These eight share one argument layout: clone, pivot, then the output at index 2. They differ
// only in the value picked from cloneQuery.
int32_t getEulersPivotBonesTreeClone(ScriptVariable* p) { return cloneQuery(p, CloneWant::Eulers); }
int32_t getLocalXYZPivotBonesTreeClone(ScriptVariable* p) { return cloneQuery(p, CloneWant::Joint); }
int32_t getXYZPivotBonesTreeClone(ScriptVariable* p) { return cloneQuery(p, CloneWant::PlacedJoint); }
int32_t getLocalOrientationPivotBonesTreeClone(ScriptVariable* p) { return cloneQuery(p, CloneWant::Bone); }
int32_t getOrientationPivotBonesTreeClone(ScriptVariable* p) { return cloneQuery(p, CloneWant::TurnedBone); }
int32_t getOrientationEulersPivotBonesTreeClone(ScriptVariable* p) { return cloneQuery(p, CloneWant::MatrixEulers); }
int32_t getLocalMatrixPivotBonesTreeClone(ScriptVariable* p) { return cloneQuery(p, CloneWant::Matrix); }
int32_t getMatrixPivotBonesTreeClone(ScriptVariable* p) { return cloneQuery(p, CloneWant::PlacedMatrix); }

// The clone-placed bone routines: tree of the clone's object, posed by the
// clone's keys unless `current`, the node matrices updated; 0 with nothing
// written for no tree, a pivot past the count or a missing node.
struct ClonePivot {
    // Filled by clonePivot in the order of the fields, and only complete when it returned true.
    // The pointers are borrowed, and matrix reflects the tree at that moment, so use it before the
    // tree is posed or updated again.
    const CloneSlot* slot = nullptr;
    BoneTree* tree = nullptr;
    BoneNode* node = nullptr;
    const Matrix4* matrix = nullptr;
};

bool clonePivot(ScriptVariable* p, bool current, ClonePivot* out)
{
    out->slot = cloneAt(p[0].intValue);
    out->tree = cloneTree(out->slot);
    if (!out->tree) return false;
    // With `current` set, the tree keeps the pose it already has, which may be another clone's if
    // that one posed the same tree last.
    if (!current) poseByClone(out->tree, out->slot);
    const int count = treeNodeCount(out->tree);
    // Calls treeNode directly instead of pivotNode, because these natives treat a pivot past the
    // count and a missing node alike.
    out->node = treeNode(out->tree, p[1].intValue, count);
    if (!out->node) return false;
    // Runs even without posing, so that the matrices follow eulers or translations changed since
    // the last update.
    updateMatrices(out->tree, count);
    out->matrix = nodeMatrix(out->tree, out->node->id);
    return out->matrix != nullptr;
}

Vector3 placedPivot(const ClonePivot& c)
{
    // The pivot goes through the node's matrix first and the clone's placement second. Positions
    // ask clonePlacement with true and rotations with false, so the two placements must not be
    // swapped or merged.
    return placePoint(c.node->pivot, multiply(*c.matrix, clonePlacement(c.slot, true)));
}
Vector3 placedEulers(const ClonePivot& c)
{
    return eulersDegreesOf(multiply(*c.matrix, clonePlacement(c.slot, false)));
}

int32_t clonePositionPivot(ScriptVariable* p, bool current)
{
    ClonePivot c;
    // The result is 0 either way. On failure the output keeps its old contents, so a script that
    // needs to notice must preset it.
    if (clonePivot(p, current, &c)) writeVector(p, 2, placedPivot(c));
    return 0;
}
int32_t cloneRotationPivot(ScriptVariable* p, bool current)
{
    ClonePivot c;
    if (clonePivot(p, current, &c)) writeVector(p, 2, placedEulers(c));
    return 0;
}
int32_t cloneTransformationPivot(ScriptVariable* p, bool current)
{
    ClonePivot c;
    // Both values come from a single clonePivot call, so position and rotation belong to the same
    // pose and the tree is posed and updated once.
    if (clonePivot(p, current, &c)) {
        writeVector(p, 2, placedPivot(c));
        writeVector(p, 3, placedEulers(c));
    }
    return 0;
}

int32_t getClonePositionPivotBone(ScriptVariable* p) { return clonePositionPivot(p, false); }
// The names ending in N pass true and leave the tree's pose as it is. The others pose it with the
// clone's keys on each call.
int32_t getClonePositionPivotBoneN(ScriptVariable* p) { return clonePositionPivot(p, true); }
int32_t getCloneRotationPivotBone(ScriptVariable* p) { return cloneRotationPivot(p, false); }
int32_t getCloneRotationPivotBoneN(ScriptVariable* p) { return cloneRotationPivot(p, true); }
int32_t getCloneTransformationPivotBone(ScriptVariable* p) { return cloneTransformationPivot(p, false); }
int32_t getCloneTransformationPivotBoneN(ScriptVariable* p) { return cloneTransformationPivot(p, true); }

// Poses once so that several of the N queries can follow without posing again. The node matrices
// are not updated here; clonePivot does that on each query. Posing another clone of the same tree
// in between would change their answers.
int32_t setCloneBonesPose(ScriptVariable* p)
{
    const CloneSlot* slot = cloneAt(p[0].intValue);
    BoneTree* tree = cloneTree(slot);
    if (!tree) return -1;
    poseByClone(tree, slot);
    return 0;
}

// Replaces the node's current eulers (no posing first), then gives its
// joint and turn through the clone's placement.
int32_t setCloneBonesNodeEulers(ScriptVariable* p)
{
    const CloneSlot* slot = cloneAt(p[0].intValue);
    BoneTree* tree = cloneTree(slot);
    Vector3 eulers;
    // The input vector is read before anything changes, so an unreadable one leaves the node and
    // both outputs untouched.
    if (!tree || !readVector(p, 2, &eulers)) return 0;
    const int count = treeNodeCount(tree);
    BoneNode* node = treeNode(tree, p[1].intValue, count);
    if (!node) return 0;
    // The new eulers go into the shared node and hold only until a later pose overwrites them. To
    // keep them visible, follow with the N queries, which do not pose.
    node->eulers = eulers;
    updateMatrices(tree, count);
    const Matrix4* m = nodeMatrix(tree, node->id);
    if (!m) return 0;
    // The initialiser relies on the field order of ClonePivot: slot, tree, node, matrix.
    // clonePivot is not called because the node was just edited and its matrix is already at hand.
    ClonePivot c{slot, tree, node, m};
    writeVector(p, 3, placedPivot(c));
    writeVector(p, 4, placedEulers(c));
    return 0;
}

// Nudges one node of the shared tree and gives the clone its own copy of
// the node matrices (skeleton mode 2). The copy is made again at the tree's
// node count whenever that has grown past it.
int32_t addClonePivot(ScriptVariable* p, bool eulers)
{
    CloneSlot* slot = cloneAt(p[0].intValue);
    BoneTree* tree = cloneTree(slot);
    Vector3 v;
    if (!tree || !readVector(p, 2, &v)) return 0;
    slot->hasPivots = 2;
    const int count = treeNodeCount(tree);
    BoneNode* node = treeNode(tree, p[1].intValue, count);
    if (!node) return 0;
    Vector3& target = eulers ? node->eulers : node->translate;
    // The vector is added to the node's current value with no pose beforehand, so calls
    // accumulate: adding 10 and then 5 to an angle of 0 leaves 15 until the tree is posed again.
    target = objectnatives::vecAdd(target, v);
    // The update has to come before the copy, or the clone would receive matrices from before the
    // nudge.
    updateMatrices(tree, count);
    copyClonePivots(slot, tree, count);
    return 0;
}

int32_t addClonePivotEulers(ScriptVariable* p) { return addClonePivot(p, true); }
int32_t addClonePivotTranslate(ScriptVariable* p) { return addClonePivot(p, false); }

// ---- skinned vertices of clones ----

int32_t getCloneNbVerticesBone(ScriptVariable* p)
{
    const CloneSlot* slot = cloneAt(p[0].intValue);
    // A sourceKind of 2 or more reports no vertices; only below that is slot->object looked up as
    // a world object.
    if (!slot || slot->sourceKind >= 2) return 0;
    const MeshObject* o = objectnatives::worldObjectAt(slot->object);
    return o ? std::max(o->vertexCount, 0) : 0;
}

// Vertex nv of the clone's object through its main bone, posed by the
// clone's keys; (0, 0, 0) when the clone, tree, vertex or bone is missing.
int32_t clonePositionVertex(ScriptVariable* p, bool placed)
{
    // Zeroing the output first also tests it: if it cannot be written, the call ends with -1.
    // Every later exit before the final write then leaves (0, 0, 0) instead of old contents.
    if (!writeVector(p, 2, {0, 0, 0})) return -1;
    const CloneSlot* slot = cloneAt(p[0].intValue);
    BoneTree* tree = cloneTree(slot);
    const MeshObject* o = slot ? objectnatives::worldObjectAt(slot->object) : nullptr;
    if (!tree || !o) return 0;
    const int nv = p[1].intValue;
    // Checked before posing, so a bad vertex number does not disturb the shared pose. It gives -1,
    // while a missing clone, tree or object gives 0.
    if (!objectnatives::isVertexOf(o, nv)) return -1;
    poseByClone(tree, slot);
    const int count = treeNodeCount(tree);
    updateMatrices(tree, count);
    const int bone = o->vertices[nv].boneIndices[0];
    const Matrix4* b = bone < count ? nodeMatrix(tree, bone) : nullptr;
    if (!b) return -1;
    // Without `placed` the vertex stays in tree space. With it, the bone's matrix comes first and
    // the clone's placement second, as in placedPivot.
    const Matrix4 m = placed ? multiply(*b, clonePlacement(slot, true)) : *b;
    writeVector(p, 2, placePoint(o->vertices[nv].pos, m));
    return 0;
}

int32_t getClonePositionVertexBoneBase(ScriptVariable* p) { return clonePositionVertex(p, false); }
int32_t getClonePositionVertexBone(ScriptVariable* p) { return clonePositionVertex(p, true); }

// Each row ties a script signature to its body. The order and types in the signature must match
// the p[] indices and the intValue or floatValue reads of that body. Natives returning int fill
// the first function slot and those returning float the second, with the other slots null.
const NativeBody kBoneQueryBodies[] = {
    {"int getNbNodesBonesTree(int wo)", getNbNodesBonesTree, nullptr, nullptr},
    {"int getNbTreeBones(int wo)", getNbTreeBones, nullptr, nullptr},
    {"int getChildsNodeBonesTree(int wo,int node,char * nametabint)", getChildsNodeBonesTree, nullptr, nullptr},
    {"int getDepthNodeBonesTree(int wo,int node)", getDepthNodeBonesTree, nullptr, nullptr},
    {"int getEulersKeyBonesTree(int wo,int key,int node,vector eulers)", getEulersKeyBonesTree, nullptr, nullptr},
    {"int getPivotsKeyBonesTree(int wo,int key,int node,vector trans)", getPivotsKeyBonesTree, nullptr, nullptr},
    {"int getWorldBonesEulers(int N,int np,vector angles)", getWorldBonesEulers, nullptr, nullptr},
    {"int getWorldBonesTranslate(int N,int np,vector trans)", getWorldBonesTranslate, nullptr, nullptr},
    {"int getEulersPivotBonesTree(int tree,int pivot,vector p)", getEulersPivotBonesTree, nullptr, nullptr},
    {"int getLocalEulersPivotBonesTree(int tree,int pivot,vector p)", getEulersPivotBonesTree, nullptr, nullptr},
    {"int getLocalXYZPivotBonesTree(int tree,int pivot,vector p)", getLocalXYZPivotBonesTree, nullptr, nullptr},
    {"int getXYZPivotBonesTree(int tree,int pivot,vector p)", getXYZPivotBonesTree, nullptr, nullptr},
    {"int getLocalApplyEulersPivotBonesTree(int tree,int pivot,int key1,int key2,float t,vector p)",
     getLocalApplyEulersPivotBonesTree, nullptr, nullptr},
    {"int getLocalApplyXYZPivotBonesTree(int tree,int pivot,int key1,int key2,float t,vector p)",
     getLocalApplyXYZPivotBonesTree, nullptr, nullptr},
    {"int getPositionPivotBonesObjTree(int tree,int pivot,int key1,int key2,float t,vector p)",
     getPositionPivotBonesObjTree, nullptr, nullptr},
    {"int getRotationEulersPivotBonesObjTree(int tree,int pivot,int key1,int key2,float t,vector p)",
     getRotationEulersPivotBonesObjTree, nullptr, nullptr},
    {"int getLocalMatrixPivotBonesTree(int clone,int pivot,int key1,int key2,float t,matrix m)",
     getLocalMatrixPivotBonesTree, nullptr, nullptr},
    {"int getLocalOrientationPivotBonesTree(int clone,int pivot,int key1,int key2,float t,vector p)",
     getLocalOrientationPivotBonesTree, nullptr, nullptr},
    {"float getDistanceToGroundBonesTree(int tree,int key1,int key2,float t)", nullptr, getDistanceToGroundBonesTree,
     nullptr},
    {"float getHorizontalRadiusBonesTree(int tree,int key1,int key2,float t)", nullptr, getHorizontalRadiusBonesTree,
     nullptr},
    {"int getEulersPivotBonesTreeClone(int clone,int pivot,vector p)", getEulersPivotBonesTreeClone, nullptr, nullptr},
    {"int getLocalXYZPivotBonesTreeClone(int clone,int pivot,vector p)", getLocalXYZPivotBonesTreeClone, nullptr,
     nullptr},
    {"int getXYZPivotBonesTreeClone(int clone,int pivot,vector p)", getXYZPivotBonesTreeClone, nullptr, nullptr},
    {"int getLocalOrientationPivotBonesTreeClone(int clone,int pivot,vector p)", getLocalOrientationPivotBonesTreeClone,
     nullptr, nullptr},
    {"int getOrientationPivotBonesTreeClone(int clone,int pivot,vector p)", getOrientationPivotBonesTreeClone, nullptr,
     nullptr},
    {"int getOrientationEulersPivotBonesTreeClone(int clone,int pivot,vector p)",
     getOrientationEulersPivotBonesTreeClone, nullptr, nullptr},
    {"int getLocalMatrixPivotBonesTreeClone(int clone,int pivot,matrix m)", getLocalMatrixPivotBonesTreeClone, nullptr,
     nullptr},
    {"int getMatrixPivotBonesTreeClone(int clone,int pivot,matrix m)", getMatrixPivotBonesTreeClone, nullptr, nullptr},
    {"int getWOTreeNBNode(int wo)", getWOTreeNBNode, nullptr, nullptr},
    {"int getWOTreeNodePivot(int wo,int node,vector p)", getWOTreeNodePivot, nullptr, nullptr},
    {"int getWOTreeNodeNBNext(int wo,int node)", getWOTreeNodeNBNext, nullptr, nullptr},
    {"int getWOTreeNodeIDNext(int wo,int node,int next)", getWOTreeNodeIDNext, nullptr, nullptr},
    {"int getWOTreeIndexBoneByName(int wo,char *name)", getWOTreeIndexBoneByName, nullptr, nullptr},
    {"int getCloneIndexBoneByName(int clone,char *name)", getCloneIndexBoneByName, nullptr, nullptr},
    {"int setCloneBonesPose(int clone)", setCloneBonesPose, nullptr, nullptr},
    {"int addClonePivotEulers(int clone,int np,vector v)", addClonePivotEulers, nullptr, nullptr},
    {"int addClonePivotTranslate(int clone,int np,vector v)", addClonePivotTranslate, nullptr, nullptr},
    {"int setCloneBonesNodeEulers(int clone,int node,vector eul,vector p,vector r)", setCloneBonesNodeEulers, nullptr,
     nullptr},
    {"int getClonePositionPivotBoneN(int clone,int pivot,vector p)", getClonePositionPivotBoneN, nullptr, nullptr},
    {"int getClonePositionPivotBone(int clone,int pivot,vector p)", getClonePositionPivotBone, nullptr, nullptr},
    {"int getCloneRotationPivotBoneN(int clone,int pivot,vector r)", getCloneRotationPivotBoneN, nullptr, nullptr},
    {"int getCloneRotationPivotBone(int clone,int pivot,vector r)", getCloneRotationPivotBone, nullptr, nullptr},
    {"int getCloneTransformationPivotBoneN(int clone,int pivot,vector p,vector r)", getCloneTransformationPivotBoneN,
     nullptr, nullptr},
    {"int getCloneTransformationPivotBone(int clone,int pivot,vector p,vector r)", getCloneTransformationPivotBone,
     nullptr, nullptr},
    {"int getClonePositionVertexBoneBase(int clone,int nv,vector p)", getClonePositionVertexBoneBase, nullptr, nullptr},
    {"int getClonePositionVertexBone(int clone,int nv,vector p)", getClonePositionVertexBone, nullptr, nullptr},
    {"int getCloneNbVerticesBone(int clone)", getCloneNbVerticesBone, nullptr, nullptr},
};

}  // namespace

// The count is worked out from the table's size, so adding or removing a row needs no change here.
const NativeFamily boneQueriesNativeFamily = {"natives/bone_queries.cpp", kBoneQueryBodies,
                                              (int)(sizeof(kBoneQueryBodies) / sizeof(kBoneQueryBodies[0]))};
