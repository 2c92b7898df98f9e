// The keyframe animation: the main step's time rules (nbFrames 0, speed 0,
// held keys, T = N, SINGLE), the interpolations of the camera, world objects
// with bone keys and added objects with orientations and morph keys, key
// application, the releases, and KEY, SPEED and NBFRAMES seen from a script.
// GL-free: no object has a vertex buffer.
#include "engine/keyframe_animation.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include <sys/mman.h>

#include "app/script_runner.h"
#include "base/matrix4.h"
#include "base/quaternion.h"
#include "engine/camera_rig.h"
#include "engine/engine_core.h"
#include "mesh/bone_tree.h"
#include "mesh/mesh_object.h"
#include "package/package_keyframes.h"
#include "physics/physics_settings.h"
#include "render/device/vertex_buffer.h"
#include "scene/engine_globals.h"
#include "scene/scene_context.h"
#include "tests/scene/page_protection.h"

namespace {

class KeyframeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        currentScene = &mainScene;
        mainScene.keyframeStore = &mainSceneAnimation;
        clearMainAnimation();
        resetCameraRig();
        executeScriptSwitch = 0;  // the end of a single run closes no scene here
        singleRunSwitch = 1;
        cameraKeysSwitch = 0;
        animationPlaying = 1;
        animationTime = 0.0f;
        timeDT = 1.0f;
        mainScene.animationSuspended = 0;
        mainScene.superRendu = 0;
        objects.resize(4);
        for (MeshObject& o : objects) MeshObject_construct(&o);
        mainScene.worldObjects[0] = &objects[0];
        mainScene.worldObjects[1] = &objects[1];
        mainScene.addedObjects[0] = &objects[2];
        mainScene.addedObjects[1] = &objects[3];
        mainScene.worldCount = mainScene.addedCount = 2;
        for (int i = 0; i < 2; ++i) {
            mainScene.worldAnimated[i] = mainScene.addedAnimated[i] = 1;
            mainScene.addedPropNumber[i] = -666;
            mainScene.worldBoneTrees[i] = nullptr;
        }
    }
    void TearDown() override
    {
        clearMainAnimation();
        for (int i = 0; i < 2; ++i) mainScene.worldObjects[i] = mainScene.addedObjects[i] = nullptr;
        mainScene.worldCount = mainScene.addedCount = 0;
        for (MeshObject& o : objects) {
            MeshObject_release(&o);
            MeshObject_destruct(&o);
        }
        animationPlaying = 0;
        executeScriptSwitch = 1;
        mainScene.keyframeStore = nullptr;
    }
    // A present store with keys 0..nbFrames; world object 0 and added object 0
    // move along x by 10 per key.
    SceneAnimation* store(int nbFrames, int speed)
    {
        SceneAnimation* a = &mainSceneAnimation;
        a->present = 1;
        a->nbFrames = nbFrames;
        a->speed = speed;
        EXPECT_TRUE(ensureWorldKeyTables(a, 0));
        EXPECT_TRUE(ensureAddedKeyTables(a, 0));
        EXPECT_TRUE(ensureCameraKeyTables(a));
        EXPECT_EQ(a->tableKeys, nbFrames + 1);
        for (int k = 0; k <= nbFrames; ++k) {
            a->worldKeyPosition[0][k] = {10.0f * k, 0, 0};
            a->addedKeyPosition[0][k] = {10.0f * k, 1, 0};
            quatIdentity(&a->addedKeyOrientation[0][k]);
            a->keyEye[k] = {0, 0, -1.0f * k};
            a->keyTarget[k] = {0, 0, 5.0f * k};
            a->keyZoom[k] = 2.0f * k;
        }
        return a;
    }
    std::vector<MeshObject> objects;
};

