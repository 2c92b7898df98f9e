// NURBS and NURBSLOW smoothing subdivision and the NaN clean-up.
#include "mesh/smoothing_subdivision.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "mesh/face_topology.h"
#include "mesh/mesh_weld.h"
#include "tests/mesh/mesh_fixtures.h"

namespace {

using meshtest::ObjectPtr;

int openEdges(MeshObject* o)
{
    ObjectPtr welded(weldMesh(o, 1e-4f, -1.0f));
    computeFaceNeighbours(welded.get());
    int open = 0;
    for (int f = 0; f < welded->faceCount; f++) {
        for (int e = 0; e < 3; e++) open += welded->faces[f].neighbour[e] < 0 ? 1 : 0;
    }
    return open;
}

float maxRadius(const MeshObject* o)
{
    float r = 0.0f;
    for (int i = 0; i < o->vertexCount; i++) {
        const Vector3& p = o->vertices[i].pos;
        r = std::fmax(r, std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z));
    }
    return r;
}

TEST(SmoothingSubdivision, NurbsOnACubeGivesARoundedClosedSolid)
{
    ObjectPtr cube = meshtest::cube8();
    ObjectPtr r(applyNurbs(cube.get()));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->faceCount, 108);
    EXPECT_EQ(openEdges(r.get()), 0);
    // The corners (radius sqrt 3) moved inwards; nothing grew outwards.
    EXPECT_LT(maxRadius(r.get()), std::sqrt(3.0f) - 0.1f);
    for (int i = 0; i < r->vertexCount; i++) {
        const Vector3& p = r->vertices[i].pos;
        EXPECT_LE(std::fabs(p.x), 1.0f + 1e-5f);
        EXPECT_LE(std::fabs(p.y), 1.0f + 1e-5f);
        EXPECT_LE(std::fabs(p.z), 1.0f + 1e-5f);
        EXPECT_NEAR(std::sqrt(r->vertices[i].normal.x * r->vertices[i].normal.x +
                              r->vertices[i].normal.y * r->vertices[i].normal.y +
                              r->vertices[i].normal.z * r->vertices[i].normal.z),
                    1.0f, 1e-4f);
    }
}

TEST(SmoothingSubdivision, NurbsLowOnOneTriangleGivesFourFlatFaces)
{
    ObjectPtr tri = meshtest::makeObject({{0, 0, 0}, {2, 0, 0}, {0, 0, 2}}, {{0, 2, 1}});
    ObjectPtr r(applyNurbsLow(tri.get()));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->faceCount, 4);
    EXPECT_EQ(r->vertexCount, 6);
    for (int i = 0; i < r->vertexCount; i++) {
        const Vector3& p = r->vertices[i].pos;
        EXPECT_EQ(p.y, 0.0f);
        // Every vertex lies on the open border: corners and midpoints stay.
        const bool corner = (p.x == 0 || p.x == 2 || p.x == 1) && (p.z == 0 || p.z == 2 || p.z == 1) && p.x + p.z <= 2;
        EXPECT_TRUE(corner) << p.x << " " << p.z;
    }
}

TEST(SmoothingSubdivision, TwoSelectedFacesOfTwelveAreSmoothedAlone)
{
    ObjectPtr cube = meshtest::cube8();
    cube->faces[2].select = 1;
    cube->faces[3].select = 1;
    ObjectPtr r(applyNurbs(cube.get()));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->faceCount, 10 + 18);
    // The selected square is flat with open outer edges: nothing of it moves
    // off its plane, and the ten others keep their corners.
    int onCorners = 0;
    for (int i = 0; i < r->vertexCount; i++) {
        const Vector3& p = r->vertices[i].pos;
        if (std::fabs(p.x) == 1 && std::fabs(p.y) == 1 && std::fabs(p.z) == 1) onCorners++;
    }
    EXPECT_GE(onCorners, 8);
    // Appended, not welded: the selected part brings vertices of its own.
    EXPECT_GT(r->vertexCount, 8 + 16 - 4);
}

