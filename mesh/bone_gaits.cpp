// Gait keys: the limb search, the orientation from the shoulders, the
// cycle tables of the five modes, the key rotation and the posed height of
// a node.
#include "mesh/bone_gaits.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "mesh/bone_animation.h"

namespace {

constexpr float kPi = 3.1415927f;

float& component(Vector3& v, int c) { return c == 0 ? v.x : (c == 1 ? v.y : v.z); }

bool hasChild(const BoneNode* node, int id)
{
    int count = std::clamp(node->childCount, 0, kBoneChildSlots);
    for (int i = 0; i < count; i++)
        if (node->children[i] && node->children[i]->id == id) return true;
    return false;
}

int parentId(const BoneNode* node) { return node->parent ? node->parent->id : -1; }

float sgn(float v) { return v < 0.0f ? -1.0f : 1.0f; }

struct GaitNodes {
    int root = -1, hipL = -1, hipR = -1, shL = -1, shR = -1;
    int footL = -1, footR = -1, foreL = -1, foreR = -1, pelvis = -1, spine = -1;
    float height = 0.0f;  // H: the y range of the pivots
};

// The limb search: every node id in order, later matches winning.
GaitNodes findGaitNodes(const std::vector<BoneNode*>& nodes, int eL, int eR, int kL, int kR)
{
    GaitNodes g;
    float minY = 0.0f, maxY = 0.0f;
    bool any = false;
    const int c = int(nodes.size());
    for (int i = 0; i < c; i++) {
        const BoneNode* node = nodes[size_t(i)];
        if (!node) continue;
        float y = node->pivot.y;
        if (!any || y < minY) minY = y;
        if (!any || y > maxY) maxY = y;
        any = true;
        int p = parentId(node);
        if (p == kL) g.footL = i;
        if (p == kR) g.footR = i;
        if (!node->parent) g.root = i;
        if (hasChild(node, kL)) g.hipL = i;
        if (hasChild(node, kR)) g.hipR = i;
        if (hasChild(node, eL)) g.shL = i;
        if (hasChild(node, eR)) g.shR = i;
        if (p == eL) g.foreL = i;
        if (p == eR) g.foreR = i;
    }
    g.height = maxY - minY;
    if (g.hipL >= 0 && g.hipR >= 0)
        for (int i = 0; i < c; i++)
            if (nodes[size_t(i)] && hasChild(nodes[size_t(i)], g.hipL) && hasChild(nodes[size_t(i)], g.hipR))
                g.pelvis = i;
    if (g.pelvis >= 0)
        for (int i = 0; i < c; i++) {
            const BoneNode* node = nodes[size_t(i)];
            if (!node || i == g.hipL || i == g.hipR) continue;
            if (hasChild(node, g.pelvis) || parentId(node) == g.pelvis) g.spine = i;
        }
    return g;
}

// Writes of one gait: Euler components of keys, skipped for a node of -1.
struct KeyWriter {
    const std::vector<BoneNode*>& nodes;

    void angle(int id, int comp, int key, float value) const
    {
        if (id < 0 || id >= int(nodes.size()) || !nodes[size_t(id)]) return;
        BoneNode* node = nodes[size_t(id)];
        Vector3 e = boneKeyEulers(node, key);
        component(e, comp) = value;
        setBoneKeyEulers(node, key, e);
    }
    float eulerComponent(int id, int comp, int key) const
    {
        if (id < 0 || id >= int(nodes.size()) || !nodes[size_t(id)]) return 0.0f;
        Vector3 e = boneKeyEulers(nodes[size_t(id)], key);
        return component(e, comp);
    }
    void addTranslateY(int id, int key, float dy) const
    {
        if (id < 0 || id >= int(nodes.size()) || !nodes[size_t(id)]) return;
        BoneNode* node = nodes[size_t(id)];
        Vector3 t = boneKeyTranslate(node, key);
        t.y += dy;
        setBoneKeyTranslate(node, key, t);
    }
};

}  // namespace

void rotateTreeKeys(BoneTree* tree, int a, int m)
{
    if (!tree || m < 2 || a < 0 || int64_t(a) + m > kBoneMaxKeys) return;
    for (BoneNode* node : listTreeNodesById(tree)) {
        if (!node) continue;
        reserveBoneKeys(node, a + m);
        std::rotate(node->keyEulers + a, node->keyEulers + a + 1, node->keyEulers + a + m);
        std::rotate(node->keyRotations + a, node->keyRotations + a + 1, node->keyRotations + a + m);
        std::rotate(node->keyTranslates + a, node->keyTranslates + a + 1, node->keyTranslates + a + m);
    }
}

