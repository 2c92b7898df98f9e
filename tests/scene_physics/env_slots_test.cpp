// The environments of a scene's slots: creation, replacement, deletion,
// filling, reading, and contact between two bodies of a made environment.
#include "scene_physics/env_slots.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "../mesh/mesh_fixtures.h"
#include "mesh/mesh_builder.h"
#include "mesh/prop_body.h"
#include "physics/collision_tree.h"
#include "physics/env_physic.h"
#include "physics/physics_settings.h"
#include "physics/prop_collision.h"
#include "physics/prop_physics.h"
#include "scene/scene_context.h"
#include "scene/scene_environments.h"

namespace {

using meshtest::ObjectPtr;

// Gives each test a fresh scene, an empty fixed-objects builder and reset physics settings; the
// last two are globals that outlive a test. The tests pass the scene and a slot number to the
// calls under test, then read the slot tables and the environment's fields directly. The builder
// is released in TearDown, before the scene member is destroyed.
struct SceneTest : ::testing::Test {
    SceneContextPtr scene = makeSceneContext();
    void SetUp() override
    {
        constructFixedObjectsBuilder();
        resetPhysicsSettings();
    }
    void TearDown() override { releaseFixedObjectsBuilder(); }

    // Fills the fixed geometry with one cube.
    void fixedCube()
    {
        ObjectPtr cube = meshtest::cube8();
        // The cube is freed when this method returns, so a later createEnvPhysic builds its world
        // after the source object is gone.
        MeshBuilder_appendLocal(&fixedObjectsBuilder, cube.get());
    }
};

TEST_F(SceneTest, VoidEnvironmentReportsTheContactOfTwoOverlappingSpheres)
{
    // Set before the creation, because the environment takes its iteration count from this global
    // when it is made.
    environmentIterations = 4;
    ASSERT_EQ(createEnvPhysicVoid(scene.get(), 3), 0);
    EnvPhysic* env = sceneEnvironment(scene.get(), 3);
    ASSERT_NE(env, nullptr);
    EXPECT_EQ(env->meshCount, 0);
    EXPECT_EQ(env->gravity, 9.81f);
    EXPECT_EQ(env->iterations, 4);
    EXPECT_EQ(env->reportCollisions, 1);
    EXPECT_EQ(env->multiPartThreshold, 0);
    EXPECT_EQ(scene->envWorldMeshes[3], nullptr);
    // An owner of -1 means that the slot follows no object.
    EXPECT_EQ(scene->envOwners[3], -1);

    PropBody a, b;
    PropBody_construct(&a);
    PropBody_construct(&b);
    setPropShapeSphere(&a);
    setPropShapeSphere(&b);
    a.radius = b.radius = 1.0f;
    a.position = {0, 0, 0};
    // The centres are 1.5 apart and the radii add up to 2, so the spheres overlap by 0.5.
    b.position = {1.5f, 0, 0};
    ASSERT_EQ(addPropToEnvDefault(env, &a), 0);
    // The return value is the body's index in the environment; collidePropProp below is given
    // these indices, 0 for a and 1 for b.
    ASSERT_EQ(addPropToEnvDefault(env, &b), 1);
    // The support is already set by adding b, before any collision call has run.
    EXPECT_EQ(b.supportBody, &a);
    EXPECT_EQ(collidePropProp(env, 0, 1, 1, 0), 1);
    // The contact is read from the list of body 0, so its other field names body 1.
    const EnvContact* c = env->contactLists[0].first;
    ASSERT_NE(c, nullptr);
    EXPECT_NEAR(c->normal.x, -1.0f, 1e-5f);  // from b toward a
    EXPECT_NEAR(c->normal.y, 0.0f, 1e-6f);
    EXPECT_EQ(c->other, 1);
    // The bodies live on this test's stack, so the environment that refers to them is deleted
    // first. The result 0 does not tell whether anything was there, since an empty slot gives 0
    // too; the null lookup below does.
    EXPECT_EQ(deleteEnvPhysic(scene.get(), 3), 0);
    EXPECT_EQ(sceneEnvironment(scene.get(), 3), nullptr);
}

TEST_F(SceneTest, CreationNeedsAWorldAndReplacesTheOldOne)
{
    EXPECT_EQ(createEnvPhysic(scene.get(), 1), -1);  // no fixed geometry yet
    EXPECT_EQ(sceneEnvironment(scene.get(), 1), nullptr);
    fixedCube();
    staticResponse = 0.6f;
    ASSERT_EQ(createEnvPhysic(scene.get(), 1), 0);
    EnvPhysic* first = sceneEnvironment(scene.get(), 1);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(scene->envWorldMeshes[1], nullptr);
    EXPECT_EQ(first->meshCount, 1);
    EXPECT_EQ(first->meshEntries[0].response, 0.6f);
    // The entry and the scene's table point at one and the same mesh, so neither may be freed or
    // replaced without the other.
    EXPECT_EQ(first->meshEntries[0].mesh, scene->envWorldMeshes[1]);
    EXPECT_NE(scene->envWorldMeshes[1]->edgeSet, nullptr);  // faces prepared for collision
    // Again: the old environment and its world mesh are freed (LeakSanitizer).
    ASSERT_EQ(createEnvPhysic(scene.get(), 1), 0);
    // A count of 1 shows that the slot got a new environment instead of a second mesh in the old
    // one.
    EXPECT_EQ(sceneEnvironment(scene.get(), 1)->meshCount, 1);
    // The Params forms leave an existing environment alone.
    EnvPhysic* kept = sceneEnvironment(scene.get(), 1);
    // The result is 0 although nothing is created, so a caller can't tell a kept environment from
    // a new one by it; only the unchanged pointer shows it.
    EXPECT_EQ(createEnvPhysicParams(scene.get(), 1, 0.1f, 0.1f), 0);
    EXPECT_EQ(sceneEnvironment(scene.get(), 1), kept);
    // Slot 2 is still empty, so here the parameters take effect; the last one is the friction.
    EXPECT_EQ(createEnvPhysicParams(scene.get(), 2, 0.1f, 0.9f), 0);
    EXPECT_EQ(sceneEnvironment(scene.get(), 2)->meshEntries[0].friction, 0.9f);
    // The void form replaces a full environment by an empty one.
    ASSERT_EQ(createEnvPhysicVoid(scene.get(), 2), 0);
    // The world mesh goes with the environment it belonged to, so the void form must clear this
    // table entry as well.
    EXPECT_EQ(scene->envWorldMeshes[2], nullptr);
    EXPECT_EQ(sceneEnvironment(scene.get(), 2)->meshCount, 0);
}

TEST_F(SceneTest, WorldObjectForm)
{
    ObjectPtr object = meshtest::cube8();
    object->position = {0, 3, 0};
    scene->worldObjects[0] = object.get();
    scene->worldCount = 1;
    // With a worldCount of 1 the only valid index is 0: 1 is the first past the count and -1 lies
    // before the table.
    EXPECT_EQ(createEnvPhysicWOParams(scene.get(), 5, 1, 0.2f, 0.3f), -1);
    EXPECT_EQ(createEnvPhysicWOParams(scene.get(), 5, -1, 0.2f, 0.3f), -1);
    ASSERT_EQ(createEnvPhysicWOParams(scene.get(), 5, 0, 0.2f, 0.3f), 0);
    EnvPhysic* env = sceneEnvironment(scene.get(), 5);
    EXPECT_EQ(env->meshEntries[0].mesh, scene->envWorldMeshes[5]);
    EXPECT_NE(scene->envWorldMeshes[5], object.get());  // a copy
    // The cube stands at y 3 and the height comes out 11 above that, 3 + 11 = 14. The same offset
    // gives 20 + 11 = 31 in ObjectsBecomeStaticMeshes.
    EXPECT_EQ(env->topHeight, 14.0f);
    EXPECT_FLOAT_EQ(ydownEnvPhysic(scene.get(), 5), 14.0f);
    // A slot without an environment answers with this large height instead of an error code.
    EXPECT_EQ(ydownEnvPhysic(scene.get(), 6), 10000000.0f);
    // The test owns the object and frees it at the end of the body, while the scene lives on until
    // the fixture goes, so the table must not keep the pointer.
    scene->worldObjects[0] = nullptr;
    scene->worldCount = 0;
}

TEST_F(SceneTest, SlotsOutsideTheTableChangeNothing)
{
    // One below the table, the first index past it, and one so far out that an unchecked access
    // would land nowhere near the table.
    for (int wo : {-1, kSceneEnvironments, 1 << 30}) {
        EXPECT_EQ(createEnvPhysicVoid(scene.get(), wo), -1);
        EXPECT_EQ(createEnvPhysic(scene.get(), wo), -1);
        EXPECT_EQ(deleteEnvPhysic(scene.get(), wo), 0);
        EXPECT_EQ(sceneEnvironment(scene.get(), wo), nullptr);
        EXPECT_EQ(addPlane(scene.get(), wo, 0, 1, 0, 0), -1);
        EXPECT_EQ(setEnvGravity(scene.get(), wo, 1.0f), 0);
        // A refused read must leave the caller's buffer as it was, so the text is filled
        // beforehand and compared afterwards.
        char text[8] = "keep";
        EXPECT_EQ(getEnvInfos(scene.get(), wo, text, sizeof text), 0);
        EXPECT_STREQ(text, "keep");
    }
    EXPECT_EQ(deleteEnvPhysic(scene.get(), 9), 0);  // no environment there
}

TEST_F(SceneTest, PlanesGravityAndInfos)
{
    ASSERT_EQ(createEnvPhysicVoid(scene.get(), 0), 0);
    staticFriction = 0.25f;
    // The normal (0, 2, 0) has length 2 and the whole plane is divided by it, so the offset -4 is
    // stored as -2.
    EXPECT_EQ(addPlane(scene.get(), 0, 0, 2, 0, -4), 0);
    // Water is stored as a negated response: 2.0 becomes -2.0. The friction isn't passed and comes
    // from staticFriction, set above.
    EXPECT_EQ(addPlaneWater(scene.get(), 0, 0, 1, 0, 0, 2.0f), 1);
    // A normal of length zero can't be scaled to unit length, so the plane is refused.
    EXPECT_EQ(addPlane(scene.get(), 0, 0, 0, 0, 1), -1);
    EnvPhysic* env = sceneEnvironment(scene.get(), 0);
    EXPECT_EQ(env->planes[0].w, -2.0f);
    EXPECT_EQ(env->planeResponse[1], -2.0f);
    EXPECT_EQ(env->planeFriction[1], 0.25f);
    EXPECT_EQ(setEnvGravity(scene.get(), 0, 1.5f), 1);
    char text[64];
    ASSERT_EQ(getEnvInfos(scene.get(), 0, text, sizeof text), 1);
    // The 0 before "env" is not the slot number: the stepping test reads the same 0 from slot 1.
    EXPECT_STREQ(text, "0 props in 0 env of g(1.500)");
    char small[6];
    ASSERT_EQ(getEnvInfos(scene.get(), 0, small, sizeof small), 1);
    // Six bytes hold five characters and the terminator. A cut text still counts as success.
    EXPECT_STREQ(small, "0 pro");  // cut at the cell's capacity
}

TEST_F(SceneTest, ObjectsBecomeStaticMeshes)
{
    ObjectPtr world = meshtest::cube8();
    ObjectPtr added = meshtest::cube8();
    world->position = {0, 20, 0};
    scene->worldObjects[0] = world.get();
    scene->worldCount = 1;
    scene->addedObjects[0] = added.get();
    scene->addedCount = 1;
    EXPECT_EQ(addObjToEnvPhysic(scene.get(), 4, 0), 0);  // no environment yet
    ASSERT_EQ(createEnvPhysicVoid(scene.get(), 4), 0);
    envTreeDepth = 3;
    EXPECT_EQ(addObjToEnvPhysic(scene.get(), 4, 0), 1);
    // Index 7 lies past the worldCount of 1, so no copy is made and the mesh count stays as it
    // was.
    EXPECT_EQ(addObjToEnvPhysic(scene.get(), 4, 7), 0);
    EXPECT_EQ(addWaterAddedToEnvPhysic(scene.get(), 4, 0, 3.0f), 1);
    EnvPhysic* env = sceneEnvironment(scene.get(), 4);
    ASSERT_EQ(env->meshCount, 2);
    // The entry doesn't own its mesh alone: it points into the body that the scene keeps for this
    // world object.
    EXPECT_EQ(env->meshEntries[0].mesh, scene->worldEnvBodies[0]->mesh);
    EXPECT_EQ(env->meshEntries[1].response, -3.0f);
    // The mark 16384 is 1 << 14. It is set on the faces of the copy, which is why the source's
    // faces still have tag 0 below.
    EXPECT_EQ(env->meshEntries[1].mesh->faces[0].tag, 16384);
    EXPECT_EQ(world->faces[0].tag, 0);  // the object itself is untouched
    EXPECT_EQ(env->topHeight, 31.0f);
    // The depth is a global, so it is put back by hand for whatever runs next.
    envTreeDepth = 1;
    // The scene's release frees the environments and the collision copies.
    scene->worldObjects[0] = nullptr;
    scene->addedObjects[0] = nullptr;
    scene->worldCount = scene->addedCount = 0;
    deleteScenePropBody(scene->worldEnvBodies[0]);
    deleteScenePropBody(scene->addedEnvBodies[0]);
    scene->worldEnvBodies[0] = scene->addedEnvBodies[0] = nullptr;
}

// A scene whose added objects the test owns; they leave the tables before
// the scene goes, the collision copies go with the scene.
struct FillingTest : SceneTest {
    // Members of the derived fixture are destroyed before those of its base, so these objects die
    // before the scene does. TearDown therefore has to take their pointers out of the scene first.
    std::vector<ObjectPtr> objects;
    // Enters the object in the scene's added table, keeps ownership in the fixture and returns the
    // table index. The name matters only where a test relies on the lookup of navigation objects
    // by name.
    int added(ObjectPtr object, const char* name = "OBJ")
    {
        std::snprintf(object->name, sizeof object->name, "%s", name);
        // The raw pointer must be taken before the move below, which leaves the parameter empty.
        const int n = appendSceneAddedObject(scene.get(), object.get());
        // An index of -1 marks an object that is no impostor; a test that needs one stores the
        // index of its source here.
        scene->addedImpostorIndex[n] = -1;
        objects.push_back(std::move(object));
        return n;
    }
    void TearDown() override
    {
        for (int n = 0; n < scene->addedCount; n++) scene->addedObjects[n] = nullptr;
        scene->addedCount = 0;
        // Tests point this at an object local to their body, which is already freed by now, so the
        // pointer is dropped without being followed.
        scene->voxelObject = nullptr;
        SceneTest::TearDown();
    }
    MeshObject* addedCopy(int n) { return scene->addedEnvBodies[n] ? scene->addedEnvBodies[n]->mesh : nullptr; }
};

// A single face makes it easy to tell from the cube and from the 8 faces of flatGrid(2), so
// faceCount shows which object a copy was made from.
ObjectPtr triangle() { return meshtest::makeObject({{0, 0, 0}, {1, 0, 0}, {0, 0, 1}}, {{0, 1, 2}}); }

TEST_F(FillingTest, AddedCopiesArePlacedFromTheirObjectAndRefusedWhileInUse)
{
    ObjectPtr animated = meshtest::cube8();
    animated->options = 512;  // the keyframes place it through its worldMatrix
    // This rotation must not reach the copy: the matrix below has no rotation, and the copy is
    // expected with 0.
    animated->rotation = {10, 0, 0};
    mat4Identity(&animated->worldMatrix);
    // Elements 12 to 14 are the matrix's translation, so the copy should stand at (5, 6, 7).
    animated->worldMatrix.m[12] = 5;
    animated->worldMatrix.m[13] = 6;
    animated->worldMatrix.m[14] = 7;
    const int a = added(std::move(animated));
    ObjectPtr standing = meshtest::cube8();
    standing->position = {1, 2, 3};
    standing->rotation = {0, 90, 0};
    const int b = added(std::move(standing));
    ASSERT_EQ(createEnvPhysicVoid(scene.get(), 0), 0);
    EnvPhysic* env = sceneEnvironment(scene.get(), 0);
    ASSERT_EQ(addAddedToEnvPhysic(scene.get(), 0, a), 1);
    ASSERT_EQ(addAddedToEnvPhysic(scene.get(), 0, b), 1);
    MeshObject* copyA = addedCopy(a);
    ASSERT_NE(copyA, nullptr);
    EXPECT_NE(copyA, scene->addedObjects[a]);
    EXPECT_EQ(copyA->position.x, 5.0f);
    EXPECT_EQ(copyA->position.z, 7.0f);
    EXPECT_EQ(copyA->rotation.x, 0.0f);
    EXPECT_EQ(copyA->kind, 0);
    // envIndex is the copy's place among the environment's mesh entries: 0 for this one, 1 for the
    // second object.
    EXPECT_EQ(copyA->envIndex, 0);
    EXPECT_EQ(env->meshEntries[0].position.y, 6.0f);
    EXPECT_EQ(addedCopy(b)->position.y, 2.0f);
    EXPECT_EQ(addedCopy(b)->rotation.y, 90.0f);
    EXPECT_EQ(addedCopy(b)->envIndex, 1);
    EXPECT_EQ(env->meshEntries[1].mesh->faces[0].tag, 1 << 14);
    // The same object again, here or in another environment, while its copy
    // is an entry: refused, the first copy kept (ASan: no entry left dangling).
    ASSERT_EQ(createEnvPhysicVoid(scene.get(), 1), 0);
    EXPECT_EQ(addAddedToEnvPhysic(scene.get(), 0, a), 0);
    EXPECT_EQ(addWaterAddedToEnvPhysic(scene.get(), 1, a, 2.0f), 0);
    EXPECT_EQ(addedCopy(a), copyA);
    EXPECT_EQ(env->meshCount, 2);
    // The refusal comes before anything is entered, so the other environment stays empty.
    EXPECT_EQ(sceneEnvironment(scene.get(), 1)->meshCount, 0);
    // Once its environment is gone the slot takes a new copy (the old one is
    // freed: LeakSanitizer).
    deleteEnvPhysic(scene.get(), 0);
    ASSERT_EQ(addWaterAddedToEnvPhysic(scene.get(), 1, a, 2.0f), 1);
    // Only non-null is checked, because a new copy may well be allocated at the address of the
    // freed one.
    EXPECT_NE(addedCopy(a), nullptr);
    EXPECT_EQ(sceneEnvironment(scene.get(), 1)->meshEntries[0].response, -2.0f);
    // Objects outside the table or past the count.
    for (int n : {-1, 2, kSceneAddedObjects}) EXPECT_EQ(addAddedToEnvPhysic(scene.get(), 1, n), 0);
}

// Three small triangles far apart along x.
ObjectPtr threeTriangles()
{
    return meshtest::makeObject(
        {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {10, 0, 0}, {11, 0, 0}, {10, 0, 1}, {20, 0, 0}, {21, 0, 0}, {20, 0, 1}},
        {{0, 1, 2}, {3, 4, 5}, {6, 7, 8}});
}

// Counts the splitting nodes, those of kind 1, on the longest way down. A null or any other kind
// ends the count, so one split with two leaves gives 1.
int treeDepth(const CollisionTreeNode* node)
{
    if (!node || node->kind != 1) return 0;
    return 1 + std::max(treeDepth(node->positive), treeDepth(node->negative));
}

TEST_F(FillingTest, CopiesOfAtMostThreeFacesGetDepthOne)
{
    // A deep setting, so that a depth of 1 below can only come from the small face count.
    envTreeDepth = 6;
    const int t = added(threeTriangles());
    ASSERT_EQ(createEnvPhysicVoid(scene.get(), 2), 0);
    ASSERT_EQ(addAddedToEnvPhysic(scene.get(), 2, t), 1);
    EnvPhysic* env = sceneEnvironment(scene.get(), 2);
    EXPECT_EQ(treeDepth(env->meshEntries[0].partitionTree.root), 1);
    // The same faces at the setting's depth split further.
    ObjectPtr direct = threeTriangles();
    // addEnvMesh takes the depth it is given, here 6, without the limit for small copies. That
    // these three faces split further shows that the limit was at work above.
    ASSERT_NE(addEnvMesh(env, direct.get(), 0.3f, 0.3f, envTreeDepth), nullptr);
    EXPECT_GT(treeDepth(env->meshEntries[1].partitionTree.root), 1);
    deleteEnvPhysic(scene.get(), 2);
    envTreeDepth = 1;
}

TEST_F(FillingTest, SecondarySceneObjectsEnterTheCurrentScenesSlot)
{
    SceneContextPtr secondary = makeSceneContext();
    ObjectPtr object = meshtest::cube8();
    object->position = {4, 0, -4};
    appendSceneAddedObject(secondary.get(), object.get());
    ASSERT_EQ(createEnvPhysicVoid(scene.get(), 3), 0);
    EXPECT_EQ(addSecondaryAddedToEnvPhysic(scene.get(), 3, nullptr, 5, 0), 0);
    // The secondary scene holds one object, so its index 1 is past the count. The argument before
    // it, 5, is the slot of the current scene that receives the copy.
    EXPECT_EQ(addSecondaryAddedToEnvPhysic(scene.get(), 3, secondary.get(), 5, 1), 0);
    for (int as : {-1, kSceneAddedObjects})
        EXPECT_EQ(addSecondaryAddedToEnvPhysic(scene.get(), 3, secondary.get(), as, 0), 0);
    ASSERT_EQ(addSecondaryAddedToEnvPhysic(scene.get(), 3, secondary.get(), 5, 0), 1);
    // Slot 5 is filled although the current scene has no added objects, so the receiving slot is
    // checked against the table size and not against the count.
    ASSERT_NE(addedCopy(5), nullptr);
    EXPECT_EQ(addedCopy(5)->position.x, 4.0f);
    EXPECT_EQ(addedCopy(5)->position.z, -4.0f);
    EXPECT_EQ(secondary->addedEnvBodies[0], nullptr);
    EXPECT_EQ(sceneEnvironment(scene.get(), 3)->meshEntries[0].mesh, addedCopy(5));
    // The object is declared after the secondary scene and so is destroyed before it; the table
    // must let go of it first.
    secondary->addedObjects[0] = nullptr;
    secondary->addedCount = 0;
}

TEST_F(FillingTest, ImpostorsCollideWithTheirNavigationObjectOrSource)
{
    // The order of these calls matters: this object gets index 0 and the next one index 1, which
    // is the number in the name NAVADD1.
    const int plain = added(meshtest::cube8(), "PLAIN");  // neither a nav object nor a source
    ObjectPtr withNav = meshtest::cube8();
    withNav->position = {0, 9, 0};
    const int navved = added(std::move(withNav), "NAVVED");
    added(triangle(), "NAVADD1");  // stands for added object 1
    const int source = added(meshtest::flatGrid(2), "SOURCE");
    ObjectPtr impostor = meshtest::cube8();
    impostor->position = {-3, 0, 0};
    const int imp = added(std::move(impostor), "IMPOSTOR");
    scene->addedImpostorIndex[imp] = source;
    ASSERT_EQ(createEnvPhysicVoid(scene.get(), 4), 0);
    ASSERT_EQ(createEnvPhysicVoid(scene.get(), 5), 0);

    // Without either, 0 and the copy made before stays.
    ASSERT_EQ(addAddedToEnvPhysic(scene.get(), 5, plain), 1);
    MeshObject* before = addedCopy(plain);
    // The refusal must come before the old copy is touched, because that copy is still an entry of
    // environment 5.
    EXPECT_EQ(addAddedImpostorsToEnvPhysic(scene.get(), 4, plain), 0);
    EXPECT_EQ(addedCopy(plain), before);

    // Its own navigation object, placed from the object.
    ASSERT_EQ(addAddedImpostorsToEnvPhysic(scene.get(), 4, navved), 1);
    // One face means the triangle was copied, while the height 9 below comes from the cube it
    // stands for.
    EXPECT_EQ(addedCopy(navved)->faceCount, 1);
    EXPECT_EQ(addedCopy(navved)->position.y, 9.0f);
    // An impostor: its source, placed from the impostor.
    ASSERT_EQ(addAddedImpostorsToEnvPhysic(scene.get(), 4, imp), 1);
    EXPECT_EQ(addedCopy(imp)->faceCount, 8);
    EXPECT_EQ(addedCopy(imp)->position.x, -3.0f);
    // The source's navigation object wins over the source.
    char name[16];
    // The source has index 3 here, so the name becomes NAVADD3.
    std::snprintf(name, sizeof name, "NAVADD%d", source);
    added(triangle(), name);
    // The impostor's copy is in use as long as environment 4 holds it, and another request would
    // be refused, so the environment is made anew.
    deleteEnvPhysic(scene.get(), 4);
    ASSERT_EQ(createEnvPhysicVoid(scene.get(), 4), 0);
    ASSERT_EQ(addAddedImpostorsToEnvPhysic(scene.get(), 4, imp), 1);
    EXPECT_EQ(addedCopy(imp)->faceCount, 1);
    // A source outside the table.
    scene->addedImpostorIndex[imp] = kSceneAddedObjects + 5;
    deleteEnvPhysic(scene.get(), 4);
    ASSERT_EQ(createEnvPhysicVoid(scene.get(), 4), 0);
    // The index must be checked before it is used to read the table. NAVADD3 is still there, but
    // the impostor no longer leads to it.
    EXPECT_EQ(addAddedImpostorsToEnvPhysic(scene.get(), 4, imp), 0);
}

TEST_F(FillingTest, ClonesOfAddedObjectsEnterAtTheClonesPlacement)
{
    const int obj = added(meshtest::cube8());
    ASSERT_EQ(createEnvPhysicVoid(scene.get(), 6), 0);
    CloneSlot* ofWorld = sceneClone(scene.get(), 0);
    ofWorld->object = 0;
    // A clone whose sourceKind is 0 is refused, while 2 stands for a source in the added table.
    ofWorld->sourceKind = 0;
    EXPECT_EQ(addCloneToEnvPhysic(scene.get(), 6, 0), 0);
    EXPECT_EQ(ofWorld->hasPivots, 0);
    CloneSlot* clone = sceneClone(scene.get(), 7);
    clone->object = static_cast<int16_t>(obj);
    clone->sourceKind = 2;
    clone->position = {0, 5, 0};
    clone->rotation = {0, 0, 30};
    EXPECT_EQ(addCloneToEnvPhysic(scene.get(), 9, 7), 0);  // no environment
    // The flag is still 0 after a refusal and turns 1 with the successful call below, so a failed
    // request leaves the clone unchanged.
    EXPECT_EQ(clone->hasPivots, 0);
    ASSERT_EQ(addCloneToEnvPhysic(scene.get(), 6, 7), 1);
    EXPECT_EQ(clone->hasPivots, 1);
    EXPECT_EQ(addedCopy(obj)->position.y, 5.0f);
    EXPECT_EQ(addedCopy(obj)->rotation.z, 30.0f);
    for (int n : {-1, kSceneClones}) EXPECT_EQ(addCloneToEnvPhysic(scene.get(), 6, n), 0);
    clone->object = 3;  // past the added-object count
    EXPECT_EQ(addCloneToEnvPhysic(scene.get(), 6, 7), 0);
    EXPECT_EQ(sceneEnvironment(scene.get(), 6)->meshCount, 1);
}

TEST_F(FillingTest, TheVoxelObjectEntersAsWaterCopiedOrItself)
{
    ObjectPtr voxel = meshtest::flatGrid(2);
    // Neither this position nor the rotation may show up in the copy, which is expected at the
    // origin.
    voxel->position = {3, 3, 3};
    voxel->rotation = {10, 0, 0};
    ASSERT_EQ(createEnvPhysicVoid(scene.get(), 7), 0);
    EXPECT_EQ(addWaterVoxelToEnvPhysic(scene.get(), 7, 2.0f), 0);  // no voxel object
    EXPECT_EQ(addWaterVoxelDirectToEnvPhysic(scene.get(), 7, 2.0f), 0);
    scene->voxelObject = voxel.get();
    ASSERT_EQ(addWaterVoxelToEnvPhysic(scene.get(), 7, 2.0f), 1);
    MeshObject* copy = scene->voxelEnvCopy;
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, voxel.get());
    EXPECT_EQ(copy->position.x, 0.0f);
    EXPECT_EQ(copy->rotation.x, 0.0f);
    EXPECT_EQ(voxel->position.x, 3.0f);  // the object itself stays
    const EnvPhysic* env = sceneEnvironment(scene.get(), 7);
    EXPECT_EQ(env->meshEntries[0].response, -2.0f);
    // The copy is in use: neither form replaces it.
    EXPECT_EQ(addWaterVoxelToEnvPhysic(scene.get(), 7, 1.0f), 0);
    EXPECT_EQ(addWaterVoxelDirectToEnvPhysic(scene.get(), 7, 1.0f), 0);
    EXPECT_EQ(scene->voxelEnvCopy, copy);

