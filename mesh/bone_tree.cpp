// Bone trees: nodes and their keys, the marked walks and the node matrices.
#include "mesh/bone_tree.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <unordered_set>

#include "base/matrix4.h"
#include "mesh/mesh_free_hook.h"

namespace {

// These three values are what a new node starts with and what a key beyond the stored ones reads
// as, so changing one changes both together.
constexpr Quaternion kIdentityRotation = {1.0f, 0.0f, 0.0f, 0.0f};
constexpr Vector3 kZero = {0.0f, 0.0f, 0.0f};
constexpr Vector3 kUnit = {1.0f, 1.0f, 1.0f};
constexpr int kFirstKeyStep = 8;  // keys stored by the first write

// A node's id is its index into the tree's marks, so an id outside that range can't be tracked;
// walks pass over such a node and everything below it.
bool markable(const BoneNode* node) { return node->id >= 0 && node->id < kBoneTreeMaxMarks; }

// The count is clamped before it is used as a loop limit, so a negative or oversized childCount
// can't lead past the child array.
int listedChildren(const BoneNode* node) { return std::clamp(node->childCount, 0, kBoneChildSlots); }

enum class Step { Descend, SkipChildren, Stop };

// The marked walk. visit(node) is called once per node reached; it says
// whether to go into the node's children, skip them or end the walk.
template <class Visit>
void walkTree(BoneTree* tree, BoneNode* start, Visit&& visit)
{
    if (!start) return;
    // Only a walk from the root clears the marks. A walk from another node keeps those of earlier
    // walks and skips what they reached, so call clearTreeMarks first for a fresh partial walk.
    if (start == tree->root) clearTreeMarks(tree);
    struct Frame {
        BoneNode* node;
        int next;
    };
    std::vector<Frame> stack;
    auto enter = [&](BoneNode* node) {  // false ends the walk
        // An unmarkable or already marked node returns true, so the walk goes on with its
        // siblings. Marking before the visit means a shared child or a cycle is visited once.
        if (!markable(node) || tree->marks[node->id]) return true;
        tree->marks[node->id] = 1;
        Step step = visit(node);
        if (step == Step::Stop) return false;
        if (step == Step::Descend) stack.push_back({node, 0});
        return true;
    };
    if (!enter(start)) return;
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next >= listedChildren(top.node)) {
            stack.pop_back();
            continue;
        }
        // next moves on before enter is called, because enter may push onto the stack and leave
        // top dangling.
        BoneNode* child = top.node->children[top.next++];
        if (!child || child == tree->root) continue;  // the root is never re-entered
        if (!enter(child)) return;
    }
}

// The node's own matrix: turn about the pivot by eulers, scale, swing,
// rotation, then move by the translation.
void localNodeMatrix(const BoneTree* tree, const BoneNode* node, Matrix4* out)
{
    Matrix4& m = *out;
    mat4Identity(out);
    mat4SetEulersDegrees(out, node->eulers.x, node->eulers.y, node->eulers.z);
    const Vector3& p = node->pivot;
    // Minus the turned pivot brings the pivot to the origin, so the later turns swing about it;
    // adding p back at the end restores its place. With zero eulers, unit scale and pivot (2, 0,
    // 0), t[0] is -2 and m[12] ends at 0 plus the translation.
    float t[3] = {-(p.x * m[0] + p.y * m[4] + p.z * m[8]), -(p.x * m[1] + p.y * m[5] + p.z * m[9]),
                  -(p.x * m[2] + p.y * m[6] + p.z * m[10])};
    const float s[3] = {node->scale.x, node->scale.y, node->scale.z};
    for (int i = 0; i < 3; i++) {
        m[4 * i] *= s[i];
        m[4 * i + 1] *= s[i];
        m[4 * i + 2] *= s[i];
        t[i] *= s[i];
    }
    m[12] = t[0];
    m[13] = t[1];
    m[14] = t[2];
    if (tree->alterationOn) {
        mat4MulEulersDegrees(out, node->alterationValue.x, node->alterationValue.y, node->alterationValue.z);
    }
    mat4MulQuaternion(out, &node->rotation);
    m[12] += p.x + node->translate.x;
    m[13] += p.y + node->translate.y;
    m[14] += p.z + node->translate.z;
}

