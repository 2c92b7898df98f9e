// Grouped partition trees: face groups with their contours, the 2D and 3D
// builders, the view and list queries and the grouped collision instance.
#include "physics/face_group_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "base/matrix4.h"
#include "mesh/mesh_object.h"
#include "physics/collision_instance.h"

namespace {

// One axis-aligned square for makeQuads: x and z give its lowest corner, size its side, and both
// of its triangles take the same texture and tag.
struct Quad {
    float x, z, size;
    int16_t texture;
    int32_t tag;
};

// Horizontal squares at y = 0 (two faces each, facing +y), or lifted to
// their index along y when stacked.
MeshObject* makeQuads(const std::vector<Quad>& quads, bool stacked = false)
{
    // The caller owns the returned mesh and releases it with deleteMeshObject. Square q has
    // vertices 4q to 4q+3 and faces 2q and 2q+1, so in a three-square mesh faces[3] is the second
    // triangle of square 1. Vertices are not shared between squares, even where their corners
    // coincide.
    MeshObject* m = newMeshObject();
    MeshObject_allocate(m, 4 * int(quads.size()), 2 * int(quads.size()));
    for (size_t q = 0; q < quads.size(); q++) {
        const Quad& d = quads[q];
        const float y = stacked ? float(q) : 0.0f;
        const Vector3 p[4] = {
            {d.x, y, d.z}, {d.x + d.size, y, d.z}, {d.x + d.size, y, d.z + d.size}, {d.x, y, d.z + d.size}};
        const int v = 4 * int(q);
        for (int k = 0; k < 4; k++) m->vertices[v + k].pos = p[k];
        // Both triangles use v and v+2, so they share the diagonal by index and can be joined into
        // one group.
        const int tri[2][3] = {{v, v + 1, v + 2}, {v, v + 2, v + 3}};
        for (int t = 0; t < 2; t++) {
            MeshFace& f = m->faces[2 * q + t];
            for (int k = 0; k < 3; k++) f.v[k] = tri[t][k];
            f.normal = {0, 1, 0};
            f.texture = d.texture;
            f.tag = d.tag;
            // The same value on each face; the first test expects to find it as an extraValue of
            // 4.
            f.aux = 5;
        }
    }
    refreshFaceVertexPointers(m);
    return m;
}

// Ties the tree to a scope, so it is freed even when a failed ASSERT returns early. In these tests
// the mesh is deleted before the holder goes out of scope, so freeing a tree must not read the
// mesh it was built from.
struct TreeHolder {
    CollisionTree tree;
    TreeHolder() { initCollisionTree(&tree); }
    ~TreeHolder() { freeCollisionTree(&tree); }
};

// Counts the splits on the longest path: a leaf or a null node gives 0, and a split with two
// leaves gives 1. That lets the result be compared directly with a depth limit.
int depthOf(const CollisionTreeNode* n)
{
    if (!n || n->kind != 1) return 0;
    return 1 + std::max(depthOf(n->positive), depthOf(n->negative));
}

// Keeps the list's order, so a comparison with a vector checks the order of the groups as well as
// their numbers.
std::vector<int> numbers(const FaceGroupRefList* list)
{
    std::vector<int> out;
    for (const FaceGroupRefNode* n = list->head; n; n = n->next) out.push_back(n->group->number);
    return out;
}

TEST(FaceGroupTree, TwoCoplanarTrianglesMakeOneGroupWithOneContour)
{
    MeshObject* m = makeQuads({{0, 0, 1, 3, 0}});
    TreeHolder h;
    buildGroupCollisionTree(&h.tree, 6, m);
    ASSERT_EQ(h.tree.groups->count, 1);
    const FaceGroup* g = h.tree.groups->head;
    EXPECT_EQ(g->number, 1);
    EXPECT_EQ(g->texture, 3);
    EXPECT_EQ(g->extraValue, 4);  // the seed's second extra value minus 1
    EXPECT_EQ(g->faces->count, 2);
    ASSERT_NE(g->contours, nullptr);
    ASSERT_EQ(g->contours->count, 1);
    // The contour is the outline of the whole square: it counts 4, and the diagonal between the
    // two triangles is not part of it.
    EXPECT_EQ(g->contours->head->contour->count, 4);
    ASSERT_NE(h.tree.root, nullptr);
    EXPECT_EQ(h.tree.root->kind, 2);  // one group: a leaf with its copy
    EXPECT_EQ(h.tree.root->groups->count, 1);
    EXPECT_NE(h.tree.root->groups->head, g);
    EXPECT_EQ(h.tree.root->faces->count, 2);
    deleteMeshObject(m);
}

TEST(FaceGroupTree, DifferentTexturesAndVertexTouchesMakeSeparateGroups)
{
    MeshObject* m = makeQuads({{0, 0, 1, 3, 0}});
    // The triangles still share their diagonal; the texture alone now keeps them apart.
    m->faces[1].texture = 4;
    TreeHolder h;
    buildGroupCollisionTree(&h.tree, 6, m);
    EXPECT_EQ(h.tree.groups->count, 2);
    deleteMeshObject(m);
    // Two squares meeting at one corner only.
    MeshObject* corner = makeQuads({{0, 0, 1, 3, 0}, {1, 1, 1, 3, 0}});
    TreeHolder h2;
    buildGroupCollisionTree(&h2.tree, 6, corner);
    // The squares meet at (1, 0, 1), which is vertex 2 of the first and vertex 4 of the second. A
    // common point without a common edge does not join groups.
    EXPECT_EQ(h2.tree.groups->count, 2);
    deleteMeshObject(corner);
}

TEST(FaceGroupTree, TagsAboveSixteenBitsSurviveTheBuild)
{
    // One tag just past 16 bits, one that fills the upper half as well, and one negative. The gaps
    // along x keep the squares in three groups although they share a texture.
    MeshObject* m = makeQuads({{0, 0, 1, 3, 70000}, {5, 0, 1, 3, 0x12345678}, {9, 0, 1, 3, -3}});
    TreeHolder h;
    buildGroupCollisionTree(&h.tree, 6, m);
    EXPECT_EQ(m->faces[0].tag, 70000);
    EXPECT_EQ(m->faces[3].tag, 0x12345678);
    EXPECT_EQ(m->faces[5].tag, -3);
    // 70000 - 65536 = 4464 is what scratch holds, so the full tag checked above cannot have been
    // restored from scratch alone.
    EXPECT_EQ(m->faces[0].scratch, int16_t(70000 & 0xffff));  // the saved tag, low 16 bits
    EXPECT_EQ(h.tree.groups->count, 3);
    deleteMeshObject(m);
}

TEST(FaceGroupTree, TheFlatBuilderSplitsFirstAtTheCentroidHeight)
{
    MeshObject* m = makeQuads({{0, 0, 1, 1, 0}, {3, 0, 1, 2, 0}, {6, 0, 1, 3, 0}, {0, 4, 1, 4, 0}});
    const unsigned char flat = orthoDimension2D;
    orthoDimension2D = 1;
    TreeHolder h;
    buildGroupCollisionTree(&h.tree, 6, m);
    // The flag is global, so it is put back before the first ASSERT, which could leave the
    // function and pass the flat setting on to later tests.
    orthoDimension2D = flat;
    const CollisionTreeNode* root = h.tree.root;
    ASSERT_NE(root, nullptr);
    ASSERT_EQ(root->kind, 1);
    EXPECT_EQ(root->ny, 1.0f);
    EXPECT_FLOAT_EQ(root->offset, 0.0f);
    ASSERT_EQ(root->positive->kind, 2);  // every group lies on the negative side
    // An empty leaf still has both of its lists, with a count of 0, so code that walks the leaves
    // can read them without a null check.
    EXPECT_EQ(root->positive->groups->count, 0);
    EXPECT_EQ(root->positive->faces->count, 0);
    ASSERT_EQ(root->negative->kind, 1);
    EXPECT_EQ(root->negative->nz, 1.0f);  // then Z
    deleteMeshObject(m);
}

TEST(FaceGroupTree, GroupedInstancesAtTheDepthsOfTheLightPasses)
{
    std::vector<Quad> quads;
    for (int i = 0; i < 8; i++) {
        // Square i * 8 + j gets that index as its texture and, being stacked, as its height. No
        // two squares share a texture, which makes 64 groups.
        for (int j = 0; j < 8; j++) quads.push_back({float(i) * 2, float(j) * 2, 1, int16_t(i * 8 + j), 0});
    }
    for (int depth : {6, 9}) {
        MeshObject* m = makeQuads(quads, true);
        // Set before the instance is made, because the placement checked below takes its
        // translation from it.
        m->position = {10, 0, 0};
        EnvMeshEntry entry{};
        initCollisionTree(&entry.partitionTree);
        initCollisionInstanceGrouped(&entry, m, 0.0f, 0.0f, depth);
        EXPECT_EQ(entry.enabled, 1);
        EXPECT_FLOAT_EQ(entry.placement[12], 10.0f);
        const int d = depthOf(entry.partitionTree.root);
        EXPECT_GE(d, 4) << depth;
        EXPECT_LE(d, depth);
        const FaceGroupRefList* all = listAllFaceGroups(&entry.partitionTree);
        // Groups are numbered from 1 in the order of the squares, and the full list keeps that
        // order.
        std::vector<int> expected(64);
        for (int i = 0; i < 64; i++) expected[i] = i + 1;
        EXPECT_EQ(numbers(all), expected);
        // Every group lies in some leaf.
        std::vector<int> seen(65, 0);
        // A std::function, since the lambda has to call itself by name. It marks numbers rather
        // than pointers because leaves hold copies of the groups, and a group may turn up in more
        // than one leaf.
        std::function<void(const CollisionTreeNode*)> visit = [&](const CollisionTreeNode* n) {
            if (!n) return;
            if (n->kind == 1) {
                visit(n->positive);
                visit(n->negative);
                return;
            }
            for (const FaceGroup* g = n->groups->head; g; g = g->next) seen[g->number] = 1;
        };
        visit(entry.partitionTree.root);
        for (int i = 1; i <= 64; i++) EXPECT_EQ(seen[i], 1) << i;
        // A pyramid round everything finds every group once; a thin one
        // aimed at one corner finds fewer.
        const Vector3 big[5] = {
            {-100, -100, -100}, {200, 200, -100}, {200, 200, 200}, {-100, 200, 200}, {200, -100, 200}};
        const FaceGroupRefList* found = queryCollisionTreeView(&entry.partitionTree, big, &entry.placement);
        EXPECT_EQ(found->count, 64);
        const Vector3 thin[5] = {
            {10.1f, 0.1f, 0.1f}, {10.2f, 0.2f, 0.3f}, {10.3f, 0.2f, 0.2f}, {10.2f, 0.3f, 0.2f}, {10.3f, 0.3f, 0.3f}};
        found = queryCollisionTreeView(&entry.partitionTree, thin, &entry.placement);
        EXPECT_GE(found->count, 1);
        EXPECT_LT(found->count, 64);
        const std::vector<int> near = numbers(found);
        // Less the placement's 10, the thin pyramid spans x 0.1 to 0.3 and y 0.1 to 0.3. It hovers
        // over the first square without touching it, yet group 1 is found: the query answers by
        // leaf, not by exact intersection.
        EXPECT_NE(std::find(near.begin(), near.end(), 1), near.end());
        freeCollisionTree(&entry.partitionTree);
        deleteMeshObject(m);
    }
}

TEST(FaceGroupTree, AMeshWithoutFacesHasNoGroups)
{
    MeshObject* m = newMeshObject();
    TreeHolder h;
    buildGroupCollisionTree(&h.tree, 6, m);
    // Without faces the root stays null, but the list and the view query below still return an
    // empty list rather than null.
    EXPECT_EQ(h.tree.root, nullptr);
    EXPECT_EQ(listAllFaceGroups(&h.tree)->count, 0);
    const Vector3 p[5] = {};
    Matrix4 identity;
    mat4Identity(&identity);
    EXPECT_EQ(queryCollisionTreeView(&h.tree, p, &identity)->count, 0);
    deleteMeshObject(m);
}

// A hand-made tree: the plane x = 0, a leaf on each side holding groups
// numbered 1 and 65,537 (which 16-bit numbers would take for one group).
struct TwoLeaves {
    CollisionTree tree;
    TwoLeaves()
    {
        initCollisionTree(&tree);
        tree.root = new CollisionTreeNode{};
        tree.root->kind = 1;
        // The other plane values stay zero from the braces, so the plane passes through the origin
        // and the positive side is x > 0.
        tree.root->nx = 1;
        // Walks the addresses of the two child pointers, so the assignment in the body hangs each
        // new leaf on the root.
        for (CollisionTreeNode** side : {&tree.root->positive, &tree.root->negative}) {
            CollisionTreeNode* leaf = *side = new CollisionTreeNode{};
            leaf->kind = 2;
            leaf->faces = LinkedList_construct(new LinkedList);
            leaf->groups = new FaceGroupList{nullptr, nullptr, nullptr, 0, -1};
            for (int32_t number : {1, 65537}) {
                FaceGroup* g = appendFaceGroup(leaf->groups);
                g->number = number;
                // Both leaves hold the same two numbers and a query lists a number once, so the
                // texture of the first result shows which leaf was visited first.
                g->texture = side == &tree.root->positive ? 1 : 2;  // tells the leaves apart
            }
        }
    }
    ~TwoLeaves() { freeCollisionTree(&tree); }
};

TEST(FaceGroupTree, ViewWalkRulesAndTheResultOrder)
{
    TwoLeaves t;
    Matrix4 identity;
    mat4Identity(&identity);
    // Spanning the plane with the apex in front: the positive leaf first, and
    // the groups it listed are not listed again; both numbers stay apart.
    const Vector3 spanning[5] = {{1, 0, 0}, {-1, 0, 0}, {2, 0, 0}, {2, 1, 0}, {2, 0, 1}};
    const FaceGroupRefList* r = queryCollisionTreeView(&t.tree, spanning, &identity);
    // Two entries, not four: the negative leaf's groups repeat numbers already listed.
    EXPECT_EQ(numbers(r), (std::vector<int>{1, 65537}));
    EXPECT_EQ(r->head->group->texture, 1);
    // The apex behind: the negative leaf first.
    const Vector3 behind[5] = {{-1, 0, 0}, {1, 0, 0}, {-2, 0, 0}, {-2, 1, 0}, {-2, 0, 1}};
    r = queryCollisionTreeView(&t.tree, behind, &identity);
    EXPECT_EQ(r->head->group->texture, 2);
    // The apex exactly on the plane, the rest in front: the negative side only.
    const Vector3 onPlane[5] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {2, 1, 0}, {2, 0, 1}};
    // An apex at distance 0 does not count as in front, although the other four points have x of 1
    // or 2.
    r = queryCollisionTreeView(&t.tree, onPlane, &identity);
    ASSERT_EQ(r->count, 2);
    EXPECT_EQ(r->head->group->texture, 2);
    // Wholly in front: the positive side only.
    const Vector3 front[5] = {{1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {2, 1, 0}, {2, 0, 1}};
    r = queryCollisionTreeView(&t.tree, front, &identity);
    EXPECT_EQ(r->head->group->texture, 1);
    // The placement brings the points into the mesh's space.
    Matrix4 moved;
    mat4Identity(&moved);
    mat4AddTranslation(&moved, 10, 0, 0);
    const Vector3 shifted[5] = {{11, 0, 0}, {12, 0, 0}, {13, 0, 0}, {12, 1, 0}, {12, 0, 1}};
    // Less the translation of 10, these are exactly the points of the front pyramid, so the same
    // leaf must answer.
    r = queryCollisionTreeView(&t.tree, shifted, &moved);
    EXPECT_EQ(r->head->group->texture, 1);
}

TEST(FaceGroupTree, CopyFaceGroupCopiesListsAndNumbers)
{
    FaceGroupList list{nullptr, nullptr, nullptr, 0, -1};
    FaceGroup* a = appendFaceGroup(&list);
    a->number = 40000;
    a->texture = 7;
    a->extraValue = -1;
    a->tag = 9;
    a->faces = LinkedList_construct(new LinkedList);
    intListAppend(a->faces, 3);
    FaceGroup* b = appendFaceGroup(&list);
    // Fills a group that is already in the list; the count of 2 below comes from the two appends,
    // not from the copy.
    copyFaceGroup(b, a);
    EXPECT_EQ(list.count, 2);
    EXPECT_EQ(b->number, 40000);
    EXPECT_EQ(b->texture, 7);
    EXPECT_EQ(b->extraValue, -1);
    EXPECT_EQ(b->tag, 9);
    // The copy needs a face list of its own, because both groups are released together when the
    // list is cleared.
    ASSERT_NE(b->faces, a->faces);
    EXPECT_EQ(b->faces->head->value, 3);
    clearFaceGroupList(&list);
}

}  // namespace