    // Direct: the object itself, moved to the origin; the old copy freed
    // (LeakSanitizer), the scene keeps owning the object.
    deleteEnvPhysic(scene.get(), 7);
    ASSERT_EQ(createEnvPhysicVoid(scene.get(), 7), 0);
    ASSERT_EQ(addWaterVoxelDirectToEnvPhysic(scene.get(), 7, 3.0f), 1);
    // Fetched again, because the pointer from before belongs to the deleted environment.
    env = sceneEnvironment(scene.get(), 7);
    EXPECT_EQ(scene->voxelEnvCopy, nullptr);
    EXPECT_EQ(env->meshEntries[0].mesh, voxel.get());
    EXPECT_EQ(env->meshEntries[0].response, -3.0f);
    EXPECT_EQ(voxel->position.x, 0.0f);
    EXPECT_EQ(voxel->rotation.x, 0.0f);
    // Twice in a row: the object stays alive and in one entry.
    voxel->position = {1, 1, 1};
    // The object is already an entry of this environment, so the call is refused before the old
    // state is released; freeing first would hit an object that is in use.
    EXPECT_EQ(addWaterVoxelDirectToEnvPhysic(scene.get(), 7, 3.0f), 0);
    EXPECT_EQ(env->meshCount, 1);
    EXPECT_EQ(voxel->faceCount, 8);
    // In another environment the object enters again.
    ASSERT_EQ(createEnvPhysicVoid(scene.get(), 8), 0);
    // Unlike the copies of added objects, the voxel object itself may be an entry of two
    // environments at once.
    ASSERT_EQ(addWaterVoxelDirectToEnvPhysic(scene.get(), 8, 3.0f), 1);
    EXPECT_EQ(voxel->position.x, 0.0f);
    // Environments 7 and 8 both point at the local voxel object, so they are released before the
    // test body ends and frees it.
    releaseSceneEnvironments(scene.get());
}

