// The corners-only tagged weld against the full tagged weld: the same faces
// in the same order, the same corners, group words and vertex count.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "mesh/vertex_weld.h"
#include "mesh_fixtures.h"

namespace {

using meshtest::ObjectPtr;

// Points on a coarse lattice (many within the tolerance of another), faces
// over them with corners outside the array now and then, some tagged, a few
// positions not finite; above 256 vertices the weld sorts its source first.
ObjectPtr randomObject(std::mt19937& rng, int vertices, int faces, bool tagSome)
{
    std::uniform_int_distribution<int> lattice(0, 3), jitter(0, 3), corner(-1, vertices), pick(0, 19);
    std::vector<Vector3> points;
    for (int i = 0; i < vertices; i++) {
        Vector3 p{lattice(rng) * 0.1f, lattice(rng) * 0.1f, lattice(rng) * 0.1f};
        p.x += jitter(rng) * 1e-6f;  // within toleranceSmall of the lattice point
        if (pick(rng) == 0) p.y = std::numeric_limits<float>::quiet_NaN();
        points.push_back(p);
    }
    std::vector<meshtest::Tri> corners;
    for (int f = 0; f < faces; f++) corners.push_back({corner(rng), corner(rng), corner(rng)});
    ObjectPtr object = meshtest::makeObject(points, corners);
    for (int f = 0; f < object->faceCount; f++) {
        object->faces[f].group = 1000 + f;
        object->faces[f].tag = tagSome && pick(rng) < 5 ? 1 : 0;
    }
    return object;
}

TEST(TaggedCorners, GiveTheFullTaggedWeldsFacesCornersGroupsAndVertexCount)
{
    std::mt19937 rng(11);
    for (int round = 0; round < 24; round++) {
        const int vertices = round < 12 ? 20 + round * 7 : 300 + round * 40;
        const int faces = 10 + (round * 37) % 500;
        ObjectPtr full = randomObject(rng, vertices, faces, round % 2 == 1);
        ObjectPtr corners(MeshObject_duplicate(full.get()));
        ObjectPtr welded(weldTaggedVertices(full.get(), toleranceSmall, 100.0f));
        ObjectPtr topology(weldTaggedCorners(corners.get(), toleranceSmall, 100.0f));
        SCOPED_TRACE(testing::Message() << "round " << round);
        ASSERT_TRUE(welded && topology);
        EXPECT_LT(welded->vertexCount, vertices);  // some vertices merged
        ASSERT_EQ(topology->vertexCount, welded->vertexCount);
        ASSERT_EQ(topology->faceCount, welded->faceCount);
        for (int f = 0; f < welded->faceCount; f++)
            for (int k = 0; k < 3; k++) {
                ASSERT_EQ(topology->faces[f].v[k], welded->faces[f].v[k]) << "face " << f;
                ASSERT_EQ(topology->faces[f].group, welded->faces[f].group) << "face " << f;
            }
    }
}

TEST(TaggedCorners, NoFacesGiveNull)
{
    ObjectPtr object = meshtest::makeObject({{0, 0, 0}, {1, 0, 0}}, {});
    EXPECT_EQ(weldTaggedCorners(object.get(), toleranceSmall, 100.0f), nullptr);
}

}  // namespace
