// Reach marks and their depth limit, the near-box test, the shadow casters
// of a light (reversed copies, originals unchanged, morph and bone objects
// left out), the segment tests, the plant day-light tests on a box, the 3 x 3
// blur and the foliage dither table.
#include "scene/light_marks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <vector>

#include "mesh/mesh_builder.h"
#include "mesh/mesh_object.h"
#include "scene/scene_context.h"

namespace {

class LightMarks : public ::testing::Test {
protected:
    SceneContextPtr scene = makeSceneContext();
    std::deque<MeshObject> objects;

    void SetUp() override { ASSERT_TRUE(scene); }
    void TearDown() override
    {
        for (MeshObject& o : objects) {
            MeshObject_release(&o);
            MeshObject_destruct(&o);
        }
    }
    // A world object of the given kind: one triangle, box and position as given.
    MeshObject& world(int kind, std::vector<float> box, Vector3 at)
    {
        objects.emplace_back();
        MeshObject& o = objects.back();
        MeshObject_construct(&o);
        MeshObject_allocate(&o, 3, 1);
        o.vertices[0].pos = {0, 0, 0};
        o.vertices[1].pos = {0, 1, 0};
        o.vertices[2].pos = {1, 0, 0};
        o.faces[0].v[0] = 0;
        o.faces[0].v[1] = 1;
        o.faces[0].v[2] = 2;
        o.faces[0].normal = {0, 0, 1};
        refreshFaceVertexPointers(&o);
        o.kind = kind;
        std::copy(box.begin(), box.end(), o.worldBox);
        o.position = at;
        scene->worldObjects[scene->worldCount++] = &o;
        return o;
    }
    void neighbours(int a, std::vector<int> list)
    {
        scene->worldNeighbours[a].count = static_cast<int8_t>(list.size());
        for (size_t i = 0; i < list.size(); ++i) scene->worldNeighbours[a].neighbour[i] = static_cast<int16_t>(list[i]);
    }
    std::vector<int> marks()
    {
        std::vector<int> m;
        for (int i = 0; i < scene->worldCount; ++i) m.push_back(scene->worldObjects[i]->reachMark);
        return m;
    }
};

TEST_F(LightMarks, DepthZeroMarksStartAndOverlappingExteriors)
{
    world(2, {0, 10, 0, 10, 0, 10}, {5, 5, 5});          // 0: start
    world(2, {2, 3, 2, 3, 2, 3}, {2.5, 2.5, 2.5});       // 1: inside 0
    world(2, {-50, 50, -50, 50, -50, 50}, {0, 200, 0});  // 2: holds 0's position
    world(0, {1, 2, 1, 2, 1, 2}, {1.5, 1.5, 1.5});       // 3: inside, but a room
    world(2, {40, 41, 0, 1, 0, 1}, {40, 0, 0});          // 4: a neighbour, not walked at depth 0
    neighbours(0, {4});
    scene->worldObjects[4]->reachMark = 9;
    markLinkedObjects(scene.get(), -1, 0, 0, 0);
    EXPECT_EQ(marks(), (std::vector<int>{1, 1, 1, 0, 0}));
    markLinkedObjects(scene.get(), -1, 0, 0, 1);
    EXPECT_EQ(marks(), (std::vector<int>{1, 1, 1, 0, 1}));
    markLightReachableWorld(scene.get(), 0, 0);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(scene->worldObjects[i]->containerIndex, i < 3 ? 1 : 0) << i;
}

TEST_F(LightMarks, WalkSkipsFromAndStopsAtMaxDepth)
{
    for (int i = 0; i < 4; ++i) world(0, {float(10 * i), float(10 * i + 5), 0, 5, 0, 5}, {float(10 * i), 0, 0});
    neighbours(0, {1});
    neighbours(1, {0, 2});
    neighbours(2, {1, 3});
    // A walk entered at 1 from 0: the entry naming 0 is skipped, so 0 stays unmarked.
    markLinkedObjects(scene.get(), 0, 1, 0, 1);
    EXPECT_EQ(marks(), (std::vector<int>{0, 1, 1, 0}));
    markLinkedObjects(scene.get(), -1, 0, 0, 2);
    EXPECT_EQ(marks(), (std::vector<int>{1, 1, 1, 0}));
    markLinkedObjects(scene.get(), -1, 0, 0, 3);
    EXPECT_EQ(marks(), (std::vector<int>{1, 1, 1, 1}));
}

TEST_F(LightMarks, NearBoxUsesEdgesOnly)
{
    const float big[6] = {-50, 50, -50, 50, -50, 50};
    EXPECT_FALSE(isBoxNearPoint(scene.get(), big, {0, 0, 0}, 12.0f));  // inside, far from every edge
    const float small[6] = {0, 1, 0, 1, 0, 1};
    EXPECT_TRUE(isBoxNearPoint(scene.get(), small, {0.5, 0.5, 3}, 3.0f));
    EXPECT_FALSE(isBoxNearPoint(scene.get(), small, {0.5, 0.5, 5}, 3.0f));
    const float tall[6] = {0, 1, 0, 100, 0, 1};  // the vertical limit is 0.65 x 12
    EXPECT_TRUE(isBoxNearPoint(scene.get(), tall, {0.5, 50, 2}, 3.0f));
    EXPECT_FALSE(isBoxNearPoint(scene.get(), tall, {0.5, 200, 2}, 300.0f));
    MeshObject& a = world(1, {0, 1, 0, 1, 0, 1}, {0, 0, 0});
    scene->addedObjects[0] = &a;
    scene->addedCount = 1;
    markAddedNearPoint(scene.get(), {0.5, 0.5, 3}, 3.0f);
    EXPECT_EQ(a.containerIndex, 1);
    markAddedNearPoint(scene.get(), {0.5, 0.5, 30}, 3.0f);
    EXPECT_EQ(a.containerIndex, 0);
}

TEST_F(LightMarks, CastersAreReversedCopies)
{
    MeshObject& start = world(0, {0, 10, 0, 10, 0, 10}, {0, 0, 0});  // a room: appended as it is
    MeshObject& plain = world(1, {4, 6, 0, 2, 4, 6}, {5, 0, 5});     // standing in the room
    MeshObject& morph = world(2, {3, 4, 0, 2, 3, 4}, {3.5, 0, 3.5});
    MeshObject& boned = world(1, {6, 7, 0, 2, 6, 7}, {6.5, 0, 6.5});
    MeshObject_allocateKeys(&morph, 1);
    scene->worldBoneTrees[3] = reinterpret_cast<BoneTree*>(&boned);  // any non-null tree
    MeshBuilder b;
    MeshBuilder_init(&b, 100, 100);
    collectLightCasters(scene.get(), &b, 0, {5, 1, 5}, 24.0f, 7);
    scene->worldBoneTrees[3] = nullptr;
    ASSERT_EQ(b.faceCount, 2);
    EXPECT_EQ(b.vertexCount, 6);
    EXPECT_EQ(b.faces[0].v[1], 1);         // the room: corners as they are
    EXPECT_EQ(b.faces[1].v[1], 5);         // the plain object: reversed (a, c, b)
    EXPECT_EQ(b.vertices[3].pos.x, 5.0f);  // in world space
    EXPECT_EQ(plain.faces[0].v[1], 1);     // the object itself unchanged
    EXPECT_EQ(plain.faces[0].normal.z, 1.0f);
    EXPECT_EQ(morph.reachMark, -1);  // standing on a reached object
    EXPECT_EQ(start.reachMark, 1);
    MeshBuilder_destroy(&b);
}

TEST_F(LightMarks, SegmentTests)
{
    MeshObject& o = world(1, {0, 1, 0, 1, 0, 1}, {0, 0, 0});
    for (int i = 0; i < 3; ++i) o.vertices[i].world = o.vertices[i].pos;
    o.faces[0].worldNormal = {0, 0, 1};
    EXPECT_TRUE(segmentHitsFace(scene.get(), {0.2f, 0.2f, 1}, {0.2f, 0.2f, -1}, &o.faces[0]));
    EXPECT_FLOAT_EQ(scene->brushHitPoint.z, 0.0f);
    EXPECT_FLOAT_EQ(scene->brushHitPoint.x, 0.2f);
    scene->brushHitPoint = {9, 9, 9};
    EXPECT_FALSE(segmentHitsFace(scene.get(), {0.2f, 0.2f, 1}, {0.2f, 0.2f, 0}, &o.faces[0]));   // ends on the plane
    EXPECT_FALSE(segmentHitsFace(scene.get(), {0.8f, 0.8f, 1}, {0.8f, 0.8f, -1}, &o.faces[0]));  // outside
    EXPECT_EQ(scene->brushHitPoint.x, 9.0f);
    const Vector3 q[4] = {{0, 1, 0}, {1, 1, 0}, {1, 0, 0}, {0, 0, 0}};
    EXPECT_TRUE(segmentHitsQuad({0.5f, 0.5f, 1}, {0.5f, 0.5f, -1}, q, {0, 0, 1}, 1e-5f));
    EXPECT_TRUE(segmentHitsQuad({1.0f, 0.5f, 1}, {1.0f, 0.5f, -1}, q, {0, 0, 1}, 1e-5f));  // on an edge
    EXPECT_FALSE(segmentHitsQuad({1.1f, 0.5f, 1}, {1.1f, 0.5f, -1}, q, {0, 0, 1}, 1e-5f));
    EXPECT_FALSE(segmentHitsQuad({0.5f, 0.5f, 1}, {0.5f, 0.5f, 0}, q, {0, 0, 1}, 1e-5f));
    EXPECT_FLOAT_EQ(scenePlaneEpsilon(scene.get()), 1e-5f);
    scene->finePrecision = 1;
    EXPECT_FLOAT_EQ(scenePlaneEpsilon(scene.get()), 1e-6f);
}

TEST_F(LightMarks, PlantTests)
{
    scene->dayLightVector = {0, -1, 0};  // light straight down: the ray comes from above
    const PlantShadowBox box{{0, 0, 0}, {-1, 0, -1}, {1, 4, 1}, 1.0f};
    EXPECT_TRUE(plantBoxShadowsPointBox(scene.get(), box, {0.5f, -1, 0}));
    EXPECT_FALSE(plantBoxShadowsPointBox(scene.get(), box, {3, -1, 0}));
    PlantShadowBox skipped = box;
    skipped.p5 = 0;
    EXPECT_FALSE(plantBoxShadowsPointBox(scene.get(), skipped, {0.5f, -1, 0}));
    EXPECT_FALSE(plantBoxShadowsPoint(scene.get(), 0, {0.5f, -1, 0}));  // no plant readable
    // A wide box with a 6 x 6 mask square around the plant: the crossing must fall inside it.
    const PlantShadowBox wide{{0, 0, 0}, {-10, 0, -10}, {10, 4, 10}, 1.0f};
    std::vector<uint8_t> mask(16, 200);
    EXPECT_TRUE(plantMaskShadowsPointBox(scene.get(), wide, mask.data(), 4, {1, -1, 1}, 3.0f));
    EXPECT_FALSE(plantMaskShadowsPointBox(scene.get(), wide, mask.data(), 4, {5, -1, 0}, 3.0f));  // outside the square
    std::fill(mask.begin(), mask.end(), 128);
    EXPECT_FALSE(plantMaskShadowsPointBox(scene.get(), wide, mask.data(), 4, {1, -1, 1}, 3.0f));
    EXPECT_FALSE(plantMaskShadowsPointBox(scene.get(), wide, mask.data(), 4, {1, 10, 1}, 3.0f));  // above the plant
}

TEST(BlurGrey, WeightsAndBorders)
{
    uint8_t one[1] = {160};
    blurGreyImage3x3(one, 1, 1);
    EXPECT_EQ(one[0], 40);  // 4 / 16 of it
    uint8_t flat[9];
    std::fill(flat, flat + 9, 16);
    blurGreyImage3x3(flat, 3, 3);
    const uint8_t expected[9] = {9, 12, 9, 12, 16, 12, 9, 12, 9};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(flat[i], expected[i]) << i;
    uint8_t bright[4] = {255, 255, 255, 255};
    blurGreyImage3x3(bright, 2, 2);
    EXPECT_EQ(bright[0], (255 * 9) >> 4);
}

TEST(FoliageDither, BuiltOnceWithTwoValues)
{
    SceneContextPtr scene = makeSceneContext();
    ASSERT_TRUE(scene);
    EXPECT_EQ(foliageDitherValue(scene.get(), 0, 0), 700);
    buildFoliageDitherTable(scene.get());
    ASSERT_NE(scene->foliageDither, nullptr);
    int zeros = 0;
    for (int i = 0; i < kFoliageDitherSize * kFoliageDitherSize; ++i) {
        const int v = scene->foliageDither[i];
        ASSERT_TRUE(v == 0 || v == 700) << v;
        zeros += v == 0;
    }
    // About 0.381 / 2 of the cells are 0.
    EXPECT_GT(zeros, 2500);
    EXPECT_LT(zeros, 3800);
    int32_t* table = scene->foliageDither;
    buildFoliageDitherTable(scene.get());
    EXPECT_EQ(scene->foliageDither, table);
    const int v = foliageDitherValue(scene.get(), 3.0f, -7.5f);
    EXPECT_TRUE(v == 0 || v == 700);
    EXPECT_EQ(foliageDitherValue(scene.get(), -1e9f, 0), 700);
}

}  // namespace