TEST(SmoothingSubdivision, UvSeamSurvivesTheWeld)
{
    ObjectPtr cube = meshtest::cube24();
    for (int i = 0; i < cube->vertexCount; i++)
        cube->vertices[i].uv = {static_cast<float>(i / 4), static_cast<float>(i % 4)};
    for (int f = 0; f < cube->faceCount; f++) cube->faces[f].tag = 0;
    ObjectPtr r(applyNurbsLow(cube.get()));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->faceCount, 48);
    // Welded for the smoothing (closed, corners moved in) and split again.
    EXPECT_LT(maxRadius(r.get()), std::sqrt(3.0f) - 0.05f);
    EXPECT_GT(r->vertexCount, 26);
}

TEST(SmoothingSubdivision, HighValenceVertexIsAveragedOverAllItsNeighbours)
{
    // A closed double cone of 300 sides: each apex is used by 300 faces.
    const int sides = 300;
    std::vector<Vector3> p = {{0, 1, 0}, {0, -1, 0}};
    for (int k = 0; k < sides; k++) {
        const float a = 2.0f * 3.14159265f * k / sides;
        p.push_back({std::cos(a), 0.0f, std::sin(a)});
    }
    std::vector<meshtest::Tri> f;
    for (int k = 0; k < sides; k++) {
        f.push_back({0, 2 + k, 2 + (k + 1) % sides});
        f.push_back({1, 2 + (k + 1) % sides, 2 + k});
    }
    ObjectPtr cone = meshtest::makeObject(p, f);
    ObjectPtr r(applyNurbsLow(cone.get()));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->faceCount, 4 * 2 * sides);
    float top = -1.0f;
    for (int i = 0; i < r->vertexCount; i++) {
        ASSERT_TRUE(std::isfinite(r->vertices[i].pos.y));
        top = std::fmax(top, r->vertices[i].pos.y);
    }
    // The apex sinks towards its neighbours but stays above the equator.
    EXPECT_LT(top, 0.9f);
    EXPECT_GT(top, 0.1f);
}

TEST(SmoothingSubdivision, RemoveNanGeometryDropsExactlyTheFacesOfANanVertex)
{
    ObjectPtr grid = meshtest::flatGrid(3);  // 16 vertices, 18 faces
    EXPECT_FALSE(removeNanGeometry(grid.get()));
    EXPECT_EQ(grid->faceCount, 18);
    EXPECT_EQ(grid->vertexCount, 16);
    // Vertex 5 (an inner one) is used by 6 faces.
    int using5 = 0;
    for (int i = 0; i < grid->faceCount; i++) {
        for (int c = 0; c < 3; c++) using5 += grid->faces[i].v[c] == 5 ? 1 : 0;
    }
    grid->vertices[5].pos.y = std::nanf("");
    grid->vertices[0].uv.x = std::nanf("");
    grid->rotation.y = std::nanf("");
    EXPECT_TRUE(removeNanGeometry(grid.get()));
    EXPECT_EQ(grid->faceCount, 18 - using5);
    // Vertex 5 goes, and so does corner 0, whose two faces both use vertex 5.
    EXPECT_EQ(grid->vertexCount, 14);
    EXPECT_EQ(grid->rotation.y, 0.0f);
    for (int i = 0; i < grid->vertexCount; i++) {
        EXPECT_FALSE(std::isnan(grid->vertices[i].pos.y));
        EXPECT_FALSE(std::isnan(grid->vertices[i].uv.x));
    }
    EXPECT_FALSE(removeNanGeometry(grid.get()));
}

TEST(SmoothingSubdivision, DegenerateOrMissingInputGivesNothing)
{
    ObjectPtr flat = meshtest::makeObject({{0, 0, 0}, {0, 0, 0}, {1, 0, 0}}, {{0, 1, 2}});
    EXPECT_EQ(applyNurbs(flat.get()), nullptr);
    ObjectPtr empty(newMeshObject());
    EXPECT_EQ(applyNurbsLow(empty.get()), nullptr);
    EXPECT_EQ(applyNurbs(nullptr), nullptr);
}

}  // namespace
