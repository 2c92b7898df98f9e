// Least-squares plane fits: ORIENTATION PLANE and PLANE APPROX's quad.
#include "mesh/plane_fit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "base/math3d.h"
#include "base/matrix4.h"
#include "tests/mesh/mesh_fixtures.h"

namespace {

using meshtest::ObjectPtr;

// A 4 x 4 grid of points over x, y in [0, 3] with z = f(x, y).
ObjectPtr surface(float (*f)(float, float))
{
    std::vector<Vector3> p;
    for (int i = 0; i < 4; i++) {
        for (int j = 0; j < 4; j++) p.push_back({float(j), float(i), f(float(j), float(i))});
    }
    std::vector<meshtest::Tri> t;
    for (int i = 0; i < 3; i++) {
        for (int j = 0; j < 3; j++) {
            t.push_back({j + 4 * i, j + 1 + 4 * i, j + 1 + 4 * (i + 1)});
            t.push_back({j + 4 * i, j + 1 + 4 * (i + 1), j + 4 * (i + 1)});
        }
    }
    return meshtest::makeObject(p, t);
}

TEST(PlaneFit, CoefficientRows)
{
    struct Row {
        float (*f)(float, float);
        Vector3 expected;
    };
    const Row rows[] = {
        {[](float, float) { return 0.0f; }, {0, 0, 0}},
        {[](float x, float) { return 0.5f * x + 2.0f; }, {0.5f, 0, 2}},
        {[](float x, float y) { return -x + 0.25f * y - 1.0f; }, {-1, 0.25f, -1}},
    };
    for (const Row& r : rows) {
        ObjectPtr o = surface(r.f);
        Vector3 k{9, 9, 9};
        ASSERT_TRUE(fitPlaneToObject(o.get(), &k));
        EXPECT_NEAR(k.x, r.expected.x, 1e-4f);
        EXPECT_NEAR(k.y, r.expected.y, 1e-4f);
        EXPECT_NEAR(k.z, r.expected.z, 1e-4f);
    }
}

TEST(PlaneFit, MarkedFacesThenMarkedVerticesChooseThePoints)
{
    // The surface z = x, with faces 0 and 1 lifted onto z = 5 on their own
    // vertices (appended copies).
    ObjectPtr o = surface([](float x, float) { return x; });
    std::vector<Vector3> p;
    for (int i = 0; i < o->vertexCount; i++) p.push_back(o->vertices[i].pos);
    std::vector<meshtest::Tri> t;
    for (int f = 0; f < o->faceCount; f++) t.push_back({o->faces[f].v[0], o->faces[f].v[1], o->faces[f].v[2]});
    const int base = static_cast<int>(p.size());
    p.push_back({0, 0, 5});
    p.push_back({1, 0, 5});
    p.push_back({1, 1, 5});
    p.push_back({0, 1, 5});
    t.push_back({base, base + 1, base + 2});
    t.push_back({base, base + 2, base + 3});
    ObjectPtr m = meshtest::makeObject(p, t);
    m->faces[m->faceCount - 1].select = 1;
    m->faces[m->faceCount - 2].select = 1;
    Vector3 k;
    ASSERT_TRUE(fitPlaneToObject(m.get(), &k));
    EXPECT_NEAR(k.x, 0.0f, 1e-4f);
    EXPECT_NEAR(k.z, 5.0f, 1e-4f);
    EXPECT_EQ(m->vertices[0].flag, 0);
    EXPECT_EQ(m->vertices[base].flag, 1);
    // Marked vertices win over marked faces: three of z = x's points.
    m->vertices[0].mark = m->vertices[1].mark = m->vertices[4].mark = 1;
    ASSERT_TRUE(fitPlaneToObject(m.get(), &k));
    EXPECT_NEAR(k.x, 1.0f, 1e-4f);
    EXPECT_NEAR(k.z, 0.0f, 1e-4f);
}

TEST(PlaneFit, OrientationFromTheFlatFit)
{
    ObjectPtr o = surface([](float, float) { return 0.0f; });
    ASSERT_TRUE(orientToFittedPlane(o.get()));
    EXPECT_EQ(o->modified, 1);
    // The frame of (0, 0, -1): its inverse's angles.
    const Vector3 e = fittedPlaneRotation({0.0f, 0.0f, -1.0f});
    EXPECT_EQ(o->rotation.x, e.x);
    EXPECT_EQ(o->rotation.y, e.y);
    EXPECT_EQ(o->rotation.z, e.z);
    // The rotation turns the frame's y axis onto the plane normal: rows of the
    // rotation built back from the angles are the frame's columns.
    Matrix4 r;
    mat4Identity(&r);
    mat4MulEulersDegrees(&r, e.x, e.y, e.z);
    Vector3 t1, t0;
    const Vector3 n = {0.0f, 0.0f, -1.0f};
    vec3Base(&t1, &n, 1);
    vec3Base(&t0, &n, 0);
    // Row 1 of the inverse frame is column 1 of the frame: (t1.y, n.y, t0.y).
    EXPECT_NEAR(r.m[4], t1.y, 1e-4f);
    EXPECT_NEAR(r.m[5], n.y, 1e-4f);
    EXPECT_NEAR(r.m[6], t0.y, 1e-4f);
    // The vertices stay.
    EXPECT_EQ(o->vertices[5].pos.x, 1.0f);
}

TEST(PlaneFit, QuadOfPlaneApprox)
{
    // z = 0.5 y + 1 over x, y in [0, 3]; radius from the origin.
    ObjectPtr o = surface([](float, float y) { return 0.5f * y + 1.0f; });
    o->position = {10, 20, 30};
    MeshObject* q = buildFittedPlaneQuad(o.get());
    ASSERT_NE(q, nullptr);
    ObjectPtr quad(q);
    EXPECT_STREQ(quad->name, "PLANE");
    EXPECT_EQ(quad->kind, 2);
    EXPECT_EQ(quad->vertexCount, 4);
    EXPECT_EQ(quad->faceCount, 2);
    float r = 0;
    for (int i = 0; i < o->vertexCount; i++) {
        const Vector3& p = o->vertices[i].pos;
        r = std::fmax(r, std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z));
    }
    EXPECT_NEAR(quad->vertices[2].pos.x - quad->vertices[0].pos.x, 2 * r, 1e-4f);
    EXPECT_NEAR(quad->vertices[2].pos.z - quad->vertices[0].pos.z, 2 * r, 1e-4f);
    // mx = 1.5, mz = (1 + 2.5) / 2 = 1.75, my = (1.75 - 0 - 1) / 0.5 = 1.5.
    EXPECT_NEAR(quad->position.x, 11.5f, 1e-4f);
    EXPECT_NEAR(quad->position.y, 21.5f, 1e-4f);
    EXPECT_NEAR(quad->position.z, 31.75f, 1e-4f);
    for (int f = 0; f < 2; f++) EXPECT_EQ(quad->faces[f].tag, 0);
}

