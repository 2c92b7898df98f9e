// The object creation, bank, upload, download, backup and fixed-geometry
// natives called from scripts over a scene the test builds
// (added objects 0 and 1, squares of four vertices and two faces named
// DOOR and LAMP; world objects 0 and 1 named A and B) with the process-wide
// main scene as the upload target.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/matrix4.h"
#include "mesh/mesh_builder.h"
#include "mesh/mesh_object.h"
#include "package/object_decode.h"
#include "render/device/render_device.h"
#include "scene/scene_animation.h"
#include "scene/scene_context.h"
#include "scene_physics/env_slots.h"
#include "tests/natives/script_cases.h"

namespace {

// Runs script snippets against a private scene put in place of currentScene and checks the tables
// and results they leave. SetUp notes the main scene's counts and keyframe store and the device's
// light count, and TearDown cuts back to them, so a test may append to mainScene but has to
// compare with mainWorld and mainAdded rather than with fixed numbers. An object placed in either
// scene's tables belongs to that table and is deleted through freeFrom. Scripts run through
// numbers, which turns their echoed output into values a test can compare.
class ObjectCreation : public ::testing::Test {
protected:
    SceneContextPtr scene = makeSceneContext();
    SceneContext* saved = nullptr;
    int mainWorld = 0, mainAdded = 0;
    SceneAnimation* mainStore = nullptr;
    // Lent to mainScene for the length of a test. The fixture's members are destroyed after
    // TearDown, which has by then put the earlier pointer back, so mainScene does not end up
    // pointing at a destroyed store.
    std::unique_ptr<SceneAnimation> store = std::make_unique<SceneAnimation>();
    int lightCount = 0;

    void SetUp() override
    {
        ASSERT_TRUE(scene);
        saved = currentScene;
        currentScene = scene.get();
        // Taken before a test can append. freeFrom later releases from these indices upward, which
        // leaves objects the main scene held before the test in place.
        mainWorld = mainScene.worldCount;
        mainAdded = mainScene.addedCount;
        mainStore = mainScene.keyframeStore;
        mainScene.keyframeStore = store.get();
        lightCount = renderDevice.lightCount;
        addAdded("DOOR", {5, 6, 7});
        addAdded("LAMP", {1, 2, 3});
        addWorld("A", {0, 0, 0});
        addWorld("B", {10, 0, 0});
        // Declares both added squares part of the loaded scene, so restoreBaseAdded keeps slots 0
        // and 1 and drops from slot 2 on.
        scene->baseAddedCount = 2;
        // The fixed-geometry builder is a global: vertices left by an earlier test would spoil the
        // counts of 8 and 16 checked further down. The script runs after currentScene has been
        // switched.
        runOpenBody("", "cleanSceneData();\nresetFixedObjects();");
    }
    void TearDown() override
    {
        // Runs before currentScene is put back and before the objects are freed, so the natives
        // still find the scene the test was using with its tables intact.
        runOpenBody("", "cleanSceneData();\nresetFixedObjects();");
        currentScene = saved;
        freeFrom(scene.get(), 0, 0);
        freeFrom(&mainScene, mainWorld, mainAdded);
        mainScene.keyframeStore = mainStore;
        renderDevice.lightCount = lightCount;
    }
    // Deletes the objects from the given indices up to the current counts, nulls their slots and
    // sets the counts to the given values. With added = 2 and addedCount = 4, slots 2 and 3 go.
    // The counts must not have dropped below the arguments: the loops would then do nothing, yet
    // the count would be raised over slots without an object.
    static void freeFrom(SceneContext* s, int world, int added)
    {
        // The smaller of count and table size bounds the loop, so a count above the table size
        // cannot lead it past the end.
        for (int i = world; i < std::min(s->worldCount, kSceneWorldObjects); i++) {
            deleteMeshObject(s->worldObjects[i]);
            s->worldObjects[i] = nullptr;
        }
        for (int i = added; i < std::min(s->addedCount, kSceneAddedObjects); i++) {
            deleteMeshObject(s->addedObjects[i]);
            s->addedObjects[i] = nullptr;
        }
        s->worldCount = world;
        s->addedCount = added;
    }

