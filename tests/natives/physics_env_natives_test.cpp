// The physics environment natives on a scene the test builds: a floor in
// the fixed geometry and boxes as added objects. Creation and its
// refusals, static copies and planes, a box falling onto the floor until it
// rests with its matrices published to its object, full processing's
// clock, moved static copies, the threaded step against the plain one with
// its collision function run once per step on the script's thread,
// deformable and link removal, and the settings creation reads.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "../mesh/bone_fixtures.h"
#include "../mesh/mesh_fixtures.h"
#include "app/script_runner.h"
#include "mesh/bone_tree.h"
#include "mesh/mesh_builder.h"
#include "mesh/mesh_object.h"
#include "mesh/prop_body.h"
#include "physics/collision_tree.h"
#include "physics/env_link.h"
#include "physics/env_links.h"
#include "physics/env_particles.h"
#include "physics/env_physic.h"
#include "physics/physics_settings.h"
#include "scene/engine_globals.h"
#include "scene/scene_context.h"
#include "scene_physics/env_slots.h"
#include "scene_physics/env_stepping.h"
#include "script/compiler/script_machine.h"
#include "tests/natives/native_calls.h"
#include "tests/natives/script_cases.h"

namespace {

// Slot 2 is also written as a literal in the scripts some tests run, such as getEnvInfos(2, s) and
// addParticle(2, ...), so changing this value means changing those strings too.
constexpr int kEnv = 2;
// Holds because the box is the first object appended to a fresh scene; the tests assert the index
// that addedBox returns before they rely on it.
constexpr int kBox = 0;  // the added box

// These wrappers name the native by its script declaration and hand back its int result. The
// result alone doesn't show that an environment was made: createEnvPhysicVoid gives 0 for slots
// outside the table as well.
int create(int wo) { return call("int createEnvPhysic(int wo)", {I(wo)}); }
int createVoid(int wo) { return call("int createEnvPhysicVoid(int wo)", {I(wo)}); }
int step(int wo, float dt) { return call("int calculateEnvPhysic(int env,float DT)", {I(wo), F(dt)}); }
int stepThreaded(int wo, float dt) { return call("int calculateThreadedEnvPhysic(int env,float DT)", {I(wo), F(dt)}); }
int waitStep(int wo) { return call("int waitThreadedEnvPhysic(int env)", {I(wo)}); }

// A native collision function that counts its runs and whether one ran off
// the test's thread.
std::atomic<int> collisionRuns{0};
// Atomic like the counter, since the case being tested for is a call from another thread. It is
// set and not cleared by the collision function, so one stray run stays visible until SetUp resets
// it.
std::atomic<bool> ranOffMain{false};
// Written in SetUp before a step can start and then left alone, so the collision function can read
// it without a lock.
std::thread::id mainThread;
float countingCollision(ScriptVariable*)
{
    collisionRuns++;
    if (std::this_thread::get_id() != mainThread) ranOffMain = true;
    return 0.0f;
}

// A box of half size h at the origin, as a heap object.
MeshObject* box(float h)
{
    // The fixture cube reaches from -1 to 1 on its axes, so scaling its vertices by h gives the
    // half size: h = 0.5 makes a box one unit wide. The scale is uniform, so the directions of the
    // faces don't change.
    meshtest::ObjectPtr cube = meshtest::cube8();
    for (int v = 0; v < cube->vertexCount; v++) {
        Vector3& p = cube->vertices[v].pos;
        p = {p.x * h, p.y * h, p.z * h};
    }
    // The caller gets a raw pointer and must give it an owner. The tests hand it to the scene's
    // tables, which TearDown empties with deleteMeshObject.
    return cube.release();
}

// Installs a fresh scene as currentScene, the one the natives work on, and clears the global state
// that outlives a test: the fixed geometry builder, the physics settings and levelOrtho. TearDown
// frees what a test put into the scene's body and object tables, so the tests themselves rarely
// clean up.
struct PhysicsEnvNatives : ::testing::Test {
    SceneContextPtr scene = makeSceneContext();
    SceneContext* saved = nullptr;
    // A function object filled by hand in SetUp, so a test can install a C++ routine as an
    // environment's collision function without compiling a script. The scene keeps a pointer to
    // it, so it has to live as long as steps can run.
    ScriptFunction native{};

    void SetUp() override
    {
        ASSERT_TRUE(scene);
        saved = currentScene;
        currentScene = scene.get();
        // The builder is global and keeps its storage between tests. A capacity of 0 means it has
        // not been constructed yet; later tests find it built and just empty it.
        if (fixedObjectsBuilder.vertexCapacity == 0) constructFixedObjectsBuilder();
        MeshBuilder_reset(&fixedObjectsBuilder);
        // An earlier test may have changed these globals, and creation reads them, so a leftover
        // iteration count or response would alter the environments made here.
        resetPhysicsSettings();
        levelOrtho = 1;
        collisionRuns = 0;
        ranOffMain = false;
        mainThread = std::this_thread::get_id();
        native.nativeKind = 2;
        native.floatRoutine = countingCollision;
    }
    void TearDown() override
    {
        // Joined first, because a threaded step that is still running would use the environments
        // and bodies freed below.
        joinAllEnvSteps();
        // Environments go before the bodies and meshes they refer to. The loop also covers slots
        // that hold nothing; the tests fill slots 1, 2 and 3.
        for (int wo = 0; wo < 8; wo++) deleteEnvPhysic(scene.get(), wo);
        // Taken by reference so that the scene's own table entry is cleared, not a local copy of
        // the pointer. Otherwise the scene would be left with a dangling body.
        for (PropBody*& body : scene->props) {
            deleteScenePropBody(body);
            body = nullptr;
        }
        // The bodies of the static copies, made when an added or a world object is entered as
        // collision geometry; they are kept in tables apart from the props.
        for (PropBody*& body : scene->addedEnvBodies) {
            deleteScenePropBody(body);
            body = nullptr;
        }
        for (PropBody*& body : scene->worldEnvBodies) {
            deleteScenePropBody(body);
            body = nullptr;
        }
        // The objects follow their bodies. Just the first addedCount entries are freed, so a
        // native that removes objects has to lower the count and free them itself.
        for (int i = 0; i < scene->addedCount; i++) deleteMeshObject(scene->addedObjects[i]);
        for (int i = 0; i < scene->worldCount; i++) {
            deleteMeshObject(scene->worldObjects[i]);
            deleteBoneTree(scene->worldBoneTrees[i]);
        }
        // The voxel object can serve as its own collision copy. If both pointers named the same
        // mesh, deleting both would free it twice.
        if (scene->voxelEnvCopy != scene->voxelObject) deleteMeshObject(scene->voxelEnvCopy);
        deleteMeshObject(scene->voxelObject);
        scene->voxelEnvCopy = scene->voxelObject = nullptr;
        // Cleared again on the way out, so that tests that don't use this fixture also find an
        // empty builder and the default settings.
        MeshBuilder_reset(&fixedObjectsBuilder);
        resetPhysicsSettings();
        levelOrtho = 1;
        // Put back before the fixture's scene is destroyed along with its members, so the global
        // doesn't keep pointing at it.
        currentScene = saved;
    }

    // The floor: a slab whose top face lies at y = 5 (y grows downwards, the
    // way gravity pulls), in the fixed geometry.
    void floorInBuilder()
    {
        meshtest::ObjectPtr slab = meshtest::cube8();
        for (int v = 0; v < slab->vertexCount; v++) {
            Vector3& p = slab->vertices[v].pos;
            // The cube's y range of -1 to 1 becomes 5 to 7, which puts the upper face at 5, and x
            // and z reach from -20 to 20, wide enough that a falling box doesn't miss it.
            p = {p.x * 20.0f, p.y + 6.0f, p.z * 20.0f};
        }
        MeshBuilder_appendLocal(&fixedObjectsBuilder, slab.get());
    }
    // A box of half size 0.5 at p, as the next added object.
    int addedBox(Vector3 p)
    {
        // The scene owns the box from the append on. The result is its index in addedObjects: 0
        // for the first call in a test, 1 for the second.
        MeshObject* b = box(0.5f);
        b->position = p;
        return appendSceneAddedObject(scene.get(), b);
    }
    // Looks the slot up afresh at each call, so a test sees a deletion or a new creation at once.
    // An empty slot gives null, which is why the tests assert the pointer before using it.
    EnvPhysic* env(int wo = kEnv) { return sceneEnvironment(scene.get(), wo); }
    // A new body sleeps until a script makes it dynamic (as the prop natives do).
    static void wake(PropBody* body)
    {
        body->resting = 0;
        body->restCounter = 10;
    }

