// Bodies against static meshes and planes: the face tests by shape kind
// against analytic values and ODE's sphere-trimesh contact, the swept sphere
// through a thin wall, the entry of a contact's collision word, contact
// slots kept apart, and the plane tests' table.
#include <gtest/gtest.h>
#include <ode/ode.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "../mesh/mesh_fixtures.h"
#include "base/linked_list.h"
#include "env_mesh_fixtures.h"
#include "mesh/face_normals.h"
#include "mesh/mesh_placement.h"
#include "physics/collision_instance.h"
#include "physics/env_collision.h"
#include "physics/env_contacts.h"
#include "physics/pair_geometry.h"
#include "physics/pair_tests.h"
#include "physics_fixtures.h"

namespace {

using meshtest::ObjectPtr;
using physicstest::Scene;

using physicstest::ground;
using physicstest::normals;

// A thin wall: the square |y|, |z| <= 2 in x = 0, facing -x.
ObjectPtr wall()
{
    ObjectPtr m = meshtest::makeObject({{0, -2, -2}, {0, 2, -2}, {0, 2, 2}, {0, -2, 2}}, {{0, 1, 2}, {0, 2, 3}});
    normals(m.get());
    return m;
}

struct World : Scene {
    std::vector<ObjectPtr> meshes;
    int32_t addMesh(ObjectPtr m, int depth = 4)
    {
        EnvMeshEntry* e = addEnvMesh(env.get(), m.get(), 0.5f, 0.5f, depth);
        updateCollisionInstance(e);
        meshes.push_back(std::move(m));
        return env->meshCount - 1;
    }
    const EnvContact* at(int i) { return getEnvContactAt(&list(), i); }
};

TEST(EnvMesh, FacesAreBuiltFacingTheirSides)
{
    ObjectPtr g = ground(), w = wall();
    EXPECT_NEAR(g->faces[0].worldNormal.y, 1.0f, 1e-6f);
    EXPECT_NEAR(g->faces[1].worldNormal.y, 1.0f, 1e-6f);
    EXPECT_NEAR(w->faces[0].worldNormal.x, -1.0f, 1e-6f);
    EXPECT_NEAR(w->faces[1].worldNormal.x, -1.0f, 1e-6f);
}

// The sphere's contact lies at the foot of its centre with depth r - dist,
// and carries the collision word of entry 2, from which the entry returns.
TEST(EnvMesh, TheSphereContactIsTheFootOfTheCentreOnEntryTwo)
{
    World w;
    w.addMesh(wall());
    w.addMesh(wall());
    const int32_t g = w.addMesh(ground());
    ASSERT_EQ(g, 2);
    w.env->meshEntries[0].mesh->position = {50, 0, 0};  // the walls far away
    w.env->meshEntries[1].mesh->position = {-50, 0, 0};
    updateCollisionInstance(&w.env->meshEntries[0]);
    updateCollisionInstance(&w.env->meshEntries[1]);
    w.sphere({0.3f, 0.6f, 0.7f}, 1.0f);
    EXPECT_EQ(collidePropEnvMesh(w.env.get(), 0, 0, 1, 0), 0);
    EXPECT_EQ(collidePropEnvMesh(w.env.get(), 0, g, 0, 0), 1);
    EXPECT_EQ(w.list().count, 0);  // test mode records nothing
    ASSERT_EQ(collidePropEnvMesh(w.env.get(), 0, g, 1, 0), 1);
    ASSERT_EQ(w.list().count, 1);
    const EnvContact* c = w.at(0);
    EXPECT_NEAR(c->depth, 0.4f, 1e-6f);
    EXPECT_NEAR(c->point.x, 0.3f, 1e-6f);
    EXPECT_NEAR(c->point.y, 0.0f, 1e-6f);
    EXPECT_NEAR(c->point.z, 0.7f, 1e-6f);
    EXPECT_EQ(c->normal.y, 1.0f);
    EXPECT_EQ(c->kind, kContactMeshFace);
    EXPECT_EQ(c->other, 2 << 14);
    EXPECT_EQ(contactMeshEntry(w.env.get(), c), 2);
}

TEST(EnvMesh, AContactNamingNoUsedEntryIsDropped)
{
    World w;
    w.addMesh(ground());
    EnvContact c{};
    c.kind = kContactMeshFace;
    for (int32_t other : {1 << 14, 127 << 14, -1, 200 << 14}) {
        c.other = other;
        EXPECT_EQ(contactMeshEntry(w.env.get(), &c), -1) << other;
    }
    c.other = 5;  // low bits are not the entry
    EXPECT_EQ(contactMeshEntry(w.env.get(), &c), 0);
    c.kind = kContactPlane;
    EXPECT_EQ(contactMeshEntry(w.env.get(), &c), -1);
}

TEST(EnvMesh, SphereRowsAtTheLimits)
{
    struct Row {
        Vector3 centre;
        int32_t hit;
    } rows[] = {
        {{0.3f, 1.0f, 0.2f}, 0},                              // exactly r from the plane: not touching
        {{0.3f, 0.999f, 0.2f}, 1}, {{0.3f, -0.5f, 0.2f}, 0},  // behind the face
        {{0.3f, 0.0f, 0.2f}, 0},                              // in the plane: not strictly in front
        {{2.5f, 0.5f, 0.2f}, 0},                              // foot beyond the edge
        {{1.9f, 0.5f, 0.2f}, 1},
    };
    for (const Row& r : rows) {
        World w;
        w.addMesh(ground());
        w.sphere(r.centre, 1.0f);
        EXPECT_EQ(collidePropEnvMesh(w.env.get(), 0, 0, 1, 0), r.hit) << r.centre.x << " " << r.centre.y;
        EXPECT_EQ(w.list().count, r.hit);
    }
    // A face 1000 or more away is never hit, however large the sphere.
    EnvFace f;
    ObjectPtr g = ground(5000.0f);
    ASSERT_TRUE(envFaceData(g.get(), 0, &f));
    World w;
    EXPECT_EQ(collideSphereFace(w.env.get(), {0, 1000.0f, 0}, 5000.0f, f, 1, 0), 0);
    EXPECT_EQ(collideSphereFace(w.env.get(), {0, 999.0f, 0}, 5000.0f, f, 1, 0), 1);
}

// Seeded spheres whose foot lies inside a triangle well away from its edges:
// depth and point against ODE's sphere-trimesh contact and the analytic foot.
TEST(EnvMesh, SphereAgainstTrianglesMatchesOde)
{
    dInitODE2(0);
    std::mt19937 rng(81);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    int compared = 0;
    for (int trial = 0; trial < 200; trial++) {
        // A triangle turned at random, the sphere above its inner part.
        const Vector3 a = {u(rng) * 3, u(rng) * 3, u(rng) * 3};
        const Vector3 b = {u(rng) * 3, u(rng) * 3, u(rng) * 3};
        const Vector3 c = {u(rng) * 3, u(rng) * 3, u(rng) * 3};
        ObjectPtr m = meshtest::makeObject({a, b, c}, {{0, 1, 2}});
        normals(m.get());
        EnvFace f;
        if (!envFaceData(m.get(), 0, &f)) continue;
        const Vector3 ab = {b.x - a.x, b.y - a.y, b.z - a.z}, ac = {c.x - a.x, c.y - a.y, c.z - a.z};
        const Vector3 cr = {ab.y * ac.z - ab.z * ac.y, ab.z * ac.x - ab.x * ac.z, ab.x * ac.y - ab.y * ac.x};
        if (std::sqrt(cr.x * cr.x + cr.y * cr.y + cr.z * cr.z) < 1.0f) continue;  // slivers
        float w0 = 0.2f + 0.6f * (u(rng) + 1) / 2, w1 = (1 - w0) * (0.2f + 0.6f * (u(rng) + 1) / 2);
        const float w2 = 1 - w0 - w1;
        if (w2 < 0.1f || w1 < 0.1f) continue;
        const Vector3 foot = {a.x * w0 + b.x * w1 + c.x * w2, a.y * w0 + b.y * w1 + c.y * w2,
                              a.z * w0 + b.z * w1 + c.z * w2};
        const float r = 0.5f, dist = 0.05f + 0.4f * (u(rng) + 1) / 2;
        const Vector3 centre = {foot.x + f.n.x * dist, foot.y + f.n.y * dist, foot.z + f.n.z * dist};

        World w;
        ASSERT_EQ(collideSphereFace(w.env.get(), centre, r, f, 1, 0), 1);
        const EnvContact* ours = w.list().first;
        EXPECT_NEAR(ours->depth, r - dist, 1e-5f);
        EXPECT_NEAR(ours->point.x, foot.x, 1e-5f);
        EXPECT_NEAR(ours->point.y, foot.y, 1e-5f);
        EXPECT_NEAR(ours->point.z, foot.z, 1e-5f);

        // ODE: the triangle as a trimesh, its winding giving the same front.
        const dReal verts[9] = {a.x, a.y, a.z, b.x, b.y, b.z, c.x, c.y, c.z};
        // Our normal is (c - a) x (b - a); ODE's front is (b - a) x (c - a).
        const dTriIndex idx[3] = {0, 2, 1};
        dTriMeshDataID data = dGeomTriMeshDataCreate();
        dGeomTriMeshDataBuildDouble(data, verts, 3 * sizeof(dReal), 3, idx, 3, 3 * sizeof(dTriIndex));
        dGeomID tri = dCreateTriMesh(nullptr, data, nullptr, nullptr, nullptr);
        dGeomID sph = dCreateSphere(nullptr, r);
        dGeomSetPosition(sph, centre.x, centre.y, centre.z);
        dContactGeom cg[4];
        const int n = dCollide(sph, tri, 4, cg, sizeof(dContactGeom));
        ASSERT_GE(n, 1);
        EXPECT_NEAR(cg[0].depth, r - dist, 1e-4);
        // ODE's normal pushes the sphere out along the face normal.
        EXPECT_NEAR(std::fabs(cg[0].normal[0] * f.n.x + cg[0].normal[1] * f.n.y + cg[0].normal[2] * f.n.z), 1.0, 1e-4);
        dGeomDestroy(sph);
        dGeomDestroy(tri);
        dGeomTriMeshDataDestroy(data);
        compared++;
    }
    EXPECT_GT(compared, 50);
}

// A thin wall standing in a room (a floor below it), so that the entry's box
// still holds the wall where the fast body ends; the tree is one leaf, so its
// query there still lists the wall (the sweep tests the faces found near the
// body's end position).
ObjectPtr room()
{
    ObjectPtr m = meshtest::makeObject(
        {{0, -2, -2}, {0, 2, -2}, {0, 2, 2}, {0, -2, 2}, {-3, -2, -3}, {3, -2, -3}, {3, -2, 3}, {-3, -2, 3}},
        {{0, 1, 2}, {0, 2, 3}, {5, 6, 7}, {5, 7, 4}});
    normals(m.get());
    return m;
}

TEST(EnvMesh, AFastSphereThroughAThinWallEndsOneRadiusInFront)
{
    World w;
    w.addMesh(room(), 0);
    PropBody* b = w.sphere({1.0f, 0.1f, 0.2f}, 0.1f);
    b->savedPosition = {-1.0f, 0.1f, 0.2f};
    b->predictedPosition = {1.0f, 0.1f, 0.2f};
    b->velocity = {2.0f, 0, 0};
    // Test mode: touching, nothing moved or recorded.
    EXPECT_EQ(collidePropEnvMesh(w.env.get(), 0, 0, 0, 0), 1);
    EXPECT_EQ(b->position.x, 1.0f);
    EXPECT_EQ(w.list().count, 0);
    ASSERT_EQ(collidePropEnvMesh(w.env.get(), 0, 0, 1, 0), 1);
    EXPECT_NEAR(b->position.x, -0.1f, 1e-6f);
    EXPECT_NEAR(b->position.y, 0.1f, 1e-6f);
    EXPECT_NEAR(b->position.z, 0.2f, 1e-6f);
    ASSERT_EQ(w.list().count, 1);
    EXPECT_NEAR(w.at(0)->depth, 1.1f, 1e-6f);
    EXPECT_NEAR(w.at(0)->point.x, 0.0f, 1e-6f);
    EXPECT_EQ(w.at(0)->normal.x, -1.0f);
    // A slow body (no farther than its radius) gets no sweep.
    World slow;
    slow.addMesh(room(), 0);
    PropBody* s = slow.sphere({1.0f, 0.1f, 0.2f}, 0.1f);
    s->savedPosition = {-1.0f, 0.1f, 0.2f};
    s->predictedPosition = s->position;
    s->velocity = {0.05f, 0, 0};
    EXPECT_EQ(collidePropEnvMesh(slow.env.get(), 0, 0, 1, 0), 0);
}

TEST(EnvMesh, AZeroLengthSweepIsSkipped)
{
    World w;
    w.addMesh(room(), 0);
    PropBody* b = w.sphere({1.0f, 0.1f, 0.2f}, 0.1f);
    b->savedPosition = b->predictedPosition = {1.0f, 0.1f, 0.2f};
    b->velocity = {2.0f, 0, 0};
    EXPECT_EQ(collidePropEnvMesh(w.env.get(), 0, 0, 1, 0), 0);
    EXPECT_EQ(b->position.x, 1.0f);
    EXPECT_EQ(w.list().count, 0);
}

TEST(EnvMesh, ABoxTreeMakesOneContactPerCrossingEdge)
{
    World w;
    w.addMesh(ground());
    w.boxTree({0.3f, 0.4f, 0.1f}, physicstest::boxNode(2, {0, 0, 0}, {0.5f, 0.5f, 0.5f}), 0.9f);
    ASSERT_EQ(collidePropEnvMesh(w.env.get(), 0, 0, 1, 0), 1);
    ASSERT_EQ(w.list().count, 4);  // the four upright edges
    for (int i = 0; i < 4; i++) {
        EXPECT_NEAR(w.at(i)->depth, 0.1f, 1e-6f);
        EXPECT_NEAR(w.at(i)->point.y, 0.0f, 1e-6f);
    }
    // Lifted clear of the face: nothing.
    World clear;
    clear.addMesh(ground());
    clear.boxTree({0.3f, 0.6f, 0.1f}, physicstest::boxNode(2, {0, 0, 0}, {0.5f, 0.5f, 0.5f}), 0.9f);
    EXPECT_EQ(collidePropEnvMesh(clear.env.get(), 0, 0, 1, 0), 0);
}

TEST(EnvMesh, BoxBodiesHaveNoFaceTest)
{
    World w;
    w.addMesh(ground());
    PropBody* b = w.bodies.add(kShapeBox, {0.3f, 0.4f, 0.1f}, 0.9f);
    b->boxHalfExtents = {0.5f, 0.5f, 0.5f};
    w.enter(b, b->position);
    EXPECT_EQ(collidePropEnvMesh(w.env.get(), 0, 0, 1, 0), 0);
}

TEST(EnvMesh, CylindersTouchAtTheRimCrossingOrTheRimMiddle)
{
    World w;
    w.addMesh(ground());
    w.cylinder({0.2f, 0.1f, -1.0f}, {0, 1, 0}, 0.5f, 0.4f);  // standing: the rim crosses
    // Lying: the whole rim line below; its caps clear of the other triangle.
    w.cylinder({0.2f, 0.4f, -1.2f}, {1, 0, 0}, 0.5f, 1.0f);
    ASSERT_EQ(collidePropEnvMesh(w.env.get(), 0, 0, 0, 0), 1);
    EXPECT_EQ(w.list().count, 0);
    ASSERT_EQ(collidePropEnvMesh(w.env.get(), 0, 0, 1, 0), 1);
    ASSERT_EQ(w.list().count, 1);
    EXPECT_NEAR(w.at(0)->point.y, 0.0f, 1e-5f);
    EXPECT_NEAR(w.at(0)->depth, 0.2f, 1e-5f);  // twice the rim point's depth
    clearEnvContactList(&w.list());
    ASSERT_EQ(collidePropEnvMesh(w.env.get(), 1, 0, 1, 0), 1);
    ASSERT_EQ(w.list().count, 1);
    EXPECT_NEAR(w.at(0)->point.x, 0.2f, 1e-5f);
    EXPECT_NEAR(w.at(0)->point.y, 0.0f, 1e-5f);
    EXPECT_NEAR(w.at(0)->depth, 0.1f, 1e-5f);
}

TEST(EnvMesh, AMultiPartBodyTouchesByItsBottomSpheres)
{
    World w;
    w.addMesh(ground());
    // Every foot on the same triangle: the root's face test gates the parts.
    PropBody* b = w.bodies.add(kShapeMultiPart, {0.1f, 0.5f, -1.0f}, 1.2f);
    b->sphereTree = w.bodies.record(3);
    auto* nodes = reinterpret_cast<SphereTreeNode*>(b->sphereTree->buffer);
    nodes[0] = {{-0.5f, 0, 0}, 0.6f, {-1, -1, -1}, 0};
    nodes[1] = {{0.5f, 0, 0}, 0.6f, {-1, -1, -1}, 0};
    nodes[2] = {{0, 0, 0}, 1.2f, {0, 1, -1}, 2};
    w.enter(b, b->position);
    ASSERT_EQ(collidePropEnvMesh(w.env.get(), 0, 0, 1, 0), 1);
    ASSERT_EQ(w.list().count, 2);
    EXPECT_NEAR(w.at(0)->point.x, -0.4f, 1e-6f);
    EXPECT_NEAR(w.at(1)->point.x, 0.6f, 1e-6f);
    EXPECT_NEAR(w.at(0)->depth, 0.1f, 1e-6f);
}

TEST(EnvMesh, AMeshBodyCrossesByItsEdges)
{
    World w;
    w.addMesh(ground());
    ObjectPtr cube = meshtest::cube8();
    for (int i = 0; i < cube->vertexCount; i++) {
        Vector3& p = cube->vertices[i].pos;
        p = {p.x * 0.5f, p.y * 0.5f, p.z * 0.5f};
    }
    cube->position = {0.3f, 0.4f, 0.1f};
    normals(cube.get());
    prepareCollisionFaces(cube.get());
    PropBody* b = w.bodies.add(kShapeMesh, cube->position, 0.9f);
    b->mesh = cube.get();
    b->boxTree = physicstest::boxNode(2, {0, 0, 0}, {0.5f, 0.5f, 0.5f});
    w.enter(b, cube->position);
    ASSERT_EQ(collidePropEnvMesh(w.env.get(), 0, 0, 1, 0), 1);
    // Four upright edges and the four side diagonals, each crossing once.
    EXPECT_EQ(w.list().count, 8);
    for (int i = 0; i < w.list().count; i++) {
        EXPECT_NEAR(w.at(i)->point.y, 0.0f, 1e-6f);
        EXPECT_NEAR(w.at(i)->depth, 0.1f, 1e-6f);
    }
    b->mesh = nullptr;  // no mesh, no edges
    EXPECT_EQ(collidePropEnvMesh(w.env.get(), 0, 0, 1, 1), 0);
}

// Slot 2 writes its own lists only: slot 0's contacts, tree result and
// face marks stay as they were.
TEST(EnvMesh, AContactSlotOtherThanZeroNeverTouchesSlotZero)
{
    World w;
    w.addMesh(ground());
    w.sphere({0.3f, 0.6f, 0.7f}, 1.0f);
    ASSERT_EQ(collidePropEnvMesh(w.env.get(), 0, 0, 1, 0), 1);
    const LinkedList* before = w.env->meshEntries[0].partitionTree.slotLists[0];
    const int countBefore = before ? before->count : -1;
    w.env->bodies[0]->position = {-0.5f, 0.5f, -1.2f};
    ASSERT_EQ(collidePropEnvMesh(w.env.get(), 0, 0, 1, 2), 1);
    EXPECT_EQ(w.list().count, 1);
    EXPECT_EQ(w.env->contactLists[2].count, 1);
    EXPECT_EQ(w.env->meshEntries[0].partitionTree.slotLists[0], before);
    EXPECT_EQ(before ? before->count : -1, countBefore);
    EXPECT_NEAR(w.at(0)->point.z, 0.7f, 1e-6f);
    EXPECT_EQ(collidePropEnvMesh(w.env.get(), 0, 0, 1, 4), 0);
    EXPECT_EQ(collidePropEnvMesh(w.env.get(), 0, 0, 1, -1), 0);
    EXPECT_EQ(collidePropEnvMesh(w.env.get(), 5, 0, 1, 0), 0);
    EXPECT_EQ(collidePropEnvMesh(w.env.get(), 0, 3, 1, 0), 0);
}

TEST(EnvMesh, TheEntryBoxCull)
{
    Matrix4 m;
    mat4Identity(&m);
    const Vector3 h = {1, 1, 1};
    EXPECT_EQ(sphereTouchesEntryBox({2.5f, 0, 0}, 1.0f, h, &m, std::sqrt(3.0f)), 0);
    EXPECT_EQ(sphereTouchesEntryBox({1.9f, 0, 0}, 1.0f, h, &m, std::sqrt(3.0f)), 1);
    // 0.52 beyond the (+, +, -) corner, which no direction covers: passes
    // (the kept approximation); beyond (+, +, +) the diagonal rejects it.
    EXPECT_EQ(sphereTouchesEntryBox({1.3f, 1.3f, -1.3f}, 0.5f, h, &m, 10.0f), 1);
    EXPECT_EQ(sphereTouchesEntryBox({1.3f, 1.3f, 1.3f}, 0.5f, h, &m, 10.0f), 0);
}

// --- Box trees with split and chain nodes ---

// A body's tree in the builders' node layout: a split node keeps its parts
// in its second and third children, a chain node (and a node of kind 3) its
// child in the second. Every inner box bounds the boxes under it.
//   root, split, x -3..3
//     children[1]: leaf A at x = -2, y -0.5..0.5
//     children[2]: chain at x = 2, y -1..1
//       children[1]: kind 3 node C (its own box y 0.2..0.8)
//         children[1]: leaf B, y -0.8..0.2
// The boxes whose own test counts are A, C and B.
struct SplitChainTree {
    BoxTreeNode* root;
    std::vector<const BoxTreeNode*> boxes;
};
SplitChainTree splitChainTree()
{
    using physicstest::boxNode;
    BoxTreeNode* a = boxNode(2, {-2, 0, 0}, {0.5f, 0.5f, 0.5f});
    BoxTreeNode* b = boxNode(2, {2, -0.3f, 0}, {0.5f, 0.5f, 0.5f});
    BoxTreeNode* c = boxNode(3, {2, 0.5f, 0}, {0.3f, 0.3f, 0.3f});
    c->children[1] = b;
    BoxTreeNode* chain = boxNode(4, {2, 0, 0}, {0.8f, 1, 0.8f});
    chain->children[1] = c;
    BoxTreeNode* root = boxNode(1, {0, 0, 0}, {3, 1, 1});
    root->children[1] = a;
    root->children[2] = chain;
    return {root, {a, c, b}};
}

// The contacts of a list as sorted rows (point, depth).
std::vector<std::array<float, 4>> contactRows(const EnvContactList& list)
{
    std::vector<std::array<float, 4>> rows;
    for (const EnvContact* c = list.first; c; c = c->next)
        rows.push_back({c->point.x, c->point.y, c->point.z, c->depth});
    std::sort(rows.begin(), rows.end());
    return rows;
}

// Placements of the tree's body over a ground of two large triangles (the
// diagonal x + z = 0 parts them): which of A, C and B cross the ground.
struct TreePlacement {
    const char* what;
    Vector3 position;
    int contacts;  // one per upright edge of a crossing box
};
const TreePlacement kTreePlacements[] = {
    {"B alone, under the chain", {0, 0.7f, 0}, 4},
    {"A and B", {0, 0.3f, 0}, 8},
    {"A and the kind-3 box C; B wholly below", {0, -0.4f, 0}, 8},
    {"B across the diagonal", {0, 0.7f, -1.8f}, 4},
    {"clear of the ground", {0, 1.5f, 0}, 0},
};

// The walk against every face of the ground gives what a test of every
// counted box against every face gives.
TEST(EnvMesh, BoxTreeWalkVisitsSplitAndChainChildren)
{
    for (const TreePlacement& t : kTreePlacements) {
        SCOPED_TRACE(t.what);
        World w;
        ObjectPtr g = ground(10.0f);
        const SplitChainTree tree = splitChainTree();
        w.boxTree(t.position, tree.root, 4.0f);
        for (int face = 0; face < g->faceCount; face++) {
            EnvFace f;
            ASSERT_TRUE(envFaceData(g.get(), face, &f));
            int32_t any = 0;
            for (const BoxTreeNode* box : tree.boxes) any |= collideBoxNodeFace(w.env.get(), 0, box, f, 1, 1);
            EXPECT_EQ(collideBoxTreeFace(w.env.get(), 0, tree.root, f, 1, 0), any) << "face " << face;
            EXPECT_EQ(collideBoxTreeFace(w.env.get(), 0, tree.root, f, 0, 2), any) << "face " << face;
        }
        EXPECT_EQ(w.list().count, t.contacts);
        EXPECT_EQ(contactRows(w.list()), contactRows(w.env->contactLists[1]));
        EXPECT_EQ(w.env->contactLists[2].count, 0);  // mode 0 only answers
    }
    // B alone: its four upright edges meet the ground at its corners, 0.1 deep.
    World w;
    ObjectPtr g = ground(10.0f);
    w.boxTree({0, 0.7f, 0}, splitChainTree().root, 4.0f);
    for (int face = 0; face < g->faceCount; face++) {
        EnvFace f;
        ASSERT_TRUE(envFaceData(g.get(), face, &f));
        collideBoxTreeFace(w.env.get(), 0, w.env->bodies[0]->boxTree, f, 1, 0);
    }
    const std::vector<std::array<float, 4>> expected = {
        {1.5f, 0, -0.5f, 0.1f}, {1.5f, 0, 0.5f, 0.1f}, {2.5f, 0, -0.5f, 0.1f}, {2.5f, 0, 0.5f, 0.1f}};
    const std::vector<std::array<float, 4>> got = contactRows(w.list());
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); i++)
        for (int k = 0; k < 4; k++) EXPECT_NEAR(got[i][size_t(k)], expected[i][size_t(k)], 1e-5f) << i << " " << k;
}

