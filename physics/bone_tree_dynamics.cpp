// Bone-tree dynamics: the dense system of one step, its solve and the
// integration of the bone orientations.
#include "physics/bone_tree_dynamics.h"

#include <cmath>

#include "base/matrix4.h"
#include "base/matrix_nm.h"
#include "base/quaternion.h"
#include "mesh/bone_animation.h"
#include "mesh/bone_tree.h"

// Steps a bone tree by turning it into one linear system, solving it and writing the result back
// into two of the tree's keys. The builder takes a tree only through the strict check, then lays
// out a mass diagonal, a right-hand side and one block of rows per link. The step solves that
// system, turns key's rotations by the solved velocities and leaves in vit what the next step's
// right-hand side and link arms are built from. Bone ids serve as block numbers, so the strict
// list has to come first.
float bonesTreeAttenuation = 1.0f;
bool bonesTreeRootFree = true;

namespace {

constexpr float kRootOffsetGain = 0.3f;

bool finite(Vector3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
bool validKey(int k) { return k >= 0 && k < kBoneMaxKeys; }

int childrenOf(const BoneNode* node)
{
    // The stored count is clamped to the array, so that no loop reads past children; the row count
    // and the link loop both come through here and so agree on the number of links.
    return node->childCount < 0 ? 0 : (node->childCount > kBoneMaxChildren ? kBoneMaxChildren : node->childCount);
}

Vector3 turn(Vector3 p, const Matrix4& m)
{
    // Only the 3 x 3 part is used: a translation in m has no effect.
    return {p.x * m[0] + p.y * m[4] + p.z * m[8], p.x * m[1] + p.y * m[5] + p.z * m[9],
            p.x * m[2] + p.y * m[6] + p.z * m[10]};
}

float& at(MatrixNM* m, int r, int c) { return m->data[r * m->cols + c]; }

// Jb at (row, 6 b), Jc at (row, 6 c) and their transposes in the mirrored places.
void placeLinkBlocks(MatrixNM* a, int row, int b, int c, const MatrixNM* jb, const MatrixNM* jc)
{
    matNMSetBlock(a, row, 6 * b, jb);
    matNMSetBlock(a, row, 6 * c, jc);
    // The mirrored transposes carry the link unknowns into both bones' rows and keep the matrix
    // symmetric. They are heap objects owned here, hence the free and then the delete.
    MatrixNM* jbT = matNMNewTranspose(jb);
    MatrixNM* jcT = matNMNewTranspose(jc);
    matNMSetBlock(a, 6 * b, row, jbT);
    matNMSetBlock(a, 6 * c, row, jcT);
    matNMFree(jbT);
    matNMFree(jcT);
    delete jbT;
    delete jcT;
}

}  // namespace

std::vector<BoneNode*> strictTreeBones(BoneTree* tree)
{
    if (!tree || !tree->root) return {};
    std::vector<BoneNode*> bones = listTreeNodesById(tree);
    if (bones.empty()) return {};
    const int n = int(bones.size());
    std::vector<int> listed(n, 0);
    for (BoneNode* node : bones) {
        if (!node) return {};  // an id without a node
        for (int i = 0; i < childrenOf(node); i++) {
            const BoneNode* child = node->children[i];
            // A child has to be the very node its id leads to, since rows are found by id and a
            // stray node would tie its link to another bone's rows.
            if (!child || child->id < 0 || child->id >= n || bones[child->id] != child) return {};
            if (child == tree->root || ++listed[child->id] > 1) return {};
        }
    }
    // Every bone but the root is listed once, so a tree that passes has n - 1 links.
    for (int id = 0; id < n; id++)
        if (bones[id] != tree->root && listed[id] != 1) return {};
    return bones;
}

bool buildBonesTreeSystem(BoneTree* tree, int key, int vit, Vector3 drive, int base, float momentum, float velocity,
                          Vector3 gravity, MatrixNM* a, MatrixNM* r)
{
    (void)key;
    // Emptied before the first check, so that a refusal leaves both at 0 x 0.
    matNMResize(a, 0, 0);
    matNMResize(r, 0, 0);
    if (!validKey(key) || !validKey(vit)) return false;
    const std::vector<BoneNode*> bones = strictTreeBones(tree);
    const int n = int(bones.size());
    if (n == 0 || n > kBonesTreeMaxBones) return false;
    int f = 0;
    for (const BoneNode* b : bones) f += childrenOf(b);
    // Six unknowns per bone and four per link: 3 bones with 2 links give 18 + 8 = 26, and the
    // limit of 256 bones gives 2,556.
    const int m = 6 * n + 4 * f;
    matNMResize(a, m, m);
    matNMResize(r, m, 1);
    matNMZero(a);
    matNMZero(r);

    // Mass block.
    for (int b = 0; b < n; b++)
        for (int i = 0; i < 6; i++) at(a, 6 * b + i, 6 * b + i) = i < 3 ? momentum : velocity;

    // Drive and gravity on bone 0; the last step's velocities and gravity on the others.
    const Vector3 first[2] = {drive, gravity};
    // Bone 0 takes nothing from its own last step. The link rows keep the zero set above, which
    // asks both ends of a link to move alike.
    for (int b = 0; b < n; b++) {
        Vector3 w = first[0], v = first[1];
        if (b > 0) {
            w = boneKeyEulers(bones[b], vit);
            const Vector3 lin = boneKeyTranslate(bones[b], vit);
            v = {gravity.x + lin.x, gravity.y + lin.y, gravity.z + lin.z};
        }
        at(r, 6 * b + 0, 0) = w.x;
        at(r, 6 * b + 1, 0) = w.y;
        at(r, 6 * b + 2, 0) = w.z;
        at(r, 6 * b + 3, 0) = v.x;
        at(r, 6 * b + 4, 0) = v.y;
        at(r, 6 * b + 5, 0) = v.z;
    }

    // One block of four constraint rows per parent-child link, in id and child order.
    MatrixNM jb, jc;
    MatrixNM_construct(&jb);
    MatrixNM_construct(&jc);
    const Vector3 origin = {0.0f, 0.0f, 0.0f};
    int e = 0;
    for (int b = 0; b < n; b++) {
        BoneNode* bone = bones[b];
        Matrix4 rv;
        mat4Identity(&rv);
        const Quaternion q = boneKeyRotation(bone, vit);
        mat4MulQuaternion(&rv, &q);
        for (int i = 0; i < childrenOf(bone); i++) {
            const BoneNode* child = bone->children[i];
            Vector3 p;
            // With a base set, bone 0's links use a straight arm along the turned y axis, keeping
            // only the distance between the pivots.
            if (b == 0 && base != 0) {
                const Vector3 d = {child->pivot.x - bone->pivot.x, child->pivot.y - bone->pivot.y,
                                   child->pivot.z - bone->pivot.z};
                p = turn({0.0f, std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z), 0.0f}, rv);
            } else {
                const Vector3 pc = turn(child->pivot, rv), pb = turn(bone->pivot, rv);
                p = {pc.x - pb.x, pc.y - pb.y, pc.z - pb.z};
            }
            matNMSetPointJacobian(&jb, &p, 1.0f);
            matNMSetPointJacobian(&jc, &origin, -1.0f);
            // Link rows follow the bone rows: with 3 bones the second link starts at row 18 + 4 =
            // 22.
            placeLinkBlocks(a, 6 * n + 4 * e, bone->id, child->id, &jb, &jc);
            e++;
        }
    }
    matNMFree(&jb);
    matNMFree(&jc);
    return true;
}