    // Wraps the given pieces into a whole program with the three entry points OPEN, LOOP and CLOSE
    // and runs it on the fixture's scene. Natives called from the script and natives called
    // directly therefore work on the same environments. LOOP matters just for tests that pass a
    // frame count.
    ScriptRunCapture run(const std::string& globals, const std::string& open, const std::string& loop = "",
                         int frames = 0)
    {
        const std::string text =
            globals + "\nvoid OPEN()\n{\n" + open + "\n}\nvoid LOOP()\n{\n" + loop + "\n}\nvoid CLOSE()\n{\n}\n";
        ScriptRunOptions options;
        options.frames = frames;
        return runScriptCaptured(text, options);
    }
};

// Depth of a partition tree: its longest path of split nodes.
int treeDepth(const CollisionTreeNode* node)
{
    // An empty tree and a node that doesn't split both count 0, so a root split into two leaves
    // has depth 1. With another split below one side it has depth 2.
    if (!node || node->kind != 1) return 0;
    return 1 + std::max(treeDepth(node->positive), treeDepth(node->negative));
}

// The depth of the tree a build of the given depth makes over the mesh.
int builtDepth(MeshObject* mesh, int depth)
{
    // A reference for the depth test: it builds a separate tree over the mesh, measures it and
    // frees it. The test compares measured depths, so it needn't assume that a build reaches the
    // depth it was asked for.
    CollisionTree tree;
    initCollisionTree(&tree);
    buildFaceCollisionTree(&tree.root, depth, mesh);
    const int d = treeDepth(tree.root);
    freeCollisionTree(&tree);
    return d;
}

TEST_F(PhysicsEnvNatives, CreationFromAnEmptyBuilderFailsAndEmptiesTheSlot)
{
    // The slot is filled first, to show that a refused creation removes what was there and doesn't
    // just leave the old environment in place.
    ASSERT_EQ(createVoid(kEnv), 0);
    ASSERT_NE(env(), nullptr);
    EXPECT_EQ(create(kEnv), -1);  // nothing in the fixed geometry
    EXPECT_EQ(env(), nullptr);
    floorInBuilder();
    EXPECT_EQ(create(kEnv), 0);
    ASSERT_NE(env(), nullptr);
    EXPECT_EQ(env()->meshCount, 1);
    EXPECT_EQ(fixedObjectsBuilder.faceCount, 12);  // emitted, not emptied
    // One below the range, the first number past it and one far beyond. The refusals differ:
    // createEnvPhysic reports -1, while createEnvPhysicVoid and deleteEnvPhysic give 0.
    for (int bad : {-1, kSceneEnvironments, 1 << 30}) {
        EXPECT_EQ(create(bad), -1);
        EXPECT_EQ(createVoid(bad), 0);
        EXPECT_EQ(call("int deleteEnvPhysic(int env)", {I(bad)}), 0);
    }
    EXPECT_EQ(call("int deleteEnvPhysic(int env)", {I(kEnv)}), 0);
    EXPECT_EQ(env(), nullptr);
    // The environment's own mesh, made from the fixed geometry, has to go along with it; a pointer
    // left here would be stale.
    EXPECT_EQ(scene->envWorldMeshes[kEnv], nullptr);
}

TEST_F(PhysicsEnvNatives, ParamsCreationFillsOnlyAnEmptySlot)
{
    // Both parameterised creations treat a filled slot as success: they give 0 and leave the
    // environment alone, unlike createEnvPhysic, which empties the slot when it fails.
    floorInBuilder();
    ASSERT_EQ(call("int createEnvPhysicParams(int wo,float r,float f)", {I(kEnv), F(0.7f), F(0.2f)}), 0);
    EnvPhysic* first = env();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->meshEntries[0].response, 0.7f);
    EXPECT_EQ(call("int createEnvPhysicParams(int wo,float r,float f)", {I(kEnv), F(0.1f), F(0.1f)}), 0);
    EXPECT_EQ(env(), first);
    // An environment freed and made again could land at the same address, so the pointer check is
    // not enough. The kept 0.7, not the 0.1 of the second call, shows that nothing was rebuilt.
    EXPECT_EQ(first->meshEntries[0].response, 0.7f);
    // The scene has no world objects here, yet the result is 0: the filled slot is noticed before
    // the object number matters. On the empty slot 4 below, the same number 0 gives -1.
    EXPECT_EQ(call("int createEnvPhysicWOParams(int wo,int n,float r,float f)", {I(kEnv), I(0), F(0), F(0)}), 0);
    EXPECT_EQ(env(), first);
    // A world object outside the table: -1 and the slot stays empty.
    EXPECT_EQ(call("int createEnvPhysicWOParams(int wo,int n,float r,float f)", {I(4), I(0), F(0), F(0)}), -1);
    EXPECT_EQ(call("int createEnvPhysicWOParams(int wo,int n,float r,float f)", {I(4), I(-3), F(0), F(0)}), -1);
    EXPECT_EQ(env(4), nullptr);
}

TEST_F(PhysicsEnvNatives, PlanesAreStoredNormalised)
{
    ASSERT_EQ(createVoid(kEnv), 0);
    EXPECT_EQ(call("int addPlane(int wo,float a,float b,float c,float d)", {I(kEnv), F(0), F(2), F(0), F(-4)}), 0);
    ASSERT_EQ(env()->planeCount, 1);
    // The normal (0, 2, 0) has length 2, and the offset is divided by it as well: (0, 2, 0, -4)
    // becomes (0, 1, 0, -2). These quotients are exact in a float, so plain equality will do.
    const Vector4 p = env()->planes[0];
    EXPECT_EQ(p.x, 0.0f);
    EXPECT_EQ(p.y, 1.0f);
    EXPECT_EQ(p.z, 0.0f);
    EXPECT_EQ(p.w, -2.0f);
    EXPECT_EQ(call("int addPlaneWater(int wo,float a,float b,float c,float d,float visco)",
                   {I(kEnv), F(3), F(0), F(4), F(10), F(0.25f)}),
              0);
    ASSERT_EQ(env()->planeCount, 2);
    // The normal (3, 0, 4) has length 5, so x is 3 / 5 = 0.6 and the offset 10 / 5 = 2. As 0.6 has
    // no exact float, the comparison allows a few rounding steps.
    EXPECT_FLOAT_EQ(env()->planes[1].x, 0.6f);
    EXPECT_FLOAT_EQ(env()->planes[1].w, 2.0f);
    // A water plane keeps its viscosity negated in the field where a solid plane keeps its
    // response; water meshes do the same.
    EXPECT_EQ(env()->planeResponse[1], -0.25f);
    // A zero normal and a slot without environment change nothing.
    EXPECT_EQ(call("int addPlane(int wo,float a,float b,float c,float d)", {I(kEnv), F(0), F(0), F(0), F(1)}), 0);
    EXPECT_EQ(call("int addPlane(int wo,float a,float b,float c,float d)", {I(5), F(0), F(1), F(0), F(1)}), 0);
    // Both refused calls returned 0, just like a successful one, so the unchanged count is the
    // real evidence.
    EXPECT_EQ(env()->planeCount, 2);
}

