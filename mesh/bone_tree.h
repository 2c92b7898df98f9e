// Skeletons of world objects: the BoneTree of BoneNodes, their construction
// and release, the animation keys each node carries, the marked walks every
// tree operation uses, and the propagation of one matrix per node (the
// palette of skinned drawing, read by the physics and the scripts too).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "base/math3d.h"

struct EnvLink;  // a physics link (physics/env_link.h)

constexpr int kBoneMaxKeys = 1024;       // key numbers 0 to 1,023
constexpr int kBoneChildSlots = 256;     // entries of a node's children array
constexpr int kBoneMaxChildren = 128;    // every operation that adds children stops here
constexpr int kBoneNameSize = 128;       // 127 characters and the NUL
constexpr int kBoneTreeMaxMarks = 4096;  // node ids are below this (the visit marks)

// One node of a skeleton: it turns about its pivot by its Euler angles, its
// periodic alteration and its rotation, is scaled, moved by its translation
// and then placed by its parent's matrix.
//
// Keys: a node has key numbers 0 to 1,023. Only keys 0 to keyCapacity - 1
// are stored (allocated as keys are written or read from a record); a key
// beyond them reads as constructed: identity rotation, zero Euler angles and
// translation, unit scale. Read them with the boneKey* getters; write them
// with the setters, or reserveBoneKeys and then the arrays.
struct BoneNode {
    int32_t id;                           // index into the tree's matrices and marks
    Vector3 pivot;                        // (0, 0, 0): object-space point the node turns about
    Quaternion rotation;                  // identity
    Vector3 eulers;                       // (0, 0, 0), degrees
    Vector3 scale;                        // (1, 1, 1)
    Vector3 translate;                    // (0, 0, 0), added after turning
    Vector3 alteration;                   // (0, 0, 0): amplitude, degrees, of the periodic swing
    Vector3 alterationValue;              // (0, 0, 0): current swing angles, degrees
    char name[kBoneNameSize];             // "node%d" with the id
    Quaternion* keyRotations;             // null: keyCapacity entries each (array new)
    Vector3* keyEulers;                   // null
    Vector3* keyTranslates;               // null
    Vector3* keyScales;                   // null
    int32_t keyCapacity;                  // 0
    BoneNode* parent;                     // given; none for the root
    BoneNode* children[kBoneChildSlots];  // all none
    int32_t childCount;                   // 0, at most 128
    int32_t bodyIndex;                    // -1: added object the bone physics made, counted from bodyBase
    int32_t modulo;                       // 1: period of the alteration in keys (at least 1)
    // The bone volume the capsule fit sizes (fitBoneCapsules): the length
    // towards the single child, four radii (or half extents) and the axis.
    float volumeLength;    // 0
    float volumeRadii[4];  // 0
    Vector3 volumeAxis;    // (0, 0, 0)
    // The rest pose (captureBoneTreeRestPose; resetBoneTreePose puts it back):
    // the construction values until the tree is loaded.
    Quaternion restRotation;  // identity
    Vector3 restEulers;       // (0, 0, 0)
    Vector3 restScale;        // (1, 1, 1)
    Vector3 restTranslate;    // (0, 0, 0)
    // The physics link a deformable made between this bone's piece and each
    // child's (parallel to children; none where no link was made).
    EnvLink* childLinks[kBoneMaxChildren];  // all none
};

struct BoneTree {
    BoneNode* root;                          // none
    Matrix4* matrices;                       // null: one per node id (array new), the skinning palette
    Matrix4* nodeMatrices;                   // null: one per node id (array new), carried by the records
    int32_t matrixCount;                     // 0: entries of matrices and of nodeMatrices
    Vector3 placePosition;                   // (0, 0, 0) until read
    Vector3 placeEulers;                     // (0, 0, 0) until read, degrees
    int32_t placed;                          // 0: 1 when the skeleton carries its own placement
    int32_t bodyBase;                        // -1: first added object the bone physics made
    int32_t keyA, keyB;                      // keys of the last interpolation
    float t;                                 // its parameter
    int32_t keyC, keyD;                      // second key pair of the last two-animation blend
    float weight;                            // its blend weight
    float t2;                                // parameter of the second key pair
    unsigned char twoAnimations;             // 0; 1 after a blend, 0 after a plain interpolation
    int32_t marks[kBoneTreeMaxMarks];        // visit marks by node id, all 0
    Vector3 keyMaxTranslates[kBoneMaxKeys];  // per key, the longest translation key of any node
    unsigned char alterationOn;              // 0: the propagation applies alterationValue when 1
    int32_t markBound;                       // -1: clearing clears all marks; else marks 0 to markBound
    int32_t deformable;                      // -1: no deformable; 0xFFFFFF no walk; below 0 marks only
    int32_t playingTrack;  // -1: the bone track (0 to 127) that last posed the tree; the unload sets -1
};

