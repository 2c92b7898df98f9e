// Building, querying and freeing face partition trees.
#include "physics/collision_tree.h"

#include <cmath>
#include <cstdint>
#include <vector>

#include "base/matrix4.h"
#include "mesh/mesh_object.h"

// Sorts a mesh's triangles into a binary tree of axis-aligned split planes, so that a sphere query
// visits only the leaves near it. buildFaceCollisionTree gathers the usable face numbers and
// TreeBuild splits them recursively on the vertices' local positions. queryCollisionTreeSphere
// therefore brings the sphere into mesh space before collectSphereFaces walks down. A tree needs
// initCollisionTree before its first query or free, because both release whatever the pointers
// hold. Leaves store face numbers, not geometry, so a changed face order or vertex position needs
// a new build.
float orthoLimit = 0.5f;
// Read once when a build starts, whereas orthoLimit is read at each node.
unsigned char orthoDimension2D = 0;

namespace {

LinkedList* newList()
{
    LinkedList* list = new LinkedList;
    LinkedList_construct(list);
    return list;
}

// Takes the pointer by reference and nulls it, so a second call on the same pointer does nothing.
void deleteList(LinkedList*& list)
{
    if (!list) return;
    listClear(list);
    delete list;
    list = nullptr;
}

LinkedList* copyList(const LinkedList* source)
{
    LinkedList* list = newList();
    for (const LinkedListNode* n = source->head; n; n = n->next) intListAppend(list, n->value);
    return list;
}

CollisionTreeNode* newLeaf(LinkedList* faces)
{
    CollisionTreeNode* node = new CollisionTreeNode{};
    node->kind = 2;
    node->faces = faces;
    return node;
}

// The unit vector of builder axis a: X, Y, Z in 3D; X, Z in 2D.
Vector3 axisVector(bool flat, int a)
{
    if (flat) return a == 0 ? Vector3{1.0f, 0.0f, 0.0f} : Vector3{0.0f, 0.0f, 1.0f};
    if (a == 0) return {1.0f, 0.0f, 0.0f};
    if (a == 1) return {0.0f, 1.0f, 0.0f};
    return {0.0f, 0.0f, 1.0f};
}

// Recursive builder over one mesh. Axis numbers are builder axes: in 2D, axis 1 means Z and Y is
// never split.
struct TreeBuild {
    const MeshObject* mesh;
    bool flat;  // the 2D builder
    int axes;   // 3, or 2 for the 2D builder

    const Vector3& corner(int face, int k) const { return mesh->vertices[mesh->faces[face].v[k]].pos; }