// --- Planes ---

struct PlaneWorld : Scene {
    PlaneWorld() { addEnvPlane(env.get(), 0, 1, 0, 0, 0.5f, 0.5f); }
    const EnvContact* at(int i) { return getEnvContactAt(&list(), i); }
};

TEST(EnvPlane, SphereDepthAndTheEnvelopeInContactModeOnly)
{
    PlaneWorld w;
    w.sphere({0, 0.9f, 0}, 1.0f);
    w.sphere({0, 1.0f, 0}, 1.0f);
    w.sphere({0, 1.0005f, 0}, 1.0f);
    ASSERT_EQ(collidePropPlane(w.env.get(), 0, 0, 1, 0), 1);
    EXPECT_NEAR(w.at(0)->depth, 0.1f, 1e-6f);
    EXPECT_NEAR(w.at(0)->point.y, -0.1f, 1e-6f);
    EXPECT_EQ(w.at(0)->kind, kContactPlane);
    EXPECT_EQ(w.at(0)->other, 0);
    EXPECT_EQ(collidePropPlane(w.env.get(), 1, 0, 1, 0), 0);
    const float saved = collisionEnvelope;
    collisionEnvelope = 0.001f;
    EXPECT_EQ(collidePropPlane(w.env.get(), 2, 0, 0, 0), 0);
    EXPECT_EQ(collidePropPlane(w.env.get(), 2, 0, 1, 0), 1);
    collisionEnvelope = saved;
}

