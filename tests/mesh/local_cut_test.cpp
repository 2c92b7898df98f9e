// The local cut: no contact, vertices on the plane, the three pieces of one
// split, open-border cutter faces, and a second cut from the unchanged input.
#include "mesh/local_cut.h"

#include <gtest/gtest.h>

#include <cmath>

#include "mesh/mesh_generators.h"
#include "mesh/mesh_placement.h"
#include "mesh/vertex_normals.h"
#include "mesh_fixtures.h"
#include "mesh_geometry_checks.h"

namespace {

using meshtest::ObjectPtr;

// The triangle lies flat in the plane y = 0 with a base of 8 along x and a height of 10 along z,
// so its area is 40, the figure the punching test starts from.
ObjectPtr bigTriangle()
{
    ObjectPtr a = meshtest::makeObject({{-4, 0, -4}, {0, 0, 6}, {4, 0, -4}}, {{0, 1, 2}});
    computeVertexNormals(a.get(), -1);
    return a;
}

ObjectPtr box(Vector3 at)
{
    MeshObject* o = newMeshObject();
    buildBoxMesh(o, 1.0f, 1.0f, 1.0f);
    // Only the object's position is set and the vertices stay where the generator put them, so a
    // cut lands in the right place only if it works in world space.
    o->position = at;
    return ObjectPtr(o);
}

double area(const MeshObject* o) { return meshtest::surfaceArea(o); }

TEST(LocalCut, ObjectsThatDoNotTouchGiveACopyOfA)
{
    ObjectPtr a = bigTriangle(), b = box({20, 0, 0});
    // A now reaches from x = -3 to x = 5 while the box sits at x = 20. The offset also lets the
    // test see that the copy keeps A's position.
    a->position = {1, 2, 3};
    ObjectPtr r(cutObjectLocallyByObject(a.get(), b.get()));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->faceCount, 1);
    EXPECT_EQ(r->vertexCount, 3);
    EXPECT_FLOAT_EQ(r->position.y, 2.0f);
    EXPECT_NEAR(std::fabs(r->vertices[0].normal.y), 1.0f, 1e-5f);
}

TEST(LocalCut, ABoxThroughAFacePunchesItsCrossSectionOut)
{
    ObjectPtr a = bigTriangle(), b = box({0, 0, 0});
    ObjectPtr r(cutObjectLocallyByObject(a.get(), b.get()));
    ASSERT_NE(r, nullptr);
    // The area of A is 8 * 10 / 2 = 40, and the unit box crosses its plane in a 1 by 1 square.
    EXPECT_NEAR(area(r.get()), 40.0 - 1.0, 1e-3);
    // Nothing kept lies inside the box.
    for (int f = 0; f < r->faceCount; f++) {
        Vector3 g = {0, 0, 0};
        for (int k = 0; k < 3; k++) {
            const Vector3 p = r->vertices[r->faces[f].v[k]].pos;
            g = {g.x + p.x / 3, g.y + p.y / 3, g.z + p.z / 3};
        }
        // The centroid is tested in x and z alone because A lies in y = 0. The limit 0.49 stays
        // just inside the box's half width of 0.5, so rounding along the cut edge does not fail
        // the test.
        EXPECT_FALSE(std::fabs(g.x) < 0.49f && std::fabs(g.z) < 0.49f) << f;
    }
}

TEST(LocalCut, OpenBorderFacesOfTheCutterNeverCut)
{
    ObjectPtr a = bigTriangle();
    // A vertical quad through A: every face has an open edge.
    ObjectPtr b = meshtest::makeObject({{0, -1, -1}, {0, 1, -1}, {0, 1, 1}, {0, -1, 1}}, {{0, 1, 2}, {0, 2, 3}});
    computeVertexNormals(b.get(), -1);
    ObjectPtr r(cutObjectLocallyByObject(a.get(), b.get()));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->faceCount, 1);
}