template <class T>
T keyOr(const T* keys, const BoneNode* node, int k, const T& constructed)
{
    // The number is clamped first, so -3 reads key 0. A key past the stored ones gives the
    // constructed value: with 8 stored, key 8 does so.
    k = clampBoneKeyNumber(k);
    return (keys && k < node->keyCapacity) ? keys[k] : constructed;
}

// Takes over old and frees it, returning an array of count entries. oldCount must not exceed old's
// length and is 0 for a null old. Passing the same value for both counts shortens the array.
template <class T>
T* grownKeys(T* old, int oldCount, int count, const T& constructed)
{
    T* keys = new T[count];
    for (int i = 0; i < count; i++) keys[i] = i < oldCount ? old[i] : constructed;
    delete[] old;
    return keys;
}

template <class T>
bool sameBits(const T& a, const T& b)
{
    // Comparing bits instead of values keeps -0.0 distinct from 0.0, so trimming drops only keys
    // that read back exactly the same.
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// Raises *max to the largest absolute pivot coordinate on the axis and never lowers it, so the
// caller sets the starting value.
void pivotMax(BoneTree* tree, BoneNode* start, float* max, int axis)
{
    walkTree(tree, start, [&](BoneNode* node) {
        const float c[3] = {node->pivot.x, node->pivot.y, node->pivot.z};
        *max = std::max(*max, std::fabs(c[axis]));
        return Step::Descend;
    });
}

}  // namespace

int clampBoneKeyNumber(int key) { return std::clamp(key, 0, kBoneMaxKeys - 1); }

void reserveBoneKeys(BoneNode* node, int count)
{
    count = std::min(count, kBoneMaxKeys);
    if (count <= node->keyCapacity) return;
    // Doubling keeps key-by-key writing from copying the arrays each time. Within the cap, an
    // empty node asked for 1 key gets 8, one with 8 asked for 9 gets 16, and an empty one asked
    // for 20 gets 20.
    int capacity = std::clamp(node->keyCapacity ? node->keyCapacity * 2 : kFirstKeyStep, count, kBoneMaxKeys);
    int old = node->keyCapacity;
    node->keyRotations = grownKeys(node->keyRotations, old, capacity, kIdentityRotation);
    node->keyEulers = grownKeys(node->keyEulers, old, capacity, kZero);
    node->keyTranslates = grownKeys(node->keyTranslates, old, capacity, kZero);
    node->keyScales = grownKeys(node->keyScales, old, capacity, kUnit);
    // One capacity serves all four arrays, so they must always be resized together and this is set
    // once they all have the new length.
    node->keyCapacity = capacity;
}

void trimBoneKeys(BoneNode* node)
{
    // A key can go only when it holds the constructed value in all four arrays. With 16 stored and
    // key 5 the last that differs, used stops at 6 and keys 0 to 5 stay.
    int used = node->keyCapacity;
    while (used > 0) {
        int k = used - 1;
        if (!sameBits(node->keyRotations[k], kIdentityRotation) || !sameBits(node->keyEulers[k], kZero) ||
            !sameBits(node->keyTranslates[k], kZero) || !sameBits(node->keyScales[k], kUnit)) {
            break;
        }
        used--;
    }
    if (used == node->keyCapacity) return;
    if (used == 0) {
        freeBoneKeys(node);
        return;
    }
    node->keyRotations = grownKeys(node->keyRotations, used, used, kIdentityRotation);
    node->keyEulers = grownKeys(node->keyEulers, used, used, kZero);
    node->keyTranslates = grownKeys(node->keyTranslates, used, used, kZero);
    node->keyScales = grownKeys(node->keyScales, used, used, kUnit);
    node->keyCapacity = used;
}

void freeBoneKeys(BoneNode* node)
{
    delete[] node->keyRotations;
    delete[] node->keyEulers;
    delete[] node->keyTranslates;
    delete[] node->keyScales;
    node->keyRotations = nullptr;
    node->keyEulers = nullptr;
    node->keyTranslates = nullptr;
    node->keyScales = nullptr;
    node->keyCapacity = 0;
}

