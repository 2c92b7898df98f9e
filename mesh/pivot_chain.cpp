// Pivot chains and the inverse kinematics on them.
#include "mesh/pivot_chain.h"

#include <algorithm>
#include <cmath>

#include "base/matrix4.h"
#include "base/quaternion.h"

// Moves a bone's pivot towards a target by turning the joints above it one at a time. The chain is
// filled from the bone upwards, its matrices are then computed from the top down, and the solver
// alternates between changing one joint's quaternion and recomputing the chain. All of this goes
// through the one global chain, so a fill must come before a compute, and the next fill replaces
// the previous contents. The chain stores node pointers, so the solver's turns land directly in
// the tree's nodes.
PivotChain pivotChain;

namespace {

constexpr int kInverseKinematicsPasses = 10;
constexpr float kReachedDistance = 0.001f;  // the end effector is at the target
constexpr double kSmallestTurn = 0.001;     // radians; smaller steps are skipped

Vector3 placePoint(const Vector3& p, const Matrix4& m)
{
    return {p.x * m[0] + p.y * m[4] + p.z * m[8] + m[12], p.x * m[1] + p.y * m[5] + p.z * m[9] + m[13],
            p.x * m[2] + p.y * m[6] + p.z * m[10] + m[14]};
}

Vector3 sub(const Vector3& a, const Vector3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }

bool isFiniteQuaternion(const Quaternion& q)
{
    return std::isfinite(q.s) && std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z);
}

}  // namespace

void fillPivotChain(BoneTree* tree, BoneNode* node)
{
    PivotChain& chain = pivotChain;
    chain.chainCount = 0;
    while (node && chain.chainCount < kPivotChainMaxNodes) {
        for (int i = 0; i < chain.chainCount; i++) {
            if (chain.chainNodes[i] == node) return;  // a parent link that loops
        }
        chain.chainNodes[chain.chainCount++] = node;
        if (node == tree->root) return;
        node = node->parent;
    }
}

void computePivotBoneChain()
{
    PivotChain& chain = pivotChain;
    int count = std::clamp(static_cast<int>(chain.chainCount), 0, kPivotChainMaxNodes);
    // This identity acts as the parent of the topmost node, so the loop below needs no special
    // case. With 3 nodes it is entry 3, and the loop fills 2, 1 and 0.
    mat4Identity(&chain.chainMatrices[count]);
    for (int i = count - 1; i >= 0; i--) {
        const BoneNode* n = chain.chainNodes[i];
        Matrix4 m;
        mat4Identity(&m);
        // Shifting the pivot to the origin before the rotations and back after them makes the node
        // turn about its pivot. The translate is added last, so the node's own rotation does not
        // turn it.
        mat4AddTranslation(&m, -n->pivot.x, -n->pivot.y, -n->pivot.z);
        mat4MulEulersDegrees(&m, n->eulers.x, n->eulers.y, n->eulers.z);
        mat4MulQuaternion(&m, &n->rotation);
        mat4AddTranslationVec(&m, &n->pivot);
        mat4AddTranslationVec(&m, &n->translate);
        // The node's own transform applies first and its parent's after it, so entry i + 1 must
        // already be final; hence the descending loop.
        mat4Multiply(&chain.chainMatrices[i], &m, &chain.chainMatrices[i + 1]);
    }
    for (int i = 0; i < count; i++) {
        chain.chainPositions[i] = placePoint(chain.chainNodes[i]->pivot, chain.chainMatrices[i]);
    }
}

void solveTreeInverseKinematics(BoneTree* tree, int nodeId, float dx, float dy, float dz)
{
    BoneNode* node = nullptr;
    findTreeNode(tree, tree->root, &node, nodeId);
    if (!node) return;
    PivotChain& chain = pivotChain;
    fillPivotChain(tree, node);
    computePivotBoneChain();
    const Vector3 e0 = chain.chainPositions[0];
    // Fixed before any joint turns, so the goal stays put during the passes. For example dx = 0.5
    // and dy = 0.25 put it 4 lower in x and 2 higher in y.
    const Vector3 target = {e0.x - 8.0f * dx, e0.y + 8.0f * dy, e0.z - 8.0f * dz};
    if (chain.chainCount < 3) return;
    for (int pass = 0; pass < kInverseKinematicsPasses; pass++) {
        // The bone itself is left out because turning about its own pivot cannot move that pivot.
        // A chain of 5 nodes turns joints 1, 2 and 3.
        for (int j = 1; j <= chain.chainCount - 2; j++) {
            const Vector3 joint = chain.chainPositions[j];
            const Vector3 end = chain.chainPositions[0];
            Vector3 gap = sub(target, end);
            if (vec3Length(&gap) <= kReachedDistance) continue;
            Vector3 e = sub(end, joint), t = sub(target, joint), axis;
            vec3Cross(&axis, &t, &e);
            vec3Normalize(&axis);
            vec3Normalize(&t);
            vec3Normalize(&e);
            float cosine = vec3Dot(&t, &e);
            if (std::isnan(cosine)) continue;  // positions that are not numbers give no direction
            // Rounding can push the cosine slightly past 1, where acos gives a NaN, hence the
            // clamp. The axis is target cross end, so the negative angle turns the end towards the
            // target.
            double angle = -std::acos(std::clamp(static_cast<double>(cosine), -1.0, 1.0));
            if (std::fabs(angle) <= kSmallestTurn) continue;
            vec3Normalize(&axis);
            const Vector3 w = {axis.x * static_cast<float>(angle), axis.y * static_cast<float>(angle),
                               axis.z * static_cast<float>(angle)};
            Quaternion& q = chain.chainNodes[j]->rotation;
            const Vector3 v = {q.x, q.y, q.z};
            Vector3 wxv;
            vec3Cross(&wxv, &w, &v);
            const float s = q.s;
            // First-order step: half the product of w and q is added to q, using the saved old
            // components. It falls short on large turns: 1 radian from the identity becomes 2
            // atan(0.5), about 0.927, after normalising.
            q.s = s - 0.5f * vec3Dot(&w, &v);
            q.x = v.x + 0.5f * (s * w.x + wxv.x);
            q.y = v.y + 0.5f * (s * w.y + wxv.y);
            q.z = v.z + 0.5f * (s * w.z + wxv.z);
            if (quatLength(&q) > 0.0f && isFiniteQuaternion(q)) {
                quatNormalize(&q);
            } else {
                quatIdentity(&q);  // a zero rotation has no direction to keep
            }
            // The next joint measures from the moved end position, so the chain must be current
            // after every single turn.
            computePivotBoneChain();
        }
    }
}