TEST_F(KeyframeTest, TimeRulesOfTheStep)
{
    // Speed 1,000 at TIME_DT 1 moves exactly one key per step.
    struct Case {
        const char* name;
        int nbFrames, speed, single;
        float start;
        std::vector<uint8_t> flags;  // of keys 0, 1, ...
        std::vector<float> times;    // animationTime after each step
        int loops;
        int playing;
    };
    const std::vector<Case> cases = {
        {"nbFrames 0 wraps at 1", 0, 1000, 0, 0.0f, {}, {1.0f, 1.0f, 1.0f}, 2, 1},
        {"T = N neither ends nor wraps", 2, 1000, 1, 1.0f, {}, {2.0f, 3.0f}, 0, 1},
        {"T > N ends a single run", 2, 1000, 1, 2.0f, {}, {3.0f, 0.0f}, 0, 0},
        {"T > N loops without SINGLE", 2, 1000, 0, 2.5f, {}, {0.5f, 1.5f}, 1, 1},
        {"speed 0 keeps the time", 3, 0, 1, 1.25f, {}, {1.25f, 1.25f}, 0, 1},
        {"speed 0: a held key left alone is left after a frame", 3, 0, 1, 1.25f, {0, 1, 0}, {2.0f, 2.0f}, 0, 1},
        {"a held key before a held key runs normally", 3, 100, 1, 1.0f, {0, 1, 1}, {1.1f, 1.2f}, 0, 1},
        {"a time below 0 starts at 0", 3, 1000, 1, -7.0f, {}, {1.0f}, 0, 1},
        {"a time beyond the keys is taken to N", 3, 1000, 0, 1e9f, {}, {1.0f}, 1, 1},
    };
    for (const Case& c : cases) {
        clearMainAnimation();
        SceneAnimation* a = store(c.nbFrames, c.speed);
        for (size_t k = 0; k < c.flags.size(); ++k) a->keyFlags[k] = c.flags[k];
        singleRunSwitch = c.single;
        animationPlaying = 1;
        animationTime = c.start;
        for (float expected : c.times) {
            advanceSceneAnimation();
            EXPECT_NEAR(animationTime, expected, 1e-5) << c.name;
        }
        EXPECT_EQ(a->loopCount, c.loops) << c.name;
        EXPECT_EQ(animationPlaying, c.playing) << c.name;
    }
}

TEST_F(KeyframeTest, EndOfASingleRunPutsTheObjectsOnTheirBases)
{
    SceneAnimation* a = store(1, 1000);
    a->worldBasePosition[0] = {-1, -2, -3};
    a->addedBasePosition[1] = {4, 5, 6};
    mainScene.playedMark = 15;
    animationTime = 1.5f;
    advanceSceneAnimation();  // T = 2.5 > N = 2
    EXPECT_EQ(animationPlaying, 0);
    EXPECT_EQ(mainScene.playedMark, 0);
    EXPECT_EQ(a->key, 0);
    EXPECT_FLOAT_EQ(objects[0].position.x, -1);
    EXPECT_FLOAT_EQ(objects[3].position.z, 6);
}