Quaternion boneKeyRotation(const BoneNode* node, int k)
{
    return keyOr(node->keyRotations, node, k, kIdentityRotation);
}
Vector3 boneKeyEulers(const BoneNode* node, int k) { return keyOr(node->keyEulers, node, k, kZero); }
Vector3 boneKeyTranslate(const BoneNode* node, int k) { return keyOr(node->keyTranslates, node, k, kZero); }
Vector3 boneKeyScale(const BoneNode* node, int k) { return keyOr(node->keyScales, node, k, kUnit); }

void setBoneKeyRotation(BoneNode* node, int k, const Quaternion& q)
{
    // Clamping comes before k + 1, so a number past the end overwrites the last possible key and
    // the reserved arrays always cover k. Reserving may replace all four arrays, so pointers taken
    // into them earlier no longer hold.
    k = clampBoneKeyNumber(k);
    reserveBoneKeys(node, k + 1);
    node->keyRotations[k] = q;
}
void setBoneKeyEulers(BoneNode* node, int k, const Vector3& v)
{
    k = clampBoneKeyNumber(k);
    reserveBoneKeys(node, k + 1);
    node->keyEulers[k] = v;
}
void setBoneKeyTranslate(BoneNode* node, int k, const Vector3& v)
{
    k = clampBoneKeyNumber(k);
    reserveBoneKeys(node, k + 1);
    node->keyTranslates[k] = v;
}
void setBoneKeyScale(BoneNode* node, int k, const Vector3& v)
{
    k = clampBoneKeyNumber(k);
    reserveBoneKeys(node, k + 1);
    node->keyScales[k] = v;
}

// Sets the key pointers to null without freeing them, so a node that owns keys must go through
// freeBoneKeys first. The parent is only recorded here; its child list is filled by addBoneChild.
BoneNode* BoneNode_construct(BoneNode* node, BoneNode* parent, int id)
{
    node->id = id;
    node->pivot = kZero;
    node->rotation = kIdentityRotation;
    node->eulers = kZero;
    node->scale = kUnit;
    node->translate = kZero;
    node->alteration = kZero;
    node->alterationValue = kZero;
    std::snprintf(node->name, sizeof node->name, "node%d", id);
    node->keyRotations = nullptr;
    node->keyEulers = nullptr;
    node->keyTranslates = nullptr;
    node->keyScales = nullptr;
    node->keyCapacity = 0;
    node->parent = parent;
    for (BoneNode*& child : node->children) child = nullptr;
    node->childCount = 0;
    node->bodyIndex = -1;
    node->modulo = 1;
    node->volumeLength = 0.0f;
    for (float& r : node->volumeRadii) r = 0.0f;
    node->volumeAxis = kZero;
    node->restRotation = kIdentityRotation;
    node->restEulers = kZero;
    node->restScale = kUnit;
    node->restTranslate = kZero;
    for (EnvLink*& link : node->childLinks) link = nullptr;
    return node;
}

BoneNode* newBoneNode(BoneNode* parent, int id)
{
    // An id without a mark is refused, since no walk could reach the node.
    if (id < 0 || id >= kBoneTreeMaxMarks) return nullptr;
    return BoneNode_construct(new BoneNode, parent, id);
}

// Frees the node and its keys but not its children, and leaves any parent's list still pointing at
// it.
void deleteBoneNode(BoneNode* node)
{
    if (!node) return;
    freeBoneKeys(node);
    delete node;
}

bool addBoneChild(BoneNode* node, BoneNode* child)
{
    // Returns false, changing nothing, for a null or unmarkable child, a full list or a child
    // already listed. The child's parent field is not touched, so the caller keeps it in step.
    if (!child || !markable(child)) return false;
    int count = listedChildren(node);
    if (count >= kBoneMaxChildren) return false;
    for (int i = 0; i < count; i++) {
        if (node->children[i] == child) return false;
    }
    node->children[count] = child;
    node->childCount = count + 1;
    return true;
}

BoneTree* BoneTree_init(BoneTree* tree)
{
    // Zeroes the marks and every other field, then sets those whose empty value is not 0. Nothing
    // is freed, so a tree in use needs BoneTree_release first.
    std::memset(static_cast<void*>(tree), 0, sizeof *tree);
    tree->root = nullptr;
    tree->matrices = nullptr;
    tree->nodeMatrices = nullptr;
    tree->placed = 0;
    tree->bodyBase = -1;
    tree->twoAnimations = 0;
    tree->markBound = -1;
    tree->alterationOn = 0;
    tree->deformable = -1;
    tree->playingTrack = -1;
    return tree;
}