    // Builds a unit square in the plane y = 0 out of two triangles sharing the diagonal from
    // vertex 0 to vertex 2. The vertices stay local: position and rotation are stored beside them
    // and the world matrix remains the identity. The caller owns the result until it is put in a
    // table.
    static MeshObject* square(const char* name, Vector3 position)
    {
        MeshObject* o = newMeshObject();
        std::snprintf(o->name, sizeof o->name, "%s", name);
        MeshObject_allocate(o, 4, 2);
        o->kind = kMeshKindPlain;
        const Vector3 p[4] = {{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}};
        for (int i = 0; i < 4; i++) o->vertices[i].pos = p[i];
        const int f[2][3] = {{0, 1, 2}, {0, 2, 3}};
        for (int k = 0; k < 2; k++)
            for (int j = 0; j < 3; j++) o->faces[k].v[j] = f[k][j];
        // A face holds pointers to its corner vertices besides the indices, so the pointers are
        // set once the indices are written.
        refreshFaceVertexPointers(o);
        o->position = position;
        // Being different from zero, this lets the bank test tell a copy stamped without rotation
        // from one that kept its source's rotation.
        o->rotation = {0, 90, 0};
        o->drawFlags = 0;
        mat4Identity(&o->worldMatrix);
        return o;
    }
    MeshObject* addAdded(const char* name, Vector3 position)
    {
        MeshObject* o = square(name, position);
        scene->addedObjects[scene->addedCount++] = o;
        return o;
    }
    MeshObject* addWorld(const char* name, Vector3 position)
    {
        MeshObject* o = square(name, position);
        scene->worldObjects[scene->worldCount++] = o;
        return o;
    }

