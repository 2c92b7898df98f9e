// The bounded appenders of the object tables and the generation commands'
// scene fields that a whole-scene clear resets.
#include <gtest/gtest.h>

#include "mesh/mesh_object.h"
#include "scene/scene_clear.h"
#include "scene/scene_context.h"
#include "scene/secondary_scene_passes.h"

namespace {

// Checks that appending to the world and added tables stores at the current count, returns that
// index, and gives -1 without a change once the table is full or an argument is null. The second
// test follows the fields of the generation commands, which start at zero but hold -1 for the two
// object numbers after either form of clear.
TEST(SceneAppenders, StoreAtTheCountUntilTheTableIsFull)
{
    SceneContextPtr scene = makeSceneContext();
    ASSERT_TRUE(scene);
    MeshObject object;
    MeshObject_construct(&object);
    // Pointers to the functions and to the count member let both tables run through the same
    // checks.
    struct Case {
        int (*append)(SceneContext*, MeshObject*);
        int32_t SceneContext::*count;
        MeshObject* (*at)(const SceneContext*, int);
        int capacity;
    };
    for (const Case& c :
         {Case{appendSceneWorldObject, &SceneContext::worldCount, sceneWorldObject, kSceneWorldObjects},
          Case{appendSceneAddedObject, &SceneContext::addedCount, sceneAddedObject, kSceneAddedObjects}}) {
        EXPECT_EQ(c.append(scene.get(), &object), 0);
        EXPECT_EQ(scene.get()->*c.count, 1);
        EXPECT_EQ(c.at(scene.get(), 0), &object);
        EXPECT_EQ(c.append(scene.get(), nullptr), -1);  // nothing to store
        EXPECT_EQ(c.append(nullptr, &object), -1);
        EXPECT_EQ(scene.get()->*c.count, 1);
        // Index 0 was filled above, so this runs from 1 to capacity - 1, and each call must return
        // the index it stored at.
        for (int n = 1; n < c.capacity; ++n) ASSERT_EQ(c.append(scene.get(), &object), n);
        EXPECT_EQ(scene.get()->*c.count, c.capacity);
        MeshObject other;
        MeshObject_construct(&other);
        EXPECT_EQ(c.append(scene.get(), &other), -1);  // the 8,193rd is refused
        EXPECT_EQ(scene.get()->*c.count, c.capacity);
        EXPECT_EQ(c.at(scene.get(), c.capacity - 1), &object);
        MeshObject_destruct(&other);
        scene.get()->*c.count = 0;
    }
    // Every slot holds the address of a local object, so the tables are emptied before that object
    // and the scene are destroyed.
    for (MeshObject*& slot : scene->worldObjects) slot = nullptr;
    for (MeshObject*& slot : scene->addedObjects) slot = nullptr;
    MeshObject_destruct(&object);
}

TEST(SceneAppenders, GenerationFieldsStartAtZeroAndAClearLeavesNoCurrentObject)
{
    SceneContextPtr scene = makeSceneContext();
    ASSERT_TRUE(scene);
    EXPECT_EQ(scene->currentObject, 0);
    EXPECT_EQ(scene->secondObject, 0);
    EXPECT_EQ(scene->faceMarksSet, 0);
    EXPECT_EQ(scene->vertexMarksSet, 0);
    // Nonzero values throughout, so that each field shows whether the clear wrote it.
    scene->currentObject = 12;
    scene->secondObject = 5;
    scene->faceMarksSet = 1;
    scene->vertexMarksSet = 1;
    clearSceneContents(scene.get());
    // After a clear the commands have no current or second object.
    EXPECT_EQ(scene->currentObject, -1);
    EXPECT_EQ(scene->secondObject, -1);
    EXPECT_EQ(scene->faceMarksSet, 0);
    EXPECT_EQ(scene->vertexMarksSet, 0);
    // The clear before a package load too, whatever the clean switches keep.
    scene->currentObject = 3;
    scene->secondObject = 4;
    // With both switches off a clear could be expected to keep the objects, yet the two object
    // numbers still go to -1.
    scene->cleanWorld = scene->cleanAdded = 0;
    clearScene(scene.get(), 0);
    EXPECT_EQ(scene->currentObject, -1);
    EXPECT_EQ(scene->secondObject, -1);
}

}  // namespace
