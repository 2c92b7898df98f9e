// Face partition trees: their splits and the sphere query against a brute
// force over every face's bounding sphere.
#include "physics/collision_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>
#include <set>
#include <vector>

#include "../mesh/mesh_fixtures.h"
#include "base/matrix4.h"

namespace {

using meshtest::ObjectPtr;

// Ties one tree to a scope: the constructor initialises it before any build, and the destructor
// frees it even when a failed ASSERT leaves the test early.
struct Tree {
    CollisionTree tree;
    Tree() { initCollisionTree(&tree); }
    ~Tree() { freeCollisionTree(&tree); }
};

struct Settings {  // puts the process-wide split settings back
    // The current values are captured as the object is constructed, so a test must declare it
    // before its first write to either global. The destructor then restores them on every way out
    // of the test.
    float limit = orthoLimit;
    unsigned char flat = orthoDimension2D;
    ~Settings()
    {
        orthoLimit = limit;
        orthoDimension2D = flat;
    }
};

// Drops order and repeats, so a test that cares about duplicates has to compare this set's size
// with the list's own count. The list must not be null.
std::set<int> values(const LinkedList* list)
{
    std::set<int> out;
    for (const LinkedListNode* n = list->head; n; n = n->next) out.insert(n->value);
    return out;
}

// Counts levels of splits, not nodes: kind 1 is a split, and a leaf or a null child adds 0. One
// split above two leaves therefore gives 1.
int depthOf(const CollisionTreeNode* node)
{
    if (!node || node->kind != 1) return 0;
    return 1 + std::max(depthOf(node->positive), depthOf(node->negative));
}

// Looks through the whole tree, since a split along Y may sit below splits along other axes.
// Leaves and null nodes answer false.
bool splitsAlongY(const CollisionTreeNode* node)
{
    if (!node || node->kind != 1) return false;
    return node->ny != 0.0f || splitsAlongY(node->positive) || splitsAlongY(node->negative);
}

Matrix4 identity()
{
    Matrix4 m;
    mat4Identity(&m);
    return m;
}

TEST(CollisionTree, DepthZeroAndOneFaceGiveOneLeaf)
{
    ObjectPtr grid = meshtest::flatGrid(4);
    Tree t;
    buildFaceCollisionTree(&t.tree.root, 0, grid.get());
    ASSERT_NE(t.tree.root, nullptr);
    EXPECT_EQ(t.tree.root->kind, 2);
    EXPECT_EQ(t.tree.root->faces->count, grid->faceCount);

    // Eight levels are allowed here, yet a single face leaves nothing to separate, so the root is
    // still a leaf.
    ObjectPtr one = meshtest::makeObject({{0, 0, 0}, {9, 0, 0}, {0, 0, 9}}, {{0, 1, 2}});
    Tree u;
    buildFaceCollisionTree(&u.tree.root, 8, one.get());
    EXPECT_EQ(u.tree.root->kind, 2);
    EXPECT_EQ(u.tree.root->faces->count, 1);

    // Without faces the root stays null, and a query on such a tree must still hand back an empty
    // list, not a null one.
    ObjectPtr none = meshtest::makeObject({}, {});
    Tree v;
    buildFaceCollisionTree(&v.tree.root, 3, none.get());
    EXPECT_EQ(v.tree.root, nullptr);
    const Matrix4 m = identity();
    LinkedList* result = queryCollisionTreeSphere(&v.tree, {0, 0, 0}, 100.0f, &m, 0);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->count, 0);
}

TEST(CollisionTree, SplitsAlongXThroughTheCentroidWithStraddlersOnBothSides)
{
    // Faces left of x = 5, right of it, and one across it.
    ObjectPtr mesh = meshtest::makeObject(
        {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {9, 0, 0}, {10, 0, 0}, {9, 0, 1}, {4, 0, 0}, {6, 0, 0}, {5, 0, 1}},
        {{0, 1, 2}, {3, 4, 5}, {6, 7, 8}});
    Tree t;
    buildFaceCollisionTree(&t.tree.root, 1, mesh.get());
    const CollisionTreeNode* root = t.tree.root;
    ASSERT_EQ(root->kind, 1);
    EXPECT_EQ(root->nx, 1.0f);
    // The plane satisfies nx * x + offset = 0, so the offset is the negated mean x: the nine
    // values sum to 44, which puts the plane at 44 / 9, about 4.89. Face 2 spans x from 4 to 6,
    // crosses it and is listed in both children.
    EXPECT_FLOAT_EQ(root->offset, -(0 + 1 + 0 + 9 + 10 + 9 + 4 + 6 + 5) / 9.0f);
    EXPECT_EQ(values(root->positive->faces), (std::set<int>{1, 2}));
    EXPECT_EQ(values(root->negative->faces), (std::set<int>{0, 2}));
}