float nodeHeightAtKey(BoneTree* tree, int id, int b)
{
    if (!tree) return 0.0f;
    std::vector<BoneNode*> nodes = listTreeNodesById(tree);
    if (id < 0 || id >= int(nodes.size()) || !nodes[size_t(id)]) return 0.0f;
    struct Pose {
        Quaternion rotation;
        Vector3 eulers, translate, scale;
    };
    std::vector<Pose> saved(nodes.size());
    for (size_t i = 0; i < nodes.size(); i++)
        if (nodes[i]) saved[i] = {nodes[i]->rotation, nodes[i]->eulers, nodes[i]->translate, nodes[i]->scale};
    if (tree->matrixCount < int(nodes.size()) || !tree->matrices) allocateTreeMatrices(tree, int(nodes.size()));
    setTreePoseFromKey(tree, b);
    updateTreeMatrices(tree);
    float y = tree->matrices[id][13];
    for (size_t i = 0; i < nodes.size(); i++) {
        if (!nodes[i]) continue;
        nodes[i]->rotation = saved[i].rotation;
        nodes[i]->eulers = saved[i].eulers;
        nodes[i]->translate = saved[i].translate;
        nodes[i]->scale = saved[i].scale;
    }
    updateTreeMatrices(tree);
    return y;
}