TEST_F(FillingTest, AFullMeshTableRefusesTheCopy)
{
    const int obj = added(triangle());
    ASSERT_EQ(createEnvPhysicVoid(scene.get(), 1), 0);
    EnvPhysic* env = sceneEnvironment(scene.get(), 1);
    ObjectPtr filler = triangle();
    // addEnvMesh accepts the same object repeatedly, so one triangle is enough to fill the table.
    for (int i = 0; i < kEnvMaxMeshes; i++) ASSERT_NE(addEnvMesh(env, filler.get(), 0.3f, 0.3f, 1), nullptr);
    EXPECT_EQ(addAddedToEnvPhysic(scene.get(), 1, obj), 0);
    // The copy made for a refused entry must not stay behind in the scene's slot.
    EXPECT_EQ(addedCopy(obj), nullptr);
    scene->voxelObject = filler.get();
    EXPECT_EQ(addWaterVoxelToEnvPhysic(scene.get(), 1, 1.0f), 0);
    EXPECT_EQ(scene->voxelEnvCopy, nullptr);
    deleteEnvPhysic(scene.get(), 1);
}

TEST_F(SceneTest, ReleasingTheSceneFreesEveryEnvironment)
{
    fixedCube();
    // The first slot, one in the middle and the last, each with a world mesh; slot 40 below adds
    // an environment without one.
    for (int wo : {0, 17, kSceneEnvironments - 1}) ASSERT_EQ(createEnvPhysic(scene.get(), wo), 0);
    ASSERT_EQ(createEnvPhysicVoid(scene.get(), 40), 0);
    releaseSceneEnvironments(scene.get());  // as the unload does; LeakSanitizer checks the meshes
    for (int wo : {0, 17, 40, kSceneEnvironments - 1}) {
        EXPECT_EQ(scene->envPhysics[wo], nullptr);
        EXPECT_EQ(scene->envWorldMeshes[wo], nullptr);
    }
    // The slots can be used again after a release.
    ASSERT_EQ(createEnvPhysic(scene.get(), 3), 0);  // and deleting the scene frees what is left
}

TEST_F(SceneTest, DeleteWaitsForTheStep)
{
    ASSERT_EQ(createEnvPhysicVoid(scene.get(), 2), 0);
    EnvPhysic* env = sceneEnvironment(scene.get(), 2);
    // A cleared stepDone is what a running step looks like to the delete; no worker is needed for
    // it.
    env->stepDone.store(0);
    std::atomic<bool> deleted{false};
    std::thread remover([&] {
        deleteEnvPhysic(scene.get(), 2);
        deleted = true;
    });
    // Gives the remover time to reach the delete and wait there.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(deleted.load());
    // The delete may free the environment from this store on, so env must not be touched
    // afterwards.
    env->stepDone.store(1, std::memory_order_release);
    // Joined before the flag is read, so the check below doesn't depend on timing, and before the
    // locals that the thread captured by reference go.
    remover.join();
    EXPECT_TRUE(deleted.load());
    EXPECT_EQ(sceneEnvironment(scene.get(), 2), nullptr);
}

}  // namespace