    // Runs the statements as a script body and returns the echoed numbers in the order they were
    // printed. A failed run is reported with EXPECT, so the function still returns whatever was
    // echoed; a test that indexes the result asserts its size first.
    std::vector<double> numbers(const std::string& statements, const std::string& globals = "")
    {
        ScriptRunCapture r = runOpenBody(globals, statements);
        EXPECT_EQ(r.exitCode, kScriptRunOk) << statements << "\n" << r.errors;
        return echoedNumbers(r.output);
    }
};

// The results are table indices: with two objects in each table, the first two calls give added
// slots 2 and 3 and the third gives world slot 2. Negative counts and counts of two thousand
// million are refused with -1 and take no slot, which is why the tables end at 4 and 3.
TEST_F(ObjectCreation, NewObjectsAreEmptyAndAppended)
{
    EXPECT_EQ(numbers("echoInt(newObject(3,1));\n"
                      "echoInt(newObjectAdded(0,0));\n"
                      "echoInt(newObjectWorld(5,2));\n"
                      "echoInt(newObject(-1,0));\n"
                      "echoInt(newObjectWorld(1,-2));\n"
                      "echoInt(newObject(2000000000,1));\n"
                      "echoInt(modifyObject(0,1,2000000000));"),
              (std::vector<double>{2, 3, 2, -1, -1, -1, -1}));
    ASSERT_EQ(scene->addedCount, 4);
    ASSERT_EQ(scene->worldCount, 3);
    EXPECT_EQ(scene->addedObjects[2]->vertexCount, 3);
    EXPECT_EQ(scene->addedObjects[2]->faceCount, 1);
    EXPECT_EQ(scene->addedObjects[2]->modified, 1);
    // An object asked for with no vertices still takes a slot, but its vertex pointer is null, so
    // code walking such an object has to go by vertexCount.
    EXPECT_EQ(scene->addedObjects[3]->vertices, nullptr);
    EXPECT_EQ(scene->worldObjects[2]->vertexCount, 5);
}

// Success returns the slot number itself, here 1, and the table does not grow. Number 2 equals
// addedCount and is thus the first one past the end.
TEST_F(ObjectCreation, ModifyObjectReplacesTheSlotAndChecksTheNumber)
{
    EXPECT_EQ(numbers("echoInt(modifyObject(1,6,2));\n"
                      "echoInt(modifyObject(2,6,2));\n"
                      "echoInt(modifyObject(-1,6,2));"),
              (std::vector<double>{1, -1, -1}));
    EXPECT_EQ(scene->addedCount, 2);
    EXPECT_EQ(scene->addedObjects[1]->vertexCount, 6);
    EXPECT_STREQ(scene->addedObjects[0]->name, "DOOR");
}

TEST_F(ObjectCreation, TheTableHolds8192ObjectsAndRefusesTheNext)
{
    // Moves the count to 8191 without filling the slots between. The next newObject takes slot
    // 8191 and brings the count to 8192; the calls after it find the table full and must leave the
    // count there.
    scene->addedCount = kSceneAddedObjects - 1;
    EXPECT_EQ(numbers("echoInt(newObject(1,0));\n"
                      "echoInt(newObject(1,0));\n"
                      "echoInt(duplicateAdded(0,0));\n"
                      "echoInt(newObjectBank1());"),
              (std::vector<double>{kSceneAddedObjects - 1, -1, -1, -1}));
    EXPECT_EQ(scene->addedCount, kSceneAddedObjects);
}

// Setting a bank answers 0 even for number 7, which names no object; the failure shows up later,
// when newObjectBank3 gives -1. The second setObjectBank1 replaces the first, so the stamped copy
// is LAMP and not DOOR.
TEST_F(ObjectCreation, BanksStampCopiesAtTheOrigin)
{
    // Bank 2 is empty: nothing is added.
    EXPECT_EQ(numbers("echoInt(newObjectBank2());"), (std::vector<double>{-1}));
    EXPECT_EQ(scene->addedCount, 2);
    // Bank 1 set twice: the first copy is released (the leak check sees it).
    EXPECT_EQ(numbers("echoInt(setObjectBank1(0));\n"
                      "echoInt(setObjectBank1(1));\n"
                      "echoInt(newObjectBank1());\n"
                      "echoInt(setObjectBank3(7));\n"
                      "echoInt(newObjectBank3());"),
              (std::vector<double>{0, 0, 2, 0, -1}));
    ASSERT_EQ(scene->addedCount, 3);
    const MeshObject* copy = scene->addedObjects[2];
    EXPECT_STREQ(copy->name, "LAMP");
    EXPECT_EQ(copy->vertexCount, 4);
    EXPECT_EQ(copy->faceCount, 2);
    // The copy needs its own vertex array, because TearDown deletes the copy and its source one
    // after the other.
    EXPECT_NE(copy->vertices, scene->addedObjects[1]->vertices);
    EXPECT_EQ(copy->faces[1].v[2], 3);
    EXPECT_EQ(copy->position.x, 0.0f);
    EXPECT_EQ(copy->rotation.y, 0.0f);
    EXPECT_EQ(copy->modified, 1);
}

TEST_F(ObjectCreation, StoredPlacementsReadThePackageRecordsOrZeros)
{
    AddedPartRecord part{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
    // The first index is the object and the second the digit in the native's name less one:
    // getPositionAdded3(1,v) reads [1][2]. Nothing is set at [1][0], so getPositionAdded1 yields
    // zeros and still returns 0, while object 5 lies past the count and gives -1.
    scene->addedPartKeys[1][2] = &part;
    const std::vector<double> got = numbers(
        "vector v;\n"
        "echoInt(getPositionAdded3(1,v));\n"
        "echoFloat(v.x);\n"
        "echoInt(getRotationAdded3(1,v));\n"
        "echoFloat(v.y);\n"
        "echoInt(getScalingAdded3(1,v));\n"
        "echoFloat(v.z);\n"
        "echoInt(getPositionAdded1(1,v));\n"
        "echoFloat(v.x);\n"
        "echoInt(getScalingAdded4(5,v));");
    // The record lives on this function's stack and the scene outlives it, so the pointer is taken
    // out before the test ends.
    scene->addedPartKeys[1][2] = nullptr;
    EXPECT_EQ(got, (std::vector<double>{0, 1, 0, 5, 0, 9, 0, 0, -1}));
}

// The argument is an added object of the current scene, while the result is an index in mainScene:
// the world table for uploadAddedToScene, the added table for uploadAddedToSceneAdditionnals.
// Object 1 gets a kind and draw flags of its own first, to show that the world upload resets both
// to 0 instead of copying them.
TEST_F(ObjectCreation, UploadsWriteDeepCopiesIntoTheMainScene)
{
    scene->addedObjects[1]->drawFlags = 8;
    scene->addedObjects[1]->kind = 4;
    const std::vector<double> got = numbers(
        "echoInt(uploadAddedToScene(1));\n"
        "echoInt(uploadAddedToSceneAdditionnals(0));\n"
        "echoInt(uploadAddedToScene(9));");
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], mainWorld);
    EXPECT_EQ(got[1], mainAdded);
    EXPECT_EQ(got[2], -1);
    ASSERT_EQ(mainScene.worldCount, mainWorld + 1);
    const MeshObject* w = mainScene.worldObjects[mainWorld];
    EXPECT_STREQ(w->name, "LAMP");
    EXPECT_EQ(w->kind, 0);
    EXPECT_EQ(w->drawFlags, 0);
    EXPECT_EQ(w->modified, 1);
    EXPECT_NE(w->vertices, scene->addedObjects[1]->vertices);
    // The source, object 0, has draw flags 0, so the 2 is written by the upload itself.
    EXPECT_EQ(mainScene.addedObjects[mainAdded]->drawFlags, 2);
    EXPECT_EQ(scene->worldCount, 2);
}