TEST_F(PhysicsEnvNatives, SmallCopiesTakeDepthOneAndTheDepthFollowsLevelOrtho)
{
    meshtest::ObjectPtr three = meshtest::makeObject({{0, 0, 0}, {4, 0, 0}, {4, 0, 4}, {0, 0, 4}, {8, 0, 8}},
                                                     {{0, 1, 2}, {0, 2, 3}, {2, 1, 4}});
    // What depth 4 and depth 1 make of the three faces.
    const int threeAt4 = builtDepth(three.get(), 4), threeAt1 = builtDepth(three.get(), 1);
    // If both depths gave the same tree for these faces, the later check could not tell which one
    // was used.
    ASSERT_GT(threeAt4, threeAt1);
    // The scene takes over the meshes, three as world object 0 and the grid as 1. TearDown frees
    // them, so the smart pointers have to let go here.
    ASSERT_EQ(appendSceneWorldObject(scene.get(), three.release()), 0);
    MeshObject* grid = meshtest::flatGrid(8).release();
    ASSERT_EQ(appendSceneWorldObject(scene.get(), grid), 1);
    const int gridAt4 = builtDepth(grid, 4), gridAt2 = builtDepth(grid, 2);
    ASSERT_GT(gridAt4, gridAt2);
    ASSERT_EQ(createVoid(kEnv), 0);
    EXPECT_EQ(call("int setDepthEnv(int n)", {I(4)}), 0);
    EXPECT_EQ(levelOrtho, 4);
    EXPECT_EQ(call("int addObjToEnvPhysic(int wo,int obj)", {I(kEnv), I(0)}), 0);
    EXPECT_EQ(call("int addWorldToEnvPhysic(int wo,int obj)", {I(kEnv), I(1)}), 0);
    ASSERT_EQ(env()->meshCount, 2);
    // levelOrtho is 4 for both copies, but the three-face object still gets the shallow tree,
    // while the grid takes the full setting.
    EXPECT_EQ(treeDepth(env()->meshEntries[0].partitionTree.root), threeAt1);
    EXPECT_EQ(treeDepth(env()->meshEntries[1].partitionTree.root), gridAt4);
    // The script assigns LEVELORTHO: the next copy takes that depth (once the
    // environment holding the old copy is gone).
    call("int deleteEnvPhysic(int env)", {I(kEnv)});
    // Slot 3 matches the literal 3 in the script below. The grid is entered a second time, so its
    // copy must be built anew for the new depth to show.
    ASSERT_EQ(createVoid(3), 0);
    ScriptRunCapture r = run("", "LEVELORTHO = 2;\naddObjToEnvPhysic(3, 1);\nechoInt(LEVELORTHO);");
    ASSERT_EQ(r.exitCode, kScriptRunOk) << r.errors;
    ASSERT_EQ(env(3)->meshCount, 1);
    EXPECT_EQ(treeDepth(env(3)->meshEntries[0].partitionTree.root), gridAt2);
}

// The whole path of a prop: its object gets a body, the steps move the body, the body's matrix is
// published to the object, and removal turns the pose back into an ordinary position.
TEST_F(PhysicsEnvNatives, ABoxDroppedOnTheFloorComesToRestAndDrivesItsObject)
{
    floorInBuilder();
    ASSERT_EQ(create(kEnv), 0);
    ASSERT_EQ(addedBox({0.0f, 2.0f, 0.0f}), kBox);
    EXPECT_EQ(call("int addProp(int env,int n)", {I(kEnv), I(kBox)}), 0);
    ASSERT_EQ(env()->bodyCount, 1);
    MeshObject* object = scene->addedObjects[kBox];
    EXPECT_EQ(object->options, 0);
    // Without this the body would stay asleep at its starting height of 2 and the range checks
    // below would fail.
    wake(scene->props[kBox]);
    for (int s = 0; s < 500; s++) step(kEnv, 1.0f);
    const PropBody* body = scene->props[kBox];
    // Copied by value, since the body goes on moving. A hundred more steps then have to leave it
    // in place, which tells rest from a slow slide or a lasting bounce.
    const Vector3 settled = body->position;
    for (int s = 0; s < 100; s++) step(kEnv, 1.0f);
    // It stopped on the floor's top at y = 5, between resting on a face (its
    // centre half a box above) and on an edge (0.71 above).
    EXPECT_NEAR(body->position.y, settled.y, 1e-3f);
    EXPECT_NEAR(body->position.x, settled.x, 1e-2f);
    // Flat on the floor, the centre is at 5 - 0.5 = 4.5; balanced on an edge it is at 5 - 0.707 =
    // 4.29. The limits 4.25 and 4.55 enclose both, with a little room for contact depth.
    EXPECT_GT(body->position.y, 4.25f);
    EXPECT_LT(body->position.y, 4.55f);
    // Before the first step options was 0; 512 marks an object whose matrix comes from its body.
    // Removal looks at this state when it decides whether to write the pose back.
    EXPECT_EQ(object->options, 512);
    // A byte comparison, because the body's matrix should arrive unchanged rather than be rebuilt
    // from position and rotation, which could round differently. Elements 12 and 13 hold the x and
    // y of the translation.
    EXPECT_EQ(std::memcmp(&object->worldMatrix, &body->propWorldMatrix, sizeof object->worldMatrix), 0);
    EXPECT_EQ(object->worldMatrix.m[13], body->position.y);
    // Taken out, the body's pose becomes the object's placement.
    EXPECT_EQ(call("int delProp(int env,int n)", {I(kEnv), I(kBox)}), 0);
    EXPECT_EQ(env()->bodyCount, 0);
    EXPECT_EQ(object->options, 0);
    EXPECT_FLOAT_EQ(object->position.y, body->position.y);
    EXPECT_NE(scene->props[kBox], nullptr);  // the body stays the object's
}

TEST_F(PhysicsEnvNatives, DelPropOfAnObjectPlacedByItselfLeavesItsPosition)
{
    ASSERT_EQ(createVoid(kEnv), 0);
    ASSERT_EQ(addedBox({1.0f, 2.0f, 3.0f}), kBox);
    call("int addProp(int env,int n)", {I(kEnv), I(kBox)});
    // No step has run, so options is still 0 and the object places itself. Moving the body far off
    // makes a wrongly copied pose show: x would be 7 instead of 1.
    scene->props[kBox]->position = {7, 7, 7};
    EXPECT_EQ(call("int delProp(int env,int n)", {I(kEnv), I(kBox)}), 0);
    EXPECT_EQ(env()->bodyCount, 0);
    EXPECT_EQ(scene->addedObjects[kBox]->position.x, 1.0f);
    for (int bad : {-1, kSceneProps, 1 << 30}) EXPECT_EQ(call("int delProp(int env,int n)", {I(kEnv), I(bad)}), 0);
}

TEST_F(PhysicsEnvNatives, FullProcessingStepsOnlyWhileTheClockIsAboveOne)
{
    ASSERT_EQ(createVoid(kEnv), 0);
    // The environment is empty, but the collision function still runs once per step, so its count
    // tells exactly how many steps were taken.
    scene->envCollisionFunctions[kEnv] = &native;
    EXPECT_EQ(call("int setFullProcessingPhysic(int toggle)", {I(1)}), 0);
    // DT 0.5: sums 0.5, 1.0 (no step: strictly above), 1.5 (a step, 0.5 left), ...
    const int runsAfter[] = {0, 0, 1, 1, 2, 2, 3};
    // After call 3 has left 0.5, call 4 reaches 1.0 and doesn't step, call 5 reaches 1.5 and does.
    // One step thus comes for two calls of 0.5, with the first one a call late.
    for (int c = 0; c < 7; c++) {
        step(kEnv, 0.5f);
        EXPECT_EQ(collisionRuns.load(), runsAfter[c]) << "call " << c + 1;
    }
    // With full processing on, the step length is fixed at 0.035 and DT just feeds the clock. With
    // it off, DT scales the length: 0.5 x 0.035 = 0.0175.
    EXPECT_EQ(env()->stepTime, 0.035f);
    call("int setFullProcessingPhysic(int toggle)", {I(2)});  // only 1 switches it on
    step(kEnv, 0.5f);
    // The clock held 0.5 after call 7, so with full processing still on this call would reach just
    // 1.0 and not step. The fourth run shows that it is off.
    EXPECT_EQ(collisionRuns.load(), 4);
    EXPECT_FLOAT_EQ(env()->stepTime, 0.5f * 0.035f);
}

