// VERTICES COMPLETE: closing an open surface with a pushed-out shell.
#include "mesh/surface_completion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "mesh/face_topology.h"
#include "mesh/mesh_weld.h"
#include "mesh/vertex_normals.h"
#include "tests/mesh/mesh_fixtures.h"

namespace {

using meshtest::ObjectPtr;

// Counts face sides with no neighbour on a welded copy, so the object under test stays as it is
// and its coincident vertices are joined first. A failed weld gives -1, which can't pass for the 0
// of a closed surface.
int openEdges(MeshObject* o)
{
    ObjectPtr welded(weldMesh(o, 1e-4f, -1.0f));
    if (!welded) return -1;
    computeFaceNeighbours(welded.get());
    int open = 0;
    for (int f = 0; f < welded->faceCount; f++) {
        for (int e = 0; e < 3; e++) open += welded->faces[f].neighbour[e] < 0 ? 1 : 0;
    }
    return open;
}

// A hemisphere of radius 1, rim in y = 0, top at y = 1, vertex normals
// pointing out (+y side). With seam, the meridian at angle 0 has two copies
// of its vertices, one for each side (u 0 and u 1).
ObjectPtr dome(bool seam)
{
    const int rings = 8, segments = 24;
    // With the seam each ring has 25 columns, the last at the place of the first but with u = 1;
    // without it there are 24. The dome has 1 + 8 * 24 = 193 vertices, or 201 with the seam.
    const int columns = seam ? segments + 1 : segments;
    std::vector<Vector3> p = {{0, 1, 0}};
    std::vector<Vector2> uv = {{0.5f, 0}};
    for (int i = 1; i <= rings; i++) {
        const float t = 1.5707964f * i / rings;
        for (int j = 0; j < columns; j++) {
            const float a = 6.2831853f * j / segments;
            // The rim's y is written as an exact 0 because cos of the rounded quarter turn leaves
            // a small remainder, and the ring test picks out rim vertices with == 0.
            p.push_back({std::sin(t) * std::cos(a), i == rings ? 0.0f : std::cos(t), std::sin(t) * std::sin(a)});
            uv.push_back({static_cast<float>(j) / segments, static_cast<float>(i) / rings});
        }
    }
    // Rings count from 1 because vertex 0 is the top. Without a seam column 24 wraps to 0, so v(1,
    // 24) is 1; with it v(1, 24) is 25, the second copy.
    auto v = [columns, seam](int ring, int j) { return 1 + (ring - 1) * columns + (seam ? j : j % columns); };
    std::vector<meshtest::Tri> f;
    // 24 faces round the top plus 7 * 24 * 2 = 336 in the bands give the 360 that the closing test
    // counts on.
    for (int j = 0; j < segments; j++) f.push_back({0, v(1, j + 1), v(1, j)});
    for (int i = 1; i < rings; i++) {
        for (int j = 0; j < segments; j++) {
            f.push_back({v(i, j), v(i, j + 1), v(i + 1, j + 1)});
            f.push_back({v(i, j), v(i + 1, j + 1), v(i + 1, j)});
        }
    }
    ObjectPtr o = meshtest::makeObject(p, f);
    for (size_t i = 0; i < uv.size(); i++) o->vertices[i].uv = uv[i];
    computeVertexNormals(o.get(), -1);
    // The normal at the top shows which way the winding faces. If it points down, two corners of
    // each face are swapped, and then the vertex pointers and normals, which depend on the corner
    // order, are made again.
    if (o->vertices[0].normal.y < 0) {
        for (int k = 0; k < o->faceCount; k++) std::swap(o->faces[k].v[1], o->faces[k].v[2]);
        refreshFaceVertexPointers(o.get());
        computeVertexNormals(o.get(), -1);
    }
    return o;
}

TEST(SurfaceCompletion, FlatSurfaceAcrossTheAxisGetsNoPushOut)
{
    ObjectPtr grid = meshtest::flatGrid(6);
    ASSERT_TRUE(completeOpenSurface(grid.get(), 1));
    EXPECT_EQ(grid->modified, 1);
    for (int i = 0; i < grid->vertexCount; i++) EXPECT_NEAR(grid->vertices[i].pos.y, 0.0f, 1e-5f);
}

TEST(SurfaceCompletion, OpenDomeIsClosedFromBelow)
{
    ObjectPtr d = dome(false);
    ASSERT_TRUE(completeOpenSurface(d.get(), 1));
    float low = 0.0f, high = 0.0f;
    for (int i = 0; i < d->vertexCount; i++) {
        low = std::fmin(low, d->vertices[i].pos.y);
        high = std::fmax(high, d->vertices[i].pos.y);
    }
    EXPECT_LT(low, -0.1f);  // the shell went towards -y (e = -1)
    EXPECT_GT(high, 0.5f);
    // Checked after welding, so the two halves need only meet in position along the rim, not share
    // vertex indices.
    EXPECT_EQ(openEdges(d.get()), 0);
    EXPECT_EQ(d->faceCount, 4 * 2 * 360);  // both halves of 360 faces, four-way split
}

TEST(SurfaceCompletion, RingsCrossTextureSeams)
{
    for (bool seam : {false, true}) {
        ObjectPtr d = dome(seam);
        const int before = d->vertexCount;
        std::vector<Vector3> start;
        for (int i = 0; i < before; i++) start.push_back(d->vertices[i].pos);
        // Run alone, without the rest of the completion, so that shell vertex before + i can be
        // compared with source vertex i.
        addClosingShell(d.get(), 1);
        ASSERT_EQ(d->vertexCount, 2 * before);
        // Every shell vertex off the rim was ringed and moved down.
        for (int i = 0; i < before; i++) {
            const float y = d->vertices[before + i].pos.y;
            if (start[static_cast<size_t>(i)].y == 0.0f) {
                EXPECT_EQ(y, 0.0f);
            } else {
                // Covers the top and both copies of the seam meridian, where a ring search that
                // stopped at the seam would show up.
                EXPECT_LT(y, start[static_cast<size_t>(i)].y) << seam << " " << i;
            }
        }
    }
}

TEST(SurfaceCompletion, ClosedInputGetsNoPushOut)
{
    ObjectPtr cube = meshtest::cube8();
    computeVertexNormals(cube.get(), -1);
    ASSERT_TRUE(completeOpenSurface(cube.get(), 2));
    // The cube's corners lie at 1 and -1, so a coordinate beyond 1 would mean that something was
    // pushed out.
    for (int i = 0; i < cube->vertexCount; i++) {
        EXPECT_LE(std::fabs(cube->vertices[i].pos.x), 1.0f + 1e-5f);
        EXPECT_LE(std::fabs(cube->vertices[i].pos.y), 1.0f + 1e-5f);
        EXPECT_LE(std::fabs(cube->vertices[i].pos.z), 1.0f + 1e-5f);
    }
}

TEST(SurfaceCompletion, BadInputLeavesTheObject)
{
    ObjectPtr grid = meshtest::flatGrid(2);
    // The calls with 1 and 2 are accepted elsewhere in these tests; 3 and -1 lie outside the range
    // and must be refused before the 8 faces change.
    EXPECT_FALSE(completeOpenSurface(grid.get(), 3));
    EXPECT_FALSE(completeOpenSurface(grid.get(), -1));
    EXPECT_EQ(grid->faceCount, 8);
    ObjectPtr empty(newMeshObject());
    EXPECT_FALSE(completeOpenSurface(empty.get(), 1));
    // Has a face, unlike the empty object, but no extent at all: the three corners share one
    // point.
    ObjectPtr collapsed = meshtest::makeObject({{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, {{0, 1, 2}});
    EXPECT_FALSE(completeOpenSurface(collapsed.get(), 1));
    EXPECT_EQ(collapsed->faceCount, 1);
}

}  // namespace
