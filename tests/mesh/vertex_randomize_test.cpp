// Vertex randomisation and dispatch.
#include "mesh/vertex_randomize.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <tuple>

#include "base/random_table.h"
#include "mesh/vertex_normals.h"
#include "mesh_fixtures.h"

using meshtest::ObjectPtr;

namespace {

TEST(VertexRandomize, CubeOfTwentyFourVerticesStaysClosed)
{
    ObjectPtr cube = meshtest::cube24();
    computeVertexNormals(cube.get(), -1);
    resetTableRandom();
    randomizeVerticesAlongNormals(cube.get(), 1.0f);
    // Every original corner's three copies still coincide, and at least one moved.
    std::map<std::tuple<int, int, int>, std::vector<int>> corners;
    ObjectPtr before = meshtest::cube24();
    for (int i = 0; i < before->vertexCount; i++) {
        const Vector3& p = before->vertices[i].pos;
        corners[{int(p.x), int(p.y), int(p.z)}].push_back(i);
    }
    ASSERT_EQ(corners.size(), 8u);
    bool moved = false;
    for (auto& [key, list] : corners) {
        ASSERT_EQ(list.size(), 3u);
        const Vector3& a = cube->vertices[list[0]].pos;
        for (int i : list) {
            EXPECT_FLOAT_EQ(cube->vertices[i].pos.x, a.x);
            EXPECT_FLOAT_EQ(cube->vertices[i].pos.y, a.y);
            EXPECT_FLOAT_EQ(cube->vertices[i].pos.z, a.z);
        }
        moved |= a.x != before->vertices[list[0]].pos.x || a.y != before->vertices[list[0]].pos.y ||
                 a.z != before->vertices[list[0]].pos.z;
        EXPECT_EQ(cube->vertices[list[0]].mark, cube->vertices[list[1]].mark);  // one place key
    }
    EXPECT_TRUE(moved);
    EXPECT_EQ(randomIndex, 24);  // one draw per vertex, moved or not
}

TEST(VertexRandomize, AmplitudeFollowsTheExtentsAndTheTablePosition)
{
    // Extents 2, 4, 8 with factor 0.5: amplitude (4 + 8) / 3 x 0.025 = 0.1.
    // The first vertex moves along its normal by (r mod 10000) / 10000 x 0.1
    // where r is the table entry at the current position.
    ObjectPtr tri = meshtest::makeObject({{-1, -2, -4}, {1, 2, 4}, {1, -2, 4}}, {{0, 1, 2}});
    for (int i = 0; i < 3; i++) tri->vertices[i].normal = {0, 0, 1};
    resetTableRandom();
    for (int i = 0; i < 7; i++) nextTableRandom();
    int32_t r = randomTable[7];
    randomizeVerticesAlongNormals(tri.get(), 0.5f);
    EXPECT_NEAR(tri->vertices[0].pos.z, -4 + (r % 10000) / 10000.0 * 0.1, 1e-6);
    EXPECT_NEAR(tri->vertices[1].pos.z, 4 + (randomTable[8] % 10000) / 10000.0 * 0.1, 1e-6);
    EXPECT_EQ(randomIndex, 10);  // not rewound
    // The same table position gives the same result.
    ObjectPtr again = meshtest::makeObject({{-1, -2, -4}, {1, 2, 4}, {1, -2, 4}}, {{0, 1, 2}});
    for (int i = 0; i < 3; i++) again->vertices[i].normal = {0, 0, 1};
    randomIndex = 7;
    randomizeVerticesAlongNormals(again.get(), 0.5f);
    for (int i = 0; i < 3; i++) EXPECT_EQ(again->vertices[i].pos.z, tri->vertices[i].pos.z);
    // A non-finite factor changes nothing and draws nothing.
    randomIndex = 0;
    randomizeVerticesAlongNormals(again.get(), NAN);
    EXPECT_EQ(randomIndex, 0);
}

TEST(VertexRandomize, DispatchGivesEachFaceItsOwnMarkedVertex)
{
    // A fan of three faces around vertex 0; only vertex 0 is marked.
    ObjectPtr fan = meshtest::makeObject({{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {-1, 0, 0}, {0, 0, -1}},
                                         {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}});
    std::strcpy(fan->name, "FAN");
    fan->position = {1, 2, 3};
    fan->vertices[0].mark = 1;
    fan->vertices[0].uv = {0.5f, 0.25f};
    ObjectPtr out(dispatchVertices(fan.get()));
    ASSERT_TRUE(out);
    EXPECT_EQ(out->vertexCount, 4 + 3);
    EXPECT_EQ(out->faceCount, 3);
    int a = out->faces[0].v[0], b = out->faces[1].v[0], c = out->faces[2].v[0];
    EXPECT_NE(a, b);
    EXPECT_NE(b, c);
    EXPECT_NE(a, c);
    for (int v : {a, b, c}) EXPECT_EQ(out->vertices[v].uv.y, 0.25f);
    // The unmarked vertices stay shared.
    EXPECT_EQ(out->faces[0].v[2], out->faces[1].v[1]);
    EXPECT_EQ(out->faces[0].vp[1], &out->vertices[out->faces[0].v[1]]);
    EXPECT_STREQ(out->name, "FAN");
    EXPECT_EQ(out->position.y, 2.0f);
    fan->vertices[0].mark = 0;
    EXPECT_EQ(dispatchVertices(fan.get()), nullptr);
}

// Four separate triangles, all selected, uv 0.
ObjectPtr fourPieces()
{
    std::vector<Vector3> p;
    std::vector<meshtest::Tri> f;
    for (int i = 0; i < 4; i++) {
        p.push_back({3.0f * i, 0, 0});
        p.push_back({3.0f * i + 1, 0, 0});
        p.push_back({3.0f * i, 0, 1});
        f.push_back({3 * i, 3 * i + 1, 3 * i + 2});
    }
    ObjectPtr o = meshtest::makeObject(p, f);
    for (int i = 0; i < o->faceCount; i++) o->faces[i].select = 1;
    return o;
}

TEST(VertexRandomize, DispatchMapShiftsGroupsByWholeTiles)
{
    struct Row {
        int chance;
        bool anyMove;
    };
    for (Row r : {Row{999, false}, Row{1000, false}, Row{5000, false}, Row{-3, true}}) {
        ObjectPtr o = fourPieces();
        resetTableRandom();
        ObjectPtr out(dispatchMap(o.get(), r.chance));
        ASSERT_TRUE(out);
        EXPECT_EQ(randomIndex, 8);  // two draws per group
        bool moved = false;
        for (int i = 0; i < out->vertexCount; i++) {
            float u = out->vertices[i].uv.x, v = out->vertices[i].uv.y;
            EXPECT_TRUE(u == 0 || u == 1);
            EXPECT_TRUE(v == 0 || v == 1);
            moved |= u != 0 || v != 0;
        }
        EXPECT_EQ(moved, r.anyMove) << r.chance;
        for (int f = 0; f < out->faceCount; f++) {
            EXPECT_EQ(out->faces[f].select, 0);
            EXPECT_EQ(out->faces[f].tag, 0);
        }
    }
    // Chance 500: the shifts follow the table, group by group, and a group's
    // three corners move together.
    ObjectPtr o = fourPieces();
    resetTableRandom();
    ObjectPtr out(dispatchMap(o.get(), 500));
    for (int g = 0; g < 4; g++) {
        float su = randomTable[size_t(2 * g)] % 1000 > 500 ? 1.0f : 0.0f;
        float sv = randomTable[size_t(2 * g + 1)] % 1000 > 500 ? 1.0f : 0.0f;
        for (int k = 0; k < 3; k++) {
            EXPECT_EQ(out->vertices[3 * g + k].uv.x, su) << g;
            EXPECT_EQ(out->vertices[3 * g + k].uv.y, sv) << g;
        }
    }
    // Unselected faces come first; nothing selected gives a plain copy.
    ObjectPtr mixed = fourPieces();
    mixed->faces[0].select = 0;
    ObjectPtr joined(dispatchMap(mixed.get(), 999));
    ASSERT_EQ(joined->faceCount, 4);
    EXPECT_EQ(joined->vertices[joined->faces[0].v[0]].pos.x, 0.0f);
    // A mark other than 1 still counts as marked: no face is lost.
    ObjectPtr fives = fourPieces();
    for (int f = 0; f < 4; f++) fives->faces[f].select = 5;
    fives->faces[1].select = 0;
    ObjectPtr kept(dispatchMap(fives.get(), 999));
    EXPECT_EQ(kept->faceCount, 4);
    for (int f = 0; f < 4; f++) mixed->faces[f].select = 0;
    resetTableRandom();
    ObjectPtr copy(dispatchMap(mixed.get(), 500));
    EXPECT_EQ(copy->faceCount, 4);
    EXPECT_EQ(randomIndex, 0);
}

}  // namespace