TEST_F(KeyframeTest, ObjectsMoveBetweenTheTwoKeysAndBackToKeyZero)
{
    SceneAnimation* a = store(2, 1000);
    a->speed = 250;  // a quarter key per step
    singleRunSwitch = 0;
    animationTime = 0.0f;
    advanceSceneAnimation();
    EXPECT_FLOAT_EQ(objects[0].position.x, 2.5f);
    EXPECT_FLOAT_EQ(objects[2].position.x, 2.5f);
    EXPECT_FLOAT_EQ(objects[0].worldMatrix[12], 2.5f);  // the world matrix is rebuilt
    EXPECT_EQ(objects[2].options, 512);
    // Between the last key and key 0 the path closes on itself.
    animationTime = 2.5f;
    advanceSceneAnimation();  // T = 2.75: keys 2 and 0 at 0.75
    EXPECT_FLOAT_EQ(objects[0].position.x, (0.0f - 20.0f) * 0.75f + 20.0f);
    // A physics prop and an object without the animated mark are left alone.
    mainScene.addedPropNumber[0] = 3;
    mainScene.worldAnimated[0] = 0;
    objects[0].position.x = objects[2].position.x = 99;
    advanceSceneAnimation();
    EXPECT_FLOAT_EQ(objects[0].position.x, 99);
    EXPECT_FLOAT_EQ(objects[2].position.x, 99);
    // Suspended: the time moves, nothing is placed.
    mainScene.addedPropNumber[0] = -666;
    mainScene.worldAnimated[0] = 1;
    mainScene.animationSuspended = 1;
    EXPECT_NEAR(animationTime, 3.0f, 1e-5);
    advanceSceneAnimation();
    EXPECT_NEAR(animationTime, 0.25f, 1e-5);  // 3.25 wrapped
    EXPECT_FLOAT_EQ(objects[0].position.x, 99);
}

TEST_F(KeyframeTest, AWorldObjectAPhysicsEnvironmentFollowsIsLeftAlone)
{
    SceneAnimation* a = store(2, 1000);
    a->speed = 250;
    singleRunSwitch = 0;
    animationTime = 0.0f;
    objects[0].physicsDriven = 1;
    objects[0].position.x = 99;
    objects[1].position.x = 5;
    advanceSceneAnimation();
    EXPECT_FLOAT_EQ(objects[0].position.x, 99);
    EXPECT_FLOAT_EQ(objects[1].position.x, 0.0f);  // the other one takes its keys (zeros: no table)
}

TEST_F(KeyframeTest, HeldKeysShowTheirFirstKey)
{
    SceneAnimation* a = store(3, 100);                // 0.1 key per step
    for (int k = 0; k <= 3; ++k) a->keyFlags[k] = 1;  // a run of keys a script wrote
    objects[0].worldMatrix[12] = 77;
    animationTime = 1.0f;
    advanceSceneAnimation();
    advanceSceneAnimation();
    EXPECT_NEAR(animationTime, 1.2f, 1e-5);
    EXPECT_FLOAT_EQ(objects[0].position.x, 10.0f);    // key 1 unchanged
    EXPECT_FLOAT_EQ(objects[0].worldMatrix[12], 77);  // a held world key rebuilds no matrix
    EXPECT_FLOAT_EQ(objects[2].position.x, 10.0f);
    EXPECT_FLOAT_EQ(objects[2].worldMatrix[12], 10.0f);  // a held added key does
}

TEST_F(KeyframeTest, CameraKeysOnlyWithSwitchCamera)
{
    store(2, 250);
    animationTime = 1.0f;
    advanceSceneAnimation();
    EXPECT_FLOAT_EQ(cameraRig.target.z, 0.0f);
    cameraKeysSwitch = 1;
    animationTime = 1.0f;
    advanceSceneAnimation();  // keys 1 and 2 at 0.25
    EXPECT_FLOAT_EQ(cameraRig.target.z, 6.25f);
    EXPECT_FLOAT_EQ(cameraRig.eye.z, -1.25f);
    EXPECT_FLOAT_EQ(mainScene.zoom, 2.5f);
}