TEST(EnvPlane, BoxCornersInOrderAndTestModeStopsAtTheFirst)
{
    PlaneWorld w;
    PropBody* b = w.bodies.add(kShapeBox, {0, 0.4f, 0}, 0.9f);
    b->boxHalfExtents = {0.5f, 0.5f, 0.5f};
    b->boxAxes[0] = {1, 0, 0};
    b->boxAxes[1] = {0, 1, 0};
    b->boxAxes[2] = {0, 0, 1};
    w.enter(b, b->position);
    EXPECT_EQ(collidePropPlane(w.env.get(), 0, 0, 0, 0), 1);
    EXPECT_EQ(w.list().count, 0);
    ASSERT_EQ(collidePropPlane(w.env.get(), 0, 0, 1, 0), 1);
    ASSERT_EQ(w.list().count, 4);
    // Corners 2, 3, 6, 7: (+,-,+), (-,-,+), (+,-,-), (-,-,-).
    const float xs[4] = {0.5f, -0.5f, 0.5f, -0.5f}, zs[4] = {0.5f, 0.5f, -0.5f, -0.5f};
    for (int i = 0; i < 4; i++) {
        EXPECT_NEAR(w.at(i)->point.x, xs[i], 1e-6f);
        EXPECT_NEAR(w.at(i)->point.z, zs[i], 1e-6f);
        EXPECT_NEAR(w.at(i)->depth, 0.1f, 1e-6f);
    }
}