TEST_F(PhysicsEnvNatives, AStaticCopyMovedLessThanAHundredthIsNotPlacedAgain)
{
    ASSERT_EQ(createVoid(kEnv), 0);
    ASSERT_EQ(addedBox({0.0f, 0.0f, 0.0f}), 0);
    EXPECT_EQ(call("int addAddedToEnvPhysic(int wo,int add)", {I(kEnv), I(0)}), 0);
    ASSERT_EQ(env()->meshCount, 1);
    EXPECT_EQ(call("int getAddedIndexCollisionMesh(int add)", {I(0)}), 0);
    step(kEnv, 1.0f);
    // The reference stays usable over the steps below because no mesh is added to or removed from
    // the environment in between.
    const EnvMeshEntry& entry = env()->meshEntries[0];
    // A shift of 0.005 is under the hundredth at which a step places a static copy again. The call
    // still records that the environment follows an added object.
    call("int setEnvAddPosition(int env,int add,float x,float y,float z)", {I(kEnv), I(0), F(0.005f), F(0), F(0)});
    EXPECT_EQ(scene->envOwners[kEnv], kFollowedByAdded);
    step(kEnv, 1.0f);
    EXPECT_EQ(entry.placement.m[12], 0.0f);  // left where it was
    call("int setEnvAddPosition(int env,int add,float x,float y,float z)", {I(kEnv), I(0), F(0.025f), F(0), F(0)});
    step(kEnv, 1.0f);
    // The copy still stood at 0, so the shift to 0.025 is large enough to be taken over. The
    // object itself takes its new position in full, without a threshold.
    EXPECT_FLOAT_EQ(entry.placement.m[12], 0.025f);
    EXPECT_FLOAT_EQ(scene->addedObjects[0]->position.x, 0.025f);
}

TEST_F(PhysicsEnvNatives, YdownGivesItsTwoEmptyValues)
{
    EXPECT_EQ(callFloat("float ydownEnvPhysic(int wo)", {I(kEnv)}), 10000000.0f);
    EXPECT_EQ(callFloat("float ydownEnvPhysic(int wo)", {I(-1)}), 10000000.0f);
    ASSERT_EQ(createVoid(kEnv), 0);
    // An empty or invalid slot gives a large positive value, an environment with nothing in it a
    // large negative one, so a script can tell the two cases apart.
    EXPECT_EQ(callFloat("float ydownEnvPhysic(int wo)", {I(kEnv)}), -100000.0f);
}

TEST_F(PhysicsEnvNatives, IterationsGoOnlyToLaterEnvironments)
{
    ASSERT_EQ(createVoid(1), 0);
    const int before = env(1)->iterations;
    EXPECT_EQ(call("int setIterations(int N)", {I(4)}), 0);
    EXPECT_EQ(env(1)->iterations, before);
    ASSERT_EQ(createVoid(kEnv), 0);
    // An environment made after setIterations(4) has 5 iterations, one more than asked for. With
    // the largest int one more would overflow, so the setting has to stop at that value.
    EXPECT_EQ(env()->iterations, 5);
    call("int setIterations(int N)", {I(2147483647)});  // no overflow
    EXPECT_EQ(environmentIterations, 2147483647);
}

TEST_F(PhysicsEnvNatives, SettingsAreStoredWhereCreationReadsThem)
{
    // The two values of a pair differ, so a native that swapped its arguments would be caught.
    // They are read back with exact equality because they are stored unchanged.
    call("int setEnvParams(float response,float friction)", {F(0.6f), F(0.4f)});
    call("int setObjParams(float response,float friction)", {F(0.2f), F(0.7f)});
    call("int setKMass(float m)", {F(3.0f)});
    call("int setMulMass(float mul)", {F(2.0f)});
    call("int setStatic(int iter)", {I(7)});
    call("int setStaticMinValues(float s1,float s2)", {F(0.1f), F(0.2f)});
    call("int enableScaleTime(int val)", {I(1)});
    call("int activateLODforPhysic(int onoff)", {I(5)});
    EXPECT_EQ(staticResponse, 0.6f);
    EXPECT_EQ(staticFriction, 0.4f);
    EXPECT_EQ(defaultRestitution, 0.2f);
    EXPECT_EQ(defaultFriction, 0.7f);
    EXPECT_EQ(volumeMassFactor, 3.0f);
    EXPECT_EQ(massMultiplier, 2.0f);
    EXPECT_EQ(staticRest, 7);
    EXPECT_EQ(staticMinSpeed, 0.1f);
    EXPECT_EQ(staticMinSpin, 0.2f);
    // The argument was 5: the switch is stored as 1, not as the number given.
    EXPECT_EQ(physicsLevelOfDetail, 1);
    ASSERT_EQ(createVoid(kEnv), 0);
    EXPECT_EQ(env()->scaleTimeEnabled, 1);
    EXPECT_EQ(env()->staticRestIterations, 7);
    EXPECT_EQ(call("int addPlane(int wo,float a,float b,float c,float d)", {I(kEnv), F(0), F(1), F(0), F(0)}), 0);
    // addPlane has no response argument, so the plane takes the one set by setEnvParams at the
    // top.
    EXPECT_EQ(env()->planeResponse[0], 0.6f);
    call("int setEnvGravity(int wo,float g)", {I(kEnv), F(3.5f)});
    EXPECT_EQ(env()->gravity, 3.5f);
    // setSingleThreadPhysic stores its byte only.
    call("int setSingleThreadPhysic(int toggle)", {I(1)});
    // The stored byte is the inverse of the argument: a toggle of 1 gives 0 and a toggle of 0
    // gives 1.
    EXPECT_EQ(singleThreadPhysics, 0);
    call("int setSingleThreadPhysic(int toggle)", {I(0)});
    EXPECT_EQ(singleThreadPhysics, 1);
}

TEST_F(PhysicsEnvNatives, EnvInfosFitTheScriptString)
{
    ASSERT_EQ(createVoid(kEnv), 0);
    // The two strings test the size limit. The full text is 28 characters long and fits s, but t
    // has 8 bytes, which leaves room for the 7 characters of "0 props" and the terminator. Slot 5
    // is empty and writes nothing, so s keeps the length 0 set just before.
    ScriptRunCapture r = run("char s[64];\nchar t[8];",
                             "getEnvInfos(2, s);\nechoText(s);\nt[0] = 0;\ngetEnvInfos(2, t);\nechoText(t);\n"
                             "s[0] = 0;\ngetEnvInfos(5, s);\nechoInt(strlen(s));");
    ASSERT_EQ(r.exitCode, kScriptRunOk) << r.errors;
    EXPECT_EQ(r.output, "0 props in 0 env of g(9.810)\n0 props\n0\n");
}

