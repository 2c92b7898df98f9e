// The border close-merge: grid step, border pairs and the marked faces.
#include "mesh/border_close.h"

#include <gtest/gtest.h>

#include <cmath>

#include "mesh/edge_tessellation.h"
#include "mesh/vertex_normals.h"
#include "mesh_fixtures.h"
#include "mesh_geometry_checks.h"

namespace {

using meshtest::ObjectPtr;

// The faces on the +y side of a closed mesh moved onto copies of their
// vertices lifted by gap: a slit all round the lid.
ObjectPtr withLidGap(const MeshObject* closed, float gap)
{
    std::vector<Vector3> p;
    for (int i = 0; i < closed->vertexCount; i++) p.push_back(closed->vertices[i].pos);
    // Maps a vertex to its lifted copy, with -1 for none yet. Sharing one copy among the lid faces
    // keeps the lid in one piece, so the slit runs round its rim only.
    std::vector<int> copy(closed->vertexCount, -1);
    std::vector<meshtest::Tri> f;
    for (int k = 0; k < closed->faceCount; k++) {
        const int32_t* v = closed->faces[k].v;
        // A face belongs to the lid when all three corners are at the top. A side face that
        // touches the top with one or two corners keeps the old vertices, and that opens the slit.
        bool lid = true;
        for (int c = 0; c < 3; c++) lid &= closed->vertices[v[c]].pos.y > 0.99f;
        int corner[3];
        for (int c = 0; c < 3; c++) {
            corner[c] = v[c];
            if (!lid) continue;
            if (copy[v[c]] < 0) {
                // The index is taken before the push, when the size is still the position the copy
                // will get.
                copy[v[c]] = int(p.size());
                Vector3 q = closed->vertices[v[c]].pos;
                p.push_back({q.x, q.y + gap, q.z});
            }
            corner[c] = copy[v[c]];
        }
        f.push_back({corner[0], corner[1], corner[2]});
    }
    ObjectPtr o = meshtest::makeObject(p, f);
    computeVertexNormals(o.get(), -1);
    return o;
}

TEST(CloseMergeBorders, LidSlitClosesOnSmallAndSortedObjects)
{
    ObjectPtr cube = meshtest::cube8();
    ObjectPtr a(tesselateMesh(cube.get()));
    ObjectPtr b(tesselateMesh(a.get()));
    // Splitting adds one vertex per edge, so the cube goes from 8 vertices to 26, 98 and 386.
    ObjectPtr c(tesselateMesh(b.get()));  // 386 vertices: sorted, windowed search
    for (const MeshObject* closed : {cube.get(), c.get()}) {
        ObjectPtr o = withLidGap(closed, 0.001f);
        ASSERT_FALSE(meshtest::isClosedByPosition(o.get()));
        closeMergeBorders(o.get());
        EXPECT_TRUE(meshtest::isClosedByPosition(o.get())) << closed->vertexCount;
        int rim = 0;
        for (int i = 0; i < o->vertexCount; i++) {
            // After the merge a work value of -1 tells the vertices that were moved as border
            // pairs.
            if (o->vertices[i].work != -1) continue;
            rim++;
            // The two sides of the slit, at 1 and 1.001, meet halfway.
            EXPECT_NEAR(o->vertices[i].pos.y, 1.0005f, 1e-5);
        }
        // Keeps the loop above from passing when no vertex was merged at all.
        EXPECT_GT(rim, 0);
        for (int f = 0; f < o->faceCount; f++) EXPECT_EQ(o->faces[f].select, 0) << f;
        EXPECT_EQ(o->modified, 1);
    }
}

TEST(CloseMergeBorders, FlatGridHasStepZeroAndStaysFinite)
{
    // The step is the mean over the edges of their smallest axis difference. In a flat grid every
    // edge has a difference of 0 on one axis, so the step is 0 and dividing by it would give
    // values that are not finite.
    ObjectPtr grid = meshtest::flatGrid(3);
    computeVertexNormals(grid.get(), -1);
    closeMergeBorders(grid.get());
    for (int i = 0; i < grid->vertexCount; i++) {
        EXPECT_TRUE(std::isfinite(grid->vertices[i].pos.x));
        EXPECT_TRUE(std::isfinite(grid->vertices[i].pos.z));
    }
}

TEST(CloseMergeBorders, SnapsEveryCoordinateToTheEdgeStep)
{
    ObjectPtr o = meshtest::makeObject(
        {{0.13f, 0.27f, 0.05f}, {1.31f, 0.42f, 0.19f}, {0.44f, 1.53f, 0.36f}, {0.52f, 0.61f, 1.77f}},
        {{0, 1, 2}, {0, 3, 1}, {0, 2, 3}, {1, 3, 2}});
    // The step has to be worked out here, before the merge moves the vertices. Edge 0-1 differs by
    // 1.18, 0.15 and 0.14, so it adds 0.14. Each of the six edges counts twice, once per face,
    // which gives 2.46 / 12 = 0.205.
    double sum = 0;
    for (int f = 0; f < 4; f++) {
        for (int k = 0; k < 3; k++) {
            const Vector3& p = o->vertices[o->faces[f].v[k]].pos;
            const Vector3& q = o->vertices[o->faces[f].v[(k + 1) % 3]].pos;
            sum += std::min({std::fabs(p.x - q.x), std::fabs(p.y - q.y), std::fabs(p.z - q.z)});
        }
    }
    const double s = sum / 12;
    computeVertexNormals(o.get(), -1);
    closeMergeBorders(o.get());
    for (int i = 0; i < 4; i++) {
        for (float x : {o->vertices[i].pos.x, o->vertices[i].pos.y, o->vertices[i].pos.z}) {
            // A snapped coordinate is a whole number of steps, so the quotient must lie close to
            // an integer.
            const double steps = x / s;
            EXPECT_NEAR(steps, std::round(steps), 1e-3) << i;
        }
    }
}

TEST(CloseMergeBorders, EarlierOfTwoDuplicateFacesIsMarked)
{
    // The two faces share no vertex index, only positions, so the duplicate has to be found by
    // where the corners lie.
    ObjectPtr o = meshtest::makeObject({{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {0, 0, 0}, {1, 0, 0}, {0, 0, 1}},
                                       {{0, 1, 2}, {3, 4, 5}});
    computeVertexNormals(o.get(), -1);
    closeMergeBorders(o.get());
    EXPECT_EQ(o->faces[0].select, 1);
    EXPECT_EQ(o->faces[1].select, 0);
}

TEST(CloseMergeBorders, CollapsedFaceIsMarked)
{
    // Vertices 1 and 2 lie at the same place, so the face has two equal corners and no area,
    // although its indices differ.
    ObjectPtr o = meshtest::makeObject({{0, 0, 0}, {1, 0, 0}, {1, 0, 0}}, {{0, 1, 2}});
    closeMergeBorders(o.get());
    EXPECT_EQ(o->faces[0].select, 1);
}

TEST(CloseMergeBorders, WeldedSeamsAreNoBorder)
{
    // The sides of this cube have their own vertices, repeated at the same positions along the
    // seams. By index every side has an open rim, but by position each edge has its partner, so
    // nothing counts as border.
    ObjectPtr cube = meshtest::cube24();
    computeVertexNormals(cube.get(), -1);
    // The merge changes the object in place, so the positions to compare with must be copied
    // first.
    ObjectPtr before(MeshObject_duplicate(cube.get()));
    closeMergeBorders(cube.get());
    for (int i = 0; i < cube->vertexCount; i++) {
        EXPECT_EQ(cube->vertices[i].work, 0) << i;
        EXPECT_FLOAT_EQ(cube->vertices[i].pos.x, before->vertices[i].pos.x);
    }
    for (int f = 0; f < cube->faceCount; f++) EXPECT_EQ(cube->faces[f].select, 0) << f;
}

}  // namespace