TEST_F(ObjectCreation, APlacedUploadKeepsItsStartPlacement)
{
    // setObjectPosition and setObjectStartPosition look the number up in the current scene, and
    // the upload lands in mainScene, so the two have to be the same scene here.
    currentScene = &mainScene;
    MeshObject* source = square("SRC", {0, 0, 0});
    mainScene.addedObjects[mainScene.addedCount++] = source;
    const int n = mainScene.addedCount - 1;
    const std::vector<double> got = numbers(
        "vector pos;\nvector rot;\nint w;\npos.x = 1;\npos.y = 2;\npos.z = 3;\nrot.y = 45;\n"
        "w = uploadAddedToScenePlaced(" +
        std::to_string(n) +
        ",pos,rot);\n"
        "echoInt(w);\n"
        "setObjectPosition(w,9,9,9);\n"
        "echoInt(setObjectStartPosition(w));\n");
    // The upload places the object at (1,2,3), the script moves it to (9,9,9), and
    // setObjectStartPosition brings back (1,2,3) with a turn of 45. That works because the upload
    // also records the placement as the start placement, in the keyframe store SetUp lent to
    // mainScene.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], mainWorld);
    EXPECT_EQ(got[1], 0);
    const MeshObject* w = mainScene.worldObjects[mainWorld];
    EXPECT_EQ(w->position.x, 1.0f);
    EXPECT_EQ(w->position.z, 3.0f);
    EXPECT_EQ(w->rotation.y, 45.0f);
}

// These natives answer 1 for a replacement and 0 for a destination that does not exist, unlike the
// -1 used by the uploads. The numbers dest + 1 and addedCount are each the first past the end of
// their table.
TEST_F(ObjectCreation, ReplaceTestsTheDestinationFirst)
{
    MeshObject* target = square("OLD", {0, 0, 0});
    mainScene.worldObjects[mainScene.worldCount++] = target;
    const int dest = mainScene.worldCount - 1;
    const std::vector<double> got = numbers("echoInt(replaceAddedToScene(0," + std::to_string(dest + 1) +
                                            "));\n"
                                            "echoInt(replaceAddedToScene(0,-1));\n"
                                            "echoInt(replaceAddedToSceneAdditionnals(0," +
                                            std::to_string(mainScene.addedCount) +
                                            "));\n"
                                            "echoInt(replaceAddedToScene(0," +
                                            std::to_string(dest) + "));");
    EXPECT_EQ(got, (std::vector<double>{0, 0, 0, 1}));
    EXPECT_EQ(mainScene.worldCount, dest + 1);
    // The slot is read again instead of using target, since the replacement has put another object
    // there.
    EXPECT_STREQ(mainScene.worldObjects[dest]->name, "DOOR");
}

