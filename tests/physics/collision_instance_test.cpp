// Static-mesh instances: extents, bounds, morph keys and the collision
// preparation of faces.
#include "physics/collision_instance.h"

#include <gtest/gtest.h>

#include <cmath>

#include "../mesh/mesh_fixtures.h"
#include "base/edge_list.h"
#include "base/matrix4.h"
#include "mesh/mesh_placement.h"

namespace {

using meshtest::ObjectPtr;

// Owns one zeroed entry whose tree is put in its empty state before use, because the init calls
// and the destructor may both have a tree to free. The mesh stays owned by the test; in the tests
// below it is declared before the Instance and so outlives it.
struct Instance {
    EnvMeshEntry entry{};
    Instance()
    {
        initCollisionTree(&entry.partitionTree);
        mat4Identity(&entry.placement);
    }
    ~Instance() { freeCollisionTree(&entry.partitionTree); }
};

TEST(CollisionInstance, EdgeCases)
{
    struct Case {
        const char* name;
        void (*run)();
    };
    // The lambdas capture nothing, so they convert to plain function pointers, and each builds its
    // own mesh and instance; no state passes between rows.
    const Case cases[] = {
        {"a tiny mesh gets the floor extents and its unclamped radius",
         [] {
             // Each vertex lies on its own axis and below 0.001, so all three half extents rise to
             // the floor. The radius is the length of the unfloored per-axis reaches, sqrt(29) *
             // 0.0001 or about 0.00054, which is more than the farthest vertex's 0.0004. The
             // position must not enter either value.
             ObjectPtr mesh = meshtest::makeObject({{0.0003f, 0, 0}, {0, 0.0004f, 0}, {0, 0, -0.0002f}}, {{0, 1, 2}});
             mesh->position = {50, 60, 70};
             Instance i;
             initCollisionInstance(&i.entry, mesh.get(), 0.5f, 0.2f, 1);
             updateCollisionInstance(&i.entry);
             EXPECT_EQ(i.entry.halfExtents.x, 0.001f);
             EXPECT_EQ(i.entry.halfExtents.y, 0.001f);
             EXPECT_EQ(i.entry.halfExtents.z, 0.001f);
             EXPECT_FLOAT_EQ(i.entry.radius, std::sqrt(0.0003f * 0.0003f + 0.0004f * 0.0004f + 0.0002f * 0.0002f));
             EXPECT_EQ(i.entry.refreshed, 1);
             EXPECT_EQ(i.entry.enabled, 1);
             EXPECT_EQ(i.entry.response, 0.5f);
         }},
        {"moving and turning changes the bounds, not the extents",
         [] {
             ObjectPtr mesh = meshtest::cube8();
             Instance i;
             initCollisionInstance(&i.entry, mesh.get(), 0, 0, 1);
             updateCollisionInstance(&i.entry);
             // Taken after the first update and compared exactly after the move, since extents and
             // radius describe the mesh in its own space.
             const Vector3 e = i.entry.halfExtents;
             const float r = i.entry.radius;
             EXPECT_EQ(i.entry.boundsMax.x, 1.0f);
             mesh->position = {10, 0, 0};
             mesh->rotation = {0, 45, 0};
             updateCollisionInstance(&i.entry);
             EXPECT_EQ(i.entry.halfExtents.x, e.x);
             EXPECT_EQ(i.entry.halfExtents.z, e.z);
             EXPECT_EQ(i.entry.radius, r);
             // Turned 45 degrees about y, a corner at (1, 1) in x and z reaches sqrt(2) along x,
             // so the bounds run from about 8.586 to 11.414.
             EXPECT_NEAR(i.entry.boundsMax.x, 10.0f + std::sqrt(2.0f), 1e-5f);
             EXPECT_NEAR(i.entry.boundsMin.x, 10.0f - std::sqrt(2.0f), 1e-5f);
             EXPECT_EQ(i.entry.placement[12], 10.0f);
         }},
        {"morph keys blend from keyFrom to keyTo",
         [] {
             ObjectPtr mesh = meshtest::makeObject({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
             MeshObject_allocateKeys(mesh.get(), 3);
             // Key k puts every vertex at y = 10k, so a world y tells which keys were blended and
             // by how much. Vertex 2 has a plain y of 1, which no blend of keys 1 and 2 can give.
             for (int k = 0; k < 3; k++)
                 for (int v = 0; v < 3; v++) {
                     mesh->keys[k][v].pos = {float(v), float(10 * k), 0.0f};
                     mesh->keys[k][v].normal = {0.0f, 0.0f, 1.0f};
                 }
             mesh->keyFrom = 1;
             mesh->keyTo = 2;
             mesh->position = {0, 0, 5};
             Instance i;
             initCollisionInstance(&i.entry, mesh.get(), 0, 0, 1);
             mesh->keyBlend = 0.0f;
             updateCollisionInstance(&i.entry);
             EXPECT_EQ(mesh->vertices[2].world.y, 10.0f);
             EXPECT_EQ(mesh->vertices[2].world.z, 5.0f);
             mesh->keyBlend = 1.0f;
             updateCollisionInstance(&i.entry);
             EXPECT_EQ(mesh->vertices[2].world.y, 20.0f);
             mesh->keyBlend = 0.25f;
             updateCollisionInstance(&i.entry);
             // 10 + 0.25 * (20 - 10) = 12.5, the same for every vertex and so also the top of the
             // bounds.
             EXPECT_EQ(mesh->vertices[0].world.y, 12.5f);
             EXPECT_EQ(i.entry.boundsMax.y, 12.5f);
             // The blended vertices lie on one line, so this normal cannot come from a cross
             // product of their edges.
             EXPECT_FLOAT_EQ(mesh->faces[0].worldNormal.z, 1.0f);
             mesh->keyTo = 999;  // a key outside the table falls back to the plain vertices
             updateCollisionInstance(&i.entry);
             EXPECT_EQ(mesh->vertices[2].world.y, 1.0f);
         }},
        {"a shared edge through coincident vertices is flagged by its first face",
         [] {
             // Vertices 3 and 4 repeat 1 and 2, so the second face's edge (4, 3) is the first
             // face's (1, 2) run backwards. Two triangles have six edges; welding one pair leaves
             // five.
             ObjectPtr mesh = meshtest::makeObject({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}},
                                                   {{0, 1, 2}, {4, 3, 5}});
             prepareCollisionFaces(mesh.get());
             ASSERT_NE(mesh->edgeSet, nullptr);
             EXPECT_EQ(mesh->edgeSet->count, 5);
             int shared = 0;
             for (int e = 0; e < mesh->edgeSet->count; e++) {
                 const EdgeListEntry& edge = mesh->edgeSet->items[e];
                 // Either direction is accepted, but only under the welded numbers 1 and 2; an
                 // entry left as (4, 3) would not count.
                 if ((edge.a == 1 && edge.b == 2) || (edge.a == 2 && edge.b == 1)) shared++;
             }
             EXPECT_EQ(shared, 1);
             EXPECT_EQ(faceCollisionInt(&mesh->faces[0], 1), 1);  // edge (b, c) = (1, 2), stored by face 0
             EXPECT_EQ(faceCollisionInt(&mesh->faces[1], 0), 0);  // edge (4, 3) = (2, 1) welded: not its direction
             EXPECT_EQ(faceCollisionInt(&mesh->faces[0], 0), 1);
             EXPECT_EQ(faceCollisionInt(&mesh->faces[1], 1), 1);
             // The centre is (1/3, 1/3, 0). The farthest corners, such as (1, 0, 0), differ from
             // it by 2/3 and 1/3, which gives sqrt(5) / 3; the right-angled corner is nearer, at
             // sqrt(2) / 3.
             EXPECT_FLOAT_EQ(mesh->faces[0].size, std::sqrt(5.0f) / 3.0f);
             EXPECT_FLOAT_EQ(faceCollisionFloat(&mesh->faces[0], 3), 2.0f / 3.0f);
         }},
        {"the top of the bounds is the top of the mesh whatever the face order",
         [] {
             // The face listed first reaches only y = 2 and the second reaches 9, so bounds
             // settled by the first face alone would fail.
             ObjectPtr mesh = meshtest::makeObject({{0, 0, 0}, {1, 0, 0}, {0, 9, 0}, {0, 0, 0}, {1, 0, 0}, {0, 2, 0}},
                                                   {{3, 4, 5}, {0, 1, 2}});
             Instance i;
             initCollisionInstance(&i.entry, mesh.get(), 0, 0, 1);
             updateCollisionInstance(&i.entry);
             EXPECT_EQ(i.entry.boundsMax.y, 9.0f);
             EXPECT_EQ(i.entry.boundsMin.y, 0.0f);
             EXPECT_FLOAT_EQ(faceCollisionFloat(&mesh->faces[1], 1), 3.0f);  // the face centre's y
         }},
    };
    // A failed ASSERT inside a row returns from that lambda only, so the later rows still run, and
    // the trace names the row that failed.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.run();
    }
}

// The weld search hashes the grid cells of the vertices: far from the origin
// (a cell number of 3e17 at z = 1e15) the hash must not overflow, and the
// shared edge through coincident vertices is still welded and flagged once.
TEST(CollisionInstance, HugeCoordinatesStillWeld)
{
    // At about 300 cells per unit, 1.2e16 gives a cell number near 3.6e18, which still fits a
    // signed 64-bit integer, while 3e38 gives about 9e40, which does not. Both signs are tried
    // because cell numbers can be negative. x and y stay small, so the distinct corners remain
    // apart.
    for (float z : {1e15f, -1e15f, 1e13f, 1.2e16f, -1.2e16f, 3e38f, -3e38f}) {
        SCOPED_TRACE(z);
        ObjectPtr mesh = meshtest::makeObject({{0, 0, z}, {1, 0, z}, {0, 1, z}, {1, 0, z}, {0, 1, z}, {1, 1, z}},
                                              {{0, 1, 2}, {4, 3, 5}});
        prepareCollisionFaces(mesh.get());
        ASSERT_NE(mesh->edgeSet, nullptr);
        EXPECT_EQ(mesh->edgeSet->count, 5);
        EXPECT_EQ(faceCollisionInt(&mesh->faces[0], 1), 1);
        EXPECT_EQ(faceCollisionInt(&mesh->faces[1], 0), 0);
    }
}

// A matrix handed in by the caller takes the place of the one built from the mesh's position, and
// the update must not overwrite it.
TEST(CollisionInstance, GivenPlacementIsKept)
{
    ObjectPtr mesh = meshtest::cube8();
    mesh->position = {100, 0, 0};
    Instance i;
    initCollisionInstance(&i.entry, mesh.get(), 0, 0, 1);
    Matrix4 m;
    mat4Identity(&m);
    mat4AddTranslation(&m, 0, 5, 0);
    // Set after the init and before the update, which then has to use it: the cube's top goes from
    // 1 to 6, while x stays at 1 instead of the 101 that the mesh's position would give.
    setCollisionInstanceMatrix(&i.entry, &m);
    EXPECT_EQ(i.entry.keyed, 1);
    updateCollisionInstance(&i.entry);
    EXPECT_EQ(i.entry.boundsMax.y, 6.0f);
    EXPECT_EQ(i.entry.boundsMax.x, 1.0f);  // the mesh's own position is not used
    EXPECT_EQ(i.entry.placement[13], 5.0f);
}

TEST(CollisionInstance, InitBuildsTheTreeAndThePlacement)
{
    ObjectPtr mesh = meshtest::flatGrid(6);
    // A position and a turn that differ from identity, so the placement the Instance starts with
    // cannot pass the comparison below.
    mesh->position = {1, 2, 3};
    mesh->rotation = {0, 90, 0};
    Instance i;
    initEnvMeshEntry(&i.entry, mesh.get(), 0.3f, 0.4f, 3);
    ASSERT_NE(i.entry.partitionTree.root, nullptr);
    EXPECT_EQ(i.entry.partitionTree.root->kind, 1);
    Matrix4 expected;
    buildObjectPlacementMatrix(mesh.get(), &expected);
    // Exact equality is fair here because both sides should come from the same calculation on the
    // same mesh. No update has run, so the init itself must fill the placement.
    for (int k = 0; k < 16; k++) EXPECT_EQ(i.entry.placement[k], expected[k]) << k;
    EXPECT_EQ(i.entry.friction, 0.4f);
    // A second init frees the first tree (LeakSanitizer) and builds again.
    initEnvMeshEntry(&i.entry, mesh.get(), 0.3f, 0.4f, 0);
    // The last argument alone changed, from 3 to 0, and the root's kind goes from 1 to 2, which
    // shows that the tree was rebuilt and not kept.
    EXPECT_EQ(i.entry.partitionTree.root->kind, 2);
}

}  // namespace