namespace {

// The swing axis W and the sway axis Q that the shoulders' spread picks,
// with the spread's sign s along W and u along Q.
struct GaitAxes {
    int W, Q;
    float s, u;
};

GaitAxes gaitAxes(const Vector3& pl, const Vector3& pr)
{
    const float dx = pl.x - pr.x, dz = pl.z - pr.z;
    if (std::fabs(dx) > std::fabs(dz)) return {0, 2, sgn(dx), sgn(dz)};
    return {2, 0, sgn(dz), sgn(dx)};
}

// What one gait's keys are written from: the nodes, the axes, the step
// length L over the height H as the swing angle D (degrees), the sway B and
// the spine's counter-sway F, and the hips' spread gs.
struct Gait {
    const KeyWriter& w;
    const GaitNodes& g;
    int W, Q;
    float s;
    float L, H, B, D, F, gs;
    int eL, eR, kL, kR;
};

// The jump: n keys from k0 along the six-entry cycle tables, the root
// lifted to keep the left foot at its first key's height, less the leap.
void writeJumpKeys(BoneTree* tree, const Gait& gait, int k0, int n)
{
    static const float tRoot[6] = {-0.2f, -0.13f, 0.0f, 0.0f, -0.25f, 0.0f};
    static const float tHipL[6] = {0.4f, 0.3f, 0.0f, 0.0f, 0.6f, 0.0f};
    static const float tHipR[6] = {0.4f, 0.0f, 0.0f, -0.05f, 0.6f, 0.0f};
    static const float tKneeL[6] = {-0.5f, -0.4f, 0.1f, 0.0f, -0.65f, 0.0f};
    static const float tKneeR[6] = {-0.5f, 0.0f, 0.1f, 0.0f, -0.65f, 0.0f};
    static const float tFoot[6] = {0.4f, 0.0f, -0.4f, -0.4f, 0.4f, 0.0f};
    static const float tShL[6] = {-0.45f, 0.0f, 0.5f, 0.9f, 0.3f, 0.0f};
    static const float tShR[6] = {-0.45f, 0.3f, 0.5f, 0.9f, 0.3f, 0.0f};
    const KeyWriter& w = gait.w;
    const GaitNodes& g = gait.g;
    const int W = gait.W;
    const float L = gait.L;
    const float J = (L / gait.H) * -260.0f * gait.s;
    const int treeRoot = tree->root->id;
    const float h0 = nodeHeightAtKey(tree, g.footL, k0);
    for (int i = 0; i < n; i++) {
        const int k = k0 + i;
        const float r = float(i) / float(n);
        const int j = std::min(int(5.0f * r), 4);
        const float f = 5.0f * r - float(j);
        auto P = [&](const float* T) { return T[j] + (T[j + 1] - T[j]) * f; };
        w.angle(treeRoot, W, k, J * P(tRoot));
        w.angle(g.hipL, W, k, J * P(tHipL));
        w.angle(g.hipR, W, k, J * P(tHipR));
        w.angle(gait.kL, W, k, J * P(tKneeL));
        w.angle(gait.kR, W, k, J * P(tKneeR));
        w.angle(g.footL, W, k, J * P(tFoot));
        w.angle(g.footR, W, k, J * P(tFoot));
        w.angle(g.shL, W, k, J * P(tShL));
        w.angle(g.shR, W, k, J * P(tShR));
        w.angle(gait.eL, W, k, 0.2f * J);
        w.angle(gait.eR, W, k, 0.2f * J);
        const float h = nodeHeightAtKey(tree, g.footL, k);
        w.addTranslateY(treeRoot, k, h0 - h - std::sin(std::min(1.5f * r, 1.0f) * kPi) * L);
    }
}

// One step of a cycle: key k1 of the first half and k2 of the second, at
// r of the half, sp the sine of r half-turns.
struct GaitStep {
    int k1, k2;
    float r, sp;
};

// X falling to -X over the half cycle, and rising from -X to X.
float falling(float X, float r) { return X * (1.0f - 2.0f * r); }
float rising(float X, float r) { return X * (2.0f * r - 1.0f); }

// Pelvis, spine, hips and knees of the walks and the biped run.
void writeHipsAndKnees(const Gait& gait, const GaitStep& t, float A, float a2)
{
    const KeyWriter& w = gait.w;
    const GaitNodes& g = gait.g;
    const int W = gait.W, Q = gait.Q, k1 = t.k1, k2 = t.k2;
    const float s = gait.s, r = t.r, sp = t.sp, gs = gait.gs;
    w.angle(g.pelvis, Q, k1, rising(gait.B, r) * s);
    w.angle(g.pelvis, Q, k2, falling(gait.B, r) * s);
    w.angle(g.spine, Q, k1, falling(gait.F, r) * s);
    w.angle(g.spine, Q, k2, rising(gait.F, r) * s);
    w.angle(g.hipL, W, k1, falling(A, r) * s);
    w.angle(g.hipL, W, k2, rising(A, r) * s);
    w.angle(g.hipL, Q, k1, (sp - 1.0f) * gs * s);
    w.angle(g.hipL, Q, k2, (sp - 1.0f) * gs * s);
    w.angle(g.hipR, W, k1, rising(A, r) * s);
    w.angle(g.hipR, W, k2, falling(A, r) * s);
    w.angle(g.hipR, Q, k1, (sp - 1.0f) * -gs * s);
    w.angle(g.hipR, Q, k2, (sp - 1.0f) * -gs * s);
    w.angle(gait.kL, W, k1, a2 * sp * s);
    w.angle(gait.kR, W, k2, a2 * sp * s);
}

// The biped walk's or run's step. Returns the root's drop.
float writeBipedStep(const Gait& gait, const GaitStep& t, bool walk)
{
    const KeyWriter& w = gait.w;
    const GaitNodes& g = gait.g;
    const int W = gait.W, k1 = t.k1, k2 = t.k2, eL = gait.eL, eR = gait.eR;
    const float s = gait.s, r = t.r;
    const float A = walk ? gait.D : 2.0f * gait.D;
    const float a1 = (walk ? 0.6f : 1.1f) * A, a2 = (walk ? 1.6f : 2.2f) * A;
    const float e = (walk ? 1.7f : 0.7f) * s;
    const float drop = std::sin(A * kPi / 180.0f) * (gait.H / 2.0f) * (walk ? 0.25f : 0.45f);
    writeHipsAndKnees(gait, t, A, a2);
    for (int foot : {g.footL, g.footR}) {
        w.angle(foot, W, k1, a1 * r * s);
        w.angle(foot, W, k2, a1 * (1.0f - r) * s);
    }
    w.angle(g.shL, W, k1, rising(a1, r) * s);
    w.angle(g.shL, W, k2, falling(a1, r) * s);
    w.angle(g.shR, W, k1, falling(a1, r) * s);
    w.angle(g.shR, W, k2, rising(a1, r) * s);
    w.angle(eL, W, k1, -2.0f * a1 * (1.0f - r) * e);
    w.angle(eL, W, k2, -2.0f * a1 * r * e);
    w.angle(eR, W, k1, -2.0f * a1 * r * e);
    w.angle(eR, W, k2, -2.0f * a1 * (1.0f - r) * e);
    if (!walk && W == 0) {
        // The run's elbow twist, about y by the swing angle (only when the
        // swing is about x).
        for (int k : {k1, k2}) {
            w.angle(eR, 1, k, w.eulerComponent(eR, 1, k) - w.eulerComponent(eR, 0, k));
            w.angle(eL, 1, k, w.eulerComponent(eL, 1, k) + w.eulerComponent(eL, 0, k));
        }
    }
    return drop;
}

// The quadruped walk's step. Returns the root's drop.
float writeQuadrupedWalkStep(const Gait& gait, const GaitStep& t)
{
    const KeyWriter& w = gait.w;
    const GaitNodes& g = gait.g;
    const int W = gait.W, k1 = t.k1, k2 = t.k2, eL = gait.eL, eR = gait.eR;
    const float s = gait.s, r = t.r;
    const float A = 0.3f * gait.D, a1 = 0.6f * A, a2 = 1.6f * A;
    const float drop = std::sin(A * kPi / 180.0f) * (gait.H / 2.0f) * 0.15f;
    writeHipsAndKnees(gait, t, A, a2);
    for (int foot : {g.footL, g.footR}) {
        w.angle(foot, W, k1, -A * r * s);
        w.angle(foot, W, k2, (A * r - A) * s);
    }
    w.angle(g.shL, W, k1, falling(a1, r) * -s);
    w.angle(g.shL, W, k2, rising(a1, r) * -s);
    w.angle(g.shR, W, k1, rising(a1, r) * -s);
    w.angle(g.shR, W, k2, falling(a1, r) * -s);
    w.angle(eL, W, k1, -2.0f * a1 * r * (-1.7f * s));
    w.angle(eL, W, k2, -2.0f * a1 * (1.0f - r) * (-1.7f * s));
    w.angle(eR, W, k1, -2.0f * a1 * (1.0f - r) * (-1.7f * s));
    w.angle(eR, W, k2, -2.0f * a1 * r * (-1.7f * s));
    for (int fore : {g.foreL, g.foreR}) {
        w.angle(fore, W, k1, -A * r * -s);
        w.angle(fore, W, k2, (A * r - A) * -s);
    }
    return drop;
}

// The quadruped run's step: the hind legs together, the knees not written.
// Returns the root's drop.
float writeQuadrupedRunStep(const Gait& gait, const GaitStep& t)
{
    const KeyWriter& w = gait.w;
    const GaitNodes& g = gait.g;
    const int W = gait.W, Q = gait.Q, k1 = t.k1, k2 = t.k2, eL = gait.eL, eR = gait.eR;
    const float s = gait.s, r = t.r, sp = t.sp, gs = gait.gs, B = gait.B, D = gait.D;
    const float Ah = 0.5f * D, Ak = 0.9f * D, Af = 0.4f * D, Ag = 0.5f * D;
    const float drop = std::sin(0.7f * D * kPi / 180.0f) * (gait.H / 2.0f) * 0.7f;
    w.angle(g.root, W, k1, -0.35f * D * r);
    w.angle(g.root, W, k2, 0.35f * D * r);
    w.angle(g.pelvis, Q, k1, (B * r - B / 2.0f) * s);
    w.angle(g.pelvis, Q, k2, (B / 2.0f - B * r) * s);
    w.angle(g.spine, Q, k1, falling(gait.F, r) * s);
    w.angle(g.spine, Q, k2, rising(gait.F, r) * s);
    w.angle(g.hipL, W, k1, falling(Ah, r) * s);
    w.angle(g.hipL, W, k2, rising(Ah, r) * s);
    w.angle(g.hipR, W, k1, falling(Ak, r) * s);
    w.angle(g.hipR, W, k2, rising(Ak, r) * s);
    for (int hip : {g.hipL, g.hipR}) {
        w.angle(hip, Q, k1, (sp - 1.0f) * gs * s);
        w.angle(hip, Q, k2, (sp - 1.0f) * gs * s);
    }
    for (int foot : {g.footL, g.footR}) {
        w.angle(foot, W, k1, -Ak * r * s);
        w.angle(foot, W, k2, (Ak * r - Ak) * s);
    }
    w.angle(g.shR, W, k1, falling(0.6f * Af, r) * -s);
    w.angle(g.shR, W, k2, rising(0.6f * Af, r) * -s);
    w.angle(eR, W, k1, -1.2f * Af * r * (-1.7f * s));
    w.angle(eR, W, k2, -1.2f * Af * (1.0f - r) * (-1.7f * s));
    w.angle(g.foreR, W, k1, -Af * r * -s);
    w.angle(g.foreR, W, k2, (Af * r - Af) * -s);
    w.angle(g.shL, W, k1, falling(0.7f * Ag, r) * -s);
    w.angle(g.shL, W, k2, rising(0.7f * Ag, r) * -s);
    w.angle(eL, W, k1, -1.4f * Ag * r * (-1.7f * s));
    w.angle(eL, W, k2, -1.4f * Ag * (1.0f - r) * (-1.7f * s));
    w.angle(g.foreL, W, k1, -Ag * r * -s);
    w.angle(g.foreL, W, k2, (Ag * r - Ag) * -s);
    return drop;
}

// The walks and runs: keys k0 .. k0 + n - 1 hold the first half of the
// cycle and the n after them the second, then the cycle is rotated to the
// mode's first key.
void writeCycleKeys(BoneTree* tree, const Gait& gait, int mode, int k0, int n)
{
    for (int i = 0; i < n; i++) {
        const int k1 = k0 + i, k2 = k0 + n + i;
        const float r = float(i) / float(n);
        const float p = kPi * r;
        const float sp = std::sin(p);
        const GaitStep step{k1, k2, r, sp};
        float drop = 0.0f;
        if (mode == kGaitWalkBiped || mode == kGaitRunBiped) drop = writeBipedStep(gait, step, mode == kGaitWalkBiped);
        else if (mode == kGaitWalkQuadruped) drop = writeQuadrupedWalkStep(gait, step);
        else drop = writeQuadrupedRunStep(gait, step);
        // The root is lowered in both keys, on top of what they held.
        gait.w.addTranslateY(gait.g.root, k1, -(1.0f - sp) * drop);
        gait.w.addTranslateY(gait.g.root, k2, -(1.0f - sp) * drop);
    }
    static const int kRotations[4] = {1, 0, 1, 3};
    for (int t = 0; t < kRotations[mode]; t++) rotateTreeKeys(tree, k0, 2 * n);
}

}  // namespace

