// Skeleton posing natives: a world object's bone tree posed between keys or
// two key blends, joints turned, scaled and moved one by one, swung, posed
// at random or by inverse kinematics; its keys written, reset, combined,
// copied and baked; the pose stored into a key and read back; and the
// skinned world vertices of world and added objects computed on the CPU.
//
// Every tree, node, key and vertex number is checked first: an object
// without a tree, a missing node or a key outside 0 to 1,023 gives -1 with
// nothing changed.
#include <algorithm>
#include <cstdint>

#include "base/matrix4.h"
#include "base/quaternion.h"
#include "base/random_table.h"
#include "mesh/bone_animation.h"
#include "mesh/mesh_placement.h"
#include "natives/bone_access.h"
#include "natives/native_bodies.h"

using namespace bonenatives;
using objectnatives::placePoint;
using objectnatives::readVector;
using objectnatives::writeVector;

namespace {

// Quaternions here are written scalar first: s, x, y, z. This is no turn at all, the value a
// rotation is left with once its turn has been reset or moved into Euler angles.
constexpr Quaternion kIdentity = {1, 0, 0, 0};
constexpr Vector3 kZero = {0, 0, 0};
constexpr Vector3 kUnit = {1, 1, 1};

// k (x) q, the key on the left.
Quaternion hamilton(const Quaternion& k, const Quaternion& q)
{
    // Scalar part s1 s2 - v1.v2, vector part s1 v2 + s2 v1 + v1 x v2. The cross product makes the
    // order matter: k = (0, 1, 0, 0) and q = (0, 0, 1, 0) give (0, 0, 0, 1), and swapped they give
    // (0, 0, 0, -1). Callers must keep the stored key on the left.
    return {k.s * q.s - (k.x * q.x + k.y * q.y + k.z * q.z), k.s * q.x + k.x * q.s + k.y * q.z - k.z * q.y,
            k.s * q.y + k.y * q.s + k.z * q.x - k.x * q.z, k.s * q.z + k.z * q.s + k.x * q.y - k.y * q.x};
}

Quaternion normalised(Quaternion q)
{
    // A quaternion of length zero has no direction to scale to 1, so it is handed back unchanged.
    if (quatLength(&q) > 0.0f) quatNormalize(&q);
    return q;
}

// Calls edit on every node of the tree by id; -1 without a tree.
template <typename Edit>
int32_t forEachNode(BoneTree* tree, Edit edit)
{
    // A null tree also stands for a key out of range when the caller passes treeWithKey's result,
    // so this one test covers both failures.
    if (!tree) return -1;
    // The list is indexed by node id, and an id that no node has holds null.
    for (BoneNode* node : listTreeNodesById(tree))
        if (node) edit(node);
    return 0;
}

// ---- posing between keys ----

int32_t poseTree(ScriptVariable* p, bool update)
{
    BoneTree* tree = worldTreeAt(p[0].intValue);
    // All checks come before the first change, so a bad key leaves the present pose alone. The
    // blend factor t is passed on unclamped.
    if (!tree || !isBoneKey(p[1].intValue) || !isBoneKey(p[2].intValue)) return -1;
    interpolateTreeKeys(tree, p[1].intValue, p[2].intValue, p[3].floatValue);
    // Only the WOTree variants refresh the node matrices at once. After setWorldBones, whoever
    // needs the matrices has to call updateMatrices first.
    if (update) updateMatrices(tree, treeNodeCount(tree));
    return 0;
}

// Cells 1 to 3 are the first key pair and its blend, cells 4 to 6 the second, and cell 7 blends
// between the two results.
int32_t poseTreeTwo(ScriptVariable* p, bool update)
{
    BoneTree* tree = worldTreeAt(p[0].intValue);
    if (!tree) return -1;
    // Cells 3 and 6 are left out because they hold the floats t1 and t2, not key numbers.
    for (int i : {1, 2, 4, 5})
        if (!isBoneKey(p[i].intValue)) return -1;
    interpolateTreeTwoAnimations(tree, p[1].intValue, p[2].intValue, p[3].floatValue, p[4].intValue, p[5].intValue,
                                 p[6].floatValue, p[7].floatValue);
    if (update) updateMatrices(tree, treeNodeCount(tree));
    return 0;
}

int32_t setWorldBones(ScriptVariable* p) { return poseTree(p, false); }
int32_t setWOTreeInterpolate(ScriptVariable* p) { return poseTree(p, true); }
int32_t setWorldBonesTwo(ScriptVariable* p) { return poseTreeTwo(p, false); }
int32_t setWOTreeTwoInterpolate(ScriptVariable* p) { return poseTreeTwo(p, true); }

// ---- one node's current pose ----

enum class Field { Eulers, Scale, Translate };

// Returns a reference into the node, so setNodeField can read and write the chosen vector in
// place.
Vector3& fieldOf(BoneNode* node, Field f)
{
    return f == Field::Eulers ? node->eulers : f == Field::Scale ? node->scale : node->translate;
}

// Changes the node's current pose, not a key: a later pose from keys replaces it, and
// storeTreePoseToKey is the way to keep it.
int32_t setNodeField(ScriptVariable* p, Field f, bool add)
{
    BoneNode* node = treeNode(worldTreeAt(p[0].intValue), p[1].intValue);
    Vector3 v;
    // treeNode accepts a null tree and then gives null, so a missing tree and a missing node both
    // end here. The vector is read before the field is touched, so a failed read changes nothing.
    if (!node || !readVector(p, 2, &v)) return -1;
    Vector3& target = fieldOf(node, f);
    target = add ? objectnatives::vecAdd(target, v) : v;
    return 0;
}

int32_t setWorldBonesEulers(ScriptVariable* p) { return setNodeField(p, Field::Eulers, false); }
int32_t setWorldBonesScale(ScriptVariable* p) { return setNodeField(p, Field::Scale, false); }
int32_t setWorldBonesTranslate(ScriptVariable* p) { return setNodeField(p, Field::Translate, false); }
int32_t addWorldBonesEulers(ScriptVariable* p) { return setNodeField(p, Field::Eulers, true); }
int32_t addWorldBonesTranslate(ScriptVariable* p) { return setNodeField(p, Field::Translate, true); }

// The WOTree node routines: 0 for a negative node, -1 without a tree or
// for a missing node, else the node.
int nodeForEdit(ScriptVariable* p, BoneTree** tree, BoneNode** node)
{
    // Tested before the tree, so a negative node gives 0 even for an object that has no tree. Both
    // out pointers are then still null.
    if (p[1].intValue < 0) return 0;
    *tree = worldTreeAt(p[0].intValue);
    // The tree stays set when only the node is missing. setWOTreeGetNodePosition relies on that to
    // tell the two -1 cases apart.
    if (!*tree) return -1;
    *node = treeNode(*tree, p[1].intValue);
    return *node ? 1 : -1;
}

int32_t setWOTreeNodeEulers(ScriptVariable* p)
{
    BoneTree* tree = nullptr;
    BoneNode* node = nullptr;
    const int r = nodeForEdit(p, &tree, &node);
    // The helper's 0 and -1 double as the native's own result, so a negative node reports success
    // with nothing changed.
    if (r <= 0) return r;
    node->eulers = {p[2].floatValue, p[3].floatValue, p[4].floatValue};
    return 0;
}

int32_t setWOTreeNodeEulersV(ScriptVariable* p)
{
    BoneTree* tree = nullptr;
    BoneNode* node = nullptr;
    const int r = nodeForEdit(p, &tree, &node);
    if (r <= 0) return r;
    Vector3 v;
    // Read into a local first, so an unreadable vector leaves the node's angles as they were.
    if (!readVector(p, 2, &v)) return -1;
    node->eulers = v;
    return 0;
}

int32_t getWOTreeNodeEulersV(ScriptVariable* p)
{
    BoneTree* tree = nullptr;
    BoneNode* node = nullptr;
    const int r = nodeForEdit(p, &tree, &node);
    if (r <= 0) return r;
    return writeVector(p, 2, node->eulers) ? 0 : -1;
}

// Rebuilds the matrices from the current pose, then carries the node's pivot through its own
// matrix. The result is in tree space: the world object's position and rotation are not applied.
int32_t setWOTreeGetNodePosition(ScriptVariable* p)
{
    BoneTree* tree = nullptr;
    BoneNode* node = nullptr;
    const int r = nodeForEdit(p, &tree, &node);
    if (r == -1 && tree) return 0;  // a missing node leaves pos as it was
    if (r <= 0) return r;
    updateMatrices(tree, treeNodeCount(tree));
    const Matrix4* m = nodeMatrix(tree, node->id);
    if (m) writeVector(p, 2, placePoint(node->pivot, *m));
    return 0;
}

// Nodes from node's id to the last id, each edited.
template <typename Edit>
int32_t editFromNode(ScriptVariable* p, Edit edit)
{
    // The range runs by id, not by parentage: in a tree with ids 0 to 7, node 3 edits 3 to 7
    // whether or not they hang below it, and node 0 edits the whole tree.
    BoneTree* tree = nullptr;
    BoneNode* node = nullptr;
    const int r = nodeForEdit(p, &tree, &node);
    if (r <= 0) return r;
    const std::vector<BoneNode*> nodes = listTreeNodesById(tree);
    for (size_t id = size_t(node->id); id < nodes.size(); id++)
        if (nodes[id]) edit(nodes[id]);
    return 0;
}

// Clears both forms of rotation, since a node can be turned by its Euler angles and by its
// quaternion. Scale and translation stay, and no key is changed.
int32_t setWOTreeReset(ScriptVariable* p)
{
    return editFromNode(p, [](BoneNode* n) {
        n->eulers = kZero;
        n->rotation = kIdentity;
    });
}

int32_t setWOTreeResetEulersOnly(ScriptVariable* p)
{
    // The quaternion is kept, so a node posed from quaternion keys still shows that turn.
    return editFromNode(p, [](BoneNode* n) { n->eulers = kZero; });
}

// Whole degrees in [-ang, ang) from three successive table randoms.
int32_t setWOTreeRandom(ScriptVariable* p)
{
    // Held in 64 bits because 2 * ang would overflow an int for ang above 1,073,741,823. The test
    // comes before the node look-up, so ang below 1 gives -1 even for a negative node.
    const int64_t ang = p[2].intValue;
    if (ang < 1) return -1;
    return editFromNode(p, [ang](BoneNode* n) {
        // The first draw goes to z and the third to x. Changing the order would change the pose a
        // given table position produces. With ang = 30 a draw of 95 gives 95 % 60 - 30 = 5
        // degrees.
        const int64_t r1 = nextTableRandom(), r2 = nextTableRandom(), r3 = nextTableRandom();
        n->eulers = {float(r3 % (2 * ang) - ang), float(r2 % (2 * ang) - ang), float(r1 % (2 * ang) - ang)};
    });
}

int32_t setWOTreeInverseCinematic(ScriptVariable* p)
{
    BoneTree* tree = nullptr;
    BoneNode* node = nullptr;
    const int r = nodeForEdit(p, &tree, &node);
    if (r <= 0) return r;
    // The three floats are passed on unchecked, and the native returns 0 whatever pose the solver
    // arrives at.
    solveTreeInverseKinematics(tree, node->id, p[2].floatValue, p[3].floatValue, p[4].floatValue);
    return 0;
}

int32_t setAlterationBones(ScriptVariable* p)
{
    BoneTree* tree = worldTreeAt(p[0].intValue);
    if (!tree) return -1;
    BoneNode* node = treeNode(tree, p[1].intValue);
    // Unlike the WOTree node routines, a negative node is a failure here, because treeNode finds
    // none.
    if (!node) return -1;
    node->alteration = {p[2].floatValue, p[3].floatValue, p[4].floatValue};
    // The switch belongs to the whole tree, while the angles and the modulo belong to the one
    // node. A modulo of 0 or less is stored as 1.
    tree->alterationOn = 1;
    node->modulo = std::max(p[5].intValue, 1);
    return 0;
}

// Works on the current pose and leaves the keys alone. An object without a tree still gives 0,
// since forEachNode's result is dropped.
int32_t setWOTreeConvertToEulers(ScriptVariable* p)
{
    forEachNode(worldTreeAt(p[0].intValue), [](BoneNode* n) {
        Vector3 combined;
        combineEulersAndQuaternion(&n->eulers, &n->rotation, &combined);
        n->eulers = combined;
        // The quaternion's turn is now part of the Euler angles, so leaving it in place would
        // apply it twice.
        n->rotation = kIdentity;
    });
    return 0;
}

// ---- keys ----

// Tree of wo and a checked key; null for either missing.
BoneTree* treeWithKey(ScriptVariable* p, int keyCell)
{
    // The null result needs no test of its own in callers that hand it to forEachNode or treeNode,
    // since both turn it into a failure.
    return isBoneKey(p[keyCell].intValue) ? worldTreeAt(p[0].intValue) : nullptr;
}

int32_t setWOTreeReadKey(ScriptVariable* p)
{
    BoneTree* tree = treeWithKey(p, 1);
    if (!tree) return -1;
    // Loads the key into the tree's current pose, where the node natives can edit it.
    // setWOTreeStoreKey goes the other way, so read, edit, store changes a key through the pose.
    setTreePoseFromKey(tree, p[1].intValue);
    return 0;
}

int32_t setWOTreeStoreKey(ScriptVariable* p)
{
    BoneTree* tree = treeWithKey(p, 1);
    if (!tree) return -1;
    storeTreePoseToKey(tree, p[1].intValue);
    return 0;
}

int32_t setNodeKey(ScriptVariable* p, bool eulers)
{
    BoneTree* tree = treeWithKey(p, 1);
    // A bad key gives a null tree and so a null node, which the test below catches together with a
    // missing node and an unreadable vector.
    BoneNode* node = treeNode(tree, p[2].intValue);
    Vector3 v;
    if (!node || !readVector(p, 3, &v)) return -1;
    if (eulers) setBoneKeyEulers(node, p[1].intValue, v);
    else setBoneKeyTranslate(node, p[1].intValue, v);
    return 0;
}

int32_t setEulersKeyBonesTree(ScriptVariable* p) { return setNodeKey(p, true); }
// Despite its name this writes the node's translation key. The node's pivot field is not changed.
int32_t setPivotsKeyBonesTree(ScriptVariable* p) { return setNodeKey(p, false); }

int32_t resetKeyBonesTree(ScriptVariable* p)
{
    const int key = p[1].intValue;
    return forEachNode(treeWithKey(p, 1), [key](BoneNode* n) {
        setBoneKeyRotation(n, key, kIdentity);
        setBoneKeyEulers(n, key, kZero);
        setBoneKeyTranslate(n, key, kZero);
        // Scale resets to 1 on each axis, as a scale of 0 would collapse the node.
        setBoneKeyScale(n, key, kUnit);
    });
}

// Resets rotation, Euler angles and translation only. The node's scale key is kept, unlike in
// resetKeyBonesTree.
int32_t resetNodeKeyBonesTree(ScriptVariable* p)
{
    BoneNode* node = treeNode(treeWithKey(p, 1), p[2].intValue);
    if (!node) return -1;
    const int key = p[1].intValue;
    setBoneKeyEulers(node, key, kZero);
    setBoneKeyTranslate(node, key, kZero);
    setBoneKeyRotation(node, key, kIdentity);
    return 0;
}

// Each node's Euler key folded into its quaternion key (key on the left),
// the Euler key then zero.
int32_t quatsKeyBonesTree(ScriptVariable* p)
{
    const int key = p[1].intValue;
    return forEachNode(treeWithKey(p, 1), [key](BoneNode* n) {
        const Vector3 e = boneKeyEulers(n, key);
        Quaternion q;
        quatFromEulersDegrees(&q, e.x, e.y, e.z);
        // Normalised again so that rounding in the product does not build up over repeated calls.
        setBoneKeyRotation(n, key, normalised(hamilton(boneKeyRotation(n, key), q)));
        setBoneKeyEulers(n, key, kZero);
    });
}

// The key's whole rotation moved into its Euler key, the quaternion key then
// the identity. The Euler angles are those whose quaternion is the combined
// one, so posing from the key turns the node as before.
int32_t eulersKeyBonesTree(ScriptVariable* p)
{
    const int key = p[1].intValue;
    return forEachNode(treeWithKey(p, 1), [key](BoneNode* n) {
        const Vector3 e = boneKeyEulers(n, key);
        Quaternion q;
        quatFromEulersDegrees(&q, e.x, e.y, e.z);
        // The same product as in quatsKeyBonesTree, so the two natives agree on what a key's whole
        // rotation is.
        const Quaternion combined = normalised(hamilton(boneKeyRotation(n, key), q));
        float x, y, z;
        quatToEulersDegrees(&combined, &x, &y, &z);  // gives the opposite angles
        // A combined turn of 30 degrees about x comes back as -30, so the sign is turned to store
        // 30.
        setBoneKeyEulers(n, key, {-x, -y, -z});
        setBoneKeyRotation(n, key, kIdentity);
    });
}

int32_t addKeyBonesTree(ScriptVariable* p)
{
    const int key = p[1].intValue, from = p[2].intValue;
    // treeWithKey checks only the destination key, so the source key needs its own test.
    if (!isBoneKey(from)) return -1;
    return forEachNode(treeWithKey(p, 1), [key, from](BoneNode* n) {
        // Rotations combine by product, Euler angles and translations by sum per axis: (10, 0, 0)
        // and (20, 5, 0) give (30, 5, 0). Scale keys are left alone. Each channel reads only its
        // own values, so key equal to from is allowed and doubles the key.
        setBoneKeyRotation(n, key, normalised(hamilton(boneKeyRotation(n, key), boneKeyRotation(n, from))));
        setBoneKeyEulers(n, key, objectnatives::vecAdd(boneKeyEulers(n, key), boneKeyEulers(n, from)));
        setBoneKeyTranslate(n, key, objectnatives::vecAdd(boneKeyTranslate(n, key), boneKeyTranslate(n, from)));
    });
}

void copyNodeKey(BoneNode* to, int key, const BoneNode* from, int fromKey)
{
    // All four channels are read before the first is written, so copying a key onto itself writes
    // back the same values.
    const Quaternion q = boneKeyRotation(from, fromKey);
    const Vector3 e = boneKeyEulers(from, fromKey), t = boneKeyTranslate(from, fromKey),
                  s = boneKeyScale(from, fromKey);
    setBoneKeyRotation(to, key, q);
    setBoneKeyEulers(to, key, e);
    setBoneKeyTranslate(to, key, t);
    setBoneKeyScale(to, key, s);
}

int32_t copyKeyBonesTree(ScriptVariable* p)
{
    const int key = p[1].intValue, from = p[2].intValue;
    if (!isBoneKey(from)) return -1;
    return forEachNode(treeWithKey(p, 1), [key, from](BoneNode* n) { copyNodeKey(n, key, n, from); });
}

// nb keys (all the rest for nb < 0) from src's keys `from` on into dest's
// keys `start` on, node by node of the same id; the count is cut so that
// neither range passes key 1,023.
int32_t copyKeysBonesTree(ScriptVariable* p)
{
    BoneTree* dest = worldTreeAt(p[0].intValue);
    BoneTree* src = worldTreeAt(p[2].intValue);
    const int start = p[1].intValue, from = p[3].intValue;
    if (!dest || !src || !isBoneKey(start) || !isBoneKey(from)) return -1;
    // With start = 1,020 and from = 1,000 the room is min(24, 4) = 4 keys, so nb = 10 or nb = -1
    // copies 4. nb = 0 copies none and still gives 0.
    const int room = std::min(kBoneMaxKeys - from, kBoneMaxKeys - start);
    const int n = p[4].intValue < 0 ? room : std::min(p[4].intValue, room);
    const std::vector<BoneNode*> to = listTreeNodesById(dest);
    const std::vector<BoneNode*> of = listTreeNodesById(src);
    // Ids beyond the shorter tree, and ids that either tree lacks, are skipped, leaving those
    // destination nodes unchanged.
    const size_t nodes = std::min(to.size(), of.size());
    for (size_t id = 0; id < nodes; id++) {
        if (!to[id] || !of[id]) continue;
        if (dest == src && start > from) {  // overlapping ranges of one tree: copy from the end
            // With from = 0, start = 2 and n = 4, a forward copy would overwrite key 2 before it
            // is read for key 4. Backwards, 3 goes to 5, 2 to 4, 1 to 3 and 0 to 2. The trees are
            // compared by pointer, so two objects sharing one tree are covered as well.
            for (int k = n - 1; k >= 0; k--) copyNodeKey(to[id], start + k, of[id], from + k);
        } else {
            for (int k = 0; k < n; k++) copyNodeKey(to[id], start + k, of[id], from + k);
        }
    }
    return 0;
}

// ---- skinned world vertices ----

Vector3 lerp(const Vector3& a, const Vector3& b, float t)
{
    // t is not limited to 0 to 1: from 2 to 6, t = 0.25 gives 3 and t = 1.5 runs on to 8.
    return objectnatives::vecAdd(a, objectnatives::vecScale(objectnatives::vecSub(b, a), t));
}

// World vertices of an object blended between vertex keys k1 and k2 at t and
// placed by W (normals by its 3 x 3 part, not renormalised); -1 for a key
// the object does not hold.
int32_t blendVertexKeys(MeshObject* o, const Matrix4& w, int k1, int k2, float t)
{
    // Both keys are checked before the loop, so a failure leaves the earlier world vertices whole.
    if (!objectnatives::isKeyOf(o, k1) || !objectnatives::isKeyOf(o, k2)) return -1;
    for (int i = 0; i < o->vertexCount; i++) {
        const KeyVertex& a = o->keys[k1][i];
        const KeyVertex& b = o->keys[k2][i];
        MeshVertex& v = o->vertices[i];
        v.world = placePoint(lerp(a.pos, b.pos, t), w);
        // Lengths are not kept at 1: two unit normals at right angles blended at t = 0.5 give a
        // length of about 0.71.
        v.worldNormal = turnVector(lerp(a.normal, b.normal, t), w);
    }
    return 0;
}

// World vertices of world object wo posed at (key1, key2, t), placed by W.
int32_t skinWorldObject(int wo, const Matrix4& w, int k1, int k2, float t)
{
    MeshObject* o = objectnatives::worldObjectAt(wo);
    // The bone key range applies to each world object, so one with neither tree nor vertex keys
    // still needs key numbers from 0 to 1,023.
    if (!o || !objectnatives::hasArrays(o) || !isBoneKey(k1) || !isBoneKey(k2)) return -1;
    // A tree takes precedence: the object's own vertex keys are used only when it has none.
    if (BoneTree* tree = worldTreeAt(wo)) {
        const int count = treeNodeCount(tree);
        // A separate pass ahead of the posing, because a bad bone found halfway through the
        // skinning would leave the tree posed and some vertices already moved.
        for (int i = 0; i < o->vertexCount; i++) {
            const int bone = o->vertices[i].boneIndices[0];
            if (bone < 0 || bone >= count) return -1;  // a bone the tree lacks: nothing written
        }
        // This replaces the tree's current pose and leaves it so after the call. Joint edits made
        // by the node natives are lost unless they were stored into a key.
        interpolateTreeKeys(tree, k1, k2, t);
        // Guarantees at least count matrices, which together with the check above keeps the
        // palette index below within range.
        updateMatrices(tree, count);
        for (int i = 0; i < o->vertexCount; i++) {
            MeshVertex& v = o->vertices[i];
            const Matrix4& b = tree->matrices[v.boneIndices[0]];
            // Each vertex follows its first bone alone. The bone matrix takes it from the rest
            // mesh to the posed tree, and W then places it in the world.
            v.world = placePoint(placePoint(v.pos, b), w);
            v.worldNormal = turnVector(turnVector(v.normal, b), w);
        }
        return 0;
    }
    if (o->keyCount <= 0) {
        // With no tree and no vertex keys there is nothing to blend, so k1, k2 and t have no
        // effect.
        computeWorldVerticesWithMatrix(o, &w, &w);
        return 0;
    }
    return blendVertexKeys(o, w, k1, k2, t);
}

int32_t worldCalculateTreeMorph(ScriptVariable* p)
{
    const MeshObject* o = objectnatives::worldObjectAt(p[0].intValue);
    if (!o) return -1;
    // Placed at the object's own position and rotation; no scale enters the placement.
    return skinWorldObject(p[0].intValue, placementOf(o->position, o->rotation), p[1].intValue, p[2].intValue,
                           p[3].floatValue);
}

int32_t worldCalculateTreeMorphMatrix(ScriptVariable* p)
{
    Vector3 at, turn;
    // Each vector takes a single cell, so the keys and t sit in cells 3 to 5 here. The object's
    // own placement is not used.
    if (!readVector(p, 1, &at) || !readVector(p, 2, &turn)) return -1;
    return skinWorldObject(p[0].intValue, placementOf(at, turn), p[3].intValue, p[4].intValue, p[5].floatValue);
}

// World vertices of added object n blended between two of its vertex keys
// and placed by W; without keys its vertices placed by W.
int32_t morphAddedObject(int n, const Matrix4& w, int k1, int k2, float t)
{
    MeshObject* o = objectnatives::addedObjectAt(n);
    if (!o || !objectnatives::hasArrays(o)) return -1;
    // Added objects are morphed by vertex keys only, with no bone tree consulted. Key numbers are
    // checked only when the object has keys, so one without keys accepts any.
    if (o->keyCount <= 0) {
        computeWorldVerticesWithMatrix(o, &w, &w);
        return 0;
    }
    return blendVertexKeys(o, w, k1, k2, t);
}

int32_t addedCalculateTreeMorph(ScriptVariable* p)
{
    const MeshObject* o = objectnatives::addedObjectAt(p[0].intValue);
    if (!o) return -1;
    return morphAddedObject(p[0].intValue, placementOf(o->position, o->rotation), p[1].intValue, p[2].intValue,
                            p[3].floatValue);
}

int32_t addedCalculateTreeMorphMatrix(ScriptVariable* p)
{
    Vector3 at, turn;
    // Both vectors are read before the object is looked up, so an unreadable one fails with no
    // vertex written.
    if (!readVector(p, 1, &at) || !readVector(p, 2, &turn)) return -1;
    return morphAddedObject(p[0].intValue, placementOf(at, turn), p[3].intValue, p[4].intValue, p[5].floatValue);
}

// The parameters in each signature match the cells of p in order, a vector counting as one, so
// changing a signature means changing the cell numbers its function reads.
const NativeBody kBonePosingBodies[] = {
    {"int setWorldBones(int wo,int key1,int key2,float t)", setWorldBones, nullptr, nullptr},
    {"int setWorldBonesTwo(int wo,int k11,int k12,float t1,int k21,int k22,float t2,float t)", setWorldBonesTwo,
     nullptr, nullptr},
    {"int setWOTreeInterpolate(int wo,int k1,int k2,float t)", setWOTreeInterpolate, nullptr, nullptr},
    {"int setWOTreeTwoInterpolate(int wo,int k1,int k2,float t1,int sk1,int sk2,float t2,float t)",
     setWOTreeTwoInterpolate, nullptr, nullptr},
    {"int setWorldBonesEulers(int N,int np,vector angles)", setWorldBonesEulers, nullptr, nullptr},
    {"int setWorldBonesScale(int N,int np,vector scale)", setWorldBonesScale, nullptr, nullptr},
    {"int setWorldBonesTranslate(int N,int np,vector trans)", setWorldBonesTranslate, nullptr, nullptr},
    {"int addWorldBonesEulers(int N,int np,vector angles)", addWorldBonesEulers, nullptr, nullptr},
    {"int addWorldBonesTranslate(int N,int np,vector trans)", addWorldBonesTranslate, nullptr, nullptr},
    {"int setAlterationBones(int wo,int node,float rx,float ry,float rz,int modulo)", setAlterationBones, nullptr,
     nullptr},
    {"int setEulersKeyBonesTree(int wo,int key,int node,vector eulers)", setEulersKeyBonesTree, nullptr, nullptr},
    {"int setPivotsKeyBonesTree(int wo,int key,int node,vector trans)", setPivotsKeyBonesTree, nullptr, nullptr},
    {"int resetKeyBonesTree(int wo,int key)", resetKeyBonesTree, nullptr, nullptr},
    {"int resetNodeKeyBonesTree(int wo,int key,int node)", resetNodeKeyBonesTree, nullptr, nullptr},
    {"int quatsKeyBonesTree(int wo,int key)", quatsKeyBonesTree, nullptr, nullptr},
    {"int eulersKeyBonesTree(int wo,int key)", eulersKeyBonesTree, nullptr, nullptr},
    {"int addKeyBonesTree(int wo,int key,int from)", addKeyBonesTree, nullptr, nullptr},
    {"int copyKeyBonesTree(int wo,int key,int from)", copyKeyBonesTree, nullptr, nullptr},
    {"int copyKeysBonesTree(int dest,int start,int src,int from,int nb)", copyKeysBonesTree, nullptr, nullptr},
    {"int setWOTreeReadKey(int wo,int pose)", setWOTreeReadKey, nullptr, nullptr},
    {"int setWOTreeStoreKey(int wo,int pose)", setWOTreeStoreKey, nullptr, nullptr},
    {"int setWOTreeConvertToEulers(int wo)", setWOTreeConvertToEulers, nullptr, nullptr},
    {"int setWOTreeNodeEulers(int wo,int node,float ex,float ey,float ez)", setWOTreeNodeEulers, nullptr, nullptr},
    {"int setWOTreeNodeEulersV(int wo,int node,vector eulers)", setWOTreeNodeEulersV, nullptr, nullptr},
    {"int getWOTreeNodeEulersV(int wo,int node,vector eulers)", getWOTreeNodeEulersV, nullptr, nullptr},
    {"int setWOTreeGetNodePosition(int wo,int node,vector pos)", setWOTreeGetNodePosition, nullptr, nullptr},
    {"int setWOTreeReset(int wo,int node)", setWOTreeReset, nullptr, nullptr},
    {"int setWOTreeResetEulersOnly(int wo,int node)", setWOTreeResetEulersOnly, nullptr, nullptr},
    {"int setWOTreeRandom(int wo,int node,int ang)", setWOTreeRandom, nullptr, nullptr},
    {"int setWOTreeInverseCinematic(int wo,int node,float depx,float depy,float depz)", setWOTreeInverseCinematic,
     nullptr, nullptr},
    {"int worldCalculateTreeMorph(int wo,int key1,int key2,float t)", worldCalculateTreeMorph, nullptr, nullptr},
    {"int worldCalculateTreeMorphMatrix(int wo,vector p,vector r,int key1,int key2,float t)",
     worldCalculateTreeMorphMatrix, nullptr, nullptr},
    {"int addedCalculateTreeMorph(int wo,int key1,int key2,float t)", addedCalculateTreeMorph, nullptr, nullptr},
    {"int addedCalculateTreeMorphMatrix(int wo,vector p,vector r,int key1,int key2,float t)",
     addedCalculateTreeMorphMatrix, nullptr, nullptr},
};

}  // namespace

// The count comes from the array itself, so a new row in the table needs no change here.
const NativeFamily bonePosingNativeFamily = {"natives/bone_posing.cpp", kBonePosingBodies,
                                             (int)(sizeof(kBonePosingBodies) / sizeof(kBonePosingBodies[0]))};