TEST(PlaneFit, SingularFitsRefuse)
{
    // A floor (y = 0 everywhere): the normal matrix is singular.
    ObjectPtr floor = meshtest::flatGrid(3);
    const Vector3 before = floor->rotation;
    Vector3 k{7, 7, 7};
    EXPECT_FALSE(fitPlaneToObject(floor.get(), &k));
    EXPECT_EQ(k.x, 7.0f);
    EXPECT_FALSE(orientToFittedPlane(floor.get()));
    EXPECT_EQ(floor->rotation.x, before.x);
    EXPECT_EQ(buildFittedPlaneQuad(floor.get()), nullptr);
    // b = 0: the plane point above the middle is undefined.
    ObjectPtr tilted = surface([](float x, float) { return 0.5f * x + 2.0f; });
    EXPECT_TRUE(orientToFittedPlane(tilted.get()));
    EXPECT_EQ(buildFittedPlaneQuad(tilted.get()), nullptr);
    // Two points only.
    ObjectPtr two = meshtest::makeObject({{0, 0, 0}, {1, 1, 1}, {2, 0, 1}}, {{0, 1, 2}});
    two->vertices[0].mark = two->vertices[1].mark = 1;
    EXPECT_FALSE(fitPlaneToObject(two.get(), &k));
}

}  // namespace
