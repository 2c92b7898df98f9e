// The mirror's link walk: the objects a mirror's reflection draws are marked
// by a walk from its first object through the neighbours and the objects
// standing in each box. The mirror mask finds the objects in a box through
// a list sorted by x; these tests hold it to the scene's own walk, on a
// hand-made chain and on many random tables.
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <limits>
#include <random>
#include <vector>

#include "mesh/mesh_object.h"
#include "renderers/mirror_passes.h"
#include "scene/light_selection.h"
#include "scene/scene_context.h"

namespace {

struct MirrorLinkWalk : ::testing::Test {
    SceneContextPtr scene = makeSceneContext();
    std::deque<MeshObject> objects;
    void TearDown() override
    {
        scene->worldCount = 0;
        for (MeshObject& o : objects) MeshObject_destruct(&o);
    }
    MeshObject* world(Vector3 at, Vector3 lo, Vector3 hi)
    {
        MeshObject* o = MeshObject_construct(&objects.emplace_back());
        o->position = at;
        const float b[6] = {lo.x, hi.x, lo.y, hi.y, lo.z, hi.z};
        for (int i = 0; i < 6; i++) o->worldBox[i] = b[i];
        scene->worldNeighbours[scene->worldCount].count = 0;
        scene->worldObjects[scene->worldCount++] = o;
        return o;
    }
    void clearMarks()
    {
        for (int j = 0; j < scene->worldCount; j++)
            if (scene->worldObjects[j]) scene->worldObjects[j]->linkDepth = 0;
    }
    std::vector<int32_t> marks() const
    {
        std::vector<int32_t> out;
        for (int j = 0; j < scene->worldCount; j++)
            out.push_back(scene->worldObjects[j] ? scene->worldObjects[j]->linkDepth : -9);
        return out;
    }
    std::vector<int32_t> sortedWalk(int32_t first, int32_t maxDepth)
    {
        clearMarks();
        walkMirrorLinks(scene.get(), first, maxDepth);
        return marks();
    }
    std::vector<int32_t> sceneWalk(int32_t first, int32_t maxDepth)
    {
        clearMarks();
        propagateWOLinkDepth(scene.get(), -1, first, 0, maxDepth);
        return marks();
    }
};

// A floor whose box holds two objects, the second's box holding a third,
// and a large neighbour of the third (footprint 18 or more uses up a depth).
TEST_F(MirrorLinkWalk, BoxesAndNeighboursMarkTheChainWithItsDepths)
{
    world({0, 0, 0}, {-10, 0, -10}, {10, 0, 10});           // 0: the floor
    world({2, 1, 2}, {1.5f, 0, 1.5f}, {2.5f, 2, 2.5f});     // 1: in the floor's box
    world({-3, 1, 4}, {-4, 0, 3}, {-2, 2, 5});              // 2: in the floor's box
    world({-2.2f, 1, 4}, {-2.5f, 0, 3.5f}, {-2, 2, 4.5f});  // 3: in the floor's box and in 2's
    world({40, 1, 40}, {35, 0, 35}, {45, 2, 45});           // 4: in no box, a neighbour of 3
    world({-30, 1, 0}, {-31, 0, -1}, {-29, 2, 1});          // 5: reached by nothing
    scene->worldNeighbours[3].count = 1;
    scene->worldNeighbours[3].neighbour[0] = 4;

    struct Case {
        int32_t maxDepth;
        std::vector<int32_t> want;
    };
    // 3 is small and 4 large, so the neighbour step from 3 to 4 costs a depth.
    for (const Case& c : {Case{2, {1, 1, 1, 1, 2, 0}}, Case{1, {1, 1, 1, 1, 2, 0}}, Case{0, {1, 1, 1, 1, 0, 0}}}) {
        SCOPED_TRACE(c.maxDepth);
        EXPECT_EQ(sortedWalk(0, c.maxDepth), c.want);
        EXPECT_EQ(sceneWalk(0, c.maxDepth), c.want);
    }
    // From an object whose box holds nothing but itself, only its neighbours.
    EXPECT_EQ(sortedWalk(3, 2), (std::vector<int32_t>{0, 0, 0, 1, 2, 0}));
    EXPECT_EQ(sortedWalk(5, 2), (std::vector<int32_t>{0, 0, 0, 0, 0, 1}));
    // A first object outside the table marks nothing.
    EXPECT_EQ(sortedWalk(6, 2), (std::vector<int32_t>(6, 0)));
    EXPECT_EQ(sortedWalk(-1, 2), (std::vector<int32_t>(6, 0)));
}

// Random tables with clustered positions, equal x values, boxes of every
// size (inverted and NaN ones too), NaN positions, empty slots and
// neighbour lists with indices outside the table: the same marks as the
// scene's walk from every start and depth.
TEST_F(MirrorLinkWalk, RandomTablesGiveTheScenesMarks)
{
    std::mt19937 rng(65);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    int compared = 0, reachedMany = 0;
    for (int table = 0; table < 60; table++) {
        TearDown();
        objects.clear();
        const int n = 1 + int(unit(rng) * 300);
        const float spread = 2.0f + unit(rng) * 40.0f;
        for (int j = 0; j < n; j++) {
            Vector3 at = {std::round(unit(rng) * spread * 4) / 4, unit(rng) * 3,
                          std::round(unit(rng) * spread * 4) / 4};
            if (unit(rng) < 0.03f) at.x = nan;
            if (unit(rng) < 0.03f) at.z = nan;
            const float h = unit(rng) < 0.1f ? unit(rng) * spread : 0.1f + unit(rng) * 2.0f;
            Vector3 lo = {at.x - h, at.y - 1, at.z - h * unit(rng) * 2}, hi = {at.x + h, at.y + 1, at.z + h};
            if (std::isnan(at.x)) lo.x = -h, hi.x = h;
            if (std::isnan(at.z)) lo.z = -h, hi.z = h;
            if (unit(rng) < 0.03f) std::swap(lo.x, hi.x);
            if (unit(rng) < 0.02f) lo.x = nan;
            if (unit(rng) < 0.02f) hi.z = nan;
            world(at, lo, hi);
            WorldNeighbours& nb = scene->worldNeighbours[j];
            nb.count = int8_t(unit(rng) < 0.7f ? 0 : int(unit(rng) * 6));
            for (int k = 0; k < nb.count; k++) nb.neighbour[k] = int16_t(int(unit(rng) * float(n + 4)) - 2);
        }
        for (int j = 0; j < n; j++)
            if (unit(rng) < 0.02f) scene->worldObjects[j] = nullptr;
        for (int start = 0; start < n; start += 1 + n / 7)
            for (int32_t maxDepth : {0, 1, 2, 3}) {
                const std::vector<int32_t> want = sceneWalk(start, maxDepth);
                ASSERT_EQ(sortedWalk(start, maxDepth), want)
                    << "table " << table << " start " << start << " depth " << maxDepth;
                int reached = 0;
                for (int32_t m : want) reached += m > 0;
                reachedMany += reached > 10;
                compared++;
            }
        for (int j = 0; j < n; j++)
            if (!scene->worldObjects[j]) scene->worldObjects[j] = &objects[size_t(j)];
    }
    EXPECT_GT(compared, 1000);
    EXPECT_GT(reachedMany, 50);  // the tables make long walks, not only single marks
}

}  // namespace
