// Face partition trees: a mesh's faces split by axis-aligned planes in the
// mesh's local space, asked for the faces near a sphere. Static meshes of a
// physics environment own one each. The grouped trees of the lighting share
// these records (their builder and view queries live with the light trees).
#pragma once

#include <cstdint>

#include "base/linked_list.h"
#include "base/math3d.h"
#include "mesh/prop_body.h"  // kContactSlots

struct MeshObject;

// Every collision query takes a contact slot (kContactSlots, mesh/prop_body.h):
// it selects the result list of a tree, the contact list of an environment
// and the mark bytes of faces and sphere-grid cells.

// The depth a tree build accepts: deeper requests are clamped to it (each
// level may duplicate the straddling faces), negative ones to 0.
inline constexpr int kCollisionTreeMaxDepth = 24;

// A connected, nearly coplanar patch of faces with the same texture.
struct FaceGroup {
    LinkedList* faces;                 // face indices in ascending order
    struct FaceContourList* contours;  // closed boundary loops
    int32_t number;                    // 1 for the first group found (32 bits: a mesh may hold more than 32,767)
    int16_t texture;
    int16_t extraValue;
    int16_t tag;
    FaceGroup* next;
    FaceGroup* prev;
};

struct FaceContourNode {
    LinkedList* contour;  // vertex indices of one loop
    FaceContourNode* next;
    FaceContourNode* prev;
};

struct FaceContourList {
    FaceContourNode* head;
    FaceContourNode* tail;
    int32_t count;
};

struct FaceGroupList {
    FaceGroup* head;
    FaceGroup* tail;
    FaceGroup* cursor;
    int32_t count;
    int32_t cursorIndex;
};

// A list of pointers to groups the list does not own.
struct FaceGroupRefNode {
    FaceGroup* group;
    FaceGroupRefNode* next;
    FaceGroupRefNode* prev;
};

struct FaceGroupRefList {
    FaceGroupRefNode* head;
    FaceGroupRefNode* tail;
    int32_t count;
};

struct CollisionTreeNode {
    unsigned char kind;           // 1 split node; anything else is a leaf (2)
    float nx, ny, nz, offset;     // a point p is on the positive side when n.p + offset > 0
    CollisionTreeNode* positive;  // split nodes: the subtrees of the two sides
    CollisionTreeNode* negative;
    LinkedList* faces;      // leaves: face indices (an empty list when none)
    FaceGroupList* groups;  // leaves of grouped trees: the leaf's own copies of its groups
};

// The header, embedded in its owner.
struct CollisionTree {
    CollisionTreeNode* root;               // null when the mesh has no faces
    LinkedList* slotLists[kContactSlots];  // result of the last sphere query per slot; owned
    FaceGroupList* groups;                 // grouped trees: every group of the build; owned
    FaceGroupRefList* groupResult;         // grouped trees: the last group query's result; owned
};

// The split settings of every tree build: the smallest extent worth
// splitting (setOrthoLimit, 0.5 at start) and the restriction of the splits
// to the horizontal axes X and Z (setOrthoDimension2D, 0 at start).
extern float orthoLimit;
extern unsigned char orthoDimension2D;

// Sets everything to none and returns tree.
CollisionTree* initCollisionTree(CollisionTree* tree);

// A tree over all the mesh's faces into *root (null without faces). Each
// level splits along one axis (X, Y, Z in turn; X, Z with orthoDimension2D)
// through the centroid of its faces, a straddling face going to both sides;
// depth is clamped to 0..24.
void buildFaceCollisionTree(CollisionTreeNode** root, int depth, MeshObject* mesh);

// The faces of every leaf a sphere reaches: centre in world space, brought
// into the mesh's space by the inverse of placement (no scale); each face
// once, in order of first finding. The list belongs to the tree and lasts
// until the next query with the slot; null for a slot outside 0..3.
LinkedList* queryCollisionTreeSphere(CollisionTree* tree, Vector3 centre, float radius, const Matrix4* placement,
                                     int slot);

// Frees everything the tree owns; the header ends as initCollisionTree leaves it.
void freeCollisionTree(CollisionTree* tree);
// Frees a subtree with its lists and groups.
void freeCollisionTreeNode(CollisionTreeNode* node);

// Frees the group's face list and every contour with the contour list.
void clearFaceGroup(FaceGroup* group);
// Clears and frees every group of the list and leaves it empty.
void clearFaceGroupList(FaceGroupList* list);
