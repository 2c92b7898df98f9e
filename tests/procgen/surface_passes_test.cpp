// PLANE APPROX's world object and QUICK UNSEEN along the scene camera.
#include "procgen/surface_passes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "mesh/mesh_object.h"
#include "scene/scene_context.h"
#include "tests/mesh/mesh_fixtures.h"
#include "tests/procgen/duzazedov_harness.h"

namespace {

using meshtest::ObjectPtr;

// Points on z = 0.5 y + 1 around the origin, radius 10 (the corner (6, 8, 5)
// scaled to length 10 is not needed: the farthest vertex is at distance 10).
ObjectPtr slopedPatch()
{
    std::vector<Vector3> p;
    for (int i = 0; i < 5; i++) {
        for (int j = 0; j < 5; j++) {
            const float x = -4.0f + 2.0f * j, y = -4.0f + 2.0f * i;
            p.push_back({x, y, 0.5f * y + 1.0f});
        }
    }
    std::vector<meshtest::Tri> f;
    for (int i = 0; i < 4; i++) {
        for (int j = 0; j < 4; j++) {
            f.push_back({j + 5 * i, j + 1 + 5 * i, j + 1 + 5 * (i + 1)});
            f.push_back({j + 5 * i, j + 1 + 5 * (i + 1), j + 5 * (i + 1)});
        }
    }
    ObjectPtr o = meshtest::makeObject(p, f);
    // Scale so that the farthest vertex lies at distance 10 exactly.
    float r = 0;
    for (const Vector3& q : p) r = std::fmax(r, std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z));
    for (int i = 0; i < o->vertexCount; i++) {
        Vector3& q = o->vertices[i].pos;
        q = {q.x * 10 / r, q.y * 10 / r, q.z * 10 / r};
    }
    return o;
}

TEST(SurfacePasses, PlaneApproxAppendsAQuadAtTheEndOfTheWorldTable)
{
    SceneContext* scene = duzazedov_harness::resetScene();
    MeshObject* first = meshtest::cube8().release();
    ASSERT_EQ(appendSceneWorldObject(scene, first), 0);
    ObjectPtr patch = slopedPatch();
    const int index = addFittedPlaneQuad(patch.get());
    ASSERT_EQ(index, 1);
    ASSERT_EQ(scene->worldCount, 2);
    const MeshObject* quad = scene->worldObjects[1];
    EXPECT_STREQ(quad->name, "PLANE");
    EXPECT_EQ(quad->kind, 2);
    EXPECT_EQ(quad->sceneId, 7);  // the scene's id
    float xmin = 1e9f, xmax = -1e9f;
    for (int i = 0; i < quad->vertexCount; i++) {
        xmin = std::fmin(xmin, quad->vertices[i].pos.x);
        xmax = std::fmax(xmax, quad->vertices[i].pos.x);
    }
    EXPECT_NEAR(xmax - xmin, 20.0f, 1e-3f);
    duzazedov_harness::resetScene();
}

TEST(SurfacePasses, PlaneApproxAddsNothingForAFloorOrAFullTable)
{
    SceneContext* scene = duzazedov_harness::resetScene();
    ObjectPtr floor = meshtest::flatGrid(3);
    EXPECT_EQ(addFittedPlaneQuad(floor.get()), -1);
    EXPECT_EQ(scene->worldCount, 0);
    scene->worldCount = kSceneWorldObjects;  // full (the slots stay empty)
    ObjectPtr patch = slopedPatch();
    EXPECT_EQ(addFittedPlaneQuad(patch.get()), -1);
    scene->worldCount = 0;
    duzazedov_harness::resetScene();
}

TEST(SurfacePasses, QuickUnseenLooksAlongTheCamera)
{
    SceneContext* scene = duzazedov_harness::resetScene();
    // Two stacked squares along z; the camera looks from z = -10 towards +z,
    // so the one at z = 2 is hidden behind the one at z = 0.
    std::vector<Vector3> p = {{-1, -1, 0},       {1, -1, 0},       {1, 1, 0},       {-1, 1, 0},
                              {-0.5f, -0.5f, 2}, {0.5f, -0.5f, 2}, {0.5f, 0.5f, 2}, {-0.5f, 0.5f, 2}};
    ObjectPtr o = meshtest::makeObject(p, {{0, 1, 2}, {0, 2, 3}, {4, 5, 6}, {4, 6, 7}});
    scene->cameraEye = {0, 0, -10};
    scene->cameraTarget = {0, 0, 0};
    ASSERT_TRUE(removeHiddenFacesFromCamera(scene, o.get(), 0.0f));
    EXPECT_EQ(o->faceCount, 2);
    for (int i = 0; i < o->vertexCount; i++) EXPECT_EQ(o->vertices[i].pos.z, 0.0f);
    // No view direction: refused.
    scene->cameraTarget = scene->cameraEye;
    EXPECT_FALSE(removeHiddenFacesFromCamera(scene, o.get(), 0.0f));
    duzazedov_harness::resetScene();
}

}  // namespace
