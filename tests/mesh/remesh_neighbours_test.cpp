// The small-object neighbour table against computeFaceNeighbours.
#include "mesh/remesh_neighbours.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <utility>
#include <vector>

#include "mesh/face_topology.h"
#include "mesh_fixtures.h"

namespace {

using meshtest::ObjectPtr;

constexpr int32_t kUntouched = 0x5A5A5A5A;

// Random faces over `vertices` vertices with corners in -outside ..
// vertices - 1 + outside (those beyond lie outside the array); with
// threeDifferent none names one vertex inside the array twice.
std::vector<meshtest::Tri> randomFaces(std::mt19937& rng, int vertices, int faces, int outside, bool threeDifferent)
{
    std::uniform_int_distribution<int> corner(-outside, vertices - 1 + outside);
    auto inside = [&](int v) { return v >= 0 && v < vertices; };
    std::vector<meshtest::Tri> out;
    while (static_cast<int>(out.size()) < faces) {
        const meshtest::Tri t{corner(rng), corner(rng), corner(rng)};
        const bool repeats = (inside(t.a) && (t.a == t.b || t.a == t.c)) || (inside(t.b) && t.b == t.c);
        if (!threeDifferent || !repeats) out.push_back(t);
    }
    return out;
}

bool namesAVertexTwice(const MeshObject* object)
{
    for (int f = 0; f < object->faceCount; f++) {
        const int32_t* v = object->faces[f].v;
        auto inside = [&](int32_t x) { return x >= 0 && x < object->vertexCount; };
        if ((inside(v[0]) && (v[0] == v[1] || v[0] == v[2])) || (inside(v[1]) && v[1] == v[2])) return true;
    }
    return false;
}

// Whether three faces or more hold one pair of vertices inside the array.
bool hasAPairOfThreeFaces(const MeshObject* object)
{
    std::map<std::pair<int, int>, int> holders;
    for (int f = 0; f < object->faceCount; f++)
        for (int k = 0; k < 3; k++) {
            const int a = object->faces[f].v[k], b = object->faces[f].v[(k + 1) % 3];
            if (a < 0 || b < 0 || a >= object->vertexCount || b >= object->vertexCount) continue;
            if (++holders[{std::min(a, b), std::max(a, b)}] > 2) return true;
        }
    return false;
}

struct NeighbourCase {
    int vertices, faces, outside;
    bool threeDifferent;
};

// Objects of many sizes one after another on one thread (so that cells of a
// larger object before lie under a smaller one), with shared and
// non-manifold edges, corners outside the array and faces naming a vertex
// twice: where the small table answers, every word is the general table's;
// where it declines, the general table's words follow whatever it wrote.
TEST(SmallObjectNeighbours, AgreeWithTheGeneralTableOrLeaveTheObjectAlone)
{
    const NeighbourCase cases[] = {
        {3, 1, 0, true},     {4, 2, 0, true},      {5, 40, 0, true},  {6, 60, 1, true},    {40, 48, 0, true},
        {40, 48, 2, true},   {41, 90, 0, false},   {9, 30, 0, false}, {256, 500, 0, true}, {256, 700, 3, true},
        {257, 300, 0, true}, {12, 12, 0, true},    {200, 5, 0, true}, {3, 30, 0, true},    {1, 4, 1, true},
        {2, 6, 2, false},    {255, 2000, 0, true}, {7, 3, 4, true},
    };
    std::mt19937 rng(5);
    int answered = 0, declined = 0;
    for (int round = 0; round < 3; round++) {
        for (const NeighbourCase& c : cases) {
            SCOPED_TRACE(testing::Message() << "round " << round << " vertices " << c.vertices << " faces " << c.faces
                                            << " outside " << c.outside);
            const std::vector<Vector3> points(static_cast<size_t>(c.vertices), Vector3{0, 0, 0});
            const std::vector<meshtest::Tri> faces = randomFaces(rng, c.vertices, c.faces, c.outside, c.threeDifferent);
            ObjectPtr expected = meshtest::makeObject(points, faces);
            ObjectPtr small = meshtest::makeObject(points, faces);
            computeFaceNeighbours(expected.get());
            for (int f = 0; f < small->faceCount; f++)
                for (int k = 0; k < 3; k++) small->faces[f].neighbour[k] = kUntouched;
            small->neighboursReady = 0;
            const bool takes = c.vertices <= small_object_neighbours::kMaxVertices && !namesAVertexTwice(small.get());
            ASSERT_EQ(computeSmallObjectFaceNeighbours(small.get()), takes);
            // The form that also tells whether a pair has three faces gives
            // the same words.
            ObjectPtr paired = meshtest::makeObject(points, faces);
            bool atMostTwo = false;
            ASSERT_EQ(computeSmallObjectFaceNeighbours(paired.get(), &atMostTwo), takes);
            if (takes) {
                EXPECT_EQ(atMostTwo, !hasAPairOfThreeFaces(paired.get()));
                for (int f = 0; f < small->faceCount; f++)
                    for (int k = 0; k < 3; k++)
                        EXPECT_EQ(paired->faces[f].neighbour[k], expected->faces[f].neighbour[k]);
            }
            if (takes) {
                ++answered;
                EXPECT_EQ(small->neighboursReady, 1);
                for (int f = 0; f < small->faceCount; f++)
                    for (int k = 0; k < 3; k++) {
                        SCOPED_TRACE(testing::Message() << "face " << f << " edge " << k);
                        EXPECT_EQ(small->faces[f].neighbour[k], expected->faces[f].neighbour[k]);
                    }
            } else {  // the general table then writes every word again
                ++declined;
                EXPECT_EQ(small->neighboursReady, 0);
                computeFaceNeighbours(small.get());
                for (int f = 0; f < small->faceCount; f++)
                    for (int k = 0; k < 3; k++)
                        EXPECT_EQ(small->faces[f].neighbour[k], expected->faces[f].neighbour[k]);
            }
        }
    }
    EXPECT_GT(answered, 30);
    EXPECT_GT(declined, 5);
}

// The edge cases one by one: a pair held by three faces names the lowest
// other face, an edge leaving the array has none, a face naming a vertex
// twice (in the middle of the object) or an object without faces is
// declined.
TEST(SmallObjectNeighbours, TheRuleAtItsEdges)
{
    const std::vector<Vector3> points(5, Vector3{0, 0, 0});
    ObjectPtr fan = meshtest::makeObject(points, {{0, 1, 2}, {1, 0, 3}, {0, 1, 4}, {2, 1, 7}});
    ASSERT_TRUE(computeSmallObjectFaceNeighbours(fan.get()));
    EXPECT_EQ(fan->faces[0].neighbour[0], 1);
    EXPECT_EQ(fan->faces[1].neighbour[0], 0);
    EXPECT_EQ(fan->faces[2].neighbour[0], 0);
    EXPECT_EQ(fan->faces[0].neighbour[1], 3);
    EXPECT_EQ(fan->faces[3].neighbour[0], 0);
    EXPECT_EQ(fan->faces[3].neighbour[1], -1);  // 1 - 7: vertex 7 lies outside
    EXPECT_EQ(fan->faces[3].neighbour[2], -1);
    bool atMostTwo = true;
    ASSERT_TRUE(computeSmallObjectFaceNeighbours(fan.get(), &atMostTwo));
    EXPECT_FALSE(atMostTwo);  // 0 - 1 has three faces
    ObjectPtr square = meshtest::makeObject(points, {{0, 1, 2}, {0, 2, 3}, {2, 0, 4}});
    ASSERT_TRUE(computeSmallObjectFaceNeighbours(square.get(), &atMostTwo));
    EXPECT_FALSE(atMostTwo);  // 0 - 2 has three, in either direction
    ObjectPtr two = meshtest::makeObject(points, {{0, 1, 2}, {0, 2, 3}, {0, 3, 9}});
    ASSERT_TRUE(computeSmallObjectFaceNeighbours(two.get(), &atMostTwo));
    EXPECT_TRUE(atMostTwo);

    ObjectPtr twice = meshtest::makeObject(points, {{0, 1, 2}, {3, 3, 4}, {2, 1, 4}});
    EXPECT_FALSE(computeSmallObjectFaceNeighbours(twice.get()));
    EXPECT_EQ(twice->neighboursReady, 0);

    ObjectPtr twiceOutside = meshtest::makeObject(points, {{0, 1, 2}, {9, 9, 4}});
    EXPECT_TRUE(computeSmallObjectFaceNeighbours(twiceOutside.get()));  // only an index inside counts
    EXPECT_EQ(twiceOutside->faces[1].neighbour[0], -1);

    ObjectPtr none = meshtest::makeObject(points, {});
    EXPECT_FALSE(computeSmallObjectFaceNeighbours(none.get()));
}

}  // namespace