TEST_F(PhysicsEnvNatives, ThreadedStepsGiveThePlainStepsMatrices)
{
    floorInBuilder();
    ASSERT_EQ(create(1), 0);
    ASSERT_EQ(create(kEnv), 0);
    ASSERT_EQ(addedBox({0.0f, 2.0f, 0.0f}), 0);
    ASSERT_EQ(addedBox({0.3f, 2.0f, 0.1f}), 1);
    call("int addProp(int env,int n)", {I(1), I(0)});
    call("int addProp(int env,int n)", {I(kEnv), I(1)});
    // The bodies are moved together while the objects keep their different positions. Equal
    // matrices at the end can therefore come just from the bodies' steps.
    scene->props[1]->position = scene->props[0]->position;  // the same start
    wake(scene->props[0]);
    wake(scene->props[1]);
    // Installed on the threaded environment alone, so the plain steps in slot 1 don't add to the
    // count: 40 frames x 2 steps = 80 runs.
    scene->envCollisionFunctions[kEnv] = &native;
    for (int frame = 0; frame < 40; frame++) {
        step(1, 1.0f);
        step(1, 1.0f);
        // Two threaded calls in one frame: the second waits for the first step.
        EXPECT_EQ(stepThreaded(kEnv, 1.0f), 0);
        EXPECT_EQ(stepThreaded(kEnv, 1.0f), 0);
        // Ends the frame with both steps finished, so the loop can go on and the matrices can be
        // read without a step running beside it.
        EXPECT_EQ(waitStep(kEnv), 0);
    }
    EXPECT_EQ(collisionRuns.load(), 80);  // once per step
    EXPECT_FALSE(ranOffMain.load());
    const MeshObject* plain = scene->addedObjects[0];
    const MeshObject* threaded = scene->addedObjects[1];
    EXPECT_EQ(threaded->options, 512);
    // Equal to the byte: the threaded step has to do the same arithmetic in the same order, not
    // just come close.
    EXPECT_EQ(std::memcmp(&plain->worldMatrix, &threaded->worldMatrix, sizeof plain->worldMatrix), 0);
    // Two boxes that had stayed asleep at y = 2 would have equal matrices as well, so the fall has
    // to be checked separately.
    EXPECT_GT(plain->worldMatrix.m[13], 2.5f);  // it fell
    EXPECT_EQ(threadedStepDone.load(), 1);
    // A wait without an environment returns at once.
    EXPECT_EQ(waitStep(6), 0);
    EXPECT_EQ(waitStep(-1), 0);
}

TEST_F(PhysicsEnvNatives, TheScriptsCollisionFunctionRunsOncePerThreadedStep)
{
    ASSERT_EQ(createVoid(kEnv), 0);
    ScriptRunCapture r =
        run("int hits;\nvoid onHit()\n{\nhits = hits + 1;\n}", "setCollisionFunctionEnvPhysic(2, \"onHit\");",
            "calculateThreadedEnvPhysic(2, 1.0);\ncalculateThreadedEnvPhysic(2, 1.0);\n"
            "waitThreadedEnvPhysic(2);\ncalculateEnvPhysic(2, 1.0);\nechoInt(hits);",
            3);
    ASSERT_EQ(r.exitCode, kScriptRunOk) << r.errors;
    // A frame takes two threaded steps and one plain step, which is three hits, and the global
    // keeps its value over the three frames: 3, 6, 9.
    EXPECT_EQ(r.output, "3\n6\n9\n");
    // An unknown name clears the function.
    r = run("int hits;\nvoid onHit()\n{\nhits = hits + 1;\n}",
            "setCollisionFunctionEnvPhysic(2, \"onHit\");\nsetCollisionFunctionEnvPhysic(2, \"noSuchFunction\");\n"
            "calculateEnvPhysic(2, 1.0);\nechoInt(hits);");
    ASSERT_EQ(r.exitCode, kScriptRunOk) << r.errors;
    // The plain step runs with no function installed, so hits stays 0. The failed lookup replaces
    // the valid function set just before it instead of keeping it.
    EXPECT_EQ(r.output, "0\n");
}

TEST_F(PhysicsEnvNatives, StaticCopiesMoveWithTheirObjects)
{
    floorInBuilder();
    ASSERT_EQ(create(kEnv), 0);
    // Reached through the scene, because setEnvPosition and setEnvRotation move this mesh, the one
    // made from the fixed geometry.
    MeshObject* own = scene->envWorldMeshes[kEnv];
    ASSERT_NE(own, nullptr);
    call("int setEnvPosition(int env,float x,float y,float z)", {I(kEnv), F(1), F(2), F(3)});
    call("int setEnvRotation(int env,float x,float y,float z)", {I(kEnv), F(0), F(90), F(0)});
    EXPECT_EQ(own->position.z, 3.0f);
    EXPECT_EQ(own->rotation.y, 90.0f);
    EXPECT_EQ(own->kind, 1);
    MeshObject* world = box(1.0f);
    world->position = {5, 6, 7};
    ASSERT_EQ(appendSceneWorldObject(scene.get(), world), 0);
    call("int setEnvTransformationWO(int env,int wo)", {I(kEnv), I(0)});
    EXPECT_EQ(own->position.x, 5.0f);
    // The owner entry holds the number of the world object the environment follows, here 0. Its
    // value with no owner is -1, so 0 must not be read as none.
    EXPECT_EQ(scene->envOwners[kEnv], 0);

    call("int addObjToEnvPhysic(int wo,int obj)", {I(kEnv), I(0)});
    ASSERT_NE(scene->worldEnvBodies[0], nullptr);
    MeshObject* worldCopy = scene->worldEnvBodies[0]->mesh;
    call("int setEnvWOPosition(int env,int wo,float x,float y,float z)", {I(kEnv), I(0), F(-1), F(-2), F(-3)});
    call("int setEnvWORotation(int env,int wo,float x,float y,float z)", {I(kEnv), I(0), F(10), F(0), F(0)});
    // One call moves the world object and its collision copy together. Were just one of them
    // moved, the drawn object and its obstacle would drift apart.
    EXPECT_EQ(world->position.y, -2.0f);
    EXPECT_EQ(worldCopy->position.y, -2.0f);
    EXPECT_EQ(worldCopy->rotation.x, 10.0f);
    EXPECT_EQ(worldCopy->kind, 1);

    ASSERT_EQ(addedBox({0, 0, 0}), 0);
    EXPECT_EQ(call("int getAddedIndexCollisionMesh(int add)", {I(0)}), 0);  // no copy yet
    call("int addAddedToEnvPhysic(int wo,int add)", {I(kEnv), I(0)});
    EXPECT_EQ(call("int getAddedIndexCollisionMesh(int add)", {I(0)}), 2);  // after the own mesh and the world copy
    MeshObject* addedCopy = scene->addedEnvBodies[0]->mesh;
    call("int setKeysAddedEnvPhysic(int wo,int key1,int key2,float t)", {I(0), I(1), I(2), F(0.25f)});
    // The animation keys go to the copy's mesh, so the collision shape can follow the same blend
    // as the animated object.
    EXPECT_EQ(addedCopy->keyFrom, 1);
    EXPECT_EQ(addedCopy->keyTo, 2);
    EXPECT_EQ(addedCopy->keyBlend, 0.25f);
    // The first call puts the copy at x = 8 with y rotation 45. setEnvAddRotation then places it
    // from the object again with the new angle, so x returns to 0 and the rotation ends at 30.
    ScriptRunCapture r = run("vector p;\nvector q;",
                             "p.x = 8.0;\nq.y = 45.0;\nsetPositionRotationAddedEnvPhysic(0, p, q);\n"
                             "setEnvAddRotation(2, 0, 0.0, 30.0, 0.0);\nechoInt(getAddedIndexCollisionMesh(0));");
    ASSERT_EQ(r.exitCode, kScriptRunOk) << r.errors;
    EXPECT_EQ(r.output, "2\n");
    EXPECT_EQ(addedCopy->position.x, 0.0f);  // setEnvAddRotation took the object's position again
    EXPECT_EQ(addedCopy->rotation.y, 30.0f);
    EXPECT_EQ(scene->envOwners[kEnv], kFollowedByAdded);
    scene->addedObjects[0]->kind = 4 | 1;
    call("int setAddedEnvMapping(int add)", {I(0)});
    // The kind goes in as 5: the bit 4 is removed, the bit 1 survives, and bump is switched on.
    EXPECT_EQ(scene->addedObjects[0]->kind, 1);
    EXPECT_EQ(scene->addedObjects[0]->bump, 1);
}