// Both natives take a number from mainScene's added table and differ in where the copy goes:
// downloadAddedToScene appends to the current scene's world table, the other to its added table.
// Each table held two objects, so both return 2.
TEST_F(ObjectCreation, DownloadsCopyFromTheMainSceneIntoTheCurrentOne)
{
    MeshObject* source = square("MAINADD", {0, 0, 0});
    mainScene.addedObjects[mainScene.addedCount++] = source;
    const int n = mainScene.addedCount - 1;
    const std::vector<double> got = numbers("echoInt(downloadAddedToScene(" + std::to_string(n) + "));\n" +
                                            "echoInt(downloadAddedToSceneAdditionnals(" + std::to_string(n) + "));\n" +
                                            "echoInt(downloadAddedToScene(" + std::to_string(n + 1) + "));");
    EXPECT_EQ(got, (std::vector<double>{2, 2, -1}));
    EXPECT_STREQ(scene->worldObjects[2]->name, "MAINADD");
    EXPECT_STREQ(scene->addedObjects[2]->name, "MAINADD");
    EXPECT_NE(scene->worldObjects[2]->vertices, source->vertices);
}

TEST_F(ObjectCreation, DuplicateAddedAppendsAVisibleStillCopy)
{
    // Leaves stale values in the slots the copies will take: an animated mark in slot 2 and tag 9
    // in slot 3. The duplicate has to overwrite them. The refused call for object -1 uses up no
    // slot, so the second copy gets 3, and its tag is 260 - 256 = 4.
    scene->addedAnimated[2] = 1;
    scene->package.addedTags[3] = 9;
    EXPECT_EQ(numbers("echoInt(duplicateAdded(1,3));\n"
                      "echoInt(duplicateAdded(-1,3));\n"
                      "echoInt(duplicateAdded(0,260));"),
              (std::vector<double>{2, -1, 3}));
    EXPECT_EQ(scene->addedVisible[2], 1);
    EXPECT_EQ(scene->addedAnimated[2], 0);
    // The copy's prop tag (the shape its body takes) is the prop argument's low byte.
    EXPECT_EQ(scene->package.addedTags[2], 3);
    EXPECT_EQ(scene->package.addedTags[3], 4);
    EXPECT_STREQ(scene->addedObjects[2]->name, "LAMP");
    EXPECT_NE(scene->addedObjects[2]->vertices, scene->addedObjects[1]->vertices);
}

// The cut is made at baseAddedCount, which is 2. With nothing beyond it the call still returns 0;
// after two new objects it removes slots 2 and 3 and nulls them, so no stale pointer stays behind
// the count.
TEST_F(ObjectCreation, RestoreBaseAddedDropsWhatWasAddedSinceLoading)
{
    EXPECT_EQ(numbers("echoInt(restoreBaseAdded());"), (std::vector<double>{0}));
    EXPECT_EQ(scene->addedCount, 2);
    EXPECT_EQ(numbers("newObject(3,1);\nnewObject(3,1);\n"
                      "echoInt(restoreBaseAdded());"),
              (std::vector<double>{0}));
    EXPECT_EQ(scene->addedCount, 2);
    EXPECT_EQ(scene->addedObjects[2], nullptr);
    EXPECT_EQ(scene->addedObjects[3], nullptr);
    EXPECT_STREQ(scene->addedObjects[1]->name, "LAMP");
}

