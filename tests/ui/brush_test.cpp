// The brush stroke: the push's falloff, the radius kept while the object
// grows, the two split methods, strokes that touch nothing or name no face,
// and the pointer cross.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "mesh/mesh_object.h"
#include "mesh/mesh_placement.h"
#include "mesh/vertex_normals.h"
#include "render/device/line_batch.h"
#include "render/device/render_device.h"
#include "ui/brush.h"

namespace {

// A flat grid in z = 0, x -8..8 and y -6..6 in steps of 1: its corners lie
// at distance 10, the object's radius.
MeshObject* grid()
{
    const int nx = 17, ny = 13;
    MeshObject* o = newMeshObject();
    // 17 * 13 = 221 vertices and 16 * 12 * 2 = 384 faces, two for each cell.
    MeshObject_allocate(o, nx * ny, (nx - 1) * (ny - 1) * 2);
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) o->vertices[j * nx + i].pos = {float(i - 8), float(j - 6), 0.0f};
    int f = 0;
    for (int j = 0; j + 1 < ny; ++j)
        for (int i = 0; i + 1 < nx; ++i) {
            const int a = j * nx + i, b = a + 1, c = a + nx, d = c + 1;
            // Both triangles of a cell turn the same way, counter-clockwise seen from positive z,
            // so all the normals agree and a push does not cancel out between neighbours.
            const int tris[2][3] = {{a, b, d}, {a, d, c}};
            for (const auto& t : tris) {
                for (int k = 0; k < 3; ++k) o->faces[f].v[k] = t[k];
                ++f;
            }
        }
    // These come after the loops because they work from the finished faces and positions.
    refreshFaceVertexPointers(o);
    computeVertexNormals(o, -1);
    return o;
}

// Exact comparison works because the grid's coordinates are small whole numbers. The callers use
// the result as an index without checking for -1, so ask only for points of the grid.
int vertexAt(const MeshObject* o, float x, float y)
{
    for (int v = 0; v < o->vertexCount; ++v)
        if (o->vertices[v].pos.x == x && o->vertices[v].pos.y == y) return v;
    return -1;
}

// The tests share the global brushState. SetUp writes the split settings itself because resetBrush
// leaves them as they are; without that, one test's settings would reach the next.
struct Brush : ::testing::Test {
    void SetUp() override
    {
        brushState.splitFactor = 1.73f;
        brushState.splitMethod = 0;
        brushState.showPointer = 0;
        resetBrush();
    }
    void TearDown() override { resetBrush(); }
};

}  // namespace

TEST_F(Brush, PushFallsOffLinearlyOverTheBrushRadius)
{
    MeshObject* o = grid();
    prepareBrushObject(o);
    ASSERT_FLOAT_EQ(o->radius, 10.0f);
    const Vector3 centre = {0.0f, 0.0f, 0.0f};
    const int face = nearestBrushFace(o, centre);
    ASSERT_GE(face, 0);
    MeshObject* after = applyBrush(nullptr, o, face, centre);
    ASSERT_EQ(after, o);
    EXPECT_FLOAT_EQ(brushState.referenceRadius, 10.0f);
    EXPECT_FLOAT_EQ(brushState.scale, 0.4f);  // the radius did not change
    // The brush radius is scale times object radius, 0.4 * 10 = 4, and the push is 0.02 * (1 -
    // distance / 4): 0.02 at the centre, 0.01 at distance 2, nothing from 4 on. The absolute value
    // leaves the push's direction open.
    EXPECT_NEAR(std::fabs(o->vertices[vertexAt(o, 0, 0)].pos.z), 0.02f, 1e-6f);
    EXPECT_NEAR(std::fabs(o->vertices[vertexAt(o, 2, 0)].pos.z), 0.01f, 1e-6f);
    EXPECT_EQ(o->vertices[vertexAt(o, 4, 0)].pos.z, 0.0f);
    EXPECT_EQ(o->vertices[vertexAt(o, 5, 0)].pos.z, 0.0f);
    EXPECT_EQ(o->modified, 1);
    deleteMeshObject(after);
}

TEST_F(Brush, ScaleFollowsTheGrowingRadius)
{
    MeshObject* o = grid();
    prepareBrushObject(o);
    // A factor this large keeps the faces whole, so the radius changes through the push alone.
    brushState.splitFactor = 1000.0f;
    // The push is along z, so the corner's distance becomes sqrt(64 + 36 + 21) = 11.
    brushState.force = std::sqrt(21.0f);  // moves the corner (8, 6) from distance 10 to 11
    const Vector3 corner = {8.0f, 6.0f, 0.0f};
    MeshObject* after = applyBrush(nullptr, o, nearestBrushFace(o, corner), corner);
    EXPECT_NEAR(after->radius, 11.0f, 1e-4f);
    EXPECT_NEAR(brushState.referenceRadius, 11.0f, 1e-4f);
    // The scale shrinks as the radius grows, from 0.4 to about 0.364, so that their product, the
    // brush's real size, stays at 4.
    EXPECT_NEAR(brushState.scale, 0.4f * 10.0f / 11.0f, 1e-5f);
    EXPECT_NEAR(brushState.scale * brushState.referenceRadius, 4.0f, 1e-4f);
    deleteMeshObject(after);
}

