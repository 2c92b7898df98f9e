// Replication of an object onto the connected groups of marked faces.
#include "mesh/face_group_replication.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "mesh_fixtures.h"

using meshtest::ObjectPtr;

namespace {

// A base quad (unmarked) and one marked strip per entry of `tips`: strip k
// stands on (5k, 0, 0) .. (5k + 1, 0, 0), its top edge moved by tips[k] from
// the foot, texture v 0 at the foot and 1 at the top (0.5 at the centre), as
// a fan of four faces round its centre. The centre vertex of strip k has
// colour (0.1 (k + 1), 0.2, 0.3, 0.4) and uv2 (k, 7); the others are zero.
ObjectPtr strips(const std::vector<Vector3>& tips)
{
    std::vector<Vector3> p = {{-10, 0, -10}, {10, 0, -10}, {10, 0, 10}, {-10, 0, 10}};
    std::vector<meshtest::Tri> f = {{0, 1, 2}, {0, 2, 3}};
    for (size_t k = 0; k < tips.size(); k++) {
        const float x = 5.0f * k;
        const Vector3 t = tips[k];
        const int b = static_cast<int>(p.size());
        p.insert(p.end(), {{x, 0, 0},
                           {x + 1, 0, 0},
                           {x + 1 + t.x, t.y, t.z},
                           {x + t.x, t.y, t.z},
                           {x + 0.5f + t.x / 2, t.y / 2, t.z / 2}});
        for (int e = 0; e < 4; e++) f.push_back({b + 4, b + e, b + (e + 1) % 4});
    }
    ObjectPtr o = meshtest::makeObject(p, f);
    for (int i = 4; i < o->vertexCount; i++) {
        const int k = (i - 4) / 5, corner = (i - 4) % 5;
        o->vertices[i].uv = {0.0f, corner == 4 ? 0.5f : (corner < 2 ? 0.0f : 1.0f)};
        if (corner == 4) {
            o->vertices[i].colour[0] = 0.1f * (k + 1);
            o->vertices[i].colour[1] = 0.2f;
            o->vertices[i].colour[2] = 0.3f;
            o->vertices[i].colour[3] = 0.4f;
            o->vertices[i].uv2 = {static_cast<float>(k), 7.0f};
        }
    }
    for (int i = 2; i < o->faceCount; i++) o->faces[i].select = 1;
    return o;
}

// One triangle: the origin, the x and the y unit points.
ObjectPtr triangle() { return meshtest::makeObject({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}); }

Vector3 sub(Vector3 a, Vector3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }

void expectNear(Vector3 a, Vector3 b)
{
    EXPECT_NEAR(a.x, b.x, 1e-4f);
    EXPECT_NEAR(a.y, b.y, 1e-4f);
    EXPECT_NEAR(a.z, b.z, 1e-4f);
}

TEST(FaceGroupReplication, ThreeStripsGiveThreeMarkedCopiesAfterTheUnmarkedFaces)
{
    ObjectPtr o = strips({{0, 2, 0}, {0, 2, 0}, {0, 2, 0}});
    ObjectPtr r = triangle();
    ASSERT_TRUE(replicateOntoFaceGroups(o.get(), r.get(), 1));
    ASSERT_EQ(o->faceCount, 2 + 3);
    ASSERT_EQ(o->vertexCount, 4 + 3 * 3);
    for (int f = 0; f < o->faceCount; f++) {
        EXPECT_EQ(o->faces[f].select, f < 2 ? 0 : 1) << f;
        EXPECT_EQ(o->faces[f].tag, 0);
        for (int c = 0; c < 3; c++) EXPECT_EQ(o->faces[f].vp[c], &o->vertices[o->faces[f].v[c]]);
    }
    for (int i = 4; i < o->vertexCount; i++) EXPECT_EQ(o->vertices[i].flag, 1) << i;
    EXPECT_EQ(o->modified, 1);
}

TEST(FaceGroupReplication, ModeOneStandsOnTheFootTowardsTheTip)
{
    const float s = std::sqrt(0.5f);
    ObjectPtr o = strips({{0, 2, 0}, {2, 2, 0}});
    ObjectPtr r = triangle();
    ASSERT_TRUE(replicateOntoFaceGroups(o.get(), r.get(), 1));
    // Copy k: vertices 4 + 3k .. 4 + 3k + 2; the foot means are (0.5, 0, 0) and (5.5, 0, 0).
    expectNear(o->vertices[4].pos, {0.5f, 0, 0});
    expectNear(o->vertices[6].pos, {0.5f, 1, 0});
    expectNear(o->vertices[7].pos, {5.5f, 0, 0});
    expectNear(o->vertices[9].pos, {5.5f + s, s, 0});  // unscaled, along the tilted strip
    const Vector3 x = sub(o->vertices[8].pos, o->vertices[7].pos);
    EXPECT_NEAR(x.x * s + x.y * s, 0.0f, 1e-4f);  // the copy's x stays across its y
    EXPECT_NEAR(std::sqrt(x.x * x.x + x.y * x.y + x.z * x.z), 1.0f, 1e-4f);
}

TEST(FaceGroupReplication, ModeZeroTakesTheBoxCentreAndAxes)
{
    ObjectPtr o = strips({{0, 2, 0}});
    ObjectPtr r = triangle();
    ASSERT_TRUE(replicateOntoFaceGroups(o.get(), r.get(), 0));
    expectNear(o->vertices[4].pos, {0.5f, 1.0f, 0.0f});  // the strip's box centre
    // The copy's x and y map onto two different box axes, which are the
    // strip's own x, y and z directions up to sign.
    auto axisOf = [](Vector3 d) {
        const float a[3] = {std::fabs(d.x), std::fabs(d.y), std::fabs(d.z)};
        for (int k = 0; k < 3; k++) {
            if (std::fabs(a[k] - 1.0f) < 1e-4f) return k;
        }
        return -1;
    };
    const int ax = axisOf(sub(o->vertices[5].pos, o->vertices[4].pos));
    const int ay = axisOf(sub(o->vertices[6].pos, o->vertices[4].pos));
    EXPECT_GE(ax, 0);
    EXPECT_GE(ay, 0);
    EXPECT_NE(ax, ay);
}

TEST(FaceGroupReplication, CopiesCarryTheirGroupsColourAndSecondTexture)
{
    ObjectPtr o = strips({{0, 2, 0}, {0, 2, 0}, {0, 2, 0}});
    ObjectPtr r = triangle();
    ASSERT_TRUE(replicateOntoFaceGroups(o.get(), r.get(), 0));
    for (int k = 0; k < 3; k++) {
        for (int j = 0; j < 3; j++) {
            const MeshVertex& v = o->vertices[4 + 3 * k + j];
            EXPECT_FLOAT_EQ(v.colour[0], 0.1f * (k + 1));
            EXPECT_FLOAT_EQ(v.colour[3], 0.4f);
            EXPECT_FLOAT_EQ(v.uv2.x, static_cast<float>(k));
            EXPECT_FLOAT_EQ(v.uv2.y, 7.0f);
        }
    }
}

TEST(FaceGroupReplication, RefusalsKeepTheGeometry)
{
    ObjectPtr r = triangle();
    ObjectPtr empty = meshtest::makeObject({}, {});
    struct Row {
        const char* name;
        int marks;  // 0 none, 1 the strips, 2 every face
        bool footless;
        const MeshObject* replicate;
        int mode;
    };
    const Row rows[] = {
        {"no marks", 0, false, r.get(), 0},       {"all marked", 2, false, r.get(), 0},
        {"null replicate", 1, false, nullptr, 0}, {"empty replicate", 1, false, empty.get(), 1},
        {"unknown mode", 1, false, r.get(), 2},   {"no foot in mode 1", 1, true, r.get(), 1},
    };
    for (const Row& row : rows) {
        ObjectPtr o = strips({{0, 2, 0}, {0, 2, 0}});
        if (row.marks != 1) {
            for (int f = 0; f < o->faceCount; f++) o->faces[f].select = row.marks == 2;
        }
        if (row.footless) {
            for (int i = 9; i < 14; i++) o->vertices[i].uv.y = 0.5f;  // the second strip
        }
        o->faces[0].tag = 9;
        EXPECT_FALSE(replicateOntoFaceGroups(o.get(), row.replicate, row.mode)) << row.name;
        EXPECT_EQ(o->faceCount, 10) << row.name;
        EXPECT_EQ(o->vertexCount, 14) << row.name;
        EXPECT_EQ(o->faces[0].tag, 9) << row.name;
    }
}

}  // namespace
