// World neighbour lists: contact, shells and their roofs, box centres on a
// face, large objects beside shells, the fallback's self-links and the
// 64-entry lists.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <functional>
#include <vector>

#include "renderers/world_neighbours.h"
#include "scene/scene_context.h"
#include "world_fixtures.h"

namespace {

using fixtures::makeBox;
using fixtures::makeObject;

std::vector<int> listOf(const SceneContext* scene, int n)
{
    const WorldNeighbours& w = scene->worldNeighbours[n];
    return std::vector<int>(w.neighbour, w.neighbour + w.count);
}

// A box whose face list is padded with copies of its first face up to 512.
MeshObject* makeLargeBox(Vector3 lo, Vector3 hi, int kind)
{
    MeshObject* box = makeBox(lo, hi, kind);
    MeshObject* large = newMeshObject();
    MeshObject_allocate(large, box->vertexCount, 512);
    for (int v = 0; v < box->vertexCount; v++) large->vertices[v] = box->vertices[v];
    for (int f = 0; f < 512; f++) large->faces[f] = box->faces[f < box->faceCount ? f : 0];
    refreshFaceVertexPointers(large);
    large->kind = kind;
    deleteMeshObject(box);
    return large;
}

struct Case {
    const char* name;
    std::function<std::vector<MeshObject*>()> objects;
    std::vector<std::vector<int>> lists;
};

TEST(WorldNeighbours, EdgeCases)
{
    const std::vector<Case> cases = {
        {"a shared vertex within 0.1 links objects whose boxes hold neither centre",
         [] {
             return std::vector{makeBox({0, 0, 0}, {1, 1, 1}), makeBox({1.05f, 1.05f, 1.05f}, {2, 2, 2})};
         },
         {{1}, {0}}},
        {"touching shells whose footprints roof every point between them",
         [] {
             return std::vector{makeBox({0, 0, 0}, {1, 1, 1}, 2), makeBox({1, 0, 0}, {2.2f, 1.5f, 0.8f}, 2)};
         },
         {{1}, {0}}},
        {"touching shells with unroofed points between them: each falls back to itself",
         [] {
             // A roofed box from x = 2.5 to 3.5 with a wall along z = 0 from
             // x = 1 (touching the first shell's corner) to 5: nothing roofs
             // the points between x = 1 and 2.5.
             std::vector<Vector3> p;
             for (int k = 0; k < 8; k++) p.push_back({k & 1 ? 3.5f : 2.5f, k & 2 ? 1.0f : 0.0f, k & 4 ? 1.0f : 0.0f});
             std::vector<std::array<int, 3>> t = {{0, 1, 3}, {0, 3, 2}, {4, 6, 7}, {4, 7, 5}, {0, 4, 5}, {0, 5, 1},
                                                  {2, 3, 7}, {2, 7, 6}, {0, 2, 6}, {0, 6, 4}, {1, 5, 7}, {1, 7, 3}};
             for (Vector3 q : {Vector3{1, 0, 0}, Vector3{5, 0, 0}, Vector3{1, 1, 0}, Vector3{5, 1, 0}}) p.push_back(q);
             t.push_back({8, 9, 11});
             t.push_back({8, 11, 10});
             return std::vector{makeBox({0, 0, 0}, {1, 1, 1}, 2), makeObject(p, t, 2)};
         },
         {{0, 0}, {1, 1}}},
        {"a centre exactly on the face of the other box is not inside it",
         [] {
             return std::vector{makeBox({0, 0, 0}, {4, 4, 4}), makeBox({3.5f, 1, 1}, {4.5f, 2, 2})};
         },
         {{0, 0}, {1, 1}}},
        {"a centre just inside the other box links by the box test",
         [] {
             return std::vector{makeBox({0, 0, 0}, {4, 4, 4}), makeBox({3.4f, 1, 1}, {4.4f, 2, 2})};
         },
         {{1}, {0}}},
        {"a 512-face object and a shell inside it: no box link, both fall back",
         [] {
             return std::vector{makeLargeBox({0, 0, 0}, {10, 10, 10}, 0), makeBox({4, 4, 4}, {5, 5, 5}, 2)};
         },
         {{0, 0, 1}, {0, 1, 1}}},
        {"the same object of kind 0 inside: linked by the box test",
         [] {
             return std::vector{makeLargeBox({0, 0, 0}, {10, 10, 10}, 0), makeBox({4, 4, 4}, {5, 5, 5}, 0)};
         },
         {{1}, {0}}},
        {"an isolated object of kind 1 keeps an empty list",
         [] {
             return std::vector{makeBox({0, 0, 0}, {1, 1, 1}, 1)};
         },
         {{}}},
        {"isolated objects of kind 0 with volume list themselves twice, a flat one does not",
         [] {
             return std::vector{makeBox({0, 0, 0}, {1, 1, 1}),
                                makeObject({{5, 0, 5}, {6, 0, 5}, {5, 0, 6}}, {{{0, 1, 2}}})};
         },
         {{0, 0}, {}}},
    };
    SceneContextPtr scene = makeSceneContext();
    for (const Case& k : cases) {
        fixtures::setWorld(scene.get(), k.objects());
        buildWorldNeighbours(scene.get());
        for (size_t n = 0; n < k.lists.size(); n++)
            EXPECT_EQ(listOf(scene.get(), int(n)), k.lists[n]) << k.name << ": object " << n;
        fixtures::clearWorld(scene.get());
    }
}

TEST(WorldNeighbours, BoxesRadiiAndFullLists)
{
    SceneContextPtr scene = makeSceneContext();
    std::vector<MeshObject*> objects;
    for (int n = 0; n < 70; n++)  // every triangle has a corner at the origin: all touch
        objects.push_back(makeObject({{0, 0, 0}, {1, float(n), 0}, {0, 1, float(n) + 1}}, {{{0, 1, 2}}}));
    objects[3]->position = {10, 0, 0};  // moved away: the box follows the world vertices
    computeObjectWorldVertices(objects[3]);
    fixtures::setWorld(scene.get(), objects);
    buildWorldNeighbours(scene.get());
    EXPECT_EQ(scene->worldNeighbours[0].count, 64);
    EXPECT_EQ(scene->worldNeighbours[69].count, 64);
    EXPECT_EQ(listOf(scene.get(), 69).front(), 0);
    EXPECT_FLOAT_EQ(objects[3]->worldBox[0], 10.0f);
    EXPECT_FLOAT_EQ(objects[3]->worldBox[1], 11.0f);
    EXPECT_NEAR(objects[5]->radius, std::sqrt(1.0f + 36.0f), 1e-5f);
    fixtures::clearWorld(scene.get());
}

TEST(WorldNeighbours, ShellsConnectOnlyTestsPairsOfShells)
{
    SceneContextPtr scene = makeSceneContext();
    fixtures::setWorld(scene.get(), {makeBox({0, 0, 0}, {1, 1, 1}, 2), makeBox({9, 0, 0}, {10, 1, 1}, 2),
                                     makeBox({9, 0, 0}, {10, 1, 1}, 0)});
    buildWorldNeighbours(scene.get());
    EXPECT_FALSE(shellsConnect(scene.get(), 0, 1));  // no roof over the gap
    EXPECT_TRUE(shellsConnect(scene.get(), 0, 2));   // not both shells
    EXPECT_FALSE(shellsConnect(scene.get(), 0, 7));  // outside the table
    fixtures::clearWorld(scene.get());
}

}  // namespace