TEST_F(KeyframeTest, AddedObjectKindsAndGlobalOffsets)
{
    SceneAnimation* a = store(1, 1000);
    a->addedKeyRotation[0][0] = {0, 0, 0};
    a->addedKeyRotation[0][1] = {0, 90, 0};
    quatFromEulersDegrees(&a->addedKeyOrientation[0][1], 0, 0, 90);
    objects[2].rotation = {1, 2, 3};
    globalAnimationOffset = {0, 100, 0};
    globalAnimationRotation = {0, 0, 5};
    // Position only: the rotation stays, the orientation is the identity.
    mainScene.addedAnimated[0] = 'o';
    interpolateAddedObjectKeys(&mainScene, a, 0, 0, 1, 0.5f);
    EXPECT_FLOAT_EQ(objects[2].position.x, 5.0f);
    EXPECT_FLOAT_EQ(objects[2].position.y, 101.0f);
    EXPECT_FLOAT_EQ(objects[2].rotation.x, 1.0f);
    EXPECT_FLOAT_EQ(objects[2].rotation.z, 8.0f);  // + the global rotation
    Matrix4 e;
    mat4Identity(&e);
    mat4MulEulersDegrees(&e, 1, 2, 8);
    for (int k = 0; k < 12; ++k) EXPECT_NEAR(objects[2].worldMatrix[k], e[k], 1e-5) << k;
    // Any other kind: rotation blended, the orientation slerped onto it.
    mainScene.addedAnimated[0] = 1;
    globalAnimationOffset = globalAnimationRotation = {0, 0, 0};
    interpolateAddedObjectKeys(&mainScene, a, 0, 0, 1, 0.5f);
    EXPECT_FLOAT_EQ(objects[2].rotation.y, 45.0f);
    Matrix4 expected, q;
    mat4Identity(&expected);
    mat4MulEulersDegrees(&expected, 0, 45, 0);
    Quaternion half;
    quatFromEulersDegrees(&half, 0, 0, 45);
    mat4Identity(&q);
    mat4MulQuaternion(&q, &half);
    mat4Mul(&expected, &q);
    for (int k = 0; k < 12; ++k) EXPECT_NEAR(objects[2].worldMatrix[k], expected[k], 1e-4) << k;
    EXPECT_FLOAT_EQ(objects[2].worldMatrix[12], 5.0f);
    // Keys beyond nbFrames change nothing.
    objects[2].position.x = 42;
    interpolateAddedObjectKeys(&mainScene, a, 0, 1, 2, 0.5f);
    interpolateWorldObjectKeys(&mainScene, a, 0, 2, 0, 0.5f);
    EXPECT_FLOAT_EQ(objects[2].position.x, 42);
}

TEST_F(KeyframeTest, MorphKeysFollowTheAdjacencyRule)
{
    struct Case {
        int morphKeys;
        float m1, m2, t;
        int a, b;
        float u;
    };
    const Case cases[] = {
        {6, 2.4f, 3.9f, 0.5f, 3, 4, 0.15f},  // adjacent: v = 3.15
        {6, 2.0f, 5.0f, 0.5f, 2, 5, 0.5f},   // not adjacent: the frame's t
        {4, 2.4f, 3.9f, 0.5f, 3, 3, 0.15f},  // key 4 clamped to 3
        {6, 4.0f, 4.0f, 0.7f, 4, 5, 0.0f},   // equal keys: the next one at 0
    };
    SceneAnimation* a = store(1, 100);
    mainScene.superRendu = 1;  // the shader blends: the keys and blend are recorded
    for (const Case& c : cases) {
        MeshObject& o = objects[2];
        o.keyCount = c.morphKeys;
        o.keysSetThisFrame = 0;
        o.keyFrom = o.keyTo = -9;
        a->addedKeyMorph[0][0] = c.m1;
        a->addedKeyMorph[0][1] = c.m2;
        interpolateAddedObjectKeys(&mainScene, a, 0, 0, 1, c.t);
        EXPECT_EQ(o.keyFrom, c.a) << c.m1 << " " << c.m2;
        EXPECT_EQ(o.keyTo, c.b) << c.m1 << " " << c.m2;
        EXPECT_NEAR(o.keyBlend, c.u, 1e-5) << c.m1 << " " << c.m2;
        EXPECT_EQ(o.keysSetThisFrame, 1);
    }
    // Morphed once per frame; a morph key value outside [0, K) leaves it alone.
    objects[2].keyFrom = -9;
    interpolateAddedObjectKeys(&mainScene, a, 0, 0, 1, 0.5f);
    EXPECT_EQ(objects[2].keyFrom, -9);
    objects[2].keysSetThisFrame = 0;
    a->addedKeyMorph[0][1] = 6.0f;
    interpolateAddedObjectKeys(&mainScene, a, 0, 0, 1, 0.5f);
    EXPECT_EQ(objects[2].keyFrom, -9);
    objects[2].keyCount = 0;  // no stored keys to free
}