    // Builds the subtree for the faces in s, with d levels left and a as the axis to try first.
    // The caller keeps ownership of s, so leaves take copies. Each recursion lowers d, which
    // guarantees an end even when no plane separates the faces.
    CollisionTreeNode* node(const LinkedList* s, int d, int a) const
    {
        if (s->count == 0) return nullptr;
        if (s->count == 1 || d <= 0) return newLeaf(copyList(s));
        Vector3 c = {0.0f, 0.0f, 0.0f};
        for (const LinkedListNode* n = s->head; n; n = n->next) {
            for (int k = 0; k < 3; k++) {
                const Vector3& p = corner(n->value, k);
                c.x += p.x;
                c.y += p.y;
                c.z += p.z;
            }
        }
        // The plane goes through the mean of all face corners, so a vertex shared by several faces
        // counts once for each. Four faces give a divisor of 12.
        const float corners = 3.0f * static_cast<float>(s->count);
        c = {c.x / corners, c.y / corners, c.z / corners};
        float extent[3] = {0.0f, 0.0f, 0.0f};  // along builder axes
        for (const LinkedListNode* n = s->head; n; n = n->next) {
            for (int k = 0; k < 3; k++) {
                const Vector3& p = corner(n->value, k);
                // Absolute distances from the mean; the dot product with a unit axis then picks
                // out one component.
                const Vector3 along = {std::fabs(c.x - p.x), std::fabs(c.y - p.y), std::fabs(c.z - p.z)};
                for (int ax = 0; ax < axes; ax++) {
                    const Vector3 u = axisVector(flat, ax);
                    const float e = vec3Dot(&along, &u);
                    if (e > extent[ax]) extent[ax] = e;
                }
            }
        }
        const int next = (a + 1) % axes;
        // A set too thin along this axis is not split here. With a limit of 0.5, a = 0 and extents
        // (0.3, 0.2, 4), the first two axes are passed over and Z is split, at the cost of two
        // depth levels. If no axis reaches the limit, the set becomes a leaf.
        if (!(extent[a] >= orthoLimit)) {
            for (int ax = 0; ax < axes; ax++) {
                if (ax != a && extent[ax] >= orthoLimit) return node(s, d - 1, next);
            }
            return newLeaf(copyList(s));
        }
        const Vector3 normal = axisVector(flat, a);
        const float offset = -vec3Dot(&normal, &c);
        LinkedList* positive = newList();
        LinkedList* negative = newList();
        for (const LinkedListNode* n = s->head; n; n = n->next) {
            int above = 0;
            for (int k = 0; k < 3; k++) {
                // A corner exactly on the plane counts as not above. With a mean x of 5 the offset
                // is -5, so a corner at x = 7 gives 2 and is above.
                if (vec3Dot(&normal, &corner(n->value, k)) + offset > 0.0f) above++;
            }
            if (above > 0) intListAppend(positive, n->value);
            // A face with one or two corners above goes into both lists, so a query reaching
            // either side finds it.
            if (above < 3) intListAppend(negative, n->value);
        }
        CollisionTreeNode* result;
        // Every face straddles the plane, so a split would only duplicate the set; the next axis
        // is tried without adding a node.
        if (positive->count == s->count && negative->count == s->count) {
            result = node(s, d - 1, next);
        } else {
            result = new CollisionTreeNode{};
            result->kind = 1;
            result->nx = normal.x;
            result->ny = normal.y;
            result->nz = normal.z;
            result->offset = offset;
            // node() returns null for an empty list, so an empty side gets an empty leaf instead.
            result->positive = positive->count ? node(positive, d - 1, next) : newLeaf(newList());
            result->negative = negative->count ? node(negative, d - 1, next) : newLeaf(newList());
        }
        deleteList(positive);
        deleteList(negative);
        return result;
    }
};

bool listHolds(const LinkedList* list, int value)
{
    for (const LinkedListNode* n = list->head; n; n = n->next) {
        if (n->value == value) return true;
    }
    return false;
}

// The face numbers a sphere query has put into its result, one bit each: a
// face that straddles split planes sits in several leaves, and the query
// keeps its first occurrence only. Testing the bits instead of the result
// list keeps a query linear in what it collects (a list scan per face made a
// query over a merged scene of tens of thousands of faces run for minutes).
// Numbers outside the bit range (negative or huge: never those of a face
// array) fall back to the scan. Each thread has its own bits, cleared
// through the result after each query.
constexpr int kSeenBitsLimit = 1 << 26;  // face numbers up to 64 million: 8 MB of bits at most

// Face 70 is bit 6 of word 1. The array grows to the highest number marked and keeps its size
// between queries.
struct SeenFaces {
    std::vector<uint64_t> bits;
    bool inRange(int v) const { return v >= 0 && v < kSeenBitsLimit; }
    // Marks v; false when it was marked already.
    bool mark(int v)
    {
        const size_t word = size_t(v) >> 6;
        if (word >= bits.size()) bits.resize(word + 1, 0);
        const uint64_t bit = uint64_t(1) << (v & 63);
        if (bits[word] & bit) return false;
        bits[word] |= bit;
        return true;
    }
    // Zeroes whole words, which is enough because each marked number was also appended to the
    // list. The list must still be complete when this runs.
    void clear(const LinkedList* list)
    {
        for (const LinkedListNode* n = list->head; n; n = n->next)
            if (inRange(n->value)) bits[size_t(n->value) >> 6] = 0;
    }
};

thread_local SeenFaces seenFaces;

void appendOnce(LinkedList* out, int value)
{
    const bool first = seenFaces.inRange(value) ? seenFaces.mark(value) : !listHolds(out, value);
    if (first) intListAppend(out, value);
}

// Loops down one side and recurses only when the sphere touches the plane. With r = 2, a signed
// distance of 3 follows the positive child alone, while -1 visits both. A null root collects
// nothing.
void collectSphereFaces(const CollisionTreeNode* node, const Vector3& c, float r, LinkedList* out)
{
    while (node) {
        if (node->kind != 1) {
            if (node->faces) {
                for (const LinkedListNode* n = node->faces->head; n; n = n->next) appendOnce(out, n->value);
            }
            return;
        }
        const float s = node->nx * c.x + node->ny * c.y + node->nz * c.z + node->offset;
        if (std::fabs(s) <= r) {
            collectSphereFaces(node->positive, c, r, out);
            node = node->negative;
        } else if (s > r) {
            node = node->positive;
        } else {
            node = node->negative;
        }
    }
}

void freeGroupRefList(FaceGroupRefList*& list)
{
    if (!list) return;
    for (FaceGroupRefNode* n = list->head; n;) {
        FaceGroupRefNode* next = n->next;
        delete n;
        n = next;
    }
    delete list;
    list = nullptr;
}

void freeGroupList(FaceGroupList*& list)
{
    if (!list) return;
    clearFaceGroupList(list);
    delete list;
    list = nullptr;
}

}  // namespace