// The rebuild clears only the counts that are set: pages of the table that no
// world object used are not written (they stay untouched static storage in the
// player's scene). Those pages are made read-only here, so a write would fault.
TEST(WorldNeighbours, TheRebuildWritesOnlyTheCountsThatWereSet)
{
    SceneContextPtr scene = makeSceneContext();
    fixtures::setWorld(scene.get(),
                       {makeBox({0, 0, 0}, {1, 1, 1}), makeBox({1, 0, 0}, {2, 1, 1}), makeBox({2, 0, 0}, {3, 1, 1})});
    buildWorldNeighbours(scene.get());
    ASSERT_EQ(listOf(scene.get(), 2), std::vector<int>{1});
    fixtures::clearWorld(scene.get());
    fixtures::setWorld(scene.get(),
                       {makeBox({0, 0, 0}, {1, 1, 1}), makeBox({1, 0, 0}, {2, 1, 1}), makeBox({5, 0, 0}, {6, 1, 1})});

    const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    const uintptr_t first = (uintptr_t(&scene->worldNeighbours[16]) + page - 1) / page * page;
    const uintptr_t last = uintptr_t(&scene->worldNeighbours[kSceneWorldObjects]) / page * page;
    ASSERT_LT(first, last);
    ASSERT_EQ(mprotect(reinterpret_cast<void*>(first), last - first, PROT_READ), 0);
    buildWorldNeighbours(scene.get());
    ASSERT_EQ(mprotect(reinterpret_cast<void*>(first), last - first, PROT_READ | PROT_WRITE), 0);

    // The rebuilt lists are those a fresh scene builds from the same world.
    SceneContextPtr fresh = makeSceneContext();
    fixtures::setWorld(fresh.get(),
                       {makeBox({0, 0, 0}, {1, 1, 1}), makeBox({1, 0, 0}, {2, 1, 1}), makeBox({5, 0, 0}, {6, 1, 1})});
    buildWorldNeighbours(fresh.get());
    EXPECT_EQ(listOf(scene.get(), 0), std::vector<int>{1});
    for (int n = 0; n < 3; n++) EXPECT_EQ(listOf(scene.get(), n), listOf(fresh.get(), n)) << n;
    fixtures::clearWorld(fresh.get());
    fixtures::clearWorld(scene.get());
}