TEST(EnvPlane, BoxTreeNodesTakeTheEnvelopeInContactMode)
{
    PlaneWorld w;
    w.boxTree({0, 0.5005f, 0}, physicstest::boxNode(2, {0, 0, 0}, {0.5f, 0.5f, 0.5f}), 0.9f);
    EXPECT_EQ(collidePropPlane(w.env.get(), 0, 0, 1, 0), 0);
    const float saved = collisionEnvelope;
    collisionEnvelope = 0.001f;
    EXPECT_EQ(collidePropPlane(w.env.get(), 0, 0, 0, 0), 0);
    EXPECT_EQ(collidePropPlane(w.env.get(), 0, 0, 1, 0), 1);
    EXPECT_EQ(w.list().count, 4);
    collisionEnvelope = saved;
}

TEST(EnvPlane, Cylinders)
{
    PlaneWorld w;
    w.cylinder({0, 0.4f, 0}, {1, 0, 0}, 0.5f, 2.0f);  // lying: both rim points below
    w.cylinder({0, 0.9f, 0}, {0, 1, 0}, 0.5f, 2.0f);  // standing: the end centres
    w.cylinder({0, 1.1f, 0}, {0, 1, 0}, 0.5f, 2.0f);  // standing clear
    ASSERT_EQ(collidePropPlane(w.env.get(), 0, 0, 1, 0), 1);
    ASSERT_EQ(w.list().count, 2);
    EXPECT_EQ(w.at(0)->depth, 0.0f);
    EXPECT_NEAR(w.at(0)->point.x, 1.0f, 1e-6f);
    EXPECT_NEAR(w.at(1)->point.x, -1.0f, 1e-6f);
    EXPECT_NEAR(w.at(0)->point.y, -0.1f, 1e-6f);
    clearEnvContactList(&w.list());
    ASSERT_EQ(collidePropPlane(w.env.get(), 1, 0, 1, 0), 1);
    ASSERT_EQ(w.list().count, 1);
    EXPECT_NEAR(w.at(0)->depth, 0.1f, 1e-6f);
    EXPECT_NEAR(w.at(0)->point.y, 0.0f, 1e-6f);
    EXPECT_NEAR(w.at(0)->point.x, 0.0f, 1e-6f);
    EXPECT_EQ(collidePropPlane(w.env.get(), 2, 0, 1, 0), 0);
}

