// The world object that holds a point: the careful search over rooms and
// exterior objects with its margins and its twentieth rules, and the simpler
// search with its four passes, on small scenes of boxes.
#include "scene/scene_lookup.h"

#include <gtest/gtest.h>

#include <deque>

#include "mesh/mesh_object.h"
#include "scene/scene_context.h"

namespace {

struct Box {
    float minX, maxX, minY, maxY, minZ, maxZ;
};

struct LookupScene : ::testing::Test {
    SceneContextPtr scene = makeSceneContext();
    std::deque<MeshObject> objects;

    void SetUp() override { ASSERT_TRUE(scene); }
    void TearDown() override
    {
        for (MeshObject& o : objects) {
            MeshObject_release(&o);
            MeshObject_destruct(&o);
        }
        scene->worldCount = 0;
    }
    // A world object of one face with the given kind and box, positioned at
    // the box centre unless a position is given.
    MeshObject& add(int kind, Box b)
    {
        objects.emplace_back();
        MeshObject& o = objects.back();
        MeshObject_construct(&o);
        MeshObject_allocate(&o, 3, 1);
        o.faces[0].v[0] = 0;
        o.faces[0].v[1] = 1;
        o.faces[0].v[2] = 2;
        o.kind = kind;
        const float box[6] = {b.minX, b.maxX, b.minY, b.maxY, b.minZ, b.maxZ};
        for (int i = 0; i < 6; i++) o.worldBox[i] = box[i];
        o.position = {(b.minX + b.maxX) / 2, (b.minY + b.maxY) / 2, (b.minZ + b.maxZ) / 2};
        scene->worldObjects[scene->worldCount++] = &o;
        return o;
    }
    int inside(float x, float y, float z) { return findWOInsider(scene.get(), {x, y, z}); }
    int closer(float x, float y, float z) { return findWOCloser(scene.get(), {x, y, z}); }
};

constexpr Box kCube10 = {0, 10, 0, 10, 0, 10};

TEST_F(LookupScene, NoObjects)
{
    EXPECT_EQ(inside(0, 0, 0), -1);
    EXPECT_EQ(closer(0, 0, 0), -1);
    EXPECT_EQ(findWOInsider(nullptr, {0, 0, 0}), -1);
}

TEST_F(LookupScene, NestedRoomsTheGreaterMaxYWins)
{
    add(kMeshKindEmpty, {-10, 10, -10, 10, -10, 10});
    add(kMeshKindEmpty, {-2, 2, -5, 20, -2, 2});
    add(kMeshKindPlain, {-1, 1, -5, 20, -1, 1});  // the same maxY: the lower number stays
    EXPECT_EQ(inside(0, 0, 0), 1);
    EXPECT_EQ(inside(1.5f, 0, 0), 1);
    EXPECT_EQ(inside(5, 0, 5), 0);
    EXPECT_EQ(inside(11, 0, 0), -1);
    EXPECT_EQ(inside(10, 0, 0), -1);  // on a face of the box is outside
}

TEST_F(LookupScene, TheYBandIsShiftedUpByATwentieth)
{
    add(kMeshKindEmpty, {0, 10, 0, 20, 0, 10});  // height 20: the band is (1, 21)
    struct Case {
        float y;
        int found;
    } cases[] = {{0.5f, -1}, {1.0f, -1}, {1.01f, 0}, {10, 0}, {20.5f, 0}, {20.99f, 0}, {21.0f, -1}, {-0.5f, -1}};
    for (const Case& c : cases) EXPECT_EQ(inside(5, c.y, 5), c.found) << c.y;
}

TEST_F(LookupScene, ExteriorMargins)
{
    add(kMeshKindExterior, kCube10);
    struct Case {
        float x, y, z;
        int found;
    } cases[] = {
        {5, 12.4f, 5, 0},  // within 2.5 above the box
        {5, 100, 5, 0},    // no room around the point: within 6 in x and z at any height
        {15.9f, 5, 5, 0}, {-5.9f, 5, 15.9f, 0}, {16.1f, 5, 5, -1}, {5, 5, -6.1f, -1},
    };
    for (const Case& c : cases) EXPECT_EQ(inside(c.x, c.y, c.z), c.found) << c.x << " " << c.y << " " << c.z;
}

// Within 2.5 of an exterior object the nearest one holds the point; only when
// none does, the first one within 6 in x and z.
TEST_F(LookupScene, GrownBoxBeforeTheFallback)
{
    add(kMeshKindExterior, {0, 12, 0, 10, 0, 10});   // within 6 of x = 17.4 and 17.6
    add(kMeshKindExterior, {20, 30, 0, 10, 0, 10});  // within 2.5 of 17.6 only
    EXPECT_EQ(inside(17.6f, 5, 5), 1);
    EXPECT_EQ(inside(17.4f, 5, 5), 0);
}

TEST_F(LookupScene, ExteriorsByNearestPosition)
{
    add(kMeshKindExterior, {0, 10, 0, 10, 0, 10}).position = {9, 5, 5};
    add(kMeshKindExterior, {0, 10, 0, 10, 0, 10}).position = {2, 5, 5};
    EXPECT_EQ(inside(3, 5, 5), 1);
    EXPECT_EQ(inside(8, 5, 5), 0);
    EXPECT_EQ(inside(5.5f, 5, 5), 0);  // equal distances: the lower number
}

// A room and an exterior object both hold the point: the segment test
// decides, and a segment that hits neither keeps the room.
TEST_F(LookupScene, RoomAgainstExteriorWithoutHits)
{
    add(kMeshKindExterior, kCube10);
    add(kMeshKindEmpty, {-20, 20, -20, 20, -20, 20});
    EXPECT_EQ(inside(5, 5, 5), 1);
}

TEST_F(LookupScene, KeyedBonedAndFacelessObjectsAreNeverInside)
{
    add(kMeshKindEmpty, kCube10).keyCount = 1;
    add(kMeshKindEmpty, kCube10);
    scene->worldBoneTrees[1] = reinterpret_cast<BoneTree*>(&objects[1]);  // a skeleton is present
    add(kMeshKindExterior, kCube10).faceCount = 0;
    EXPECT_EQ(inside(5, 5, 5), -1);
    EXPECT_EQ(inside(5, 100, 5), -1);
    EXPECT_EQ(closer(5, 5, 5), 0);  // the simpler search takes them
    scene->worldBoneTrees[1] = nullptr;
    objects[2].faceCount = 1;
}

TEST_F(LookupScene, EmptyEntriesAreSkipped)
{
    add(kMeshKindEmpty, kCube10);
    add(kMeshKindEmpty, {-1, 11, -1, 11, -1, 11});
    scene->worldObjects[0] = nullptr;
    EXPECT_EQ(inside(5, 5, 5), 1);
    EXPECT_EQ(closer(5, 5, 5), 1);
    scene->worldObjects[0] = &objects[0];
}

TEST_F(LookupScene, OneFarObject)
{
    add(kMeshKindEmpty, {1000, 1010, 0, 10, 1000, 1010});
    EXPECT_EQ(inside(0, 0, 0), -1);
    EXPECT_EQ(closer(0, 0, 0), 0);
    objects[0].position = {2e7f, 0, 0};
    EXPECT_EQ(closer(0, 0, 0), -1);  // 10,000,000 or more away
}

TEST_F(LookupScene, CloserPassesInOrder)
{
    add(kMeshKindEmpty, {100, 110, 0, 10, 0, 10});  // 0: a room
    add(kMeshKindExterior, {0, 10, 0, 10, 0, 10});  // 1: an exterior object
    add(kMeshKindPlain, {200, 210, 0, 10, 0, 10});  // 2: a solid object
    struct Case {
        float x, y, z;
        int found;
    } cases[] = {
        {105, 5, 5, 0},    // pass 1: inside the room
        {5, 5, 5, 1},      // pass 2: inside the exterior box
        {5, -3.9f, 5, 1},  // pass 2 reaches 4 below its box
        {205, 50, 5, 2},   // pass 3: above a solid object, no upper limit
        {105, -1, 5, 0},   // pass 4: the nearest position
        {5, -4.5f, 5, 1},  // below the exterior box's reach: the nearest position
        {155, 5, 5, 0},    // equal distances from 0 and 2: the lower number
    };
    for (const Case& c : cases) EXPECT_EQ(closer(c.x, c.y, c.z), c.found) << c.x << " " << c.y << " " << c.z;
}

}  // namespace