int setupGaitKeys(BoneTree* tree, int mode, int k0, int n, float L, float B, float G, int eL, int eR, int kL, int kR)
{
    if (L < 0.0f) return 0;
    if (!tree || !tree->root) return -1;
    if (!std::isfinite(L) || !std::isfinite(B) || !std::isfinite(G)) return -1;
    const std::vector<BoneNode*> nodes = listTreeNodesById(tree);
    const int c = int(nodes.size());
    for (int id : {eL, eR, kL, kR})
        if (id < 0 || id >= c) return -1;
    if (mode < kGaitWalkBiped || mode > kGaitJumpBiped) return 1;
    const int64_t span = mode == kGaitJumpBiped ? int64_t(n) : 2 * int64_t(n);
    if (n < 1 || k0 < 0 || k0 + span > kBoneMaxKeys) return -1;
    const GaitNodes g = findGaitNodes(nodes, eL, eR, kL, kR);
    if (g.root < 0 || g.hipL < 0 || g.hipR < 0 || g.shL < 0 || g.shR < 0) return -1;
    if (mode == kGaitJumpBiped && g.footL < 0) return -1;
    const float H = g.height;
    if (!(H > 0.0f)) return -1;

    const GaitAxes axes = gaitAxes(nodes[size_t(g.shL)]->pivot, nodes[size_t(g.shR)]->pivot);
    const float D = std::atan(L / H) * 180.0f / kPi;
    const float F = 1.05f * B;
    const float gs = axes.u * G;
    const KeyWriter w{nodes};
    const Gait gait{w, g, axes.W, axes.Q, axes.s, L, H, B, D, F, gs, eL, eR, kL, kR};
    if (mode == kGaitJumpBiped) writeJumpKeys(tree, gait, k0, n);
    else writeCycleKeys(tree, gait, mode, k0, n);
    return 1;
}
