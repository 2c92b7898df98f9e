// The per-face normal steps: robust normals with their corner fallback, the
// plain local and world normals, and the shared-position accumulators.
#include "mesh/face_normals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "mesh/vertex_normals.h"
#include "mesh_fixtures.h"

namespace {

using meshtest::ObjectPtr;

struct RobustCase {
    Vector3 a, b, c;
    bool found;
    Vector3 normal;
};

TEST(RobustFaceNormal, FallsBackToAnotherCorner)
{
    const RobustCase cases[] = {
        {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, true, {0, 1, 0}},  // (c - a) x (b - a)
        // a and b closer than the fine tolerance: corners a and b have a zero
        // edge, corner c gives the same orientation.
        {{0, 0, 0}, {0.000009f, 0, 0}, {0, 0, 0.0005f}, true, {0, 1, 0}},
        {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, false, {0, 0, 0}},
        {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, false, {0, 0, 0}},  // collinear: every corner has parallel edges
    };
    for (const RobustCase& rc : cases) {
        ObjectPtr object = meshtest::makeObject({rc.a, rc.b, rc.c}, {{0, 1, 2}});
        bool found = computeFaceNormalAccumulate(&object->faces[0], object.get());
        const Vector3& n = object->faces[0].normal;
        EXPECT_EQ(found, rc.found);
        EXPECT_NEAR(n.x, rc.normal.x, 1e-5);
        EXPECT_NEAR(n.y, rc.normal.y, 1e-5);
        EXPECT_NEAR(n.z, rc.normal.z, 1e-5);
        for (int i = 0; i < 3; i++) EXPECT_NEAR(object->vertices[i].normal.y, rc.normal.y, 1e-5);
    }
}

// The robust normal as its definition reads, one float operation at a time.
bool referenceRobustNormal(const Vector3 p[3], Vector3* normal)
{
    *normal = {0.0f, 0.0f, 0.0f};
    const float eps = toleranceSmall;
    for (int k = 0; k < 3; k++) {
        const Vector3 &at = p[k], &q = p[(k + 1) % 3], &r = p[(k + 2) % 3];
        float e1x = q.x - at.x, e1y = q.y - at.y, e1z = q.z - at.z;
        float e2x = r.x - at.x, e2y = r.y - at.y, e2z = r.z - at.z;
        const float l1 = std::sqrt(e1x * e1x + e1y * e1y + e1z * e1z);
        const float l2 = std::sqrt(e2x * e2x + e2y * e2y + e2z * e2z);
        if (!(l1 > eps) || !(l2 > eps)) continue;
        e1x /= l1, e1y /= l1, e1z /= l1;
        e2x /= l2, e2y /= l2, e2z /= l2;
        if (!(std::fabs(e1x * e2x + e1y * e2y + e1z * e2z) < 1.0f - eps)) continue;
        const float nx = e2y * e1z - e2z * e1y, ny = e2z * e1x - e2x * e1z, nz = e2x * e1y - e2y * e1x;
        const float length = std::sqrt(nx * nx + ny * ny + nz * nz);
        if (!(length > 0.0f)) continue;
        *normal = {nx / length, ny / length, nz / length};
        return true;
    }
    return false;
}

bool sameBits(const Vector3& a, const Vector3& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Faces of every kind: plain, one short edge at each corner, nearly
// parallel edges, degenerate, huge and tiny coordinates, non-finite corners
// and corners outside the vertex array. With `plainGroups` every face of
// each other group of four (faces 0-3, 8-11, ...) is plain and in range.
ObjectPtr robustNormalFixture(int faces, uint32_t seed, bool plainGroups = false)
{
    uint32_t s = seed;
    auto next = [&s] {
        s = s * 1664525u + 1013904223u;
        return s >> 8;
    };
    auto coordinate = [&](float scale) { return (static_cast<float>(next() % 20001) / 10000.0f - 1.0f) * scale; };
    std::vector<Vector3> points;
    std::vector<std::array<int, 3>> triangles;
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    for (int f = 0; f < faces; f++) {
        const float scale = (next() % 4 == 0) ? 1e-3f : (next() % 4 == 0 ? 1e5f : 3.0f);
        Vector3 a{coordinate(scale), coordinate(scale), coordinate(scale)};
        Vector3 b{coordinate(scale), coordinate(scale), coordinate(scale)};
        Vector3 c{coordinate(scale), coordinate(scale), coordinate(scale)};
        const bool plain = plainGroups && (f / 4) % 2 == 0;
        switch (plain ? 8 : next() % 9) {
        case 0: b = {a.x + 0.000004f, a.y, a.z}; break;  // short edge a-b
        case 1: c = {b.x, b.y - 0.000004f, b.z}; break;  // short edge b-c
        case 2: a = c; break;
        case 3: c = {a.x + 2.0f * (b.x - a.x), a.y + 2.0f * (b.y - a.y), a.z + 2.0f * (b.z - a.z)}; break;
        case 4: c = {a.x + (b.x - a.x) * 3.0f, a.y + (b.y - a.y) * 3.0f + 1e-6f, a.z + (b.z - a.z) * 3.0f}; break;
        case 5: b.y = next() % 2 ? inf : nan; break;
        default: break;
        }
        const int base = static_cast<int>(points.size());
        points.insert(points.end(), {a, b, c});
        std::array<int, 3> t{base, base + 1, base + 2};
        if (!plain && next() % 23 == 0) t[next() % 3] = next() % 2 ? -1 : 1 << 20;
        triangles.push_back(t);
    }
    std::vector<meshtest::Tri> whole;
    for (int f = 0; f < faces; f++) whole.push_back({3 * f, 3 * f + 1, 3 * f + 2});
    ObjectPtr object = meshtest::makeObject(points, whole);
    for (int f = 0; f < faces; f++)
        for (int k = 0; k < 3; k++) object->faces[f].v[k] = triangles[static_cast<size_t>(f)][static_cast<size_t>(k)];
    refreshFaceVertexPointers(object.get());
    return object;
}

TEST(RobustFaceNormal, OneAndFourAtATimeGiveTheDefinitionsBits)
{
    int found = 0, missed = 0, wholeGroups = 0, partGroups = 0;
    for (uint32_t seed : {1u, 2u, 3u, 11u, 12u}) {
        ObjectPtr object = robustNormalFixture(403, seed, seed > 10);
        MeshObject* o = object.get();
        std::vector<Vector3> expected(static_cast<size_t>(o->faceCount));
        std::vector<bool> expectedFound(expected.size());
        for (int f = 0; f < o->faceCount; f++) {
            const int32_t* v = o->faces[f].v;
            bool inRange = true;
            for (int k = 0; k < 3; k++) inRange = inRange && v[k] >= 0 && v[k] < o->vertexCount;
            Vector3 corners[3];
            if (inRange)
                for (int k = 0; k < 3; k++) corners[k] = o->vertices[v[k]].pos;
            expectedFound[static_cast<size_t>(f)] =
                inRange && referenceRobustNormal(corners, &expected[static_cast<size_t>(f)]);
            if (!inRange) expected[static_cast<size_t>(f)] = {0.0f, 0.0f, 0.0f};
            found += expectedFound[static_cast<size_t>(f)];
            missed += !expectedFound[static_cast<size_t>(f)];
        }
        // Groups of four (from face 0) whose normals are all found, and groups
        // with one missed, both among those the ranges below take together.
        for (int f = 0; f + 4 <= o->faceCount; f += 4) {
            int inGroup = 0;
            for (int l = 0; l < 4; l++) inGroup += expectedFound[static_cast<size_t>(f + l)];
            wholeGroups += inGroup == 4;
            partGroups += inGroup < 4;
        }
        for (int f = 0; f < o->faceCount; f++) {
            o->faces[f].normal = {9.0f, 9.0f, 9.0f};
            EXPECT_EQ(computeRobustFaceNormal(o, &o->faces[f]), expectedFound[static_cast<size_t>(f)]) << f;
            EXPECT_TRUE(sameBits(o->faces[f].normal, expected[static_cast<size_t>(f)])) << f;
        }
        // Ranges of every length and start, and ranges past either end.
        const int ranges[][2] = {{0, 403}, {1, 2}, {3, 10}, {5, 400}, {-7, 6}, {398, 1000}, {200, 100}};
        for (const auto& range : ranges) {
            SCOPED_TRACE(range[0]);
            for (int f = 0; f < o->faceCount; f++) o->faces[f].normal = {9.0f, 9.0f, 9.0f};
            computeRobustFaceNormals(o, range[0], range[1]);
            for (int f = 0; f < o->faceCount; f++) {
                const bool inside = f >= range[0] && f < range[1];
                EXPECT_TRUE(
                    sameBits(o->faces[f].normal, inside ? expected[static_cast<size_t>(f)] : Vector3{9.0f, 9.0f, 9.0f}))
                    << f;
            }
        }
    }
    EXPECT_GT(found, 300);
    EXPECT_GT(missed, 100);
    EXPECT_GT(wholeGroups, 5);
    EXPECT_GT(partGroups, 5);
}

// The range form against computeFaceNormalAccumulate face by face: the same
// face normals and the same vertex sums, bit for bit, with corners shared
// between faces (so the order of the additions shows) and some outside the
// vertex array, over ranges of every length and start and past either end.
TEST(RobustFaceNormal, TheRangeAccumulationAddsAsFaceByFace)
{
    for (uint32_t seed : {4u, 5u, 13u}) {
        ObjectPtr byFace = robustNormalFixture(403, seed, seed > 10);
        ObjectPtr byRange = robustNormalFixture(403, seed, seed > 10);
        const int n = byFace->vertexCount;
        for (MeshObject* o : {byFace.get(), byRange.get()}) {
            for (int f = 0; f < o->faceCount; f++)
                for (int k = 0; k < 3; k++) {
                    int32_t& v = o->faces[f].v[k];
                    if (v >= 0 && v < n) v = (v * 7 + f) % n;
                }
            refreshFaceVertexPointers(o);
        }
        const int ranges[][2] = {{0, 403}, {1, 2}, {3, 10}, {5, 400}, {-7, 6}, {398, 1000}, {200, 100}};
        for (const auto& range : ranges) {
            SCOPED_TRACE(range[0]);
            for (MeshObject* o : {byFace.get(), byRange.get()}) {
                for (int i = 0; i < n; i++) o->vertices[i].normal = {0.5f * i, -0.25f, 1.0f / (i + 1)};
                for (int f = 0; f < o->faceCount; f++) o->faces[f].normal = {9.0f, 9.0f, 9.0f};
            }
            for (int f = std::max(range[0], 0); f < std::min(range[1], byFace->faceCount); f++)
                computeFaceNormalAccumulate(&byFace->faces[f], byFace.get());
            accumulateRobustFaceNormals(byRange.get(), range[0], range[1]);
            for (int f = 0; f < byFace->faceCount; f++)
                EXPECT_TRUE(sameBits(byFace->faces[f].normal, byRange->faces[f].normal)) << f;
            for (int i = 0; i < n; i++)
                EXPECT_TRUE(sameBits(byFace->vertices[i].normal, byRange->vertices[i].normal)) << i;
        }
    }
}

TEST(RobustFaceNormal, TheMarkedFormAddsToUnmarkedCornersOnly)
{
    ObjectPtr object = meshtest::makeObject({{0, 0, 0}, {1, 0, 0}, {0, 0, 1}}, {{0, 1, 2}});
    object->vertices[1].mark = -1;
    EXPECT_TRUE(computeFaceNormalAndAccumulate(&object->faces[0], object.get()));
    EXPECT_EQ(object->vertices[0].normal.y, 1.0f);
    EXPECT_EQ(object->vertices[1].normal.y, 0.0f);
    EXPECT_EQ(object->vertices[2].normal.y, 1.0f);
}

TEST(PlainFaceNormal, LocalAndWorld)
{
    ObjectPtr object = meshtest::makeObject({{0, 0, 0}, {1, 0, 0}, {0, 0, 1}}, {{0, 2, 1}});
    EXPECT_TRUE(computeFaceLocalNormal(&object->faces[0], object.get()));
    EXPECT_EQ(object->faces[0].normal.y, -1.0f);
    object->vertices[0].world = {0, 0, 0};
    object->vertices[1].world = {0, 2, 0};
    object->vertices[2].world = {0, 0, 2};
    EXPECT_TRUE(computeFaceWorldNormal(&object->faces[0], object.get()));
    EXPECT_EQ(object->faces[0].worldNormal.x, 1.0f);
    // A degenerate face gets (0, 0, 0), never a non-number.
    ObjectPtr line = meshtest::makeObject({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {{0, 1, 2}});
    computeFaceLocalNormal(&line->faces[0], line.get());
    EXPECT_EQ(line->faces[0].normal.x, 0.0f);
    EXPECT_FALSE(std::isnan(line->faces[0].normal.y));
}

// A seam: vertices 0 and 3 share a position, each used by its own face.
ObjectPtr seamPair()
{
    ObjectPtr object =
        meshtest::makeObject({{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {0, 0, 0}, {0, 1, 0}}, {{0, 2, 1}, {3, 4, 2}});
    computePositionKeys(object.get());
    for (int i = 0; i < object->vertexCount; i++) object->vertices[i].flag = 1;
    return object;
}

TEST(SharedFaceNormal, VerticesAtOnePositionReceiveEachOthersFaces)
{
    ObjectPtr object = seamPair();
    accumulateFaceNormalShared(&object->faces[0], object.get());
    accumulateFaceNormalShared(&object->faces[1], object.get());
    // Face 0 is (0, -1, 0), face 1 (-1, 0, 0): both reach vertices 0 and 3.
    for (int v : {0, 3}) {
        EXPECT_EQ(object->vertices[v].normal.x, -1.0f);
        EXPECT_EQ(object->vertices[v].normal.y, -1.0f);
        EXPECT_EQ(object->vertices[v].mark, 2);
    }
    EXPECT_EQ(object->vertices[2].mark, 2);  // a corner of both faces
    EXPECT_EQ(object->vertices[4].mark, 1);
}

TEST(SharedFaceNormal, AnUnflaggedVertexReceivesNothing)
{
    ObjectPtr object = seamPair();
    object->vertices[3].flag = 0;
    accumulateFaceNormalShared(&object->faces[0], object.get());
    EXPECT_EQ(object->vertices[3].normal.y, 0.0f);
    EXPECT_EQ(object->vertices[3].mark, 0);
}

TEST(SharedFaceNormal, AWholeWindowEqualsThePlainSearch)
{
    ObjectPtr plain = seamPair();
    ObjectPtr window = seamPair();
    window->sortWindow = -1;
    for (int f = 0; f < 2; f++) {
        accumulateFaceNormalShared(&plain->faces[f], plain.get());
        accumulateFaceNormalSharedWindow(&window->faces[f], window.get());
    }
    for (int i = 0; i < plain->vertexCount; i++) {
        EXPECT_EQ(plain->vertices[i].normal.x, window->vertices[i].normal.x);
        EXPECT_EQ(plain->vertices[i].normal.y, window->vertices[i].normal.y);
        EXPECT_EQ(plain->vertices[i].mark, window->vertices[i].mark);
    }
    // A window of 0 looks only between the face's own corners.
    ObjectPtr narrow = seamPair();
    narrow->sortWindow = 0;
    accumulateFaceNormalSharedWindow(&narrow->faces[0], narrow.get());  // corners 0 to 2: not vertex 3
    EXPECT_EQ(narrow->vertices[3].mark, 0);
}

TEST(SharedFaceNormal, TheCoincidentTableListsTheCandidates)
{
    ObjectPtr object = seamPair();
    std::vector<int32_t> table(static_cast<size_t>(object->vertexCount) * 32, -1);
    table[0 * 32] = 3;  // vertex 0 lists vertex 3 ...
    table[3 * 32] = 0;
    table[1 * 32] = 4;  // ... and a table may join what positions do not
    object->coincidentVertices = table.data();
    accumulateFaceNormalShared(&object->faces[0], object.get());
    EXPECT_EQ(object->vertices[3].mark, 1);
    EXPECT_EQ(object->vertices[4].mark, 1);
    EXPECT_EQ(object->vertices[0].mark, 1);  // each vertex once per face
    object->coincidentVertices = nullptr;
}

TEST(SharedFaceNormal, ADegenerateFaceGivesAZeroNormal)
{
    ObjectPtr object = meshtest::makeObject({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {{0, 1, 2}});
    computePositionKeys(object.get());
    for (int i = 0; i < 3; i++) object->vertices[i].flag = 1;
    accumulateFaceNormalShared(&object->faces[0], object.get());
    EXPECT_EQ(object->faces[0].normal.x, 0.0f);
    EXPECT_EQ(object->faces[0].normal.y, 0.0f);
    EXPECT_EQ(object->faces[0].normal.z, 0.0f);
    for (int i = 0; i < 3; i++) EXPECT_FALSE(std::isnan(object->vertices[i].normal.x));
}

}  // namespace