TEST(CollisionTree, SmallExtentsStayOneLeafAndFlatTreesNeverSplitAlongY)
{
    Settings keep;
    ObjectPtr small = meshtest::cube8();  // extents 1 on each axis
    // The limit lies above the cube's extent of 1 on each axis, so no axis qualifies for a split
    // although ten levels are allowed.
    orthoLimit = 1.5f;
    Tree t;
    buildFaceCollisionTree(&t.tree.root, 10, small.get());
    EXPECT_EQ(t.tree.root->kind, 2);
    EXPECT_EQ(t.tree.root->faces->count, 12);

    // A tall thin tower: 3D trees split it along Y, 2D trees never do.
    orthoLimit = 0.5f;
    ObjectPtr tower = meshtest::cube8();
    // Only y is stretched, which makes it by far the longest axis: 50 against 1 for x and z.
    for (int i = 0; i < tower->vertexCount; i++) tower->vertices[i].pos.y *= 50.0f;
    Tree tall;
    buildFaceCollisionTree(&tall.tree.root, 6, tower.get());
    EXPECT_TRUE(splitsAlongY(tall.tree.root));
    // The same tower is built again with the same limit and depth, so the flag alone accounts for
    // the missing Y splits.
    orthoDimension2D = 1;
    Tree flat;
    buildFaceCollisionTree(&flat.tree.root, 6, tower.get());
    EXPECT_FALSE(splitsAlongY(flat.tree.root));
}