CollisionTree* initCollisionTree(CollisionTree* tree)
{
    tree->root = nullptr;
    for (LinkedList*& l : tree->slotLists) l = nullptr;
    tree->groups = nullptr;
    tree->groupResult = nullptr;
    return tree;
}

void buildFaceCollisionTree(CollisionTreeNode** root, int depth, MeshObject* mesh)
{
    if (depth < 0) depth = 0;
    if (depth > kCollisionTreeMaxDepth) depth = kCollisionTreeMaxDepth;
    LinkedList all;
    LinkedList_construct(&all);
    for (int i = 0; i < mesh->faceCount; i++) {
        const MeshFace& f = mesh->faces[i];
        bool usable = true;
        for (int k = 0; k < 3; k++) usable = usable && f.v[k] >= 0 && f.v[k] < mesh->vertexCount;
        if (usable) intListAppend(&all, i);  // a face naming no vertex of the mesh has no place
    }
    const bool flat = orthoDimension2D != 0;
    TreeBuild build{mesh, flat, flat ? 2 : 3};
    *root = build.node(&all, depth, 0);
    listClear(&all);
}

// The result belongs to the tree: it stays valid until the next query on the same slot or
// freeCollisionTree, and the caller must not delete it. An invalid slot returns null and changes
// nothing. The radius is used unscaled, so the placement is expected to keep lengths.
LinkedList* queryCollisionTreeSphere(CollisionTree* tree, Vector3 centre, float radius, const Matrix4* placement,
                                     int slot)
{
    if (!validContactSlot(slot)) return nullptr;
    deleteList(tree->slotLists[slot]);
    LinkedList* out = tree->slotLists[slot] = newList();
    Matrix4 inverse;
    mat4Invert(&inverse, placement);
    const Vector3 local = {
        centre.x * inverse.m[0] + centre.y * inverse.m[4] + centre.z * inverse.m[8] + inverse.m[12],
        centre.x * inverse.m[1] + centre.y * inverse.m[5] + centre.z * inverse.m[9] + inverse.m[13],
        centre.x * inverse.m[2] + centre.y * inverse.m[6] + centre.z * inverse.m[10] + inverse.m[14]};
    collectSphereFaces(tree->root, local, radius, out);
    // Must follow each collection, or the next query on this thread would skip these faces as
    // already seen.
    seenFaces.clear(out);
    return out;
}

// Each node owns its children, groups and face list, so children go first and the node last.
void freeCollisionTreeNode(CollisionTreeNode* node)
{
    if (!node) return;
    freeCollisionTreeNode(node->positive);
    freeCollisionTreeNode(node->negative);
    freeGroupList(node->groups);
    deleteList(node->faces);
    delete node;
}

// Leaves the pointers it frees null, so the tree can be built again or freed twice.
void freeCollisionTree(CollisionTree* tree)
{
    freeGroupList(tree->groups);
    freeGroupRefList(tree->groupResult);
    freeCollisionTreeNode(tree->root);
    tree->root = nullptr;
    for (LinkedList*& l : tree->slotLists) deleteList(l);
}

// Empties the group but does not delete it; clearFaceGroupList does that for groups in a list.
void clearFaceGroup(FaceGroup* group)
{
    deleteList(group->faces);
    if (group->contours) {
        for (FaceContourNode* n = group->contours->head; n;) {
            FaceContourNode* next = n->next;
            deleteList(n->contour);
            delete n;
            n = next;
        }
        delete group->contours;
        group->contours = nullptr;
    }
}

// Deletes the groups and resets the header to an empty list, which remains the caller's to reuse
// or delete.
void clearFaceGroupList(FaceGroupList* list)
{
    for (FaceGroup* g = list->head; g;) {
        FaceGroup* next = g->next;
        clearFaceGroup(g);
        delete g;
        g = next;
    }
    list->head = list->tail = list->cursor = nullptr;
    list->count = 0;
    list->cursorIndex = -1;
}
