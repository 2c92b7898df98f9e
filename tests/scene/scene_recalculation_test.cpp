// The scene recalculation on small scenes of boxes: light homes, link-depth
// keys and their order, the 15-entry cap, the kind-2 and added-object marker
// rules, duplicates following their source, the partial recalculation, and
// the link-depth walk itself.
#include "scene/scene_recalculation.h"

#include <gtest/gtest.h>

#include <initializer_list>

#include "mesh/mesh_generators.h"
#include "mesh/mesh_object.h"
#include "scene/scene_context.h"
#include "scene/scene_passes.h"

namespace {

struct RecalcScene : ::testing::Test {
    SceneContextPtr scene = makeSceneContext();

    void SetUp() override { ASSERT_TRUE(scene); }
    void TearDown() override
    {
        for (int n = 0; n < kSceneAddedObjects; n++) {
            scene->addedVertexBuffers[n] = nullptr;  // the tests' buffers are markers, not buffers
            scene->addedMorphBuffers[n] = nullptr;
        }
        releaseSceneObjects(scene.get());
    }
    // A world object: a box of side `side` at `position`.
    MeshObject* world(int kind, float side, Vector3 position)
    {
        MeshObject* o = newMeshObject();
        buildBoxMesh(o, side, side, side);
        o->kind = kind;
        o->position = position;
        scene->worldObjects[scene->worldCount++] = o;
        return o;
    }
    MeshObject* added(float side, Vector3 position)
    {
        MeshObject* o = newMeshObject();
        buildBoxMesh(o, side, side, side);
        o->position = position;
        scene->addedObjects[scene->addedCount++] = o;
        return o;
    }
    void light(Vector3 p)
    {
        const int n = scene->lightCount++;
        scene->lights[n].position = p;
    }
    void neighbours(int n, std::initializer_list<int> list)
    {
        WorldNeighbours& w = scene->worldNeighbours[n];
        w.count = 0;
        for (int m : list) w.neighbour[w.count++] = int16_t(m);
    }
    void recalc() { recalculateObjects(scene.get(), -1); }
};

void expectLinks(const int32_t* links, std::initializer_list<int> front)
{
    int k = 0;
    for (int v : front) EXPECT_EQ(links[k++], v) << "entry " << (k - 1);
    for (; k < kObjectLightLinks; k++) EXPECT_EQ(links[k], -1) << "entry " << k;
}

TEST_F(RecalcScene, NoLights)
{
    MeshObject* room = world(0, 10, {0, 0, 0});
    MeshObject* outside = world(2, 10, {100, 0, 0});
    MeshObject* empty = newMeshObject();  // no faces
    scene->worldObjects[scene->worldCount++] = empty;
    MeshObject* a = added(1, {0, 0, 0});
    recalc();
    expectLinks(room->lightLinks, {});
    expectLinks(outside->lightLinks, {kNoFixedLight});
    expectLinks(empty->lightLinks, {kNoFixedLight});
    // A kind-2 world object exists: added objects carry no light first.
    expectLinks(a->lightLinks2, {kNoFixedLight});
    // The added object lies in the room and takes its first three links.
    EXPECT_EQ(a->containerIndex, 0);
    expectLinks(a->lightLinks, {});
    // World boxes from the world vertices; the empty object keeps the empty box.
    EXPECT_FLOAT_EQ(outside->worldBox[0], 95.0f);
    EXPECT_FLOAT_EQ(outside->worldBox[1], 105.0f);
    EXPECT_FLOAT_EQ(empty->worldBox[0], 10000000.0f);
    EXPECT_FLOAT_EQ(empty->worldBox[1], -10000000.0f);
    EXPECT_EQ(room->containerIndex, 0);
}

// What the installed light work builder release saw: the scene, and whether
// the added objects' derived meshes were already gone.
SceneContext* builderReleasedFor = nullptr;
int builderReleases = 0;
bool derivedGoneAtRelease = false;

TEST_F(RecalcScene, LightWorkBuilderIsReleasedAfterTheDerivedMeshes)
{
    world(0, 10, {0, 0, 0});
    MeshObject* a = added(1, {0, 0, 0});
    a->derived = newMeshObject();
    recalc();  // nothing installed: only the derived mesh goes
    EXPECT_EQ(a->derived, nullptr);
    a->derived = newMeshObject();
    builderReleases = 0;
    setLightWorkBuilderRelease([](SceneContext* s) {
        builderReleasedFor = s;
        builderReleases++;
        derivedGoneAtRelease = s->addedObjects[0]->derived == nullptr;
    });
    recalc();
    setLightWorkBuilderRelease(nullptr);
    EXPECT_EQ(builderReleases, 1);
    EXPECT_EQ(builderReleasedFor, scene.get());
    EXPECT_TRUE(derivedGoneAtRelease);
    recalc();
    EXPECT_EQ(builderReleases, 1);
}

TEST_F(RecalcScene, LightInTwoRoomsIsHomedInTheLowerIndex)
{
    MeshObject* first = world(0, 10, {0, 0, 0});
    MeshObject* second = world(0, 10, {2, 0, 0});
    light({1, 0, 0});
    recalc();
    expectLinks(first->lightLinks, {0});
    expectLinks(second->lightLinks, {});  // not a neighbour: not reached
}

// X (kind 2) is reached by three lights: L0 through the kind-2 overlap only
// (no neighbour walk reaches the home: key -1), L1 from a room two steps
// away (key 2) and L2 homed in X itself (key 0). Sorted: L2, L1, L0.
TEST_F(RecalcScene, KeysSortHomeFirstAndUnknownLast)
{
    MeshObject* x = world(2, 120, {0, 0, 0});
    world(2, 100, {100, 0, 0});                     // 1: overlaps X, no neighbours
    world(1, 2, {0, 500, 0});                       // 2: between X and the room
    MeshObject* room = world(0, 10, {0, 1000, 0});  // 3
    neighbours(0, {2});
    neighbours(2, {0, 3});
    neighbours(3, {2});
    light({100, 0, 0});   // L0: nearest object 1
    light({0, 1000, 0});  // L1: inside the room
    light({0, 0, 0});     // L2: nearest object X
    recalc();
    expectLinks(x->lightLinks, {kNoFixedLight, 2, 1, 0});
    // The room is the home of L1 (key 0) and two steps from X (L2, key 2).
    expectLinks(room->lightLinks, {1, 2});
    // containerIndex is a work mark of the world objects and 0 afterwards.
    for (int n = 0; n < 4; n++) EXPECT_EQ(scene->worldObjects[n]->containerIndex, 0);
}

TEST_F(RecalcScene, TheSixteenthLightIsDropped)
{
    MeshObject* x = world(2, 120, {0, 0, 0});
    world(2, 100, {100, 0, 0});
    for (int k = 0; k < 15; k++) light({100, 0, 0});  // key -1 for X
    light({0, 0, 0});                                 // key 0, but the list is full
    recalc();
    expectLinks(x->lightLinks, {kNoFixedLight, 0, 1, 2, 3, 4});
}

TEST_F(RecalcScene, FifteenthLightStillCounts)
{
    MeshObject* x = world(2, 120, {0, 0, 0});
    world(2, 100, {100, 0, 0});
    for (int k = 0; k < 14; k++) light({100, 0, 0});
    light({0, 0, 0});  // the fifteenth entry: listed, and first by its key 0
    recalc();
    // The exchange sort swaps light 14 with the entry at the front, so light
    // 0 moves to the end of the equal keys.
    expectLinks(x->lightLinks, {kNoFixedLight, 14, 1, 2, 3, 4});
}

TEST_F(RecalcScene, AddedLightsByTruncatedDistance)
{
    world(0, 100, {0, 0, 0});
    MeshObject* a = added(1, {0, 0, 0});
    light({30.9f, 0, 0});
    light({5.5f, 0, 0});
    light({0, 5.2f, 0});  // truncates to 5 as well: stays after light 1
    recalc();
    expectLinks(a->lightLinks2, {1, 2, 0});
    EXPECT_EQ(a->containerIndex, 0);
    // The room's links: the three lights are all homed in it (key 0).
    expectLinks(scene->worldObjects[0]->lightLinks, {0, 1, 2});
    for (int k = 0; k < 3; k++) EXPECT_EQ(a->lightLinks[k], k);
}

TEST_F(RecalcScene, AddedMarkerRule)
{
    struct Case {
        const char* name;
        bool worldObject;
        int worldKind;
        int drawClass;
        float side;
        bool marker;
    };
    const Case cases[] = {
        {"no world, class 2", false, 0, 2, 1, true},  {"no world, class 1", false, 0, 1, 1, false},
        {"kind-2 world object", true, 2, 1, 1, true}, {"class 2 and a radius above 32", true, 0, 2, 70, true},
        {"class 2, small", true, 0, 2, 1, false},     {"large, class 1", true, 0, 1, 70, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        releaseSceneObjects(scene.get());
        scene->lightCount = 0;
        if (c.worldObject) world(c.worldKind, 10, {500, 500, 500});
        MeshObject* a = added(c.side, {0, 0, 0});
        a->drawFlags = c.drawClass;
        light({1, 0, 0});
        recalc();
        if (c.marker) expectLinks(a->lightLinks2, {kNoFixedLight, 0});
        else expectLinks(a->lightLinks2, {0});
    }
}

TEST_F(RecalcScene, MovedDuplicateFollowsItsSource)
{
    MeshObject* source = added(4, {0, 0, 0});
    MeshObject* copy = newMeshObject();  // shares the source's geometry: has none of its own
    copy->position = {10, 0, 0};
    copy->sourceIndex = 0;
    scene->addedObjects[scene->addedCount++] = copy;
    source->drawFlags = 1;
    source->lights[0].shadow = 0;
    auto* marker = reinterpret_cast<VertexBuffer*>(uintptr_t(0x1000));
    auto* shadowMarker = reinterpret_cast<VertexBuffer*>(uintptr_t(0x2000));
    scene->addedVertexBuffers[0] = marker;
    scene->addedMorphBuffers[0] = shadowMarker;
    scene->addedDrawModes[0] = 1;
    copy->derived = newMeshObject();
    recalc();
    EXPECT_EQ(copy->derived, nullptr);
    EXPECT_FLOAT_EQ(copy->worldBox[0], 8.0f);
    EXPECT_FLOAT_EQ(copy->worldBox[1], 12.0f);
    EXPECT_FLOAT_EQ(copy->worldBox[2], -2.0f);
    EXPECT_FLOAT_EQ(copy->worldBox[3], 2.0f);
    EXPECT_FLOAT_EQ(copy->radius, source->radius);
    EXPECT_EQ(copy->drawFlags, 1);
    EXPECT_EQ(copy->lights[0].shadow, 0);
    EXPECT_EQ(scene->addedVertexBuffers[1], marker);
    EXPECT_EQ(scene->addedMorphBuffers[1], shadowMarker);
    EXPECT_EQ(scene->addedDrawModes[1], 1);
}

TEST_F(RecalcScene, DuplicateSourceOutOfRangeIsIgnored)
{
    MeshObject* a = added(4, {0, 0, 0});
    a->sourceIndex = 9000;  // outside the table
    MeshObject* b = added(2, {0, 0, 0});
    b->sourceIndex = 1;  // itself
    recalc();
    EXPECT_FLOAT_EQ(a->worldBox[1], 2.0f);
    EXPECT_FLOAT_EQ(b->worldBox[1], 1.0f);
}

TEST_F(RecalcScene, PartialRecalculation)
{
    world(0, 100, {0, 0, 0});
    MeshObject* first = added(1, {0, 0, 0});
    MeshObject* second = added(1, {3, 0, 0});
    light({1, 0, 0});
    recalc();
    expectLinks(second->lightLinks2, {0});
    second->position = {20, 0, 0};
    first->position = {30, 0, 0};
    light({21, 0, 0});
    // Index equal to the count changes nothing.
    recalculateAddedObjects(scene.get(), scene->addedCount);
    EXPECT_FLOAT_EQ(second->worldBox[0], 2.5f);
    recalculateAddedObjects(scene.get(), 1);
    expectLinks(second->lightLinks2, {1, 0});
    EXPECT_FLOAT_EQ(second->worldBox[0], 19.5f);
    EXPECT_FLOAT_EQ(first->worldBox[0], -0.5f);  // below the index: untouched
    expectLinks(first->lightLinks2, {0});
}

TEST_F(RecalcScene, BonedWorldObjectTakesItsContainerLinks)
{
    world(0, 100, {0, 0, 0});
    MeshObject* boned = world(1, 1, {0, 0, 0});
    scene->worldBoneTrees[1] = reinterpret_cast<BoneTree*>(uintptr_t(0x10));  // only its presence is read
    light({1, 1, 1});
    recalc();
    scene->worldBoneTrees[1] = nullptr;
    EXPECT_EQ(boned->containerIndex, 0);
    EXPECT_EQ(boned->lightLinks[0], 0);
}

TEST_F(RecalcScene, NoStaticShadowFromAlphaModeTwo)
{
    MeshObject* plain = world(0, 10, {0, 0, 0});
    MeshObject* cut = world(0, 10, {50, 0, 0});
    for (int f = 0; f < cut->faceCount; f++) cut->faces[f].texture = 9;
    cut->faces[3].texture = 3;
    plain->faces[0].texture = 2000;  // outside the table: skipped
    scene->textureTables.textures[3].inUse = 1;
    scene->textureTables.textures[3].kind = 2;
    scene->textureTables.textures[9].kind = 2;  // not in use
    plain->noStaticShadow = 1;
    recalc();
    EXPECT_EQ(plain->noStaticShadow, 0);
    EXPECT_EQ(cut->noStaticShadow, 1);
    scene->textureTables.textures[3] = TextureSlot{};
    scene->textureTables.textures[9] = TextureSlot{};
}

TEST_F(RecalcScene, LinkDepthWalk)
{
    for (int k = 0; k < 8; k++) world(1, 1, {float(k) * 10, 0, 0});
    // A chain 0-1-2-3-4-5-6 and 7 alone.
    neighbours(0, {1});
    for (int k = 1; k < 6; k++) neighbours(k, {k - 1, k + 1});
    neighbours(6, {5});
    SceneContext* s = scene.get();
    struct Case {
        int previous, start, target, depth, expected;
    };
    const Case cases[] = {
        {-1, 3, 3, 1, 1},   // start is the target
        {0, 1, 3, 1, 3},    // 1 -> 2 -> 3
        {-1, 1, 5, 1, 5},   // 1 -> 2 -> 3 -> 4 -> 5: depth 5 still counts
        {-1, 1, 6, 1, -1},  // one step too far
        {-1, 0, 7, 1, -1},  // unreachable
        {2, 1, 3, 1, -1},   // the only way back is the excluded step
        {-1, 3, 3, 6, -1},  // beyond the limit before any test
        {-1, 9000, 3, 1, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(countNeighbourHops(s, c.previous, c.start, c.target, c.depth), c.expected)
            << c.previous << " " << c.start << " " << c.target << " " << c.depth;
}

// The last walk in neighbour-list order that reaches the goal gives the
// count, not the shortest: from 10 the first neighbour (11) is one step from
// 13, the last (12) three steps through 14 and 15. The walk starts at depth
// 1 on 10 itself, so 13 is met at depth 3 through 11 and at 5 through 12.
TEST_F(RecalcScene, HopsOfTheLastWalkNotTheShortest)
{
    for (int k = 0; k < 16; k++) world(1, 1, {float(k) * 10, 0, 0});
    neighbours(10, {11, 12});
    neighbours(11, {13});
    neighbours(12, {14});
    neighbours(14, {15});
    neighbours(15, {13});
    EXPECT_EQ(countNeighbourHops(scene.get(), -1, 10, 13, 1), 5);
    neighbours(10, {12, 11});  // the short walk last
    EXPECT_EQ(countNeighbourHops(scene.get(), -1, 10, 13, 1), 3);
}

// Every object a neighbour of every other: without sharing the walk's
// states this would take 64^5 steps per object and light.
TEST_F(RecalcScene, DenseNeighbourListsStayCheap)
{
    constexpr int n = 65;
    for (int k = 0; k < n; k++) world(1, 1, {float(k) * 0.5f, 0, 0});
    for (int k = 0; k < n; k++) {
        WorldNeighbours& w = scene->worldNeighbours[k];
        w.count = 0;
        for (int m = 0; m < n && w.count < kSceneNeighbours; m++)
            if (m != k) w.neighbour[w.count++] = int16_t(m);
    }
    light({0, 0, 0});
    light({30, 0, 0});
    recalc();
    // Object 0 is the first light's home (nearest, key 0) and two steps from
    // the second's home through any common neighbour.
    EXPECT_EQ(scene->worldObjects[0]->lightLinks[0], 0);
    EXPECT_EQ(countNeighbourHops(scene.get(), -1, 0, 60, 1), 5);
}

TEST_F(RecalcScene, LitMarksFollowNeighboursToTheDepthLimit)
{
    for (int k = 0; k < 7; k++) world(1, 1, {float(k) * 10, 0, 0});
    neighbours(0, {1});
    for (int k = 1; k < 6; k++) neighbours(k, {k - 1, -1, k + 1});
    recalc();  // world boxes
    markLitWorldObjects(scene.get(), 0, {0, 0, 0}, 0.0f, 4);
    const int expected[7] = {1, 1, 1, 1, 1, 0, 0};
    for (int k = 0; k < 7; k++) EXPECT_EQ(scene->worldObjects[k]->containerIndex, expected[k]) << k;
    markLitWorldObjects(scene.get(), 9000, {0, 0, 0}, 0.0f, 4);  // out of range: nothing changes
    EXPECT_EQ(scene->worldObjects[1]->containerIndex, 1);
}

}  // namespace