ObjectPtr halfCube(Vector3 at)
{
    ObjectPtr cube = meshtest::cube8();
    for (int i = 0; i < cube->vertexCount; i++) {
        Vector3& p = cube->vertices[i].pos;
        p = {p.x * 0.5f, p.y * 0.5f, p.z * 0.5f};
    }
    cube->position = at;
    normals(cube.get());
    prepareCollisionFaces(cube.get());
    return cube;
}

TEST(EnvPlane, AMeshCrossingGivesAContactPerEdgeAndOneBelowGivesNone)
{
    PlaneWorld w;
    ObjectPtr crossing = halfCube({0, 0.4f, 0}), below = halfCube({0, -2.0f, 0});
    for (MeshObject* m : {crossing.get(), below.get()}) {
        PropBody* b = w.bodies.add(kShapeMesh, m->position, 0.9f);
        b->mesh = m;
        w.enter(b, m->position);
    }
    ASSERT_EQ(collidePropPlane(w.env.get(), 0, 0, 1, 0), 1);
    EXPECT_EQ(w.list().count, 8);  // four upright edges, four side diagonals
    for (int i = 0; i < w.list().count; i++) {
        EXPECT_NEAR(w.at(i)->point.y, 0.0f, 1e-6f);
        EXPECT_NEAR(w.at(i)->depth, 0.1f, 1e-6f);
    }
    clearEnvContactList(&w.list());
    EXPECT_EQ(collidePropPlane(w.env.get(), 1, 0, 1, 0), 0);
    EXPECT_EQ(w.list().count, 0);
    for (auto& b : w.bodies.owned) b->mesh = nullptr;
}