BoneTree* newBoneTree() { return BoneTree_init(new BoneTree); }

void allocateTreeMatrices(BoneTree* tree, int count)
{
    // Old matrices are dropped, not copied, so a count of 0 or less simply frees them. matrixCount
    // stays 0 until both arrays are filled.
    delete[] tree->matrices;
    delete[] tree->nodeMatrices;
    tree->matrices = nullptr;
    tree->nodeMatrices = nullptr;
    tree->matrixCount = 0;
    if (count <= 0) return;
    tree->matrices = new Matrix4[count];
    tree->nodeMatrices = new Matrix4[count];
    for (int i = 0; i < count; i++) {
        mat4Identity(&tree->matrices[i]);
        mat4Identity(&tree->nodeMatrices[i]);
    }
    tree->matrixCount = count;
}

void BoneTree_release(BoneTree* tree)
{
    deleteTreeNodes(tree);
    allocateTreeMatrices(tree, 0);
}

void deleteBoneTree(BoneTree* tree)
{
    if (!tree) return;
    // Announced first, while the tree still holds its nodes and matrices.
    announceFreedRecord(tree);
    BoneTree_release(tree);
    delete tree;
}

void clearTreeMarks(BoneTree* tree)
{
    // markBound is the last mark cleared: 10 clears marks 0 to 10, a negative one clears all. It
    // must not be below the highest id in use, or nodes above it stay marked and later walks skip
    // them.
    int last = tree->markBound < 0 ? kBoneTreeMaxMarks - 1 : std::min(tree->markBound, kBoneTreeMaxMarks - 1);
    for (int i = 0; i <= last; i++) tree->marks[i] = 0;
}

// The child list is read after visit returns, so visit may change it but must not delete the node.
void visitTreeNodes(BoneTree* tree, BoneNode* start, const std::function<void(BoneNode*)>& visit)
{
    walkTree(tree, start, [&](BoneNode* node) {
        visit(node);
        return Step::Descend;
    });
}

// Gives the highest id plus one, not the number of nodes: ids 0, 1 and 5 give 6. *count is only
// raised, so the caller starts it at 0.
void countTreeNodes(BoneTree* tree, BoneNode* start, int* count)
{
    walkTree(tree, start, [&](BoneNode* node) {
        *count = std::max(*count, node->id + 1);
        return Step::Descend;
    });
}

// *out is left as it was when no node has the id, so the caller sets it to null beforehand.
void findTreeNode(BoneTree* tree, BoneNode* start, BoneNode** out, int id)
{
    walkTree(tree, start, [&](BoneNode* node) {
        if (node->id != id) return Step::Descend;
        *out = node;
        return Step::Stop;
    });
}

std::vector<BoneNode*> listTreeNodesById(BoneTree* tree)
{
    std::vector<BoneNode*> visited;
    int count = 0;
    walkTree(tree, tree->root, [&](BoneNode* node) {
        visited.push_back(node);
        count = std::max(count, node->id + 1);
        return Step::Descend;
    });
    // Gaps in the numbering stay null: ids 0 and 2 give three entries with a null in the middle.
    // Callers must check each entry.
    std::vector<BoneNode*> byId(count, nullptr);
    for (BoneNode* node : visited) byId[node->id] = node;  // one node per id: the marks
    return byId;
}