// Keys.
int clampBoneKeyNumber(int key);  // 0 to 1,023
// Makes keys 0 to count - 1 stored (count clamped to 1,024); new keys read
// as constructed. Storage grows in steps so that writing keys one by one
// does not reallocate each time.
void reserveBoneKeys(BoneNode* node, int count);
// Frees the stored keys above the last one that differs from the
// construction values (bit for bit), so that reading it back costs only the
// keys the node uses.
void trimBoneKeys(BoneNode* node);
void freeBoneKeys(BoneNode* node);
// Key k of each kind (k clamped to 0..1,023); construction values beyond
// the stored keys.
Quaternion boneKeyRotation(const BoneNode* node, int k);
Vector3 boneKeyEulers(const BoneNode* node, int k);
Vector3 boneKeyTranslate(const BoneNode* node, int k);
Vector3 boneKeyScale(const BoneNode* node, int k);
void setBoneKeyRotation(BoneNode* node, int k, const Quaternion& q);
void setBoneKeyEulers(BoneNode* node, int k, const Vector3& v);
void setBoneKeyTranslate(BoneNode* node, int k, const Vector3& v);
void setBoneKeyScale(BoneNode* node, int k, const Vector3& v);

// Nodes.
// Sets every field to its construction value and returns the node. The
// record holds no keys before; whatever it held is not freed.
BoneNode* BoneNode_construct(BoneNode* node, BoneNode* parent, int id);
// A new heap node; null (nothing made) for an id outside 0 to 4,095, which
// no walk could mark.
BoneNode* newBoneNode(BoneNode* parent, int id);
// Frees the node's keys and the node. Null does nothing.
void deleteBoneNode(BoneNode* node);
// Appends child to the node's children; false (nothing added) when the
// child is null, already listed, its id is outside 0 to 4,095, or the node
// has 128 children. The child's parent is not changed.
bool addBoneChild(BoneNode* node, BoneNode* child);

// Trees.
BoneTree* BoneTree_init(BoneTree* tree);
BoneTree* newBoneTree();  // initialised
// Gives the tree count identity entries in both matrix arrays (freeing the
// arrays it had); count 0 or less leaves none.
void allocateTreeMatrices(BoneTree* tree, int count);
// deleteTreeNodes, then frees both matrix arrays; the record stays.
void BoneTree_release(BoneTree* tree);
// BoneTree_release, then frees the record. Null does nothing.
void deleteBoneTree(BoneTree* tree);

// Marked walks. A walk that starts at the root clears the marks first
// (clearTreeMarks); a walk that starts below it does not, so its caller
// clears them. A node whose mark is set is skipped, otherwise it is marked
// and processed, then the walk goes depth first, in children order, into
// every child that is not the root. A node whose id is outside 0 to 4,095
// cannot be marked and is skipped. The walks keep their own stack, so deep
// chains cost no call depth.
void clearTreeMarks(BoneTree* tree);
// Calls visit on every node of the marked walk from start.
void visitTreeNodes(BoneTree* tree, BoneNode* start, const std::function<void(BoneNode*)>& visit);
// For every node visited from start, count := max(count, id + 1); the
// caller sets count (to 0 for the node count).
void countTreeNodes(BoneTree* tree, BoneNode* start, int* count);
// Sets *out to the first node visited whose id is id; leaves it unchanged
// when there is none.
void findTreeNode(BoneTree* tree, BoneNode* start, BoneNode** out, int id);
// The nodes of the tree by id, 0 to the node count - 1, each the node that
// findTreeNode from the root would give (null for a missing id), found in
// one walk.
std::vector<BoneNode*> listTreeNodesById(BoneTree* tree);

// Computes the node's matrix, stores it in matrices at the node's id (when
// the array has that entry) and goes on into the children with it as their
// parent matrix; a marked walk, so a cyclic link is followed once.
void propagateTreeMatrices(BoneTree* tree, const Matrix4* parentMatrix, BoneNode* node);
// propagateTreeMatrices from the root with the identity.
void updateTreeMatrices(BoneTree* tree);

// Deletes every node reachable from the root (each once, however often it
// is listed) and sets root to none. The matrix arrays stay.
void deleteTreeNodes(BoneTree* tree);
// pivot := pivot x (sx, sy, sz) component by component on every node.
void scaleTreePivots(BoneTree* tree, float sx, float sy, float sz);
// max := the larger of max and |pivot.x| (y, z) over the nodes from start.
void getTreeMaxPivotX(BoneTree* tree, BoneNode* start, float* max);
void getTreeMaxPivotY(BoneTree* tree, BoneNode* start, float* max);
void getTreeMaxPivotZ(BoneTree* tree, BoneNode* start, float* max);
// For every key, the longest translation key over the nodes by id (the
// first longest wins; (0, 0, 0) when none is longer than zero).
void computeTreeMaxKeyTranslates(BoneTree* tree);
// Euler angles, degrees, of the rotation by eulers (degrees) followed by
// rotation.
void combineEulersAndQuaternion(const Vector3* eulers, const Quaternion* rotation, Vector3* out);