// Position 0 skips a group that does not reach below; other positions
// descend it. Their spheres decide, so the contacts are the same.
TEST(EnvPlane, MultiPartBodiesAtPositionZeroAndElsewhereAgree)
{
    for (int position : {0, 1}) {
        PlaneWorld w;
        if (position == 1) w.sphere({0, 50, 0}, 1.0f);
        PropBody* b = w.bodies.add(kShapeMultiPart, {0, 0.5f, 0}, 1.2f);
        b->sphereTree = w.bodies.record(3);
        auto* nodes = reinterpret_cast<SphereTreeNode*>(b->sphereTree->buffer);
        nodes[0] = {{-0.5f, 0, 0}, 0.6f, {-1, -1, -1}, 0};
        nodes[1] = {{0.5f, 0, 0}, 0.6f, {-1, -1, -1}, 0};
        nodes[2] = {{0, 0, 0}, 0.4f, {0, 1, -1}, 2};  // a group that does not reach below
        w.enter(b, b->position);
        ASSERT_EQ(collidePropPlane(w.env.get(), position, 0, 1, 0), position == 0 ? 0 : 1);
        EXPECT_EQ(w.list().count, position == 0 ? 0 : 2);
        nodes[2].radius = 1.2f;
        clearEnvContactList(&w.list());
        ASSERT_EQ(collidePropPlane(w.env.get(), position, 0, 1, 0), 1);
        ASSERT_EQ(w.list().count, 2);
        EXPECT_NEAR(w.at(0)->depth, 0.1f, 1e-6f);
        EXPECT_NEAR(w.at(1)->point.x, 0.5f, 1e-6f);
    }
}

