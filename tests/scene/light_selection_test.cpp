// The light choice (stored lights sorted by distance, gaps filled from the
// visible-light list within reach), the descending pair sort with its NaN
// rule and instability, the link-depth walk and the covered-path test.
#include "scene/light_selection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <functional>
#include <random>
#include <vector>

#include "mesh/mesh_object.h"
#include "scene/scene_context.h"

namespace {

class LightChoice : public ::testing::Test {
protected:
    SceneContextPtr scene = makeSceneContext();
    std::deque<MeshObject> objects;

    void SetUp() override { ASSERT_TRUE(scene); }
    void TearDown() override
    {
        for (MeshObject& o : objects) MeshObject_destruct(&o);
    }
    void light(int n, float x) { scene->lights[n].position = {x, 0, 0}; }
    void visible(int n, float x, float reach2)
    {
        VisibleLights& v = scene->visibleLights;
        v.lightNumbers[v.count] = n;
        v.spheres[v.count] = {x, 0, 0, reach2};
        v.count++;
        light(n, x);
    }
    MeshObject& world(int l0, int l1, int l2)
    {
        objects.emplace_back();
        MeshObject& o = objects.back();
        MeshObject_construct(&o);
        o.lightLinks[0] = l0;
        o.lightLinks[1] = l1;
        o.lightLinks[2] = l2;
        scene->worldObjects[scene->worldCount++] = &o;
        return o;
    }
    std::vector<int> choose(const MeshObject* o, int wo, Vector3 p = {0, 0, 0})
    {
        int a = 7, b = 7, c = 7;
        selectNearestLights(scene.get(), o, p, wo, &a, &b, &c, scene.get());
        return {a, b, c};
    }
};

TEST_F(LightChoice, StoredLightsSortedWithoutSearch)
{
    light(5, 50);
    light(9, 10);
    visible(1, 1, 1000);  // would be found by a search
    world(-666, 5, 9);
    EXPECT_EQ(choose(nullptr, 0), (std::vector<int>{-666, 9, 5}));
    light(4, 30);
    light(6, 20);
    light(8, 5);
    struct Case {
        int l0, l1, l2;
        std::vector<int> want;
    } cases[] = {
        {4, 6, 8, {8, 6, 4}}, {8, 6, 4, {8, 6, 4}}, {6, 4, 8, {8, 6, 4}},
        {6, 8, 4, {8, 6, 4}}, {4, 8, 6, {8, 6, 4}}, {8, 4, 6, {8, 6, 4}},
    };
    for (const Case& c : cases) {
        MeshObject& o = world(c.l0, c.l1, c.l2);
        EXPECT_EQ(choose(nullptr, scene->worldCount - 1), c.want) << c.l0 << c.l1 << c.l2;
        EXPECT_EQ(choose(&o, -1), (std::vector<int>{c.l0, c.l1, c.l2}));  // not a world object: unsorted
    }
}

TEST_F(LightChoice, GapsFilledFromVisibleLights)
{
    visible(3, 2, 100);  // first already: skipped
    visible(12, 6, 100);
    visible(11, 4, 100);
    visible(13, 1, 1);   // exactly at its reach: does not qualify
    visible(14, 9, 50);  // out of reach
    world(3, -1, -1);
    EXPECT_EQ(choose(nullptr, 0), (std::vector<int>{3, 11, 12}));
    light(4, 1);
    light(6, 3);
    world(-1, 4, 6);  // the -1 sorts last and is searched for
    EXPECT_EQ(choose(nullptr, 1), (std::vector<int>{4, 6, 3}));
    EXPECT_EQ(choose(nullptr, -1), (std::vector<int>{-666, 3, 11}));  // no object at all
    scene->visibleLights.count = 0;
    EXPECT_EQ(choose(nullptr, 0), (std::vector<int>{3, -1, -1}));
    int a, b, c;
    selectFixedLight(scene.get(), nullptr, {0, 0, 0}, 1, &a, &b, &c, scene.get());
    EXPECT_EQ((std::vector<int>{a, b, c}), (std::vector<int>{-1, -1, -1}));
    selectFixedLight(scene.get(), nullptr, {0, 0, 0}, -1, &a, &b, &c, scene.get());
    EXPECT_EQ(a, -666);
}

TEST_F(LightChoice, EqualDistancesKeepListOrder)
{
    visible(20, 3, 100);
    visible(21, -3, 100);
    EXPECT_EQ(choose(nullptr, -1), (std::vector<int>{-666, 20, 21}));
}

// The nearest visible light within reach skipping a and b, walked as the
// gap filling is specified: one search for the second light, another for the
// third that skips the second.
int referenceSearch(const VisibleLights& v, Vector3 p, int a, int b)
{
    float best = 10000000.0f;
    int found = -1;
    for (int k = 0; k < v.count; ++k) {
        const int n = v.lightNumbers[k];
        if (n == a || n == b) continue;
        const VisibleLightSphere& s = v.spheres[k];
        const float dx = s.x - p.x, dy = s.y - p.y, dz = s.z - p.z;
        const float d2 = dx * dx + dy * dy + dz * dz;
        if (s.reach2 > d2 && best > d2) {
            best = d2;
            found = n;
        }
    }
    return found;
}

std::vector<int> referenceGaps(const VisibleLights& v, Vector3 p, int first)
{
    const int second = referenceSearch(v, p, first, first);
    const int third = second != -1 ? referenceSearch(v, p, first, second) : -1;
    return {first, second, third};
}

// The second and third lights searched for together give what the two
// searches give: entries of one number at several distances (the nearer
// before and after), -1 entries, equal distances, entries exactly at or out
// of their reach, NaN reaches, and the first light in the list or not.
TEST_F(LightChoice, BothGapsFilledInOneWalkAsByTwoSearches)
{
    struct Entry {
        int n;
        float x, reach2;
    };
    struct Case {
        int first;
        std::vector<Entry> list;
    } cases[] = {
        {-666, {{3, 4, 100}, {5, 5, 100}, {3, 1, 100}}},  // a nearer entry of the first number found
        {-666, {{5, 4, 100}, {3, 5, 100}, {5, 1, 100}}},
        {-666, {{3, 2, 100}, {3, 3, 100}, {7, 4, 100}}},  // the first number again, farther
        {-666, {{3, 4, 100}, {7, 4, 100}, {5, 1, 100}}},  // the old first ties the second
        {-666, {{7, 4, 100}, {3, 4, 100}, {5, 1, 100}}},
        {-666, {{-1, 1, 100}, {4, 2, 100}}},  // a -1 entry nearest
        {-666, {{4, 2, 100}, {-1, 1, 100}, {6, 3, 100}}},
        {-666, {{-1, 3, 100}, {-1, 1, 100}, {2, 2, 100}}},
        {2, {{2, 1, 100}, {4, 3, 100}, {6, 2, 100}}},  // the first light in the list
        {2, {{4, 3, 9}, {6, 2, 100}, {8, 3, 10}}},     // exactly at its reach
        {-666, {{4, 3, NAN}, {6, 2, 100}, {8, 5, 100}}},
        {-666, {{4, 3, 1}}},
        {-666, {}},
    };
    // A world object whose stored first light is the case's (its second
    // and third missing), or no object (the daylight first).
    MeshObject& holder = world(-1, -1, -1);
    const int holderIndex = scene->worldCount - 1;
    VisibleLights& v = scene->visibleLights;
    auto gaps = [&](int first, Vector3 p) {
        holder.lightLinks[0] = first;
        return choose(nullptr, first == -666 ? -1 : holderIndex, p);
    };
    for (const Case& c : cases) {
        v.count = 0;
        for (const Entry& e : c.list) {
            v.lightNumbers[v.count] = e.n;
            v.spheres[v.count++] = {e.x, 0, 0, e.reach2};
        }
        EXPECT_EQ(gaps(c.first, {0, 0, 0}), referenceGaps(v, {0, 0, 0}, c.first)) << "case " << (&c - cases);
    }
    // Random lists on a coarse grid: many equal distances and numbers.
    std::mt19937 random(7);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    for (int round = 0; round < 20000; ++round) {
        v.count = pick(0, 12);
        for (int k = 0; k < v.count; ++k) {
            v.lightNumbers[k] = pick(-1, 5);
            const float reach = round % 97 == 0 && k == 0 ? NAN : float(pick(0, 40));
            v.spheres[k] = {float(pick(-3, 3)), float(pick(-3, 3)), 0.0f, reach};
        }
        const int first = pick(-1, 6) == 6 ? -666 : pick(0, 5);
        const Vector3 p = {float(pick(-2, 2)), float(pick(-2, 2)), 0.0f};
        ASSERT_EQ(gaps(first, p), referenceGaps(v, p, first)) << "round " << round;
    }
}

// The first light alone is selectNearestLights' first: stored lights of a
// world object sorted by distance (ties, missing ones, numbers past the
// table), an object's own slots, no object, a world-object number outside
// the table, no light scene for an object's own slots.
TEST_F(LightChoice, TheFirstLightAloneIsTheFirstOfTheThree)
{
    std::mt19937 random(11);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    auto slot = [&] {
        const int k = pick(0, 9);
        return k == 0 ? -666 : k == 1 ? -1 : k == 2 ? kSceneLights + 3 : k - 3;
    };
    for (int i = 0; i < 8; ++i) world(-1, -1, -1);
    MeshObject& own = world(-1, -1, -1);
    VisibleLights& v = scene->visibleLights;
    for (int round = 0; round < 20000; ++round) {
        for (int n = 0; n < 7; ++n) light(n, float(pick(-4, 4)));
        for (int i = 0; i < scene->worldCount; ++i)
            for (int k = 0; k < 3; ++k) scene->worldObjects[i]->lightLinks[k] = slot();
        v.count = pick(0, 6);
        for (int k = 0; k < v.count; ++k) {
            v.lightNumbers[k] = pick(-1, 6);
            v.spheres[k] = {float(pick(-4, 4)), 0, 0, float(pick(0, 30))};
        }
        const int wo = pick(-1, scene->worldCount + 1);
        const MeshObject* object = pick(0, 3) == 0 ? nullptr : &own;
        // Without a light scene only an object's own slots are read.
        const SceneContext* l = wo < 0 && pick(0, 9) == 0 ? nullptr : scene.get();
        const Vector3 p = {float(pick(-3, 3)), 0, 0};
        int a = 7, b = 7, c = 7;
        selectNearestLights(l, object, p, wo, &a, &b, &c, scene.get());
        ASSERT_EQ(selectNearestFirstLight(l, object, p, wo, scene.get()), a) << "round " << round;
    }
}

TEST(KeyedPairs, NaNAndEdges)
{
    KeyedPair p[3] = {{NAN, 0}, {5, 1}, {2, 2}};
    sortKeyedPairsDescending(p, 0, 2);
    EXPECT_EQ(p[0].key, 5.0f);
    EXPECT_EQ(p[1].key, 2.0f);
    EXPECT_EQ(p[2].key, 0.0f);
    EXPECT_EQ(p[2].value, 0);
    KeyedPair q[2] = {{NAN, 0}, {-NAN, 1}};
    sortKeyedPairsDescending(q, 1, 1);
    EXPECT_TRUE(std::isnan(q[0].key));
    EXPECT_TRUE(std::isnan(q[1].key));
    KeyedPair r[4] = {{1, 0}, {NAN, 1}, {3, 2}, {INFINITY, 3}};
    sortKeyedPairsDescending(r, 2, 3);  // the NaN pass runs over 0..hi
    EXPECT_EQ(r[1].key, 0.0f);
    EXPECT_EQ(r[2].key, INFINITY);
}

TEST(KeyedPairs, HoareOrderOnTies)
{
    // Equal keys come out in the order the Hoare partition leaves them (worked by hand: the first
    // pass swaps pairs 0 and 4, then 1 and 2), which the draw lists depend on.
    KeyedPair p[5] = {{3, 0}, {1, 1}, {3, 2}, {2, 3}, {3, 4}};
    sortKeyedPairsDescending(p, 0, 4);
    const int values[5] = {2, 4, 0, 3, 1};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(p[i].value, values[i]) << i;

    std::mt19937 random(7);
    std::vector<KeyedPair> many(500);
    for (int i = 0; i < 500; ++i) many[i] = {static_cast<float>(random() % 50), i};
    sortKeyedPairsDescending(many.data(), 0, 499);
    EXPECT_TRUE(
        std::is_sorted(many.begin(), many.end(), [](const KeyedPair& a, const KeyedPair& b) { return a.key > b.key; }));
}

// The order the draw lists are specified in: Hoare passes with the first key as
// pivot, written out plainly here as the reference the sort must match.
void referenceHoare(std::vector<KeyedPair>& p, int lo, int hi)
{
    while (lo < hi) {
        const float pivot = p[lo].key;
        int i = lo - 1, j = hi + 1;
        for (;;) {
            do --j;
            while (p[j].key < pivot && j > lo);
            do ++i;
            while (p[i].key > pivot && i < hi);
            if (i >= j) break;
            std::swap(p[i], p[j]);
        }
        referenceHoare(p, lo, j);
        lo = j + 1;
    }
}

TEST(KeyedPairs, LongRangesGiveTheHoareOrder)
{
    struct Case {
        const char* name;
        std::function<float(int)> key;
    };
    std::mt19937 random(11);
    std::vector<float> shuffled(3000);
    for (int i = 0; i < 3000; ++i) shuffled[i] = float(i) * 0.5f;
    std::shuffle(shuffled.begin(), shuffled.end(), random);
    const Case cases[] = {
        {"ascending", [](int i) { return float(i + 16); }},
        {"descending", [](int i) { return float(5000 - i); }},
        {"shuffled distinct", [&](int i) { return shuffled[i]; }},
        {"ascending with one tie", [](int i) { return float(i == 2000 ? 1000 + 16 : i + 16); }},
        {"signed zeros tie", [](int i) { return i == 10 ? -0.0f : (i == 20 ? 0.0f : float(i + 1)); }},
        {"few keys", [](int i) { return float(i % 7); }},
    };
    for (const Case& c : cases) {
        std::vector<KeyedPair> pairs(3000), reference;
        for (int i = 0; i < 3000; ++i) pairs[i] = {c.key(i), i};
        reference = pairs;
        referenceHoare(reference, 100, 2999);
        sortKeyedPairsDescending(pairs.data(), 100, 2999);
        for (int i = 0; i < 3000; ++i) {
            ASSERT_EQ(pairs[i].value, reference[i].value) << c.name << " at " << i;
            ASSERT_EQ(std::signbit(pairs[i].key), std::signbit(reference[i].key)) << c.name << " at " << i;
        }
    }
}

class LinkDepth : public LightChoice {
protected:
    MeshObject& box(float minX, float maxX, float minZ, float maxZ, Vector3 at)
    {
        MeshObject& o = world(-1, -1, -1);
        const float b[6] = {minX, maxX, 0, 3, minZ, maxZ};
        std::copy(b, b + 6, o.worldBox);
        o.position = at;
        return o;
    }
    void neighbours(int a, std::vector<int> list)
    {
        scene->worldNeighbours[a].count = static_cast<int8_t>(list.size());
        for (size_t i = 0; i < list.size(); ++i) scene->worldNeighbours[a].neighbour[i] = static_cast<int16_t>(list[i]);
    }
    std::vector<int> depths()
    {
        std::vector<int> d;
        for (int i = 0; i < scene->worldCount; ++i) d.push_back(scene->worldObjects[i]->linkDepth);
        return d;
    }
};

TEST_F(LinkDepth, MaxDepthZeroAndSmallObjects)
{
    box(0, 4, 0, 4, {2, 0, 2});          // 0: small start
    box(4, 7, 0, 4, {5.5, 0, 2});        // 1: small neighbour, reached at depth 0
    box(7, 20, 0, 20, {13, 0, 10});      // 2: large neighbour of 1: needs depth 1
    box(30, 31, 30, 31, {0.5, 1, 0.5});  // 3: its position stands in 0's box
    box(40, 60, 40, 60, {50, 0, 50});    // 4: large neighbour of 0
    neighbours(0, {1, 4, 0});
    neighbours(1, {0, 2});
    propagateWOLinkDepth(scene.get(), -1, 0, 0, 0);
    EXPECT_EQ(depths(), (std::vector<int>{1, 1, 0, 1, 0}));
    for (int i = 0; i < 5; ++i) scene->worldObjects[i]->linkDepth = 0;
    propagateWOLinkDepth(scene.get(), -1, 0, 0, 1);
    EXPECT_EQ(depths(), (std::vector<int>{1, 1, 2, 1, 2}));
}

TEST_F(LinkDepth, CoveredPathBetweenKinds)
{
    MeshObject& a = box(0, 4, 0, 4, {2, 0, 2});
    MeshObject& b = box(4, 8, 0, 4, {6, 0, 2});
    a.kind = 2;
    b.kind = 0;
    EXPECT_TRUE(testCoveredPath(scene.get(), 0, 1));
    b.kind = 2;
    EXPECT_TRUE(testCoveredPath(scene.get(), 0, 1));  // no face hit its own sample: true
}

}  // namespace
