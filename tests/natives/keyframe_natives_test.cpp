// The keyframe natives through scripts: writes land in the main
// scene's store even while another scene is current and make their key a
// cut, reads come from the current scene's store, the per-object animation
// switches, the speed, the matrix queries and the animation scripts.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/matrix4.h"
#include "engine/keyframe_animation.h"
#include "mesh/mesh_object.h"
#include "scene/scene_animation.h"
#include "scene/scene_context.h"
#include "tests/natives/script_cases.h"

namespace {

// Runs the keyframe natives with currentScene pointing at a private scene whose keyframe store is
// ownStore, while the natives' writes land in the global mainSceneAnimation. SetUp saves the frame
// count, speed and present flag of that global store, empties its key tables and cut flags and
// gives it ten frames; TearDown undoes this. A test sends statements through run(), then reads the
// stores, the scene or the echoed text to see where each value went.
class KeyframeNatives : public ::testing::Test {
protected:
    SceneContextPtr scene = makeSceneContext();  // stands for a secondary scene: not mainScene
    SceneContext* saved = nullptr;
    std::unique_ptr<SceneAnimation> ownStore = std::make_unique<SceneAnimation>();
    // A deque, because the scene keeps pointers to these elements and emplace_back on a deque does
    // not move the ones already there.
    std::deque<MeshObject> objects;
    int32_t savedFrames = 0, savedSpeed = 0, savedPresent = 0;

