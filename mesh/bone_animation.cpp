// Bone key animation: interpolation, the two-animation blend and the swing.
#include "mesh/bone_animation.h"

#include <algorithm>
#include <cmath>

#include "base/quaternion.h"

namespace {

// Nothing clamps s: 0 gives a exactly, and a value outside 0 to 1 extrapolates past the two ends.
Vector3 lerp(const Vector3& a, const Vector3& b, float s)
{
    return {a.x + (b.x - a.x) * s, a.y + (b.y - a.y) * s, a.z + (b.z - a.z) * s};
}

}  // namespace

void computeBoneAlteration(BoneNode* node, int k, float t)
{
    int modulo = std::max(node->modulo, 1);  // a period below one key has no swing to divide
    // With modulo 4, key 1 at t 0 gives x = 0.25 and a sine of about 0.71; key 2 gives 0.5 and the
    // full amplitude; key 3 is back at 0.71.
    float x = (static_cast<float>(k) + t) / static_cast<float>(modulo);
    // trunc rounds towards zero, so a negative x needs the added 1 to land in the same period:
    // -0.25 becomes 0.75. An x of 0 becomes 1, where the sine is zero up to rounding.
    float f = x > 0.0f ? x - std::trunc(x) : x + 1.0f - std::trunc(x);
    float s = std::sin(f * mathPi);
    node->alterationValue = {s * node->alteration.x, s * node->alteration.y, s * node->alteration.z};
}

void interpolateTreeKeys(BoneTree* tree, int a, int b, float t)
{
    // Clamping comes before the a == b test, so two different numbers beyond the same end become
    // one key and take the exact copy below.
    a = clampBoneKeyNumber(a);
    b = clampBoneKeyNumber(b);
    tree->keyA = a;
    tree->keyB = b;
    tree->t = t;
    tree->twoAnimations = 0;
    clearTreeMarks(tree);
    visitTreeNodes(tree, tree->root, [&](BoneNode* node) {
        // With one key, t has no part in the pose and still moves the alteration's phase.
        if (a == b) {
            node->eulers = boneKeyEulers(node, a);
            node->translate = boneKeyTranslate(node, a);
            node->scale = boneKeyScale(node, a);
            node->rotation = boneKeyRotation(node, a);
        } else {
            node->eulers = lerp(boneKeyEulers(node, a), boneKeyEulers(node, b), t);
            node->translate = lerp(boneKeyTranslate(node, a), boneKeyTranslate(node, b), t);
            node->scale = lerp(boneKeyScale(node, a), boneKeyScale(node, b), t);
            Quaternion qa = boneKeyRotation(node, a), qb = boneKeyRotation(node, b);
            quatSlerp(&node->rotation, &qa, &qb, t);
        }
        computeBoneAlteration(node, a, t);
    });
}

void interpolateTreeTwoAnimations(BoneTree* tree, int k1, int k2, float t1, int sk1, int sk2, float t2, float w)
{
    k1 = clampBoneKeyNumber(k1);
    k2 = clampBoneKeyNumber(k2);
    sk1 = clampBoneKeyNumber(sk1);
    sk2 = clampBoneKeyNumber(sk2);
    tree->keyA = k1;
    tree->keyB = k2;
    tree->t = t1;
    tree->keyC = sk1;
    tree->keyD = sk2;
    tree->t2 = t2;
    tree->weight = w;
    tree->twoAnimations = 1;
    clearTreeMarks(tree);
    visitTreeNodes(tree, tree->root, [&](BoneNode* node) {
        // Each animation is first posed between its own two keys, then the two results are mixed:
        // w = 0 gives the first animation, w = 1 the second.
        Vector3 e1 = lerp(boneKeyEulers(node, k1), boneKeyEulers(node, k2), t1);
        Vector3 e2 = lerp(boneKeyEulers(node, sk1), boneKeyEulers(node, sk2), t2);
        Vector3 m1 = lerp(boneKeyTranslate(node, k1), boneKeyTranslate(node, k2), t1);
        Vector3 m2 = lerp(boneKeyTranslate(node, sk1), boneKeyTranslate(node, sk2), t2);
        Vector3 s1 = lerp(boneKeyScale(node, k1), boneKeyScale(node, k2), t1);
        Vector3 s2 = lerp(boneKeyScale(node, sk1), boneKeyScale(node, sk2), t2);
        node->eulers = lerp(e1, e2, w);
        node->translate = lerp(m1, m2, w);
        node->scale = lerp(s1, s2, w);
        // Rotations go through the same two stages by slerp, apart from the Euler angles, so
        // between keys the node's eulers and rotation need not describe the same orientation.
        Quaternion a1 = boneKeyRotation(node, k1), a2 = boneKeyRotation(node, k2);
        Quaternion b1 = boneKeyRotation(node, sk1), b2 = boneKeyRotation(node, sk2);
        Quaternion q1, q2;
        quatSlerp(&q1, &a1, &a2, t1);
        quatSlerp(&q2, &b1, &b2, t2);
        quatSlerp(&node->rotation, &q1, &q2, w);
        computeBoneAlteration(node, k1, t1);
    });
}

void setTreePoseFromKey(BoneTree* tree, int k)
{
    k = clampBoneKeyNumber(k);
    for (BoneNode* node : listTreeNodesById(tree)) {
        // The list is indexed by id, and an id that no node has leaves a null entry.
        if (!node) continue;
        node->eulers = boneKeyEulers(node, k);
        node->rotation = boneKeyRotation(node, k);
        node->scale = boneKeyScale(node, k);
        node->translate = boneKeyTranslate(node, k);
    }
}

void storeTreePoseToKey(BoneTree* tree, int k)
{
    k = clampBoneKeyNumber(k);
    for (BoneNode* node : listTreeNodesById(tree)) {
        if (!node) continue;
        // The key arrays may be shorter than k + 1, so room has to be made before the four writes.
        reserveBoneKeys(node, k + 1);
        node->keyEulers[k] = node->eulers;
        node->keyRotations[k] = node->rotation;
        node->keyScales[k] = node->scale;
        node->keyTranslates[k] = node->translate;
    }
}

void resetTreeNodeWobble(BoneTree* tree)
{
    visitTreeNodes(tree, tree->root, [](BoneNode* node) {
        // With a zero amplitude, computeBoneAlteration gives zero at every phase until a new
        // alteration is set.
        node->alteration = {0.0f, 0.0f, 0.0f};
        node->alterationValue = {0.0f, 0.0f, 0.0f};
        node->modulo = 1;
    });
}
