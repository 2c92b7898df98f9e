// The edge bevel: insets, strips and corner fans of a cube, checked as a
// closed solid against the volume of the bevelled cube; widths that halve;
// a corner of more strips than the chain holds.
#include "mesh/mesh_bevel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "mesh/mesh_generators.h"
#include "mesh_fixtures.h"
#include "mesh_geometry_checks.h"

using meshtest::ObjectPtr;

namespace {

TEST(MeshBevel, CubeGetsInsetsStripsAndCornerFans)
{
    ObjectPtr cube(newMeshObject());
    buildCubeMeshOutward(cube.get(), 2, 2, 2);
    std::strcpy(cube->name, "crate");
    ObjectPtr bevelled(bevelMesh(cube.get(), 0.4f));
    // 6 insets of 2 faces, 12 strips of 2, 8 corners of one proper and one
    // zero-area triangle.
    ASSERT_EQ(bevelled->faceCount, 12 + 24 + 16);
    ASSERT_EQ(bevelled->vertexCount, 24 + 48 + 48);
    EXPECT_STREQ(bevelled->name, "crate");
    // Inset corners moved 0.4 towards the middle of their side, diagonally.
    float d = 1 - 0.4f / std::sqrt(2.0f);
    for (int i = 0; i < 24; i++) {
        const Vector3& p = bevelled->vertices[i].pos;
        int onSide = 0, inset = 0;
        for (float c : {p.x, p.y, p.z}) {
            onSide += std::fabs(std::fabs(c) - 1) < 1e-5f;
            inset += std::fabs(std::fabs(c) - d) < 1e-5f;
        }
        EXPECT_EQ(onSide, 1) << i;
        EXPECT_EQ(inset, 2) << i;
        EXPECT_EQ(bevelled->vertices[i].uv.x, 0.0f);
    }
    // Closed, wound opposite to the source, enclosing the cube less its 12
    // edge wedges (legs e, length 2 (1 - e)) and, in each corner block of
    // side e, all but the tetrahedron u + v + w <= e (in e - coordinates).
    EXPECT_TRUE(meshtest::isClosedByPosition(bevelled.get()));
    double e = 0.4 / std::sqrt(2.0);
    double expected = 8 - 12 * (e * e / 2) * 2 * (1 - e) - 8 * (e * e * e - e * e * e / 6);
    EXPECT_NEAR(-meshtest::signedVolume(bevelled.get()), expected, 1e-4);
    for (int f = 0; f < bevelled->faceCount; f++) {
        EXPECT_EQ(bevelled->faces[f].tag, 0);
        EXPECT_EQ(bevelled->faces[f].select, 0);
    }
}

TEST(MeshBevel, WidthHalvesToFitTheShortestEdge)
{
    ObjectPtr slab(newMeshObject());
    buildCubeMeshOutward(slab.get(), 0.5f, 2, 2);  // the x sides have an edge of 0.5
    ObjectPtr bevelled(bevelMesh(slab.get(), 0.4f));
    // Inset corners of the 0.5 x 2 sides (y = +-1, z = +-1) move 0.2 from
    // their corner; those of the 2 x 2 sides (x = +-0.25) keep 0.4.
    int narrow = 0, wide = 0;
    for (int i = 0; i < 24; i++) {
        const Vector3& p = bevelled->vertices[i].pos;
        Vector3 corner = {std::copysign(0.25f, p.x), std::copysign(1.0f, p.y), std::copysign(1.0f, p.z)};
        float dx = p.x - corner.x, dy = p.y - corner.y, dz = p.z - corner.z;
        float moved = std::sqrt(dx * dx + dy * dy + dz * dz);
        if (std::fabs(std::fabs(p.x) - 0.25f) < 1e-6f) {
            EXPECT_NEAR(moved, 0.4f, 1e-5) << i;
            wide++;
        } else {
            EXPECT_NEAR(moved, 0.2f, 1e-5) << i;
            narrow++;
        }
    }
    EXPECT_EQ(wide, 8);
    EXPECT_EQ(narrow, 16);
}

TEST(MeshBevel, CornerOfManyStripsStaysInBounds)
{
    // 200 side faces meet at the cone's tip: more than the corner chain holds.
    ObjectPtr cone(newMeshObject());
    buildConeMesh(cone.get(), 2, 1, 200);
    ObjectPtr bevelled(bevelMesh(cone.get(), 0.4f));
    ASSERT_GT(bevelled->faceCount, 0);
    EXPECT_LE(bevelled->vertexCount, 16 * 800);
    for (int f = 0; f < bevelled->faceCount; f++) {
        for (int k = 0; k < 3; k++) {
            ASSERT_GE(bevelled->faces[f].v[k], 0);
            ASSERT_LT(bevelled->faces[f].v[k], bevelled->vertexCount);
        }
    }
}

TEST(MeshBevel, EmptySourceGivesAnEmptyResult)
{
    ObjectPtr empty(newMeshObject());
    ObjectPtr bevelled(bevelMesh(empty.get(), 0.4f));
    EXPECT_EQ(bevelled->faceCount, 0);
    EXPECT_EQ(bevelled->vertexCount, 0);
}

}  // namespace
