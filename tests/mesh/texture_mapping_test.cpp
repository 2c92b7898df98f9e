// Mapper selection, mirrorings and the two cylindrical mappers.
#include "mesh/texture_mapping.h"

#include <gtest/gtest.h>

#include <cmath>

#include "mesh/mesh_generators.h"
#include "mesh_fixtures.h"

using meshtest::ObjectPtr;

namespace {

// A point at angle u x 2 pi about the y axis (radius 1), at height y.
Vector3 atTurn(float u, float y) {
    double t = u * 2 * M_PI;
    return {float(std::sin(t)), y, float(std::cos(t))};
}

TEST(TextureMapping, MirroringTwiceRestoresAndFollowsTheSelection) {
    ObjectPtr grid = meshtest::flatGrid(2);
    for (int i = 0; i < grid->vertexCount; i++) grid->vertices[i].uv = {0.1f * i, 0.05f * i};
    ObjectPtr copy = meshtest::flatGrid(2);
    for (int i = 0; i < copy->vertexCount; i++) copy->vertices[i].uv = grid->vertices[i].uv;
    EXPECT_EQ(mapperInvertX(grid.get()), 9);
    EXPECT_FLOAT_EQ(grid->vertices[3].uv.x, 1 - 0.3f);
    mapperInvertX(grid.get());
    mapperInvertY(grid.get());
    mapperInvertY(grid.get());
    for (int i = 0; i < grid->vertexCount; i++) {
        EXPECT_FLOAT_EQ(grid->vertices[i].uv.x, copy->vertices[i].uv.x);
        EXPECT_FLOAT_EQ(grid->vertices[i].uv.y, copy->vertices[i].uv.y);
        EXPECT_EQ(grid->vertices[i].mark, 1);
    }
    // Only the selected face's corners change; its tag is its select.
    copy->faces[0].select = 5;
    EXPECT_EQ(mapperInvertY(copy.get()), 3);
    EXPECT_EQ(copy->faces[0].tag, 5);
    EXPECT_EQ(copy->faces[1].tag, 0);
    int changed = 0;
    for (int i = 0; i < copy->vertexCount; i++) changed += copy->vertices[i].uv.y != 0.05f * i;
    EXPECT_EQ(changed, 3);
}

TEST(TextureMapping, CylindricalSeamAndAxis) {
    struct Case {
        float u[3];
        float expected[3];
    };
    const Case cases[] = {
        {{0.95f, 0.05f, 0.10f}, {0.95f, 1.05f, 1.10f}},
        {{0.01f, 0.84f, 0.5f}, {0.01f, 0.84f, 0.5f}},
        {{0.90f, 0.20f, 0.14f}, {0.90f, 0.20f, 1.14f}},
    };
    for (const Case& c : cases) {
        ObjectPtr o = meshtest::makeObject({atTurn(c.u[0], 0), atTurn(c.u[1], 1), atTurn(c.u[2], 2)}, {{0, 1, 2}});
        mapCylindrical(o.get());
        for (int k = 0; k < 3; k++) EXPECT_NEAR(o->vertices[k].uv.x, c.expected[k], 1e-5) << c.u[k];
        EXPECT_FLOAT_EQ(o->vertices[0].uv.y, 0.0f);
        EXPECT_FLOAT_EQ(o->vertices[1].uv.y, 0.5f);
        EXPECT_FLOAT_EQ(o->vertices[2].uv.y, 1.0f);
        EXPECT_EQ(o->faces[0].tag, 0);
        EXPECT_EQ(o->vertices[0].mark, 0);
    }
    EXPECT_FLOAT_EQ(cylinderAngle(0, 0) / (2 * 3.1415927f), 0.75f);
    EXPECT_FLOAT_EQ(cylinderAngle(1, 0), 3.1415927f / 2);
    EXPECT_NEAR(cylinderAngle(-1, -1), 1.25 * M_PI, 1e-6);
}

TEST(TextureMapping, ZeroAxisRangeGivesVZero) {
    ObjectPtr flat = meshtest::makeObject({{1, 0, 0}, {0, 0, 1}, {-1, 0, 0}}, {{0, 1, 2}});
    mapCylindrical(flat.get());
    for (int k = 0; k < 3; k++) {
        EXPECT_EQ(flat->vertices[k].uv.y, 0.0f);
        EXPECT_TRUE(std::isfinite(flat->vertices[k].uv.x));
    }
}

TEST(TextureMapping, OrthoWrapsAroundTheLongestSide) {
    // A long box along z: v follows z, u the angle of (y, x).
    ObjectPtr box(newMeshObject());
    buildBoxMesh(box.get(), 1, 1, 4);
    mapCylindricalOrtho(box.get());
    for (int i = 0; i < box->vertexCount; i++) {
        const MeshVertex& v = box->vertices[i];
        EXPECT_FLOAT_EQ(v.uv.y, (v.pos.z + 2) / 4);
        float u = cylinderAngle(v.pos.y, v.pos.x) / (2 * 3.1415927f);
        EXPECT_TRUE(std::fabs(v.uv.x - u) < 1e-6f || std::fabs(v.uv.x - u - 1) < 1e-6f);
    }
    // Ties fall to x: a cube maps about x, so v follows x.
    ObjectPtr cube(newMeshObject());
    buildBoxMesh(cube.get(), 2, 2, 2);
    mapCylindricalOrtho(cube.get());
    for (int i = 0; i < cube->vertexCount; i++) EXPECT_FLOAT_EQ(cube->vertices[i].uv.y, (cube->vertices[i].pos.x + 1) / 2);
}

}  // namespace