TEST_F(PhysicsEnvNatives, TheVoxelObjectEnteredDirectlyStaysTheScenes)
{
    ASSERT_EQ(createVoid(kEnv), 0);
    MeshObject* voxel = box(2.0f);
    voxel->position = {3, 3, 3};
    scene->voxelObject = voxel;
    // Enters the scene's mesh itself as water instead of a copy. The scene stays its owner, so
    // removing the environment must not free it.
    EXPECT_EQ(call("int addWaterVoxelDirectToEnvPhysic(int wo,float visco)", {I(kEnv), F(0.5f)}), 0);
    EXPECT_EQ(call("int addWaterVoxelDirectToEnvPhysic(int wo,float visco)", {I(kEnv), F(0.5f)}), 0);
    EXPECT_EQ(scene->voxelObject, voxel);
    EXPECT_EQ(scene->voxelEnvCopy, nullptr);  // it is its own copy, owned by the scene
    EXPECT_EQ(env()->meshEntries[0].mesh, voxel);
    // Entering the object moves it to the origin: its x was 3 before the call.
    EXPECT_EQ(voxel->position.x, 0.0f);
    ASSERT_EQ(env()->meshCount, 1);  // the second call finds it held
    EXPECT_EQ(env()->meshEntries[0].response, -0.5f);
    EXPECT_EQ(call("int updateVoxelObjectPhysic()"), 0);  // its own copy: nothing to copy
}

TEST_F(PhysicsEnvNatives, TheVoxelCopyTakesTheVoxelObjectsNewGeometry)
{
    ASSERT_EQ(createVoid(kEnv), 0);
    scene->voxelObject = box(2.0f);
    EXPECT_EQ(call("int addWaterVoxelToEnvPhysic(int wo,float visco)", {I(kEnv), F(0.5f)}), 0);
    MeshObject* copy = scene->voxelEnvCopy;
    ASSERT_NE(copy, nullptr);
    ASSERT_NE(copy, scene->voxelObject);
    // One vertex and one normal are changed, since the update has to carry both over to the
    // separate copy.
    scene->voxelObject->vertices[0].pos = {9, 9, 9};
    scene->voxelObject->faces[0].normal = {0, 0, 1};
    call("int updateVoxelObjectPhysic()");
    EXPECT_EQ(copy->vertices[0].pos.x, 9.0f);
    EXPECT_EQ(copy->faces[0].normal.z, 1.0f);
    // Another vertex count: nothing is copied.
    MeshObject* other = meshtest::flatGrid(2).release();
    // The copy is a mesh of its own, so it outlives the object it was made from. The old object is
    // freed here because the scene's pointer is about to be replaced.
    deleteMeshObject(scene->voxelObject);
    scene->voxelObject = other;
    other->vertices[0].pos = {5, 5, 5};
    call("int updateVoxelObjectPhysic()");
    EXPECT_EQ(copy->vertices[0].pos.x, 9.0f);
}

TEST_F(PhysicsEnvNatives, ParticlesFillFreeSlotsAndReplaceOnlyWhenAsked)
{
    ASSERT_EQ(createVoid(kEnv), 0);
    ScriptRunCapture r = run("vector p;\nvector v;", "p.x = 1.0;\naddParticle(2, p, v, 1.0, 0);");
    ASSERT_EQ(r.exitCode, kScriptRunOk) << r.errors;
    EXPECT_EQ(env()->particleCount, 0);  // no particle array: nothing added
    // Room for two particles, so the third one added below meets a full array.
    initEnvParticles(env(), 2);
    const std::string add =
        "p.x = 1.0;\naddParticle(2, p, v, 1.0, 0);\np.x = 2.0;\naddParticleVisc(2, p, v, 1.0, 0.5, 0);\n"
        "p.x = 3.0;\naddParticle(2, p, v, 1.0, 2);";
    r = run("vector p;\nvector v;", add);
    ASSERT_EQ(r.exitCode, kScriptRunOk) << r.errors;
    const EnvParticle* particles = envParticles(env());
    ASSERT_NE(particles, nullptr);
    EXPECT_EQ(particles[0].position.x, 1.0f);
    EXPECT_EQ(particles[1].position.x, 2.0f);  // replace 2 is no replace: the full array is kept
    // Makes the second slot the oldest by hand. With replacing asked for, the new particle at x =
    // 4 has to land there and not in slot 0.
    envParticles(env())[1].age = 5.0f;
    r = run("vector p;\nvector v;", "p.x = 4.0;\naddParticle(2, p, v, 1.0, 1);");
    ASSERT_EQ(r.exitCode, kScriptRunOk) << r.errors;
    EXPECT_EQ(envParticles(env())[1].position.x, 4.0f);  // the oldest one
    call("int setSPHParticles(int env,float radius,float density,float presure)", {I(kEnv), F(2), F(3), F(4)});
    EXPECT_EQ(env()->sphRadius, 2.0f);
    EXPECT_EQ(env()->restDensity, 3.0f);
    EXPECT_EQ(env()->pressureFactor, 4.0f);
    call("int setEnvParamsFluid(int wo,float visco,float temp,float dist)", {I(kEnv), F(0.1f), F(30), F(6)});
    EXPECT_EQ(env()->fluidViscosity, 0.1f);
    EXPECT_EQ(env()->environmentTemperature, 30.0f);
    EXPECT_EQ(env()->fluidDistance, 6.0f);
    call("int freeParticles(int wo)", {I(kEnv)});
    EXPECT_EQ(env()->particleCount, 0);
    EXPECT_EQ(envParticles(env()), nullptr);
}

TEST_F(PhysicsEnvNatives, TheHundredAndTwentyNinthPlaneIsRefused)
{
    ASSERT_EQ(createVoid(kEnv), 0);
    for (int i = 0; i < kEnvMaxPlanes; i++)
        ASSERT_EQ(
            call("int addPlane(int wo,float a,float b,float c,float d)", {I(kEnv), F(0), F(1), F(0), F(float(i))}), 0);
    // The table is full after kEnvMaxPlanes planes. Water planes share it with solid ones, so both
    // natives refuse with -1 and leave the count as it is.
    EXPECT_EQ(call("int addPlane(int wo,float a,float b,float c,float d)", {I(kEnv), F(0), F(1), F(0), F(0)}), -1);
    EXPECT_EQ(call("int addPlaneWater(int wo,float a,float b,float c,float d,float visco)",
                   {I(kEnv), F(0), F(1), F(0), F(0), F(1)}),
              -1);
    EXPECT_EQ(env()->planeCount, kEnvMaxPlanes);
}

// The deformable of a three-bone chain of world object 0.
struct DeformableNatives : PhysicsEnvNatives {
    // The base SetUp runs first because it makes the scene this one fills. The parents -1, 0, 1
    // form a chain along y, so the object breaks into three pieces joined by two links.
    void SetUp() override
    {
        PhysicsEnvNatives::SetUp();
        ASSERT_EQ(createVoid(kEnv), 0);
        ASSERT_EQ(appendSceneWorldObject(scene.get(), meshtest::cube8().release()), 0);
        scene->worldBoneTrees[0] = meshtest::makeBoneTree({-1, 0, 1}, {{0, 0, 0}, {0, 1, 0}, {0, 2, 0}});
    }
};

TEST_F(DeformableNatives, DeletingTheOnlyDeformableLetsTheObjectBeMadeAgain)
{
    ASSERT_EQ(addedBox({9, 9, 9}), 0);  // an object before the pieces stays
    EXPECT_EQ(call("int setWOtoDeformable(int env,int n)", {I(kEnv), I(0)}), 0);
    ASSERT_EQ(scene->deformables.count, 1);
    // The box takes index 0 and the three pieces follow at 1 to 3. The end index is one past the
    // last piece, which is why getEndJointAddedDeformable gives 4.
    EXPECT_EQ(scene->addedCount, 4);
    const int lists = env()->linkListCount;
    EXPECT_GT(lists, 0);
    EXPECT_EQ(call("int getEndJointAddedDeformable(int n)", {I(0)}), 4);
    EXPECT_EQ(call("int getEndJointDeformable(int n)", {I(0)}), lists);
    EXPECT_EQ(call("int getEndJointDeformable(int n)", {I(1)}), -1);  // the count itself
    EXPECT_EQ(call("int getEndJointDeformable(int n)", {I(-1)}), -1);
    EXPECT_EQ(call("int setWOtoDeformable(int env,int n)", {I(kEnv), I(0)}), 0);  // already one: nothing
    EXPECT_EQ(scene->deformables.count, 1);
    call("int setDrawBonesDeformable(int d,int onoff)", {I(0), I(1)});
    EXPECT_EQ(scene->addedVisible[1], 1);
    EXPECT_EQ(scene->addedVisible[0], 1);

    EXPECT_EQ(call("int deleteDeformable(int n)", {I(0)}), 0);
    EXPECT_EQ(scene->deformables.count, 0);
    EXPECT_EQ(scene->addedCount, 1);
    EXPECT_EQ(scene->addedObjects[1], nullptr);
    EXPECT_NE(scene->addedObjects[0], nullptr);
    EXPECT_EQ(env()->bodyCount, 0);
    EXPECT_EQ(env()->linkListCount, 0);
    // The bone tree remembers which deformable it was turned into. Unless this goes back to -1,
    // the next setWOtoDeformable would take the object as already done and make nothing.
    EXPECT_EQ(scene->worldBoneTrees[0]->deformable, -1);
    EXPECT_EQ(call("int deleteDeformable(int n)", {I(0)}), 0);  // none left: nothing
    EXPECT_EQ(call("int setWOtoDeformable(int env,int n)", {I(kEnv), I(0)}), 0);
    EXPECT_EQ(scene->deformables.count, 1);
    EXPECT_EQ(scene->addedCount, 4);
}