    void SetUp() override
    {
        saved = currentScene;
        currentScene = scene.get();
        SceneAnimation_construct(ownStore.get());
        scene->keyframeStore = ownStore.get();
        savedFrames = mainSceneAnimation.nbFrames;
        savedSpeed = mainSceneAnimation.speed;
        savedPresent = mainSceneAnimation.present;
        // Tables are dropped before each test, so one found after a script was made by that
        // script's own writes.
        freeAnimationKeyTables(&mainSceneAnimation);
        // With ten frames the tests can write keys 1 to 4, while key 11 lies outside and is
        // refused.
        mainSceneAnimation.nbFrames = 10;
        mainSceneAnimation.present = 1;
        std::memset(mainSceneAnimation.keyFlags, 0, sizeof mainSceneAnimation.keyFlags);
        for (const char* name : {"crate", "door"}) {
            objects.emplace_back();
            MeshObject& o = objects.back();
            MeshObject_construct(&o);
            MeshObject_allocate(&o, 1, 0);
            std::snprintf(o.name, sizeof o.name, "%s", name);
            // The order of the names fixes the object numbers used in the scripts: crate is world
            // object 0, door is 1.
            scene->worldObjects[scene->worldCount++] = &o;
        }
    }
    void TearDown() override
    {
        // The tables go while nbFrames still holds the count they were made under; the saved count
        // comes back afterwards.
        freeAnimationKeyTables(&mainSceneAnimation);
        freeAnimationKeyTables(ownStore.get());
        std::memset(mainSceneAnimation.keyFlags, 0, sizeof mainSceneAnimation.keyFlags);
        mainSceneAnimation.nbFrames = savedFrames;
        mainSceneAnimation.speed = savedSpeed;
        mainSceneAnimation.present = savedPresent;
        for (MeshObject& o : objects) {
            MeshObject_release(&o);
            MeshObject_destruct(&o);
        }
        // The private scene is destroyed with the fixture, so the global pointer must leave it
        // here.
        currentScene = saved;
    }
    // A script that ends badly is reported with its source and errors, but its output is still
    // returned, so the caller's own comparison runs too.
    static std::string run(const std::string& statements)
    {
        ScriptRunCapture r = runOpenBody("", statements);
        EXPECT_EQ(r.exitCode, kScriptRunOk) << statements << "\n" << r.errors;
        return r.output;
    }
};

TEST_F(KeyframeNatives, AWrittenKeyIsACutTheStepJumpsTo)
{
    // The arguments are key, object, x, y, z: object 0 gets (1,2,3) at key 3 and (9,9,9) at key 4.
    EXPECT_EQ(run("echoInt(setAnimPositions(3,0,1,2,3));\nechoInt(setAnimPositions(4,0,9,9,9));\n"
                  "echoInt(setAnimRotations(3,0,0,90,0));\n"),
              "0\n0\n0\n");
    EXPECT_EQ(mainSceneAnimation.keyFlags[3], 1);
    // Key 4 was written too, so the key before it is the one to check.
    EXPECT_EQ(mainSceneAnimation.keyFlags[2], 0);
    MeshObject* o = scene->worldObjects[0];
    // Halfway between the keys a blend would give x = 1 + (9 - 1) x 0.5 = 5 and z = 6. Getting 1
    // and 3 shows that the cut holds key 3's values.
    interpolateWorldObjectKeys(scene.get(), &mainSceneAnimation, 0, 3, 4, 0.5f);
    EXPECT_FLOAT_EQ(o->position.x, 1.0f);
    EXPECT_FLOAT_EQ(o->position.z, 3.0f);
    EXPECT_FLOAT_EQ(o->rotation.y, 90.0f);
}

TEST_F(KeyframeNatives, WritesReachTheMainSceneAndReadsComeFromTheCurrentOne)
{
    run("setAnimPositionsAdded(2,5,4,5,6);\nsetAnimRotationsAdded(2,5,7,8,9);\n"
        "setAnimBonesKey(1,0,12);\nsetAnimMorphKey(1,5,3);\n");
    // Fatal on null, since the following lines index into this table. Tables are indexed by object
    // first, then by key.
    ASSERT_NE(mainSceneAnimation.addedKeyPosition[5], nullptr);
    EXPECT_EQ(mainSceneAnimation.addedKeyPosition[5][2].y, 5.0f);
    EXPECT_EQ(mainSceneAnimation.addedKeyRotation[5][2].z, 9.0f);
    EXPECT_EQ(mainSceneAnimation.worldKeyBones[0][1], 12.0f);
    EXPECT_EQ(mainSceneAnimation.addedKeyMorph[5][1], 3.0f);
    EXPECT_EQ(scene->keyframeStore->addedKeyPosition[5], nullptr);  // the current scene's store is not written
    // The current scene's own store answers the reads.
    ownStore->nbFrames = 4;
    ownStore->present = 1;
    ASSERT_TRUE(ensureAddedKeyTables(ownStore.get(), 5));
    ownStore->addedKeyPosition[5][2] = {-1, -2, -3};
    ownStore->addedKeyRotation[5][2] = {0, 0, 90};
    // Only the tables of added object 5 exist in ownStore, so world object 1 reads x = 0 at key 3.
    // Key 5 is refused with -1 because the current store has four frames, although the main store
    // has ten.
    EXPECT_EQ(run("vector v;\nechoInt(positionAnimWorldObjectAdded(5,2,v));\nechoFloat(v.y);\n"
                  "rotationAnimWorldObjectAdded(5,2,v);\nechoFloat(v.z);\n"
                  "orientationAnimWorldObjectAdded(5,2,v);\nechoFloat(v.z);\n"
                  "positionAnimWorldObject(1,3,v);\nechoFloat(v.x);\n"
                  "echoInt(positionAnimWorldObject(1,5,v));\n"),
              "0\n-2\n90\n90\n0\n-1\n");
}

TEST_F(KeyframeNatives, KeysAndObjectsOutsideTheStoreAreRefused)
{
    // Each call has a key, an object or a slot out of range; setAddedMorph is refused because the
    // fixture adds world objects only.
    EXPECT_EQ(run("echoInt(setAnimPositions(-1,0,1,1,1));\nechoInt(setAnimPositions(11,0,1,1,1));\n"
                  "echoInt(setAnimRotationsAdded(0,8192,1,1,1));\nechoInt(setAnimBonesKey(20000,0,1));\n"
                  "vector v;\nechoInt(rotationAnimWorldObject(-3,0,v));\n"
                  "echoInt(toggleAddedAnim(8192,1));\nechoInt(toggleWorldAnim(-1,1));\n"
                  "echoInt(setAddedMorph(0,0,1,0.5));\n"),
              "-1\n-1\n-1\n-1\n-1\n-1\n-1\n-1\n");
    // Key 0 matters as much as key 11 here: several refused calls named a valid key 0 with a bad
    // object, and they must not mark that key as a cut.
    for (int k = 0; k < 12; k++) EXPECT_EQ(mainSceneAnimation.keyFlags[k], 0) << k;
}

TEST_F(KeyframeNatives, SpeedIsTruncated)
{
    run("setAnimSpeed(2.7);\n");
    EXPECT_EQ(mainSceneAnimation.speed, 2);
    run("setAnimSpeed(0.5);\n");
    EXPECT_EQ(mainSceneAnimation.speed, 0);
    // 3000000000 does not fit a signed 32-bit integer, whose largest value is 2147483647, so the
    // call returns -1 and the speed stays 0.
    EXPECT_EQ(run("echoInt(setAnimSpeed(3000000000.0));\n"), "-1\n");
    EXPECT_EQ(mainSceneAnimation.speed, 0);
}

TEST_F(KeyframeNatives, AnimationSwitches)
{
    struct Case {
        uint8_t before;
        int on;
        uint8_t after;
    };
    // Only a plain 1 changes when rotation is switched off, to 111. An object at 0 stays at 0, and
    // switching on leaves 111 and 5 as they are.
    for (const Case& c : {Case{1, 0, 111}, Case{111, 1, 111}, Case{0, 0, 0}, Case{5, 1, 5}}) {
        scene->addedAnimated[3] = c.before;
        run("toggleAddedAnimRotation(3," + std::to_string(c.on) + ");\n");
        EXPECT_EQ(scene->addedAnimated[3], c.after) << int(c.before) << " " << c.on;
    }
    // 257 is 256 + 1, so the byte that holds the switch receives 1.
    run("toggleAddedAnim(3,257);\ntoggleWorldAnim(1,0);\n");
    EXPECT_EQ(scene->addedAnimated[3], 1);  // the low 8 bits
    EXPECT_EQ(scene->worldAnimated[1], 0);
}

TEST_F(KeyframeNatives, MatrixQueriesIgnoreTheirKey)
{
    MeshObject* o = scene->worldObjects[1];
    mat4Identity(&o->worldMatrix);
    mat4MulEulersDegrees(&o->worldMatrix, 0, 0, 30);
    mat4AddTranslation(&o->worldMatrix, 4, 5, 6);
    // The expected text also comes from a script, so both sides share the formatting of echoCells
    // and echoFloat. Keys 0, 7 and 2 all give the matrix's own values, and the added object form
    // returns -1 as no added object exists.
    EXPECT_EQ(run("vector a;\nvector b;\npositionMatrixAnimWorldObject(1,0,a);\n"
                  "positionMatrixAnimWorldObject(1,7,b);\nechoCells(a);\nechoCells(b);\n"
                  "orientationMatrixAnimWorldObject(1,2,a);\nechoFloat(a.z);\n"
                  "echoInt(positionMatrixAnimWorldObjectAdded(0,0,a));\n"),
              run("vector a;\na.x=4;a.y=5;a.z=6;\nechoCells(a);\nechoCells(a);\nechoFloat(30.0);\nechoInt(-1);\n"));
}

TEST_F(KeyframeNatives, GlobalOffsetsAndAnimationScripts)
{
    // Kept in objects so that TearDown releases it with the others. The scene has no added object
    // until this one takes slot 0.
    objects.emplace_back();
    MeshObject& a = objects.back();
    MeshObject_construct(&a);
    scene->addedObjects[0] = &a;
    scene->addedCount = 1;
    run("globalAnimationCoo(1,2,3);\nglobalAnimationRot(0,45,0);\n"
        "echoInt(setAnimScript(0,\"MOVE 1\"));\n");
    EXPECT_EQ(globalAnimationOffset.y, 2.0f);
    EXPECT_EQ(globalAnimationRotation.y, 45.0f);
    ASSERT_NE(a.text, nullptr);
    EXPECT_STREQ(a.text, "MOVE 1");
    EXPECT_EQ(run("echoInt(setAnimScript(4,\"X\"));\n"), "-1\n");
    // TearDown does not restore these two globals, so the test zeroes them itself.
    globalAnimationOffset = globalAnimationRotation = {0, 0, 0};
}

}  // namespace