TEST_F(KeyframeTest, MorphOnTheProcessorBlendsTheVertices)
{
    MeshObject& o = objects[2];
    MeshObject_allocate(&o, 2, 0);
    MeshObject_allocateKeys(&o, 3);
    ASSERT_EQ(o.keyCount, 3);
    for (int k = 0; k < 3; ++k)
        for (int i = 0; i < 2; ++i) {
            o.keys[k][i].pos = {(float)k, (float)i, 0};
            o.keys[k][i].normal = {0, 0, 2.0f};
        }
    o.vertices[0].worldNormal = {1, 0, 0};  // shade 1.0 -> 0.8
    o.vertices[1].worldNormal = {0, 0, 0};  // shade 0 -> 0.3
    interpolateAddedMorph(&mainScene, 0, 1, 2, 0.25f);
    EXPECT_FLOAT_EQ(o.vertices[0].pos.x, 1.25f);
    EXPECT_FLOAT_EQ(o.vertices[1].pos.y, 1.0f);
    EXPECT_FLOAT_EQ(o.vertices[0].normal.z, 1.0f);  // normalised
    EXPECT_FLOAT_EQ(o.vertices[0].colour[0], 0.8f);
    EXPECT_FLOAT_EQ(o.vertices[1].colour[2], 0.3f);
    EXPECT_FLOAT_EQ(o.vertices[1].colour[3], 1.0f);
    // Keys beyond the object's clamp to its last; negative ones become 0.
    interpolateAddedMorph(&mainScene, 0, -4, 9, 0.5f);
    EXPECT_FLOAT_EQ(o.vertices[0].pos.x, 1.0f);
    interpolateAddedMorph(&mainScene, 5, 0, 1, 0.5f);  // no added object 5: nothing
}

// The processor morph writes its key buffer by the object's switch: colour
// (the shade, opaque) and position without it, position and normal with it.
TEST_F(KeyframeTest, MorphWritesColourOrNormalsIntoTheKeyBufferBySwitch)
{
    MeshObject& o = objects[2];
    MeshObject_allocate(&o, 1, 0);
    MeshObject_allocateKeys(&o, 2);
    o.keys[0][0].pos = {0, 0, 0};
    o.keys[1][0].pos = {4, 0, 0};
    o.keys[0][0].normal = o.keys[1][0].normal = {0, 1, 0};
    o.vertices[0].worldNormal = {0.5f, 0, 0};  // shade 0.5
    VertexBuffer buffer;
    VertexBuffer_construct(&buffer);
    buffer.flags = VB_CLIENT | VB_XYZ | VB_NORMAL | VB_DIFFUSE;
    allocateVertexBufferNoKeys(&buffer, 1, 0);
    mainScene.addedKeyBuffers[0] = &buffer;
    struct Case {
        unsigned char withNormals;
        float x, normalY, red, alpha;
    };
    // The buffer starts with normal y 9 and colour 9 each time.
    const Case cases[] = {{0, 1.0f, 9.0f, 0.5f, 1.0f}, {1, 1.0f, 1.0f, 9.0f, 9.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.withNormals));
        buffer.normals[1] = 9.0f;
        for (int k = 0; k < 4; ++k) buffer.colours[k] = 9.0f;
        buffer.positions[0] = 0.0f;
        o.morphWithNormals = c.withNormals;
        interpolateAddedMorph(&mainScene, 0, 0, 1, 0.25f);
        EXPECT_FLOAT_EQ(buffer.positions[0], c.x);
        EXPECT_FLOAT_EQ(buffer.normals[1], c.normalY);
        EXPECT_FLOAT_EQ(buffer.colours[0], c.red);
        EXPECT_FLOAT_EQ(buffer.colours[3], c.alpha);
    }
    mainScene.addedKeyBuffers[0] = nullptr;
    releaseVertexBuffer(&buffer);
}