// Walks like walkTree, with the same rule for marks, but keeps each node's finished matrix in its
// frame for its children to build on.
void propagateTreeMatrices(BoneTree* tree, const Matrix4* parentMatrix, BoneNode* start)
{
    if (!start) return;
    if (start == tree->root) clearTreeMarks(tree);
    struct Frame {
        BoneNode* node;
        int next;
        Matrix4 matrix;
    };
    std::vector<Frame> stack;
    auto enter = [&](BoneNode* node, const Matrix4* parent) {
        if (!markable(node) || tree->marks[node->id]) return;
        tree->marks[node->id] = 1;
        Matrix4 local;
        localNodeMatrix(tree, node, &local);
        stack.push_back({node, 0, {}});
        Matrix4* m = &stack.back().matrix;
        mat4Multiply(m, &local, parent);
        // A node beyond the allocated matrices is not stored, yet its matrix still reaches its
        // children through the stack.
        if (node->id < tree->matrixCount && tree->matrices) tree->matrices[node->id] = *m;
    };
    enter(start, parentMatrix);
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next >= listedChildren(top.node)) {
            stack.pop_back();
            continue;
        }
        BoneNode* child = top.node->children[top.next++];
        if (!child || child == tree->root) continue;
        Matrix4 parent = top.matrix;  // the push below may move the stack
        enter(child, &parent);
    }
}

void updateTreeMatrices(BoneTree* tree)
{
    Matrix4 identity;
    mat4Identity(&identity);
    propagateTreeMatrices(tree, &identity, tree->root);
}

void deleteTreeNodes(BoneTree* tree)
{
    // Works without the marks, which may be stale and can't cover every id. The seen set lets a
    // shared or cyclic node be freed once, and all nodes are gathered before any is freed because
    // their child lists are still being read.
    std::vector<BoneNode*> pending;
    std::vector<BoneNode*> all;
    std::unordered_set<BoneNode*> seen;
    if (tree->root) pending.push_back(tree->root);
    while (!pending.empty()) {
        BoneNode* node = pending.back();
        pending.pop_back();
        if (!seen.insert(node).second) continue;
        all.push_back(node);
        for (int i = 0; i < listedChildren(node); i++) {
            BoneNode* child = node->children[i];
            if (child && child != tree->root) pending.push_back(child);
        }
    }
    for (BoneNode* node : all) deleteBoneNode(node);
    tree->root = nullptr;
}

// Changes the pivots alone; the matrices follow at the next updateTreeMatrices.
void scaleTreePivots(BoneTree* tree, float sx, float sy, float sz)
{
    walkTree(tree, tree->root, [&](BoneNode* node) {
        node->pivot.x *= sx;
        node->pivot.y *= sy;
        node->pivot.z *= sz;
        return Step::Descend;
    });
}

// From a start other than the root, each of these three needs clearTreeMarks before it, as the
// previous call leaves the nodes marked.
void getTreeMaxPivotX(BoneTree* tree, BoneNode* start, float* max) { pivotMax(tree, start, max, 0); }
void getTreeMaxPivotY(BoneTree* tree, BoneNode* start, float* max) { pivotMax(tree, start, max, 1); }
void getTreeMaxPivotZ(BoneTree* tree, BoneNode* start, float* max) { pivotMax(tree, start, max, 2); }

void computeTreeMaxKeyTranslates(BoneTree* tree)
{
    std::vector<BoneNode*> nodes = listTreeNodesById(tree);
    for (int k = 0; k < kBoneMaxKeys; k++) {
        Vector3 best = kZero;
        float bestLength = 0.0f;
        for (BoneNode* node : nodes) {
            if (!node || k >= node->keyCapacity) continue;  // beyond the stored keys: zero
            Vector3 v = node->keyTranslates[k];
            float length = vec3LengthSquared(&v);
            // Squared lengths order the same as lengths: (3, 0, 0) with 9 beats (2, 2, 0) with 8.
            // The whole vector of one node is kept, not a maximum per axis; a tie keeps the lower
            // id, and a key nobody moves stores zero.
            if (length > bestLength) {
                best = v;
                bestLength = length;
            }
        }
        tree->keyMaxTranslates[k] = best;
    }
}

// Folds the two turns into one set of degrees, eulers first and then the quaternion, the order
// localNodeMatrix uses. Both inputs are read before out is written, so out may be the same vector
// as eulers.
void combineEulersAndQuaternion(const Vector3* eulers, const Quaternion* rotation, Vector3* out)
{
    Matrix4 m;
    mat4Identity(&m);
    mat4MulEulersDegrees(&m, eulers->x, eulers->y, eulers->z);
    mat4MulQuaternion(&m, rotation);
    float x, y, z;
    mat4ToEulers(&m, &x, &y, &z);
    const float toDegrees = 180.0f / mathPi;
    *out = {x * toDegrees, y * toDegrees, z * toDegrees};
}
