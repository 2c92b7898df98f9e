// The grouped inside tests on points in four lanes: every answer is the walk
// from the root's, whatever the fourth lane holds, for points that are not
// finite, in tight clusters, spread around the cutter and far from it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <iterator>
#include <vector>

#include "mesh/mesh_split.h"
#include "mesh/vertex_normals.h"
#include "mesh_fixtures.h"

namespace {

using meshtest::ObjectPtr;

// The walk from the root one node at a time, with the float distance the
// inside tests use.
bool walkFromRoot(const SplitTreeNode* node, Vector3 p, float t)
{
    const float threshold = t * toleranceSmall;
    while (node && node->kind == kSplitNodeSplitting)
        node = node->normal.x * p.x + node->normal.y * p.y + node->normal.z * p.z + node->offset > threshold
                   ? node->front
                   : node->back;
    return node && node->kind == kSplitLeafBack;
}

float bitsOf(uint32_t u)
{
    float f;
    std::memcpy(&f, &u, sizeof f);
    return f;
}

// Points about a sphere of radius 1 at the origin: spread through a box
// around it, clusters a few float steps wide on and near its surface, and
// points with a coordinate that is not finite.
std::vector<Vector3> pointsAbout(uint32_t seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> spread(-1.6f, 1.6f), unit(-1.0f, 1.0f);
    std::vector<Vector3> points;
    for (int i = 0; i < 700; i++) points.push_back({spread(rng), spread(rng), spread(rng)});
    for (int c = 0; c < 12; c++) {
        Vector3 d{unit(rng), unit(rng), unit(rng)};
        const float len = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
        if (!(len > 0.1f)) continue;
        const float r = 0.9f + 0.02f * static_cast<float>(c);
        const Vector3 centre{d.x / len * r, d.y / len * r, d.z / len * r};
        for (int i = 0; i < 60; i++) {
            Vector3 p = centre;
            for (int k = 0; k < i % 7; k++) p.x = std::nextafter(p.x, 2.0f);
            for (int k = 0; k < i % 5; k++) p.y = std::nextafter(p.y, -2.0f);
            points.push_back(p);
        }
    }
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    for (Vector3 p : {Vector3{nan, 0.0f, 0.0f}, Vector3{0.0f, inf, 0.0f}, Vector3{0.2f, 0.1f, -inf},
                      Vector3{nan, nan, nan}, Vector3{3e38f, -3e38f, 3e38f}, Vector3{40.0f, -25.0f, 60.0f}})
        points.push_back(p);
    std::shuffle(points.begin() + 700, points.end(), rng);
    return points;
}

TEST(InsidePoints, EveryAnswerIsTheWalkFromTheRootWhateverTheFourthLaneHolds)
{
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* what;
        ObjectPtr object;
        int patches;
    };
    std::vector<Case> cases;
    cases.push_back({"uv sphere", meshtest::uvSphere(1.0f, 12, 16), 0});
    cases.push_back({"uv sphere by patches", meshtest::uvSphere(1.0f, 10, 14), 1});
    cases.push_back({"cube sphere by patches", meshtest::cubeSphere(1.0f, 5), 1});
    const float fourth[] = {0.0f, nan, inf, -inf, -0.0f, 1e30f, bitsOf(0x7f800001u), bitsOf(0xffffffffu)};
    int compared = 0, inside = 0, outside = 0;
    for (Case& c : cases)
        for (float s : {1.0f, -1.0f})
            for (float t : {1.0f, -1.0f, 4.0f}) {
                MeshObject* o = c.object.get();
                computeVertexNormals(o, -1);
                for (int f = 0; f < o->faceCount; f++) o->faces[f].tag = 0;
                MeshSplitContext context;
                initMeshSplitContext(&context);
                context.coplanarPatches = static_cast<uint8_t>(c.patches);
                buildCutterTree(&context, o, s, t);
                ASSERT_NE(context.root, nullptr) << c.what;
                FlatSplitTree flat;
                flattenSplitTree(context.root, &flat);
                const std::vector<Vector3> points = pointsAbout(11u + static_cast<uint32_t>(compared));
                std::vector<InsidePoint> lanes(points.size());
                for (size_t i = 0; i < points.size(); i++)
                    lanes[i] = {points[i].x, points[i].y, points[i].z, fourth[(i + compared) % std::size(fourth)]};
                std::vector<uint8_t> got(points.size(), 7), gotVectors(points.size(), 7);
                insideSplitTree(flat, lanes.data(), lanes.size(), t, got.data());
                insideSplitTree(flat, points.data(), points.size(), t, gotVectors.data());
                int wrong = 0, differ = 0;
                for (size_t i = 0; i < points.size(); i++) {
                    const bool expected = walkFromRoot(context.root, points[i], t);
                    wrong += got[i] != (expected ? 1 : 0) ? 1 : 0;
                    differ += got[i] != gotVectors[i] ? 1 : 0;
                    (expected ? inside : outside)++;
                }
                EXPECT_EQ(wrong, 0) << c.what << " s " << s << " t " << t;
                EXPECT_EQ(differ, 0) << c.what << " s " << s << " t " << t;
                clearSplitTree(&context);
                ++compared;
            }
    EXPECT_EQ(compared, static_cast<int>(cases.size()) * 6);
    EXPECT_GT(inside, 2000);
    EXPECT_GT(outside, 2000);
}

// A batch of one point, of none, and on trees of no node or one leaf. A
// coordinate that is not a number makes every distance one, which is not past
// the threshold: the walk goes back.
TEST(InsidePoints, SmallBatchesAndTreesWithoutNodes)
{
    FlatSplitTree empty;
    flattenSplitTree(nullptr, &empty);
    SplitTreeNode leaf{nullptr, nullptr, {0, 0, 0}, 0.0f, kSplitLeafBack};
    FlatSplitTree all;
    flattenSplitTree(&leaf, &all);
    SplitTreeNode front{nullptr, nullptr, {0, 0, 0}, 0.0f, kSplitLeafFront};
    SplitTreeNode back{nullptr, nullptr, {0, 0, 0}, 0.0f, kSplitLeafBack};
    SplitTreeNode plane{&front, &back, {0.0f, 0.0f, 1.0f}, -0.5f, kSplitNodeSplitting};
    FlatSplitTree half;
    flattenSplitTree(&plane, &half);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Row {
        const FlatSplitTree* tree;
        InsidePoint p;
        uint8_t expected;
    };
    const Row rows[] = {
        {&empty, {0.0f, 0.0f, 0.0f, 0.0f}, 0},   {&all, {5.0f, -3.0f, 1.0f, nan}, 1},
        {&all, {nan, 0.0f, 0.0f, 0.0f}, 1},      {&half, {0.0f, 0.0f, 0.2f, nan}, 1},
        {&half, {0.0f, 0.0f, 0.8f, 0.0f}, 0},    {&half, {nan, 0.0f, 0.8f, 0.0f}, 1},
        {&half, {0.0f, 0.0f, nan, 0.0f}, 1},
    };
    for (const Row& r : rows) {
        uint8_t flag = 7;
        insideSplitTree(*r.tree, &r.p, 1, 1.0f, &flag);
        EXPECT_EQ(flag, r.expected) << r.p.x << " " << r.p.y << " " << r.p.z;
    }
    uint8_t untouched = 7;
    const InsidePoint p{0.0f, 0.0f, 0.0f, 0.0f};
    insideSplitTree(half, &p, 0, 1.0f, &untouched);
    EXPECT_EQ(untouched, 7);
}

}  // namespace