// Water planes are the step's forces: the geometric test answers for them as
// for any plane, and the caller chooses which planes to test.
TEST(EnvPlane, WaterPlanesAndBadPlanes)
{
    Scene w;
    const int32_t water = addEnvWaterPlane(w.env.get(), 0, 2, 0, 0, 0.3f, 0.1f);
    ASSERT_EQ(water, 0);
    EXPECT_LT(w.env->planeResponse[0], 0.0f);
    w.sphere({0, 0.5f, 0}, 1.0f);
    EXPECT_EQ(collidePropPlane(w.env.get(), 0, water, 1, 0), 1);
    EXPECT_NEAR(w.list().first->depth, 0.5f, 1e-6f);
    // A zero normal or a plane number outside the table is never reached.
    w.env->planes[1] = {0, 0, 0, -5};
    w.env->planeCount = 2;
    EXPECT_EQ(collidePropPlane(w.env.get(), 0, 1, 1, 0), 0);
    EXPECT_EQ(collidePropPlane(w.env.get(), 0, 2, 1, 0), 0);
    EXPECT_EQ(collidePropPlane(w.env.get(), 0, -1, 1, 0), 0);
    EXPECT_EQ(collidePropPlane(w.env.get(), 0, 0, 1, 7), 0);
    EXPECT_EQ(w.list().count, 1);
}