struct SplitOne : ::testing::Test {
    LocalCutWork w;
    ObjectPtr b = meshtest::makeObject({{0, 0, 0}, {0, 0, 1}, {0, 1, 0}}, {{0, 1, 2}});  // plane x = 0
    void SetUp() override
    {
        b->faces[0].worldNormal = {1, 0, 0};
        computeObjectWorldVertices(b.get());
        // The normal is set again after the world vertices are computed, so the split works with
        // exactly (1, 0, 0) whatever that call leaves in the field.
        b->faces[0].worldNormal = {1, 0, 0};
    }
    // Appends three vertices and one face that names indices 0, 1 and 2, so it fits only an empty
    // work object. World and local positions are equal, as no placement is involved.
    void face(Vector3 p, Vector3 q, Vector3 r)
    {
        for (Vector3 v : {p, q, r}) {
            MeshVertex x{};
            x.pos = x.world = v;
            w.vertices.push_back(x);
        }
        MeshFace f{};
        f.v[0] = 0;
        f.v[1] = 1;
        f.v[2] = 2;
        f.tag = 1;
        f.texture = 9;
        w.faces.push_back(f);
        w.distance.assign(3, 0.0f);
    }
};

TEST_F(SplitOne, AFaceCutByOnePlaneBecomesThreeFaces)
{
    face({-1, 0, 0}, {1, 0, 0}, {1, 0, 1});  // vertex 0 alone behind x = 0
    // The edge from s to r meets x = 0 at (0, 0, 0) and the edge from s to q at (0, 0, 0.5). These
    // become vertices 3 and 4, giving 3 + 2 vertices.
    splitFaceByFacePlane(&w, 0, b.get(), 0);
    ASSERT_EQ(w.faces.size(), 4u);
    ASSERT_EQ(w.vertices.size(), 5u);
    // The split face keeps its slot and only loses its tag, while the three pieces are appended
    // behind it. Indices of other faces therefore stay valid during a split.
    EXPECT_EQ(w.faces[0].tag, 0);
    // (s, a, b), (b, a, r), (b, r, q) with s = 0, r = 1, q = 2, a = 3, b = 4.
    const int expected[3][3] = {{0, 3, 4}, {4, 3, 1}, {4, 1, 2}};
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(w.faces[1 + i].tag, 1);
        EXPECT_EQ(w.faces[1 + i].texture, 9);
        for (int k = 0; k < 3; k++) EXPECT_EQ(w.faces[1 + i].v[k], expected[i][k]);
    }
    EXPECT_NEAR(w.vertices[3].world.x, 0.0f, 1e-6f);
    EXPECT_NEAR(w.vertices[4].world.x, 0.0f, 1e-6f);
}

TEST_F(SplitOne, AVertexOnThePlaneCountsInFrontAndNoSplitFollows)
{
    face({0, 0, 0}, {1, 0, 0}, {1, 0, 1});
    splitFaceByFacePlane(&w, 0, b.get(), 0);
    EXPECT_EQ(w.faces.size(), 1u);
    EXPECT_EQ(w.faces[0].tag, 1);
    // A fresh work object is needed because face() always names vertices 0 to 2, which would
    // otherwise still be those of the first case.
    w = LocalCutWork();
    face({-0.000005f, 0, 0}, {1, 0, 0}, {1, 0, 1});  // within the tolerance
    splitFaceByFacePlane(&w, 0, b.get(), 0);
    EXPECT_EQ(w.faces.size(), 1u);
}

TEST(LocalCut, CuttingLeavesBothInputsForTheSecondCut)
{
    // TWICE cuts B by the uncut A: the first cut must not change A.
    ObjectPtr a = box({0, 0, 0}), b = box({0.3f, 0.35f, 0.4f});
    const int faces = a->faceCount;
    const Vector3 p0 = a->vertices[0].pos;
    ObjectPtr ra(cutObjectLocallyByObject(a.get(), b.get()));
    EXPECT_EQ(a->faceCount, faces);
    EXPECT_FLOAT_EQ(a->vertices[0].pos.x, p0.x);
    ObjectPtr rb(cutObjectLocallyByObject(b.get(), a.get()));
    ObjectPtr fresh = box({0, 0, 0});
    // The uncut box is the reference: had the first cut altered A, cutting B by A and by this new
    // box would give different face counts or areas.
    ObjectPtr rb2(cutObjectLocallyByObject(b.get(), fresh.get()));
    ASSERT_NE(rb, nullptr);
    ASSERT_NE(rb2, nullptr);
    EXPECT_EQ(rb->faceCount, rb2->faceCount);
    EXPECT_NEAR(area(rb.get()), area(rb2.get()), 1e-6);
    // A whole unit box has area 6. The parts of B's faces inside A measure 0.7 * 0.65 + 0.65 * 0.6
    // + 0.7 * 0.6 = 1.265, so a working cut falls clearly below 6.
    EXPECT_LT(area(rb.get()), 6.0);
    EXPECT_LT(area(ra.get()), 6.0);
}

}  // namespace
