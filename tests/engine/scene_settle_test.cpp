// What the loaders run on a scene after a read: the geometry refresh and the
// reset of the per-object state after a secondary load.
#include "engine/scene_settle.h"

#include <gtest/gtest.h>

#include <cmath>

#include "mesh/mesh_object.h"
#include "scene/scene_context.h"

namespace {

// Runs the refresh and the load reset on bare scene contexts with stack-built mesh objects and no
// render device set. The first test follows one vertex into world space; the second dirties
// per-object flags, scene switches and globals, then checks their defaults and the rebuilt
// matrices.
TEST(SceneSettle, GeometryRefreshPlacesEveryWorldObject)
{
    SceneContextPtr scene = makeSceneContext();
    ASSERT_TRUE(scene);
    MeshObject object;
    MeshObject_construct(&object);
    MeshObject_allocate(&object, 1, 0);
    object.vertices[0].pos = {1, 2, 3};
    object.position = {10, 0, 0};
    scene->worldObjects[0] = &object;
    scene->worldObjects[1] = nullptr;  // an empty entry is skipped
    // The count takes in the null entry, so the refresh has to step over it instead of ending
    // before it.
    scene->worldCount = 2;
    refreshSceneGeometry(scene.get());
    // Local x 1 plus position x 10 gives 11; z stays 3 because the position adds 0 there.
    EXPECT_FLOAT_EQ(object.vertices[0].world.x, 11.0f);
    EXPECT_FLOAT_EQ(object.vertices[0].world.z, 3.0f);
    EXPECT_EQ(scene->lightmapPageCount, 8);
    scene->worldCount = 0;
    MeshObject_release(&object);
    MeshObject_destruct(&object);
    // A null scene must be accepted; the call just has to return.
    refreshSceneGeometry(nullptr);
}

TEST(SceneSettle, ResetAfterLoad)
{
    SceneContextPtr scene = makeSceneContext();
    ASSERT_TRUE(scene);
    MeshObject world, added;
    MeshObject_construct(&world);
    MeshObject_construct(&added);
    world.position = {1, 2, 3};
    added.rotation = {0, 0, 90};
    added.position = {0, 5, 0};
    scene->worldObjects[0] = &world;
    scene->addedObjects[0] = &added;
    scene->worldCount = scene->addedCount = 1;
    // Index 100, like 8191 below, lies far beyond the count of 1: the reset must cover unused
    // slots too.
    scene->worldVisible[100] = 0;
    scene->addedVisible[8191] = 0;
    scene->worldOnlyShadows[3] = 1;
    scene->addedOnlyShadows[3] = 1;
    scene->drawMethodStatic = 4;
    scene->dayLightSpotOn = 1;
    scene->waterEffectOn = scene->waterEffectSecondLayer = 1;
    // These three are globals, not scene fields, so a value left here would outlive the scene.
    backgroundTexture = 12;
    reflectionTextureValue = 0.5f;
    interactionsSwitch = 0;
    resetSceneAfterLoad(scene.get());
    EXPECT_EQ(scene->worldVisible[100], 1);
    EXPECT_EQ(scene->addedVisible[8191], 1);
    EXPECT_EQ(scene->worldOnlyShadows[3], 0);
    EXPECT_EQ(scene->addedOnlyShadows[3], 0);
    EXPECT_EQ(scene->drawMethodStatic, -1);
    EXPECT_EQ(scene->drawMethodDynamic, -1);
    EXPECT_EQ(scene->dayLightSpotOn, 0);
    EXPECT_EQ(scene->waterEffectOn, 0);
    EXPECT_EQ(scene->waterEffectSecondLayer, 0);
    EXPECT_EQ(backgroundTexture, -1);
    EXPECT_EQ(reflectionTextureValue, 0.0f);
    EXPECT_EQ(interactionsSwitch, 1);
    // Elements 12 to 14 hold the translation.
    EXPECT_FLOAT_EQ(world.worldMatrix[12], 1.0f);
    EXPECT_FLOAT_EQ(world.worldMatrix[14], 3.0f);
    EXPECT_FLOAT_EQ(world.worldMatrix[0], 1.0f);
    // 90 degrees about z turns the x axis onto y.
    EXPECT_NEAR(added.worldMatrix[0], 0.0f, 1e-6f);
    // The absolute value accepts either turning direction.
    EXPECT_NEAR(std::fabs(added.worldMatrix[1]), 1.0f, 1e-6f);
    // The 5 stays on y, so the rotation does not turn the position.
    EXPECT_FLOAT_EQ(added.worldMatrix[13], 5.0f);
    MeshObject_destruct(&world);
    MeshObject_destruct(&added);
}

}  // namespace