// The plane walk over the same tree: each counted box gives a contact per
// corner below the plane y = 0, at that corner, as deep as it lies below.
TEST(EnvPlane, BoxTreeWalkVisitsSplitAndChainChildren)
{
    for (const TreePlacement& t : kTreePlacements) {
        SCOPED_TRACE(t.what);
        PlaneWorld w;
        const SplitChainTree tree = splitChainTree();
        w.boxTree(t.position, tree.root, 4.0f);
        std::vector<std::array<float, 4>> expected;
        for (const BoxTreeNode* box : tree.boxes)
            for (int k = 0; k < 8; k++) {
                const float y = t.position.y + box->centre.y + pairgeom::kPointSigns[k][1] * box->halfExtent[1];
                if (!(y < 0.0f)) continue;
                expected.push_back({t.position.x + box->centre.x + pairgeom::kPointSigns[k][0] * box->halfExtent[0], y,
                                    t.position.z + box->centre.z + pairgeom::kPointSigns[k][2] * box->halfExtent[2],
                                    -y});
            }
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(collideBoxTreePlane(w.env.get(), 0, tree.root, 0, 1, 0), expected.empty() ? 0 : 1);
        EXPECT_EQ(collideBoxTreePlane(w.env.get(), 0, tree.root, 0, 0, 2), expected.empty() ? 0 : 1);
        const std::vector<std::array<float, 4>> got = contactRows(w.list());
        ASSERT_EQ(got.size(), expected.size());
        for (size_t i = 0; i < got.size(); i++)
            for (int k = 0; k < 4; k++) EXPECT_NEAR(got[i][size_t(k)], expected[i][size_t(k)], 1e-5f) << i << " " << k;
        EXPECT_EQ(w.env->contactLists[2].count, 0);
    }
}

}  // namespace