TEST_F(ObjectCreation, BackupAndRestoreGiveBackObjectsAndLights)
{
    renderDevice.lightCount = 2;
    renderDevice.lights[1].position = {4, 5, 6};
    EXPECT_EQ(numbers("echoInt(backupSceneData());"), (std::vector<double>{0}));
    // The scene changes: added objects go, a light moves, a new world object.
    renderDevice.lightCount = 5;
    renderDevice.lights[1].position = {0, 0, 0};
    EXPECT_EQ(numbers("selectObject(0);\nvector nine = {9, 9, 9};\nsetVertex(0,nine);\n"
                      "restoreBaseAdded();\n"
                      "echoInt(newObjectWorld(1,0));"),
              (std::vector<double>{2}));
    deleteMeshObject(scene->addedObjects[1]);
    scene->addedObjects[1] = nullptr;
    scene->addedCount = 1;
    // The first restore does not use the backup up: the second one finds it again and gives the
    // same scene. World object 2, made after the backup, is gone afterwards, and vertex 0 of
    // object 0 is back from 9 to 0.
    EXPECT_EQ(numbers("echoInt(restoreSceneData());\n"
                      "echoInt(restoreSceneData());"),
              (std::vector<double>{0, 0}));
    ASSERT_EQ(scene->addedCount, 2);
    ASSERT_EQ(scene->worldCount, 2);
    EXPECT_STREQ(scene->addedObjects[1]->name, "LAMP");
    EXPECT_EQ(scene->addedObjects[1]->position.y, 2.0f);
    EXPECT_EQ(scene->addedObjects[1]->vertices[2].pos.z, 1.0f);
    EXPECT_EQ(scene->addedObjects[0]->vertices[0].pos.x, 0.0f);
    EXPECT_STREQ(scene->worldObjects[1]->name, "B");
    EXPECT_EQ(renderDevice.lightCount, 2);
    EXPECT_EQ(renderDevice.lights[1].position.y, 5.0f);
    // cleanSceneData twice is harmless; a restore without backup empties the tables.
    EXPECT_EQ(numbers("echoInt(cleanSceneData());\n"
                      "echoInt(cleanSceneData());\n"
                      "echoInt(restoreSceneData());"),
              (std::vector<double>{0, 0, 0}));
    EXPECT_EQ(scene->addedCount, 0);
    EXPECT_EQ(scene->worldCount, 0);
    EXPECT_EQ(renderDevice.lightCount, 0);
}

TEST_F(ObjectCreation, FixedObjectsFillTheBuilderAndTheResetEmptiesIt)
{
    // The builder is shared by the whole process, so it is constructed here just when it has no
    // room yet.
    if (fixedObjectsBuilder.vertexCapacity == 0) constructFixedObjectsBuilder();
    EXPECT_EQ(numbers("echoInt(addFixedObject(0));\n"
                      "echoInt(addFixedObject(1));\n"
                      "echoInt(addFixedObject(2));"),
              (std::vector<double>{0, 0, -1}));
    // Two squares of four vertices and two faces make 8 and 4; the refused number 2 adds nothing.
    // The two added objects later go into the same builder and bring it to 16.
    EXPECT_EQ(fixedObjectsBuilder.vertexCount, 8);
    EXPECT_EQ(fixedObjectsBuilder.faceCount, 4);
    // World object 1 stands at x = 10: its vertices are appended in world space.
    float maxX = -1e9f;
    for (int i = 0; i < fixedObjectsBuilder.vertexCount; i++)
        maxX = std::max(maxX, fixedObjectsBuilder.vertices[i].pos.x);
    // The square spans one unit from its origin. Turned by 90 degrees about y at x = 10 it reaches
    // from 9 to 10 or from 10 to 11, depending on the direction of the turn, so its largest x
    // passes 9.5 both ways, while local coordinates would stop at 1.
    EXPECT_GT(maxX, 9.5f);
    EXPECT_EQ(numbers("echoInt(addFixedObjectAdded(1));\n"
                      "echoInt(addFixedObjectAddedImpostors(0));"),
              (std::vector<double>{0, 0}));
    EXPECT_EQ(fixedObjectsBuilder.vertexCount, 16);
    EXPECT_EQ(numbers("echoInt(resetFixedObjects());"), (std::vector<double>{0}));
    EXPECT_EQ(fixedObjectsBuilder.vertexCount, 0);
    EXPECT_EQ(fixedObjectsBuilder.faceCount, 0);
}

}  // namespace