TEST_F(KeyframeTest, BoneKeysFollowTheAdjacencyRule)
{
    BoneTree* tree = newBoneTree();
    ASSERT_TRUE(tree);
    mainScene.worldBoneTrees[0] = tree;
    SceneAnimation* a = store(1, 100);
    struct Case {
        float b1, b2, t;
        int keyA, keyB;
        float u;
        bool posed;
    };
    const Case cases[] = {
        {2.0f, 7.0f, 0.5f, 2, 7, 0.0f, true},                                          // not adjacent: key 2 exactly
        {2.0f, 3.0f, 0.5f, 2, 3, 0.5f, true},   {3.5f, 2.5f, 0.5f, 3, 4, 0.0f, true},  // v = 3.0
        {-1.0f, 3.0f, 0.5f, 0, 0, 0.0f, false}, {2.0f, 1024.0f, 0.5f, 0, 0, 0.0f, false},
    };
    for (const Case& c : cases) {
        tree->keyA = tree->keyB = -5;
        a->worldKeyBones[0][0] = c.b1;
        a->worldKeyBones[0][1] = c.b2;
        interpolateWorldObjectKeys(&mainScene, a, 0, 0, 1, c.t);
        if (!c.posed) {
            EXPECT_EQ(tree->keyA, -5) << c.b1 << " " << c.b2;
            continue;
        }
        EXPECT_EQ(tree->keyA, c.keyA) << c.b1 << " " << c.b2;
        EXPECT_EQ(tree->keyB, c.keyB) << c.b1 << " " << c.b2;
        EXPECT_NEAR(tree->t, c.u, 1e-5) << c.b1 << " " << c.b2;
    }
    mainScene.worldBoneTrees[0] = nullptr;
    deleteBoneTree(tree);
}

TEST_F(KeyframeTest, ApplyingAKey)
{
    SceneAnimation* a = store(2, 10);
    quatFromEulersDegrees(&a->addedKeyOrientation[0][2], 0, 30, 0);
    a->worldBasePosition[0] = {-5, 0, 0};
    animationPlaying = 1;
    applyAnimationKey(2);  // nothing while the animation plays
    EXPECT_FLOAT_EQ(objects[0].position.x, 0);
    animationPlaying = 0;
    cameraKeysSwitch = 1;
    applyAnimationKey(2);
    EXPECT_FLOAT_EQ(objects[0].position.x, 20);
    EXPECT_FLOAT_EQ(objects[2].position.x, 20);
    EXPECT_NEAR(objects[2].rotation.y, 30.0f, 1e-3);
    EXPECT_FLOAT_EQ(objects[2].worldMatrix[12], 20);
    EXPECT_FLOAT_EQ(cameraRig.target.z, 10);
    EXPECT_FLOAT_EQ(mainScene.zoom, 4);
    applyAnimationKey(3);  // beyond the keys: nothing
    EXPECT_FLOAT_EQ(objects[0].position.x, 20);
    applyAnimationKey(-1);
    EXPECT_FLOAT_EQ(objects[0].position.x, -5);
}