TEST(CollisionTree, ASphereExactlyRFromThePlaneReachesBothSides)
{
    ObjectPtr mesh = meshtest::makeObject({{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {9, 0, 0}, {10, 0, 0}, {9, 0, 1}},
                                          {{0, 1, 2}, {3, 4, 5}});
    Tree t;
    buildFaceCollisionTree(&t.tree.root, 1, mesh.get());
    ASSERT_EQ(t.tree.root->kind, 1);
    const float plane = -t.tree.root->offset;  // x of the split plane: 29 / 6
    const Matrix4 m = identity();
    const float r = 2.0f;
    // The plane (about 4.83) and plane + 2 both lie between 4 and 8, where adding 2 to a float is
    // exact, so the distance equals r with no rounding and the inclusive comparison is really
    // tested. The sphere spans x from about 4.83 to 8.83 and touches neither face: a query returns
    // the faces of the leaves it reaches, which are candidates and not confirmed contacts.
    EXPECT_EQ(values(queryCollisionTreeSphere(&t.tree, {plane + r, 0, 0}, r, &m, 0)), (std::set<int>{0, 1}));
    EXPECT_EQ(values(queryCollisionTreeSphere(&t.tree, {plane + r + 0.01f, 0, 0}, r, &m, 0)), (std::set<int>{1}));
    EXPECT_EQ(values(queryCollisionTreeSphere(&t.tree, {plane - r - 0.01f, 0, 0}, r, &m, 0)), (std::set<int>{0}));
}

TEST(CollisionTree, SphereQueriesHoldEveryFaceTheSphereCanTouch)
{
    // A fixed seed repeats the same faces and spheres on each run with a given standard library,
    // so a reported query number can be reproduced.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> u(-20.0f, 20.0f), small(-1.5f, 1.5f);
    std::vector<Vector3> points;
    std::vector<meshtest::Tri> faces;
    for (int i = 0; i < 600; i++) {
        const Vector3 c = {u(random), u(random), u(random)};
        // Each face owns three vertices of its own, at most 1.5 from its centre per axis. They are
        // appended in face order, which is what makes 3 * i the first corner of face i.
        for (int k = 0; k < 3; k++) points.push_back({c.x + small(random), c.y + small(random), c.z + small(random)});
        faces.push_back({3 * i, 3 * i + 1, 3 * i + 2});
    }
    ObjectPtr mesh = meshtest::makeObject(points, faces);
    Matrix4 placement;
    mat4Identity(&placement);
    // The placement only turns and moves the mesh. Lengths survive that, so the check below can
    // use the world radius unchanged in the mesh's local space.
    mat4MulEulersDegrees(&placement, 20.0f, 35.0f, -10.0f);
    mat4AddTranslation(&placement, 3.0f, -4.0f, 5.0f);
    for (int depth : {1, 6, 12}) {
        Tree t;
        buildFaceCollisionTree(&t.tree.root, depth, mesh.get());
        int hits = 0;
        for (int q = 0; q < 200; q++) {
            const Vector3 centre = {u(random), u(random), u(random)};
            const float radius = 0.5f + std::fabs(small(random)) * 3.0f;
            // The result is copied into a set at once, because the next pass queries the same slot
            // again.
            const std::set<int> found = values(queryCollisionTreeSphere(&t.tree, centre, radius, &placement, 1));
            Matrix4 inverse;
            mat4Invert(&inverse, &placement);
            // Brings the world centre into local space, where the vertices are stored. The point
            // is multiplied as a row vector, so the translation sits in elements 12 to 14.
            const Vector3 c = {centre.x * inverse[0] + centre.y * inverse[4] + centre.z * inverse[8] + inverse[12],
                               centre.x * inverse[1] + centre.y * inverse[5] + centre.z * inverse[9] + inverse[13],
                               centre.x * inverse[2] + centre.y * inverse[6] + centre.z * inverse[10] + inverse[14]};
            for (int f = 0; f < mesh->faceCount; f++) {
                // The face's box of its three corners: a sphere that misses it
                // cannot touch the face, one that meets it must find the face.
                Vector3 lo = mesh->vertices[mesh->faces[f].v[0]].pos, hi = lo;
                for (int k = 1; k < 3; k++) {
                    const Vector3& p = mesh->vertices[mesh->faces[f].v[k]].pos;
                    lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
                    hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
                }
                // Clamping the centre to the box gives the box's nearest point, which is the
                // centre itself when it lies inside, with distance 0.
                const Vector3 nearest = {std::clamp(c.x, lo.x, hi.x), std::clamp(c.y, lo.y, hi.y),
                                         std::clamp(c.z, lo.z, hi.z)};
                const Vector3 d = {c.x - nearest.x, c.y - nearest.y, c.z - nearest.z};
                // The margin skips near-tangent cases, where rounding in the two transforms could
                // disagree. The check runs one way only: extra faces in the result are allowed,
                // missing ones are not.
                if (vec3Length(&d) < radius - 1e-3f) {
                    EXPECT_TRUE(found.count(f)) << "depth " << depth << " query " << q << " face " << f;
                    hits++;
                }
            }
        }
        // Guards against a vacuous pass, since the expectation above runs only for spheres that
        // meet a box.
        EXPECT_GT(hits, 50);  // the queries do reach faces
        // Each face at most once in a result.
        LinkedList* all = queryCollisionTreeSphere(&t.tree, {0, 0, 0}, 100.0f, &placement, 0);
        EXPECT_EQ(all->count, mesh->faceCount);
        EXPECT_EQ(int(values(all).size()), all->count);
    }
}

TEST(CollisionTree, BadDepthsAndCoincidentFacesTerminate)
{
    ObjectPtr grid = meshtest::flatGrid(8);
    Tree negative;
    // A negative depth has to behave like depth 0: one leaf with every face.
    buildFaceCollisionTree(&negative.tree.root, -5, grid.get());
    EXPECT_EQ(negative.tree.root->kind, 2);
    EXPECT_EQ(negative.tree.root->faces->count, grid->faceCount);

    // Identical faces fall on the same side or sides of any plane, so no split can ever part them,
    // and the build must stop for some other reason.
    ObjectPtr twins = meshtest::makeObject({{0, 0, 0}, {4, 0, 0}, {0, 4, 4}}, {{0, 1, 2}, {0, 1, 2}});
    Tree deep;
    buildFaceCollisionTree(&deep.tree.root, 40, twins.get());
    ASSERT_NE(deep.tree.root, nullptr);
    EXPECT_LE(depthOf(deep.tree.root), kCollisionTreeMaxDepth);
    const Matrix4 m = identity();
    // Both twins must come back: duplicates are told apart by face index, not by geometry.
    EXPECT_EQ(values(queryCollisionTreeSphere(&deep.tree, {1, 1, 1}, 10.0f, &m, 0)), (std::set<int>{0, 1}));

    Tree huge;  // a depth far beyond the clamp builds no deeper than 24
    ObjectPtr big = meshtest::flatGrid(16);
    buildFaceCollisionTree(&huge.tree.root, 1 << 30, big.get());
    EXPECT_LE(depthOf(huge.tree.root), kCollisionTreeMaxDepth);
}

// The query as a walk that checks each face against the whole result list
// (the first occurrence kept), for comparison: quadratic in the result.
void scanQuery(const CollisionTreeNode* node, const Vector3& c, float r, std::vector<int>* out)
{
    // Recurses into the positive side and loops on into the negative one, so positive leaves are
    // listed first. The comparison in order depends on this sequence.
    while (node) {
        if (node->kind != 1) {
            for (const LinkedListNode* n = node->faces ? node->faces->head : nullptr; n; n = n->next)
                if (std::find(out->begin(), out->end(), n->value) == out->end()) out->push_back(n->value);
            return;
        }
        // Signed distance from the plane, positive on the side the normal points to.
        const float s = node->nx * c.x + node->ny * c.y + node->nz * c.z + node->offset;
        // Inclusive, as in the query: a sphere that just touches the plane visits both children.
        if (std::fabs(s) <= r) {
            scanQuery(node->positive, c, r, out);
            node = node->negative;
        } else {
            node = s > r ? node->positive : node->negative;
        }
    }
}

// Unlike values(), keeps order and repeats, so a comparison catches either going wrong.
std::vector<int> inOrder(const LinkedList* list)
{
    std::vector<int> out;
    for (const LinkedListNode* n = list->head; n; n = n->next) out.push_back(n->value);
    return out;
}

// Random soups of large and small faces (large ones straddle many splits
// and sit in many leaves): the same faces in the same order as the scan.
TEST(CollisionTree, SphereQueriesMatchTheListScanInOrder)
{
    std::mt19937 random(11);
    std::uniform_real_distribution<float> u(-20.0f, 20.0f), size(0.1f, 12.0f), unit(-1.0f, 1.0f);
    for (int round = 0; round < 8; round++) {
        std::vector<Vector3> points;
        std::vector<meshtest::Tri> faces;
        for (int i = 0; i < 400; i++) {
            // Values in a braced list are evaluated left to right, so the draws land in x, y, z in
            // a fixed order.
            const Vector3 c = {u(random), u(random), u(random)};
            const float s = size(random);
            for (int k = 0; k < 3; k++)
                points.push_back({c.x + s * unit(random), c.y + s * unit(random), c.z + s * unit(random)});
            faces.push_back({3 * i, 3 * i + 1, 3 * i + 2});
        }
        ObjectPtr mesh = meshtest::makeObject(points, faces);
        Tree t;
        // Depths run from 4 in round 0 to 18 in round 7, covering both coarse and fine trees.
        buildFaceCollisionTree(&t.tree.root, 4 + round * 2, mesh.get());
        // With the identity, world and local space coincide, so the scan can take c as it is.
        const Matrix4 m = identity();
        for (int q = 0; q < 50; q++) {
            const Vector3 c = {u(random), u(random), u(random)};
            // Every fifth sphere is four times larger, up to radius 48, to reach many leaves and
            // so meet many repeated faces.
            const float r = std::fabs(size(random)) * (q % 5 == 0 ? 4.0f : 1.0f);
            std::vector<int> expected;
            scanQuery(t.tree.root, c, r, &expected);
            // Cycling through the slots makes each one serve many queries, so entries left from an
            // earlier result would show up as a mismatch.
            EXPECT_EQ(inOrder(queryCollisionTreeSphere(&t.tree, c, r, &m, q % kContactSlots)), expected)
                << "round " << round << " query " << q;
        }
    }
}

// A merged scene of 180,000 faces whose query sphere holds them all: each
// face sits in several leaves, and the result keeps each once. A scan of the
// result per face took minutes here; the test ends in well under a second.
TEST(CollisionTree, AQueryOverHundredsOfThousandsOfFacesIsLinear)
{
    const int side = 300;  // 2 x 300^2 = 180,000 grid faces
    ObjectPtr grid = meshtest::flatGrid(side);
    Tree t;
    buildFaceCollisionTree(&t.tree.root, 9, grid.get());
    const Matrix4 m = identity();
    // The clock starts after the build, so only the query is timed.
    const auto start = std::chrono::steady_clock::now();
    // This radius dwarfs the grid, so the sphere reaches both sides of every split and the walk
    // visits each leaf.
    LinkedList* all = queryCollisionTreeSphere(&t.tree, {0, 0, 0}, 1e6f, &m, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));  // the scan: minutes
    ASSERT_EQ(all->count, grid->faceCount);
    EXPECT_EQ(int(values(all).size()), grid->faceCount);
    // The bits are cleared between queries: a second query finds them all again.
    EXPECT_EQ(queryCollisionTreeSphere(&t.tree, {0, 0, 0}, 1e6f, &m, 1)->count, grid->faceCount);
}

TEST(CollisionTree, SlotsOutsideTheTableAreRefused)
{
    ObjectPtr grid = meshtest::flatGrid(2);
    Tree t;
    buildFaceCollisionTree(&t.tree.root, 2, grid.get());
    const Matrix4 m = identity();
    // Valid slots run from 0 to 3, so 4 is the first one past the end. Refusal is a null result,
    // distinct from the empty list that a valid query without faces returns.
    for (int slot : {-1, 4, 7, 63}) EXPECT_EQ(queryCollisionTreeSphere(&t.tree, {1, 0, 1}, 1.0f, &m, slot), nullptr);
    LinkedList* zero = queryCollisionTreeSphere(&t.tree, {1, 0, 1}, 1.0f, &m, 0);
    LinkedList* three = queryCollisionTreeSphere(&t.tree, {1, 0, 1}, 0.1f, &m, 3);
    EXPECT_NE(zero, three);  // one result list per slot
    // Read after the query on slot 3, so the first slot's list must have outlived it.
    EXPECT_GT(zero->count, 0);
}

}  // namespace
