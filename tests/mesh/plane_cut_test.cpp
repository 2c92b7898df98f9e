// The capped plane cuts: closed halves whose volumes add up, halves placed at
// the mean of their vertices, planes that miss, refused boxes, the down
// shift, the staged cut with its halves finished apart, and the cap merges.
#include "mesh/plane_cut.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "mesh/mesh_generators.h"
#include "mesh/mesh_placement.h"
#include "mesh_fixtures.h"
#include "mesh_geometry_checks.h"

namespace {

using meshtest::ObjectPtr;

ObjectPtr box(float x, float y, float z)
{
    MeshObject* o = newMeshObject();
    buildBoxMesh(o, x, y, z);
    return ObjectPtr(o);
}

// Volume of an object with its placement (a translation here) ignored: the
// divergence theorem is translation-invariant for closed surfaces.
double volume(const MeshObject* o) { return meshtest::signedVolume(o); }

struct Halves {
    MeshObject* first = nullptr;
    MeshObject* second = nullptr;
    ~Halves()
    {
        deleteMeshObject(first);
        deleteMeshObject(second);
    }
};

TEST(PlaneCut, UnitCubeAtXPointThreeGivesClosedHalvesOfPointEightAndPointTwo)
{
    ObjectPtr cube = box(1.0f, 1.0f, 1.0f);
    std::strcpy(cube->name, "CUBE");
    Halves h;
    splitObjectByPlane(cube.get(), {0.3f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}, 1.0f, &h.first, &h.second);
    ASSERT_NE(h.first, nullptr);
    ASSERT_NE(h.second, nullptr);
    EXPECT_TRUE(meshtest::isClosedByPosition(h.first));
    EXPECT_TRUE(meshtest::isClosedByPosition(h.second));
    const double v1 = volume(h.first), v2 = volume(h.second);
    // The first half keeps the side the normal points away from.
    EXPECT_NEAR(std::fabs(v1), 0.8, 1e-4);
    EXPECT_NEAR(std::fabs(v2), 0.2, 1e-4);
    EXPECT_GT(v1 * v2, 0.0);  // both wound the same way
    EXPECT_STREQ(h.first->name, "CUBE");
    EXPECT_STREQ(h.second->name, "CUBE");
    // Each half sits at the mean of its own vertices.
    for (MeshObject* half : {h.first, h.second}) {
        const Vector3 m = meshtest::vertexCentroid(half);
        EXPECT_NEAR(m.x, 0.0f, 1e-5f);
        EXPECT_NEAR(m.y, 0.0f, 1e-5f);
        EXPECT_NEAR(m.z, 0.0f, 1e-5f);
    }
    EXPECT_LT(h.first->position.x, 0.0f);
    EXPECT_GT(h.second->position.x, 0.3f);
}

TEST(PlaneCut, PlacedBoxHalvesAddUp)
{
    ObjectPtr b = box(2.0f, 1.0f, 4.0f);
    b->position = {5.0f, -2.0f, 1.0f};
    Halves h;
    splitObjectByPlane(b.get(), {5.0f, -2.0f, 1.5f}, {0.0f, 0.3f, 1.0f}, -1.0f, &h.first, &h.second);
    ASSERT_NE(h.first, nullptr);
    ASSERT_NE(h.second, nullptr);
    EXPECT_TRUE(meshtest::isClosedByPosition(h.first));
    EXPECT_TRUE(meshtest::isClosedByPosition(h.second));
    EXPECT_NEAR(std::fabs(volume(h.first)) + std::fabs(volume(h.second)), 8.0, 1e-3);
    // Positions: the means of their vertices in the baked frame.
    EXPECT_NEAR((h.first->position.x + h.second->position.x) / 2.0f, 5.0f, 0.3f);
}

TEST(PlaneCut, APlaneOutsideTheBoxGivesOneUncutCopy)
{
    ObjectPtr b = box(1.0f, 1.0f, 1.0f);
    Halves h;
    splitObjectByPlane(b.get(), {30.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}, 1.0f, &h.first, &h.second);
    ASSERT_NE(h.first, nullptr);
    EXPECT_EQ(h.second, nullptr);
    EXPECT_EQ(h.first->faceCount, b->faceCount);
    EXPECT_EQ(h.first->vertexCount, b->vertexCount);
}

TEST(PlaneCut, AFlatBoxIsRefused)
{
    ObjectPtr grid = meshtest::flatGrid(2);
    Halves h;
    splitObjectByPlane(grid.get(), {0.5f, 0.0f, 0.5f}, {1.0f, 0.0f, 0.0f}, 1.0f, &h.first, &h.second);
    EXPECT_EQ(h.first, nullptr);
    EXPECT_EQ(h.second, nullptr);
}

TEST(PlaneCut, FacePlaneCutOfABoxAddsUpAndTheDownShiftLowersIt)
{
    ObjectPtr b = box(1.0f, 2.0f, 1.0f);
    // A face whose centroid direction, turned by no angle, gives a horizontal plane.
    int top = -1;
    for (int i = 0; i < b->faceCount; i++) {
        Vector3 g = {0, 0, 0};
        for (int k = 0; k < 3; k++) g.y += b->vertices[b->faces[i].v[k]].pos.y / 3.0f;
        if (g.y > 0.9f * 1.0f / 1.0f * 0.6f) top = i;
    }
    ASSERT_GE(top, 0);
    double plain[2], down[2];
    for (int mode = 0; mode < 2; mode++) {
        breakDownMode.store(mode);
        Halves h;
        cutObjectByFacePlane(b.get(), top, 0.0f, 0.0f, 0.0f, &h.first, &h.second);
        breakDownMode.store(0);
        ASSERT_NE(h.first, nullptr);
        ASSERT_NE(h.second, nullptr);
        EXPECT_TRUE(meshtest::isClosedByPosition(h.first));
        EXPECT_TRUE(meshtest::isClosedByPosition(h.second));
        double* v = mode ? down : plain;
        v[0] = std::fabs(volume(h.first));
        v[1] = std::fabs(volume(h.second));
        EXPECT_NEAR(v[0] + v[1], 2.0, 2e-3);
        if (mode) {
            // The halves of a down cut come out raised by 0.2 box heights.
            Vector3 lo, hi;
            localVertexBox(h.first, &lo, &hi);
            EXPECT_NEAR(h.first->position.y + hi.y, 1.0f + 0.4f, 2e-3f);
        }
    }
    EXPECT_NEAR(plain[0], 1.0, 2e-3);
    // The plane lies 0.2 box heights (0.4) below the centre: 0.6 and 1.4.
    EXPECT_NEAR(std::min(down[0], down[1]), 0.6, 2e-3);
    EXPECT_NEAR(std::max(down[0], down[1]), 1.4, 2e-3);
}

// Every vertex position and face corner of an object, with its placement.
std::vector<float> layout(const MeshObject* o)
{
    std::vector<float> out;
    if (!o) return out;
    out.insert(out.end(), {o->position.x, o->position.y, o->position.z, float(o->faceCount)});
    for (int i = 0; i < o->vertexCount; i++)
        out.insert(out.end(), {o->vertices[i].pos.x, o->vertices[i].pos.y, o->vertices[i].pos.z});
    for (int f = 0; f < o->faceCount; f++)
        out.insert(out.end(), {float(o->faces[f].v[0]), float(o->faces[f].v[1]), float(o->faces[f].v[2])});
    return out;
}

// The staged cut, its halves finished on two threads at once or in either
// order, gives the halves of the cut in one call, and ends at its first
// stage as the one call does where that cuts nothing.
TEST(PlaneCut, TheStagedCutsHalvesFinishedApartMatchTheWholeCut)
{
    ObjectPtr sphere = meshtest::seamlessSphere({0.3f, -0.2f, 0.1f}, 24);
    ObjectPtr b = box(1.0f, 2.0f, 1.0f);
    struct Case {
        const MeshObject* object;
        int face;
        float a, b, c;
        bool cuts;
    };
    const Case cases[] = {
        {sphere.get(), 40, 67.0f, 25.0f, 0.0f, true},
        {sphere.get(), 300, 25.0f, 45.0f, 33.0f, true},
        {b.get(), 3, 0.0f, 0.0f, 0.0f, true},
        {b.get(), b->faceCount, 0.0f, 0.0f, 0.0f, false},  // a face outside the array: uncut
    };
    for (const Case& c : cases) {
        Halves whole;
        cutObjectByFacePlane(c.object, c.face, c.a, c.b, c.c, &whole.first, &whole.second);
        for (int way = 0; way < 3; way++) {
            Halves staged;
            PlaneCutStage stage;
            const bool started =
                startFacePlaneCut(c.object, c.face, c.a, c.b, c.c, &stage, &staged.first, &staged.second);
            ASSERT_EQ(started, c.cuts) << c.face;
            if (started) {
                EXPECT_EQ(staged.first, nullptr);
                EXPECT_EQ(staged.second, nullptr);
                if (way == 0) {
                    std::thread other([&] { finishPlaneCutHalf(&stage, 1, &staged.second); });
                    finishPlaneCutHalf(&stage, 0, &staged.first);
                    other.join();
                } else {
                    finishPlaneCutHalf(&stage, way == 1 ? 0 : 1, way == 1 ? &staged.first : &staged.second);
                    finishPlaneCutHalf(&stage, way == 1 ? 1 : 0, way == 1 ? &staged.second : &staged.first);
                }
                EXPECT_EQ(stage.parts[0], nullptr);
                EXPECT_EQ(stage.parts[1], nullptr);
            }
            ASSERT_NE(staged.first, nullptr);
            EXPECT_EQ(layout(staged.first), layout(whole.first)) << c.face << " way " << way;
            EXPECT_EQ(layout(staged.second), layout(whole.second)) << c.face << " way " << way;
        }
    }
}

TEST(PlaneCut, ReversedMergeTurnsOnlyTheCap)
{
    ObjectPtr cap = meshtest::makeObject({{0, 0, 0}, {1, 0, 0}, {0, 0, 1}}, {{0, 1, 2}});
    ObjectPtr part = meshtest::makeObject({{0, 1, 0}, {1, 1, 0}, {0, 1, 1}}, {{0, 1, 2}});
    cap->faces[0].normal = {0, 1, 0};
    cap->faces[0].texture = 7;
    ObjectPtr m(mergeReversedCapAndPart(cap.get(), part.get()));
    ASSERT_EQ(m->faceCount, 2);
    EXPECT_EQ(m->faces[0].v[0], 0);
    EXPECT_EQ(m->faces[0].v[1], 2);
    EXPECT_EQ(m->faces[0].v[2], 1);
    EXPECT_FLOAT_EQ(m->faces[0].normal.y, -1.0f);
    EXPECT_EQ(m->faces[0].texture, 7);
    EXPECT_EQ(m->faces[1].v[0], 3);
    EXPECT_EQ(m->faces[1].v[1], 4);
    EXPECT_EQ(m->faces[1].v[2], 5);
    EXPECT_EQ(m->faces[1].vp[2], &m->vertices[5]);
}

}  // namespace