TEST_F(DeformableNatives, DeletingAnEarlierDeformableRenumbersTheLaterOne)
{
    ASSERT_EQ(appendSceneWorldObject(scene.get(), meshtest::cube8().release()), 1);
    scene->worldBoneTrees[1] = meshtest::makeBoneTree({-1, 0}, {{0, 0, 0}, {0, 1, 0}});
    call("int setDeformablesParams(int reallink,int relax)", {I(0), I(0)});  // a list per link
    ASSERT_EQ(call("int setWOtoDeformable(int env,int n)", {I(kEnv), I(0)}), 0);
    ASSERT_EQ(call("int setWOtoDeformable(int env,int n)", {I(kEnv), I(1)}), 1);
    // A copy, not a reference, because the deletion below moves this row. The first deformable
    // holds pieces 0 to 2 and link lists 0 and 1, so the second starts at piece 3 and list 2.
    const DeformableRecord second = scene->deformables.rows[1];
    EXPECT_EQ(second.firstPiece, 3);
    EXPECT_EQ(second.firstLinkList, 2);
    // A clone tied to the later deformable, beyond the first 4,096 slots.
    scene->NBClones = 5000;
    CloneSlot& clone = scene->clones[4500];
    clone.sourceKind = 0;
    clone.hasPivots = 1;
    clone.deformable = 1;
    // The pivot is an absolute piece number, so it has to drop by the three removed pieces, from 3
    // to 0, while the deformable number drops from 1 to 0.
    clone.deformablePivot = 3;
    PropBody* laterPiece = scene->props[3];
    EXPECT_EQ(call("int deleteDeformable(int n)", {I(0)}), 0);
    ASSERT_EQ(scene->deformables.count, 1);
    const DeformableRecord& moved = scene->deformables.rows[0];
    EXPECT_EQ(moved.worldObject, 1);
    // The first row took 3 pieces and 2 link lists with it: pieces 3 to 5 become 0 to 2 and lists
    // 2 to 3 become 0 to 1, with the ends exclusive.
    EXPECT_EQ(moved.firstPiece, 0);
    EXPECT_EQ(moved.endPiece, 2);
    EXPECT_EQ(moved.firstLinkList, 0);
    EXPECT_EQ(moved.endLinkList, 1);
    // The same body has moved down to the free slot. A body built anew would lose its motion and
    // break the links that point at it.
    EXPECT_EQ(scene->props[0], laterPiece);
    EXPECT_EQ(scene->addedCount, 2);
    EXPECT_EQ(env()->linkListCount, 1);
    EXPECT_EQ(clone.deformable, 0);
    EXPECT_EQ(clone.deformablePivot, 0);
    EXPECT_EQ(scene->deformables.deformableOfWO[1], 0);
    scene->NBClones = 0;
}

TEST_F(DeformableNatives, DeletingAPiecesJointsCutsItsLinks)
{
    ASSERT_EQ(call("int setWOtoDeformable(int env,int n)", {I(kEnv), I(0)}), 0);
    const DeformableRecord& row = scene->deformables.rows[0];
    int before = 0;
    // Counts over the lists in the row's range, so the result doesn't depend on how the links are
    // spread among them. Three bones give two links.
    for (int j = row.firstLinkList; j < row.endLinkList; j++)
        for (const EnvLink* l = env()->linkLists[j]; l; l = l->next) before++;
    ASSERT_EQ(before, 2);
    EXPECT_EQ(call("int deleteJointDeformable(int n,int add)", {I(1), I(0)}), -1);  // no deformable 1
    EXPECT_EQ(call("int deleteJointDeformable(int n,int add)", {I(-1), I(0)}), 0);
    // The piece of the last bone starts one link: it goes.
    EXPECT_EQ(call("int deleteJointDeformable(int n,int add)", {I(0), I(row.firstPiece + 2)}), 0);
    int after = 0;
    // The deletion may have dropped a whole list, so the range is also limited by the
    // environment's current list count.
    for (int j = row.firstLinkList; j < row.endLinkList && j < env()->linkListCount; j++)
        for (const EnvLink* l = env()->linkLists[j]; l; l = l->next) {
            after++;
            EXPECT_NE(l->bodyA, scene->props[row.firstPiece + 2]);
        }
    EXPECT_EQ(after, 1);
}

// Link lists of bodies the test makes.
struct LinkNatives : PhysicsEnvNatives {
    // Plain members that the fixture constructs and destroys itself; no scene table holds them, so
    // the base TearDown doesn't touch them.
    PropBody bodies[4];
    void SetUp() override
    {
        PhysicsEnvNatives::SetUp();
        ASSERT_EQ(createVoid(kEnv), 0);
        for (PropBody& b : bodies) PropBody_construct(&b);
    }
    void TearDown() override
    {
        // The links point at these bodies, so they have to go before the bodies are destroyed. The
        // base TearDown comes last, since it frees the environment.
        clearEnvPhysic(env());  // the lists go with their links
        for (PropBody& b : bodies) PropBody_destroy(&b);
        PhysicsEnvNatives::TearDown();
    }
    // A list of three joints a-b, b-c, c-d.
    EnvLink* chain()
    {
        const Vector3 z = {0, 0, 0};
        EnvLink* head = newLinkListJoint(env(), &bodies[0], &bodies[1], z, z);
        appendLinkJoint(head, &bodies[1], &bodies[2], z, z);
        appendLinkJoint(head, &bodies[2], &bodies[3], z, z);
        return head;
    }
    static int links(const EnvLink* l)
    {
        int n = 0;
        for (; l; l = l->next) n++;
        return n;
    }
};

TEST_F(LinkNatives, DeletingALaterLinkSplitsTheList)
{
    chain();
    ASSERT_EQ(env()->linkListCount, 1);
    // Takes b-c out of a-b, b-c, c-d. The first list keeps a-b, and c-d becomes the head of a new
    // list, so later list numbers can't be assumed to stay the same.
    EXPECT_EQ(call("int deleteLink(int env,int n,int k)", {I(kEnv), I(0), I(1)}), 0);
    ASSERT_EQ(env()->linkListCount, 2);
    EXPECT_EQ(links(env()->linkLists[0]), 1);
    EXPECT_EQ(links(env()->linkLists[1]), 1);
    EXPECT_EQ(env()->linkLists[1]->bodyA, &bodies[2]);
    EXPECT_EQ(call("int deleteLink(int env,int n,int k)", {I(kEnv), I(0), I(5)}), 0);  // no such link
    EXPECT_EQ(env()->linkListCount, 2);
    // The head of a one-link list: the list goes, the later one moves down.
    EXPECT_EQ(call("int deleteLink(int env,int n,int k)", {I(kEnv), I(0), I(0)}), 0);
    ASSERT_EQ(env()->linkListCount, 1);
    EXPECT_EQ(env()->linkLists[0]->bodyA, &bodies[2]);
    // With one list left, 1 is the first number past the end.
    for (int bad : {-1, 1, 1 << 30}) EXPECT_EQ(call("int deleteLink(int env,int n,int k)", {I(kEnv), I(bad), I(0)}), 0);
    EXPECT_EQ(call("int deleteLinkJoint(int env,int j)", {I(kEnv), I(0)}), 0);
    EXPECT_EQ(env()->linkListCount, 0);
}