TEST_F(Brush, SplitAgainstTheMeanOrTheFacesOwnPerimeter)
{
    // A big face (perimeter 34.1) and a small one (3.41): the big one lies
    // beyond 1.73 x the mean (32.5) from the start, but within 1.73 x its own.
    auto twoFaces = [] {
        MeshObject* o = newMeshObject();
        MeshObject_allocate(o, 5, 2);
        const Vector3 p[5] = {{0, 0, 0}, {0, 10, 0}, {10, 0, 0}, {0, -1, 0}, {1, 0, 0}};
        for (int v = 0; v < 5; ++v) o->vertices[v].pos = p[v];
        // The faces share only vertex 0 and no edge, so splitting the big one does not force a cut
        // in the small one.
        const int tris[2][3] = {{0, 1, 2}, {0, 3, 4}};
        for (int f = 0; f < 2; ++f)
            for (int k = 0; k < 3; ++k) o->faces[f].v[k] = tris[f][k];
        refreshFaceVertexPointers(o);
        computeVertexNormals(o, -1);
        prepareBrushObject(o);
        return o;
    };
    brushState.force = 0.001f;
    for (int method : {0, 1}) {
        brushState.splitMethod = method;
        // A stroke can rewrite the scale, so each round starts from the same value.
        brushState.scale = 0.4f;
        MeshObject* o = twoFaces();
        MeshObject* after = applyBrush(nullptr, o, 0, {0.0f, 0.0f, 0.0f});
        if (method == 0) {
            // A split hands back a different object. Callers must go on with the returned pointer,
            // which is the one deleted below.
            EXPECT_NE(after, o);
            EXPECT_EQ(after->faceCount, 5);  // the big face in four, the small one whole
        } else {
            EXPECT_EQ(after, o);
            EXPECT_EQ(after->faceCount, 2);
        }
        deleteMeshObject(after);
    }
}

TEST_F(Brush, StrokesThatTouchNothingOrNameNoFaceChangeNothing)
{
    MeshObject* o = grid();
    prepareBrushObject(o);
    std::vector<Vector3> before;
    for (int v = 0; v < o->vertexCount; ++v) before.push_back(o->vertices[v].pos);
    // A value other than the reset's 0.4 shows that a refused stroke neither rescales nor resets
    // the brush.
    brushState.scale = 0.2f;
    EXPECT_EQ(applyBrush(nullptr, o, 0, {100.0f, 100.0f, 100.0f}), o);
    // Face numbers end at faceCount - 1, so faceCount itself is the first one refused.
    EXPECT_EQ(applyBrush(nullptr, o, o->faceCount, {0.0f, 0.0f, 0.0f}), o);
    EXPECT_EQ(applyBrush(nullptr, o, -1, {0.0f, 0.0f, 0.0f}), o);
    EXPECT_EQ(applyBrush(nullptr, o, 0, {NAN, 0.0f, 0.0f}), o);
    EXPECT_EQ(brushState.referenceRadius, -1.0f);
    EXPECT_EQ(brushState.scale, 0.2f);
    for (int v = 0; v < o->vertexCount; ++v) EXPECT_EQ(o->vertices[v].pos.z, before[size_t(v)].z);
    // With no scale the brush has no radius, and even the vertex exactly at its centre stays put.
    brushState.scale = 0.0f;
    EXPECT_EQ(applyBrush(nullptr, o, 0, {0.0f, 0.0f, 0.0f}), o);
    EXPECT_EQ(o->vertices[vertexAt(o, 0, 0)].pos.z, 0.0f);
    MeshObject* empty = newMeshObject();
    // Without faces, face 0 is already out of range, and the search for the nearest face answers
    // -1.
    EXPECT_EQ(applyBrush(nullptr, empty, 0, {0.0f, 0.0f, 0.0f}), empty);
    EXPECT_EQ(nearestBrushFace(empty, {0, 0, 0}), -1);
    deleteMeshObject(empty);
    deleteMeshObject(o);
}

TEST_F(Brush, ResetKeepsTheSplitSettingsAndThePick)
{
    brushState.object = 3;
    brushState.splitFactor = 2.5f;
    brushState.splitMethod = 1;
    brushState.lastFace = 7;
    brushState.scale = 1.0f;
    // The values set above all differ from the defaults, so each check tells a field that was
    // reset from one that was kept.
    resetBrush();
    EXPECT_EQ(brushState.object, -1);
    EXPECT_EQ(brushState.scale, 0.4f);
    EXPECT_EQ(brushState.force, 0.02f);
    // -1 means that no radius has been taken yet; a stroke that touches the object replaces it
    // with the object's radius.
    EXPECT_EQ(brushState.referenceRadius, -1.0f);
    EXPECT_EQ(brushState.splitFactor, 2.5f);
    EXPECT_EQ(brushState.splitMethod, 1);
    EXPECT_EQ(brushState.lastFace, 7);
}