TEST_F(KeyframeTest, KeyFlagsAndFrameCountsAreBounded)
{
    SceneAnimation* a = store(2, 1000);
    EXPECT_EQ(animationKeyFlag(a, 8192), 0);
    EXPECT_EQ(animationKeyFlag(a, -1), 0);
    EXPECT_EQ(clampedAnimationFrames(9000), 8190);
    EXPECT_EQ(clampedAnimationFrames(-3), 0);
    a->nbFrames = 9000;  // more than the flags hold, and than the tables were made for
    a->keyFlags[8191] = 1;
    animationTime = 8191.0f;
    advanceSceneAnimation();
    EXPECT_EQ(a->nbFrames, 8190);
    EXPECT_LE(animationTime, 8191.0f);
    // Keys beyond the tables read as zeros.
    EXPECT_FLOAT_EQ(animationVec3At(a, a->worldKeyPosition[0], 5).x, 0.0f);
    EXPECT_FALSE(ensureAddedKeyTables(a, 8192));
    EXPECT_FALSE(ensureWorldKeyTables(a, -1));
}

TEST_F(KeyframeTest, ReleasesFreeTheTablesAndResetTheCamera)
{
    SceneAnimation* a = store(2, 30);
    a->worldBasePosition[0] = {7, 0, 0};
    a->keyCopy = 2;
    mainScene.zoom = 3;
    objects[0].position = {1, 1, 1};
    releaseMainAnimationKeepObjects();
    EXPECT_FLOAT_EQ(objects[0].position.x, 1);
    EXPECT_EQ(a->present, 0);
    EXPECT_EQ(a->speed, 10);
    EXPECT_EQ(a->keyCopy, 0);
    EXPECT_EQ(a->worldKeyPosition[0], nullptr);
    EXPECT_EQ(a->keyEye, nullptr);
    EXPECT_FLOAT_EQ(mainScene.zoom, 15.0f);
    EXPECT_EQ(mainScene.xdep, 512);
    EXPECT_NEAR(a->savedEye.x, 10.4028f, 1e-4);
    store(2, 30);
    releaseMainAnimation();
    EXPECT_FLOAT_EQ(objects[0].position.x, 7);
    // releaseAnimationKeys saves the camera and the bases while no animation is present.
    objects[1].position = {3, 3, 3};
    cameraRig.eye = {9, 8, 7};
    releaseAnimationKeys();
    EXPECT_FLOAT_EQ(a->worldBasePosition[1].y, 3);
    EXPECT_FLOAT_EQ(a->savedEye.x, 9);
    // An empty store: nothing interpolates.
    objects[0].position.x = 55;
    interpolateWorldObjectKeys(&mainScene, a, 0, 0, 0, 0.0f);
    advanceSceneAnimation();
    EXPECT_FLOAT_EQ(objects[0].position.x, 55);
}

TEST_F(KeyframeTest, ReleaseWaitsForTheThreadedPhysicsStep)
{
    SceneAnimation* a = store(3, 10);
    threadedStepDone.store(0, std::memory_order_release);
    std::atomic<int> reads{0};
    std::thread physics([&] {
        // The physics step reads the key tables, then says it is done.
        for (int i = 0; i < 50; ++i) reads += (int)a->worldKeyPosition[0][3].x;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        threadedStepDone.store(1, std::memory_order_release);
    });
    releaseMainAnimation();
    EXPECT_EQ(reads.load(), 50 * 30);
    EXPECT_EQ(a->worldKeyPosition[0], nullptr);
    physics.join();
}