TEST_F(LinkNatives, TheHeadOfALongerListGivesWayToTheSecondLink)
{
    chain();
    chain();
    // A deformable whose range holds the second list.
    scene->deformables.count = 1;
    // The row claims link lists from 1 up to but not including 2, which is the second chain. It is
    // made by hand and has no pieces, so the count is set back to 0 before TearDown.
    scene->deformables.rows[0] = {0, 0, kEnv, 0, 1, 2, {0, 0, 0}};
    EXPECT_EQ(call("int deleteLink(int env,int n,int k)", {I(kEnv), I(1), I(0)}), 0);
    ASSERT_EQ(env()->linkListCount, 2);
    // Losing its head doesn't end the list: b-c moves up to be the new head, the list keeps its
    // number, and the deformable's range stays valid.
    EXPECT_EQ(links(env()->linkLists[1]), 2);
    EXPECT_EQ(env()->linkLists[1]->bodyA, &bodies[1]);
    EXPECT_EQ(call("int deleteLinkJoint(int env,int j)", {I(kEnv), I(0)}), 0);
    // Deleting list 0 moves the second chain down by one, and the range 1 to 2 has to follow to 0
    // to 1.
    EXPECT_EQ(scene->deformables.rows[0].firstLinkList, 0);
    EXPECT_EQ(scene->deformables.rows[0].endLinkList, 1);
    scene->deformables.count = 0;
}

TEST_F(PhysicsEnvNatives, CloneBodiesAreDrivenAndReadBack)
{
    ASSERT_EQ(createVoid(kEnv), 0);
    ASSERT_EQ(addedBox({0, 0, 0}), 0);
    CloneSlot* clone = sceneClone(scene.get(), 3);
    clone->inUse = 1;
    clone->object = 0;
    clone->sourceKind = 0;
    // With sourceKind 0 the same slot is refused; setting it to 2 below makes the call succeed,
    // and the body starts at the clone's position.
    EXPECT_EQ(call("int addPropClone(int env,int n,int flag)", {I(kEnv), I(3), I(1)}), -1);  // not of an added object
    clone->sourceKind = 2;
    clone->position = {1, 2, 3};
    EXPECT_EQ(call("int addPropClone(int env,int n,int flag)", {I(kEnv), I(3), I(1)}), 0);
    ASSERT_NE(clone->body, nullptr);
    call("int cloneSetMass(int n,float m)", {I(3), F(2.0f)});
    EXPECT_EQ(callFloat("float cloneGetMass(int n)", {I(3)}), 20.0f);  // x the mass factor 10
    EXPECT_EQ(clone->body->restitution, 0.5f);
    call("int cloneSetForce(int n,float fx,float fy,float fz)", {I(3), F(1), F(0), F(0)});
    // The force is scaled by the stored mass: 1 x 20 = 20. Setting it also wakes the body, as the
    // next check shows.
    EXPECT_EQ(clone->body->force.x, 20.0f);
    EXPECT_EQ(clone->body->resting, 0);
    call("int cloneStatique(int n)", {I(3)});
    EXPECT_EQ(clone->body->resting, 1);
    // v.x is zeroed between setting and getting, so the 1.5 printed must come from the body. The y
    // of 2 is the clone's starting height, unchanged because no step has run.
    ScriptRunCapture r =
        run("vector p;\nvector r;\nvector v;",
            "v.x = 1.5;\ncloneSetVelocity(3, v);\nv.x = 0.0;\ncloneGetVelocity(3, v);\nechoFloat(v.x);\n"
            "cloneStatique(3);\nechoInt(propCloneGet(3, p, r));\nechoFloat(p.y);");
    ASSERT_EQ(r.exitCode, kScriptRunOk) << r.errors;
    EXPECT_EQ(r.output, "1.5\n1\n2\n");
    // Taken out, the clone takes the pose and loses the body.
    EXPECT_EQ(call("int delPropClone(int env,int n)", {I(kEnv), I(3)}), 0);
    EXPECT_EQ(clone->body, nullptr);
    EXPECT_EQ(env()->bodyCount, 0);
    // Without a body every driver does nothing.
    EXPECT_EQ(call("int cloneDynamic(int n)", {I(3)}), 0);
    EXPECT_EQ(callFloat("float cloneGetMass(int n)", {I(3)}), 0.0f);
    for (int bad : {-1, kSceneClones, 1 << 30}) {
        EXPECT_EQ(call("int cloneDynamicNoGravity(int n)", {I(bad)}), 0);
        EXPECT_EQ(call("int addPropClone(int env,int n,int flag)", {I(kEnv), I(bad), I(0)}), -1);
    }
}

TEST_F(PhysicsEnvNatives, ImpostorRecordsStayAfterTheirBodiesGo)
{
    ASSERT_EQ(createVoid(kEnv), 0);
    ASSERT_EQ(addedBox({0, 0, 0}), 0);
    // Removal takes the body out but keeps the record with its pose. The second removal of 7 and
    // the one of -5 find nothing to take out and must do no harm.
    ScriptRunCapture r = run("vector p;\nvector r;",
                             "p.y = 3.0;\naddPropImpostor(2, 7, 0, p, r, 1);\ndelPropImpostor(2, 7);\n"
                             "delPropImpostor(2, 7);\ndelPropImpostor(2, -5);\nechoInt(0);");
    ASSERT_EQ(r.exitCode, kScriptRunOk) << r.errors;
    ASSERT_NE(scene->impostorBodies[7], nullptr);
    EXPECT_EQ(scene->impostorBodies[7]->body, nullptr);
    EXPECT_FLOAT_EQ(scene->impostorBodies[7]->position.y, 3.0f);
    EXPECT_EQ(env()->bodyCount, 0);
    // Freed here because the fixture's TearDown doesn't visit the impostor table.
    delete scene->impostorBodies[7];
    scene->impostorBodies[7] = nullptr;
}

TEST_F(PhysicsEnvNatives, BadNumbersChangeNothing)
{
    ASSERT_EQ(createVoid(kEnv), 0);
    for (int bad : {-1, kSceneAddedObjects, 1 << 30}) {
        EXPECT_EQ(call("int addProp(int env,int n)", {I(kEnv), I(bad)}), 0);
        EXPECT_EQ(call("int addAddedToEnvPhysic(int wo,int add)", {I(kEnv), I(bad)}), 0);
        EXPECT_EQ(call("int getAddedIndexCollisionMesh(int add)", {I(bad)}), 0);
        EXPECT_EQ(
            call("int setEnvAddPosition(int env,int add,float x,float y,float z)", {I(kEnv), I(bad), F(1), F(1), F(1)}),
            0);
        // A negative number is ignored with 0, while one past the last deformable is reported as
        // -1.
        EXPECT_EQ(call("int deleteJointDeformable(int n,int add)", {I(bad), I(0)}), bad < 0 ? 0 : -1);
        EXPECT_EQ(call("int setDrawCloneBonesDeformable(int clone,int onoff)", {I(bad), I(1)}), 0);
        EXPECT_EQ(
            call("int addSecondaryAddedToEnvPhysic(int wo,int scn,int as,int add)", {I(kEnv), I(bad), I(0), I(0)}), 0);
        EXPECT_EQ(step(bad, 1.0f), 0);
        EXPECT_EQ(stepThreaded(bad, 1.0f), 0);
    }
    // Most of the calls above return 0 whether they work or refuse, so the untouched counts and
    // the owner still at -1 are what proves that nothing happened.
    EXPECT_EQ(env()->meshCount, 0);
    EXPECT_EQ(env()->bodyCount, 0);
    EXPECT_EQ(scene->envOwners[kEnv], -1);
}

}  // namespace