int calcPhysicBonesTreeCommon(BoneTree* tree, int key, int vit, Vector3 drive, float dt, int base, float momentum,
                              float velocity, Vector3 gravity, bool rootFlag, float ymax)
{
    // An infinite ymax is accepted and means no upper limit; ymax is looked at only with the root
    // flag.
    if (!finite(drive) || !finite(gravity) || !std::isfinite(dt) || !std::isfinite(momentum) ||
        !std::isfinite(velocity) || (rootFlag && std::isnan(ymax)))
        return -1;
    MatrixNM a, r;
    MatrixNM_construct(&a);
    MatrixNM_construct(&r);
    if (!buildBonesTreeSystem(tree, key, vit, drive, base, momentum, velocity, gravity, &a, &r)) return -1;
    const std::vector<BoneNode*> bones = strictTreeBones(tree);
    interpolateTreeKeys(tree, key, key, 0.0f);
    // One column: six values per bone in id order, then the link unknowns, which are not read.
    MatrixNM* x = matNMSolve(&a, &r);
    matNMFree(&a);
    matNMFree(&r);
    if (!x) return -1;

    const Quaternion identity = {1.0f, 0.0f, 0.0f, 0.0f};
    const Vector3 zero = {0.0f, 0.0f, 0.0f};
    for (int b = 0; b < int(bones.size()); b++) {
        BoneNode* bone = bones[b];
        if (childrenOf(bone) > 1 && !(b == 0 && rootFlag)) continue;  // a branching bone keeps its keys
        const float* s = x->data + 6 * b;
        const Vector3 w = {s[0], s[1], s[2]}, v = {s[3], s[4], s[5]};
        const Quaternion q = boneKeyRotation(bone, key);
        // q' = q + (0, w) q dt / 2.
        const float h = dt / 2.0f;
        const Vector3 cr = {w.y * q.z - w.z * q.y, w.z * q.x - w.x * q.z, w.x * q.y - w.y * q.x};
        Quaternion next = {q.s + -(w.x * q.x + w.y * q.y + w.z * q.z) * h, q.x + (q.s * w.x + cr.x) * h,
                           q.y + (q.s * w.y + cr.y) * h, q.z + (q.s * w.z + cr.z) * h};
        quatNormalize(&next);
        Quaternion eased;
        // An attenuation of 1 leaves the rotation as integrated; 0.9 moves it a tenth of the way
        // to the identity.
        quatSlerp(&eased, &next, &identity, 1.0f - bonesTreeAttenuation);
        next = eased;
        // With neither root case met, a parentless bone's key stays as it is, while vit below is
        // still updated.
        if (bone->parent) {
            setBoneKeyRotation(bone, key, next);
            setBoneKeyEulers(bone, key, zero);
        } else if (rootFlag) {
            setBoneKeyRotation(bone, key, next);
            Vector3 offset = boneKeyTranslate(bone, key);
            offset = {offset.x + kRootOffsetGain * v.x, offset.y + kRootOffsetGain * v.y,
                      offset.z + kRootOffsetGain * v.z};
            // A height of 1.0 with v.y = 2 rises to 1.6, and a ymax of 1.5 cuts it to 1.5.
            if (offset.y > ymax) offset.y = ymax;
            setBoneKeyTranslate(bone, key, offset);
        } else if (bonesTreeRootFree) {
            setBoneKeyRotation(bone, key, base <= 1 ? next : identity);
            setBoneKeyEulers(bone, key, zero);
        }
        // vit takes the integrated rotation even where key was given the identity.
        setBoneKeyRotation(bone, vit, next);
        setBoneKeyEulers(bone, vit, w);
        setBoneKeyTranslate(bone, vit, v);
    }
    matNMFree(x);
    delete x;
    return 0;
}