TEST(PackageKeyframesStore, TheReadSectionFillsTheScenesStore)
{
    SceneContextPtr scene = makeSceneContext();
    ASSERT_TRUE(scene);
    SceneAnimation* store = static_cast<SceneAnimation*>(std::malloc(sizeof(SceneAnimation)));
    ASSERT_NE(store, nullptr);
    SceneAnimation_construct(store);
    auto kf = std::make_unique<PackageKeyframes>();
    kf->keys = 3;
    kf->currentKey = 1;
    kf->speed = 40;
    kf->keyFlags[2] = 1;
    kf->camera.resize(3);
    kf->camera[2].target = {0, 0, 9};
    kf->camera[1].zoom = 12;
    kf->world.resize(2);
    kf->world[1].basePosition = {5, 0, 0};
    kf->world[1].position = {{1, 0, 0}, {2, 0, 0}, {3, 0, 0}};
    kf->world[1].value = {0, 2.5f, 7};
    kf->added.resize(1);
    kf->added[0].position = {{0, 1, 0}};  // fewer keys than the section: the rest stay zero
    kf->added[0].orientation = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
    storePackageKeyframes(scene.get(), kf.get());  // no store: nothing
    scene->keyframeStore = store;
    storePackageKeyframes(scene.get(), kf.get());
    EXPECT_EQ(store->present, 1);
    EXPECT_EQ(store->nbFrames, 2);
    EXPECT_EQ(store->tableKeys, 3);
    EXPECT_EQ(store->key, 1);
    EXPECT_EQ(store->speed, 40);
    EXPECT_EQ(store->keyFlags[2], 1);
    EXPECT_FLOAT_EQ(store->keyTarget[2].z, 9);
    EXPECT_FLOAT_EQ(store->keyZoom[1], 12);
    EXPECT_FLOAT_EQ(store->worldBasePosition[1].x, 5);
    EXPECT_FLOAT_EQ(store->worldKeyPosition[1][2].x, 3);
    EXPECT_FLOAT_EQ(store->worldKeyBones[1][1], 2.5f);
    EXPECT_FLOAT_EQ(store->addedKeyPosition[0][0].y, 1);
    EXPECT_FLOAT_EQ(store->addedKeyPosition[0][2].y, 0);
    EXPECT_FLOAT_EQ(store->addedKeyOrientation[0][2].y, 1);
    // A second section replaces the tables.
    kf->keys = 1;
    storePackageKeyframes(scene.get(), kf.get());
    EXPECT_EQ(store->nbFrames, 0);
    EXPECT_EQ(store->tableKeys, 1);
    EXPECT_EQ(store->key, 0);  // the stored current key is beyond the keys
    freeAnimationKeyTables(store);
    std::free(store);
    scene->keyframeStore = nullptr;
}

TEST(KeyframeGlobals, ScriptsReadAndWriteTheMainStore)
{
    mainSceneAnimation.key = 4;
    mainSceneAnimation.speed = 25;
    mainSceneAnimation.nbFrames = 40;
    ScriptRunCapture r = runScriptCaptured(
        "void OPEN()\n{\n}\nvoid LOOP()\n{\nechoInt(KEY);\nechoInt(SPEED);\nechoInt(NBFRAMES);\nSPEED = 70;\n}\n"
        "void CLOSE()\n{\n}\n");
    EXPECT_EQ(r.exitCode, kScriptRunOk) << r.errors;
    EXPECT_EQ(r.output, "4\n25\n40\n");
    EXPECT_EQ(mainSceneAnimation.speed, 70);
    mainSceneAnimation.key = mainSceneAnimation.nbFrames = 0;
    mainSceneAnimation.speed = 10;
}

}  // namespace

// Clearing the animation leaves key flags no script set unwritten: with the
// flags' pages read-only around the call, a store would fault. A set flag
// is cleared as before.
TEST_F(KeyframeTest, ClearingStoresNoUnsetKeyFlag)
{
    SceneAnimation* a = &mainSceneAnimation;
    for (uint8_t flag : a->keyFlags) ASSERT_EQ(flag, 0);
    ASSERT_TRUE(protectPagesInside(a->keyFlags, a->keyFlags + kAnimationKeyFlags, PROT_READ));
    clearMainAnimation();
    ASSERT_TRUE(protectPagesInside(a->keyFlags, a->keyFlags + kAnimationKeyFlags, PROT_READ | PROT_WRITE));

    a->keyFlags[3] = 1;
    a->keyFlags[kAnimationKeyFlags - 1] = 7;
    clearMainAnimation();
    for (uint8_t flag : a->keyFlags) ASSERT_EQ(flag, 0);
}
