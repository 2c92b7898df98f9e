// The link, particle and node-lattice natives on an environment the test
// builds: links from a point appended to their object's list, the joint
// friction angle, link texts, two boxes held by a spring, the particle
// pool's settings, pushes, wind and mesh contacts (read only after the
// threaded step), and the ibliss lattices.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "../mesh/bone_fixtures.h"
#include "../mesh/mesh_fixtures.h"
#include "app/script_runner.h"
#include "mesh/bone_tree.h"
#include "mesh/mesh_builder.h"
#include "mesh/mesh_object.h"
#include "mesh/prop_body.h"
#include "physics/bone_tree_dynamics.h"
#include "physics/env_link.h"
#include "physics/env_particles.h"
#include "physics/env_physic.h"
#include "physics/ibliss_field.h"
#include "physics/physics_settings.h"
#include "physics/prop_physics.h"
#include "renderers/render_settings.h"
#include "scene/engine_globals.h"
#include "scene/scene_animation.h"
#include "scene/scene_context.h"
#include "scene_physics/env_slots.h"
#include "scene_physics/env_stepping.h"
#include "scene_physics/link_texts.h"

namespace {

// The scripts write this number out as a plain 2, so changing the constant means changing the
// script texts too.
constexpr int kEnv = 2;

// Runs the link, particle, skeleton and lattice natives on a private scene made current for the
// test. Objects are placed from C++, then one or more scripts create environment 2 and act on it;
// the scene outlives each script, so a later one continues where the last stopped. The tests then
// look straight into the environment, the prop bodies and the clones. Several settings, the fixed
// geometry and the lattices are global, so they are reset both before and after each test.
struct SoftPhysicsNatives : ::testing::Test {
    SceneContextPtr scene = makeSceneContext();
    SceneContext* saved = nullptr;

    void SetUp() override
    {
        ASSERT_TRUE(scene);
        saved = currentScene;
        currentScene = scene.get();
        // A capacity of 0 marks a builder not yet constructed. It is global, so this happens for
        // the first test that needs it and the others just reset it.
        if (fixedObjectsBuilder.vertexCapacity == 0) constructFixedObjectsBuilder();
        MeshBuilder_reset(&fixedObjectsBuilder);
        resetPhysicsSettings();
        levelOrtho = 1;
        freeIblissFields();
    }
    void TearDown() override
    {
        // Threaded steps may still be working on the environments and bodies, so they have to end
        // before anything below is deleted.
        joinAllEnvSteps();
        for (int wo = 0; wo < 8; wo++) deleteEnvPhysic(scene.get(), wo);
        // Taken by reference so that the scene's slot itself becomes null after the delete.
        for (PropBody*& body : scene->props) {
            deleteScenePropBody(body);
            body = nullptr;
        }
        for (int i = 0; i < scene->addedCount; i++) deleteMeshObject(scene->addedObjects[i]);
        for (int i = 0; i < scene->worldCount; i++) {
            // A tree is released before its object, because releasing can also touch the objects
            // bound to it, as the bound prop test shows.
            releaseWorldBoneTree(scene.get(), i);
            deleteMeshObject(scene->worldObjects[i]);
        }
        // The tests use clones 0 to 2, so four slots cover each pivot array they can create.
        // Deleting a null array does nothing.
        for (int c = 0; c < 4; c++) {
            delete[] scene->clones[c].pivotMatrices;
            scene->clones[c].pivotMatrices = nullptr;
        }
        // These two are set by the bone dynamics test through natives and are put back by hand,
        // apart from resetPhysicsSettings.
        bonesTreeAttenuation = 1.0f;
        bonesTreeRootFree = true;
        MeshBuilder_reset(&fixedObjectsBuilder);
        resetPhysicsSettings();
        freeIblissFields();
        particleRenderScale = 1.0f;
        currentScene = saved;
    }

    // A box of half size 0.5 at p, as the next added object.
    int addedBox(Vector3 p)
    {
        meshtest::ObjectPtr cube = meshtest::cube8();
        for (int v = 0; v < cube->vertexCount; v++) {
            Vector3& q = cube->vertices[v].pos;
            // The vertices themselves are scaled, so the object needs no scale of its own and its
            // links and mass work on the small box.
            q = {q.x * 0.5f, q.y * 0.5f, q.z * 0.5f};
        }
        cube->position = p;
        // The scene owns the box from here on and TearDown deletes it. The returned number is the
        // one scripts use for it.
        return appendSceneAddedObject(scene.get(), cube.release());
    }
    // A slab whose top lies at y = 5, in the fixed geometry.
    void floorInBuilder()
    {
        meshtest::ObjectPtr slab = meshtest::cube8();
        for (int v = 0; v < slab->vertexCount; v++) {
            Vector3& p = slab->vertices[v].pos;
            // The cube's y runs from -1 to 1, so adding 6 gives 5 to 7. As y grows downwards, 5 is
            // the upper face; x and z are stretched to 20 each way.
            p = {p.x * 20.0f, p.y + 6.0f, p.z * 20.0f};
        }
        MeshBuilder_appendLocal(&fixedObjectsBuilder, slab.get());
    }
    // Looked up on each call, because the environment does not exist until a script has created
    // it.
    EnvPhysic* env() { return sceneEnvironment(scene.get(), kEnv); }

    ScriptRunCapture run(const std::string& globals, const std::string& open)
    {
        // Each call is a program of its own: script variables do not survive to the next call,
        // while changes to the scene do. The statements run once, in OPEN; LOOP and CLOSE are
        // empty.
        const std::string text = globals + "\nvoid OPEN()\n{\n" + open + "\n}\nvoid LOOP()\n{\n}\nvoid CLOSE()\n{\n}\n";
        return runScriptCaptured(text, ScriptRunOptions{});
    }
    // Runs a script and expects it to end well; its output.
    std::string ok(const std::string& globals, const std::string& open)
    {
        ScriptRunCapture r = run(globals, open);
        // Does not stop the test, so the returned output is compared even after a failed script.
        EXPECT_EQ(r.exitCode, kScriptRunOk) << r.errors;
        return r.output;
    }
};

// ---- links ----

TEST_F(SoftPhysicsNatives, ASecondFixedLinkOfAPropIsAppendedToItsList)
{
    ASSERT_EQ(addedBox({0, 0, 0}), 0);
    // The object becomes a prop body first; the links below are made for bodies in the
    // environment.
    ok("", "createEnvPhysicVoid(2);\naddProp(2, 0);");
    ASSERT_NE(scene->props[0], nullptr);
    // Each new link returns the next number, whichever of the two natives made it.
    EXPECT_EQ(ok("vector p;",
                 "p.y = -1.0;\nechoInt(setLinkFixed(2, 0, p));\nechoInt(setLinkFixed(2, 0, p));\n"
                 "echoInt(setLinkFixedProp(2, 0, p));"),
              "0\n1\n2\n");
    // Three links but one list: later links are chained behind the object's first and do not open
    // lists of their own.
    ASSERT_EQ(env()->linkListCount, 1);  // one list: the object's
    const EnvLink* head = scene->addedObjects[0]->links;
    ASSERT_NE(head, nullptr);
    EXPECT_EQ(head->kind, kLinkFixed);
    // Each next pointer is asserted before it is followed, and the null after the third link shows
    // that nothing else was chained.
    ASSERT_NE(head->next, nullptr);
    ASSERT_NE(head->next->next, nullptr);
    EXPECT_EQ(head->next->next->next, nullptr);
    EXPECT_FLOAT_EQ(head->anchorA.y, -1.0f);
    // Bad numbers make nothing.
    EXPECT_EQ(ok("vector p;",
                 "echoInt(setLinkFixed(2, 7, p));\nechoInt(setLinkFixed(5, 0, p));\n"
                 "echoInt(setLinkJoint(2, 0, -1, p, 1));"),
              "-1\n-1\n-1\n");
}

TEST_F(SoftPhysicsNatives, AJointsFrictionAngleIsPiOverSixteenOnlyForFrictionOne)
{
    // Four boxes one unit apart, giving two separate pairs: one joint without friction and one
    // with it.
    for (int i = 0; i < 4; i++) ASSERT_EQ(addedBox({float(i), 0, 0}), i);
    ok("", "createEnvPhysicVoid(2);\naddProp(2, 0);\naddProp(2, 1);\naddProp(2, 2);\naddProp(2, 3);");
    // The numbers 0 and 1 run on across both pairs although the joints sit in the lists of
    // different objects.
    EXPECT_EQ(ok("vector p;",
                 "p.x = 0.5;\nechoInt(setLinkJoint(2, 0, 1, p, 0));\np.x = 2.5;\n"
                 "echoInt(setLinkJointProp(2, 2, 3, p, 1));"),
              "0\n1\n");
    const EnvLink* free = scene->addedObjects[1]->links;
    const EnvLink* rubbing = scene->addedObjects[3]->links;
    ASSERT_NE(free, nullptr);
    ASSERT_NE(rubbing, nullptr);
    EXPECT_EQ(free->kind, kLinkJoint);
    // Exactly -1 for friction 0, which sets it apart from the positive angle of pi / 16 =
    // 0.19634955 that friction 1 gives.
    EXPECT_EQ(free->angleLimit, -1.0f);
    EXPECT_FLOAT_EQ(rubbing->angleLimit, 0.19634955f);
    // Each anchor is measured from its own box: the joint at x = 0.5 is 0.5 from the box at 0 and
    // -0.5 from the box at 1.
    EXPECT_FLOAT_EQ(free->anchorA.x, 0.5f);
    EXPECT_FLOAT_EQ(free->anchorB.x, -0.5f);
    EXPECT_EQ(scene->addedObjects[0]->links, nullptr);  // a joint goes into b's list
}

TEST_F(SoftPhysicsNatives, LinkTextsComeFromTheObjectOrTheScript)
{
    ASSERT_EQ(addedBox({0, 0, 0}), 0);
    ASSERT_EQ(addedBox({3, 0, 0}), 1);
    ok("", "createEnvPhysicVoid(2);\naddProp(2, 0);\naddProp(2, 1);");
    // No property text: 0 and no link; a negative object: 0.
    EXPECT_EQ(ok("", "echoInt(setLinksAdded(2, 0));\nechoInt(setLinksBallAdded(2, -1));"), "0\n0\n");
    EXPECT_EQ(env()->linkListCount, 0);
    EXPECT_EQ(ok("",
                 "setLinksAddedString(2, 0, 0.3, \"DLINK [1] (MIDDLE)\");\n"
                 "setLinksSkelet(1);\nechoInt(setLinksAddedString(2, 0, 0.3, \"SLINK (THIS)\"));"),
              "1\n");
    // Each of the two texts opened a list; DLINK made a joint and SLINK a fixed link.
    ASSERT_EQ(env()->linkListCount, 2);
    EXPECT_EQ(env()->linkLists[0]->kind, kLinkJoint);
    EXPECT_EQ(env()->linkLists[1]->kind, kLinkFixed);
    // The object's own text, marked as skeleton links while the setting is on.
    scene->addedObjects[1]->text = strdup("SLINK (THIS)");
    // The setting is switched on for this one call and off again, so the merging script that
    // follows does not start with it on.
    EXPECT_EQ(ok("", "setLinksSkelet(1);\nechoInt(setLinksAdded(2, 1));\nsetLinksSkelet(0);"), "2\n");
    const EnvLink* own = scene->addedObjects[1]->links;
    ASSERT_NE(own, nullptr);
    for (const EnvLink* l = own; l; l = l->next) EXPECT_EQ(l->mergedFlag, 1);
    // Merging: the links of both texts go into one shared list.
    EXPECT_EQ(ok("",
                 "startLinksJointsMerge();\nsetLinksAddedString(2, 0, 0.1, \"SLINK (THIS)\");\n"
                 "setLinksAddedString(2, 1, 0.1, \"SLINK (THIS)\");\nendLinksJointsMerge();"),
              "");
    // (object 1's text went into the chain its first joint started)
    ASSERT_EQ(env()->linkListCount, 3);
    ASSERT_NE(env()->linkLists[2]->next, nullptr);
    // The skeleton setting is off by now, so here the flag comes from merging.
    EXPECT_EQ(env()->linkLists[2]->mergedFlag, 1);
    EXPECT_EQ(env()->linkLists[2]->next->mergedFlag, 1);
}

TEST(LinkTextNumbersCases, ParseIntListCountsEveryBlankSeparatedPosition)
{
    // The -5 filling shows afterwards which elements the parser wrote.
    int32_t out[4] = {-5, -5, -5, -5};
    EXPECT_EQ(parseIntList("1 2 3", out, 4), 3);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[1], 2);
    EXPECT_EQ(out[2], 3);
    int32_t two[4] = {-5, -5, -5, -5};
    // Two blanks in a row separate just once, so the result is 2 and not 3.
    EXPECT_EQ(parseIntList("7  8", two, 4), 2);
    EXPECT_EQ(two[0], 7);
    EXPECT_EQ(two[1], 8);
    int32_t trailing[4] = {-5, -5, -5, -5};
    // A blank at the end opens one more position, so the count is 2 although a single number was
    // stored. The count is therefore not the number of values written.
    EXPECT_EQ(parseIntList("5 ", trailing, 4), 2);
    EXPECT_EQ(trailing[0], 5);
    EXPECT_EQ(trailing[1], -5);  // the empty position leaves its element
}

TEST_F(SoftPhysicsNatives, TwoBoxesJoinedByASpringComeToRestAtItsLength)
{
    ASSERT_EQ(addedBox({0, 0, 0}), 0);
    ASSERT_EQ(addedBox({3, 0, 0}), 1);
    scene->addedObjects[0]->text = strdup("DLINK [1] (MIDDLE)");
    // The texts place their points in the objects' base poses.
    std::unique_ptr<SceneAnimation> store = std::make_unique<SceneAnimation>();
    SceneAnimation_construct(store.get());
    // Box 1's base pose must match where it stands, since the link text places its middle point
    // from the base poses.
    store->addedBasePosition[1] = {3, 0, 0};
    scene->keyframeStore = store.get();
    // Gravity is off so that the spring is the only thing pulling on the boxes.
    ok("",
       "createEnvPhysicVoid(2);\nsetEnvGravity(2, 0.0);\naddProp(2, 0);\naddProp(2, 1);\n"
       "setLinksSpringAdded(2, 0, 2.0);");
    ASSERT_EQ(env()->linkListCount, 1);
    ASSERT_EQ(env()->linkLists[0]->kind, kLinkSpring);
    PropBody* a = scene->props[0];
    PropBody* b = scene->props[1];
    // Bodies at rest would not move, so both are woken and given a countdown before the stretch.
    for (PropBody* body : {a, b}) {
        body->resting = 0;
        body->restCounter = 10;
    }
    // Checked before the stretch: the rest length is the distance between the boxes when the link
    // was made, 3 - 0.
    ASSERT_FLOAT_EQ(env()->linkLists[0]->restLength, 3.0f);
    b->position.x = 4.5f;  // stretched by 1.5
    // 3000 steps of 0.05 make 150 units of time for the swing to die down.
    for (int s = 0; s < 3000; s++) calculateEnvPhysic(scene.get(), kEnv, 0.05f);
    // Both boxes are free to move, so only the distance between them is determined, not where
    // either one ends.
    const float d = std::sqrt((b->position.x - a->position.x) * (b->position.x - a->position.x) +
                              (b->position.y - a->position.y) * (b->position.y - a->position.y) +
                              (b->position.z - a->position.z) * (b->position.z - a->position.z));
    EXPECT_NEAR(d, 3.0f, 0.1f);
    // The right distance could also occur while swinging through it; a small relative speed shows
    // that the boxes have settled.
    EXPECT_LT(std::fabs(b->velocity.x - a->velocity.x), 0.05f);
    // The store is a local of this test, so the scene must drop it before TearDown.
    scene->keyframeStore = nullptr;
}

// ---- deformables and clone pivots ----

// World object 0: a cube skinned by a three-bone chain down y; clone 0
// shows it.
struct CloneDeformableNatives : SoftPhysicsNatives {
    void SetUp() override
    {
        SoftPhysicsNatives::SetUp();
        ok("", "createEnvPhysicVoid(2);");
        ASSERT_EQ(appendSceneWorldObject(scene.get(), meshtest::cube8().release()), 0);
        // The parents are -1, 0 and 1, so each bone hangs from the one before, with pivots at y =
        // 0, 1 and 2.
        scene->worldBoneTrees[0] = meshtest::makeBoneTree({-1, 0, 1}, {{0, 0, 0}, {0, 1, 0}, {0, 2, 0}});
        // Three clones of the same object, and so of the same tree. A deformable of -1 means the
        // clone has none yet.
        for (int c = 0; c < 3; c++) {
            setCloneSlotDefaults(&scene->clones[c]);
            scene->clones[c].inUse = 1;
            scene->clones[c].object = 0;
            scene->clones[c].deformable = -1;
        }
        scene->NBClones = 3;
    }
    void TearDown() override
    {
        // The clones are taken out of use before the base fixture deletes the tree and object they
        // show.
        scene->NBClones = 0;
        SoftPhysicsNatives::TearDown();
    }
};

TEST_F(CloneDeformableNatives, ACloneMadeDeformableFallsAndItsSkeletonFollowsItsBodies)
{
    // Three bones give three pieces, so the count is 3 and pivot 2 belongs to piece 2; the first
    // deformable starts at joint 0. Clone 1 has no deformable and answers -1, and a fresh
    // deformable counts as static.
    EXPECT_EQ(ok("",
                 "echoInt(numberDeformable());\nechoInt(setCloneDeformable(0, 0, 2));\n"
                 "echoInt(numberDeformable());\nechoInt(getAddedDeformable(0));\n"
                 "echoInt(getStartJointAddedDeformable(0));\nechoInt(getNbAddedDeformable(0));\n"
                 "echoInt(getStartJointDeformable(0));\nechoInt(getCloneDeformablePivot(0, 2));\n"
                 "echoInt(getAddedDeformable(1));\nechoInt(getNbAddedDeformable(1));\n"
                 "echoInt(getStartJointDeformable(-1));\nechoInt(isStaticDeformable(0));"),
              "0\n0\n1\n0\n0\n3\n0\n2\n-1\n-1\n-1\n1\n");
    const CloneSlot& clone = scene->clones[0];
    ASSERT_NE(clone.pivotMatrices, nullptr);
    ASSERT_EQ(clone.pivotMatrixCount, 3);
    // Taken before the pieces are woken, to measure the fall against.
    const float startY = scene->props[2]->position.y;
    // Woken by a zero force with a long rest countdown, the pieces fall (y
    // grows downwards).
    ok("", "setStatic(50);\nsetDeformableForce(0, 0.0, 0.0, 0.0);");
    // The countdown of 50 is longer than the 40 steps run below.
    EXPECT_EQ(scene->props[2]->restCounter, 50);
    for (int s = 0; s < 40; s++) calculateEnvPhysic(scene.get(), kEnv, 1.0f);
    EXPECT_GT(scene->props[2]->position.y, startY + 0.5f);
    // The skeleton's matrices are brought up to date by this call. The clone without a deformable
    // and the negative number have to pass without effect.
    ok("", "setCloneDeformableMatrix(0);\nsetCloneDeformableMatrix(1);\nsetCloneDeformableMatrix(-4);");
    EXPECT_EQ(scene->clones[1].pivotMatrices, nullptr);  // no deformable
    // Each node's matrix places its pivot where its piece's body is.
    for (int id = 0; id < 3; id++) {
        const PropBody* body = scene->props[id];
        const Matrix4& m = clone.pivotMatrices[id];
        // The tree was built with node id's pivot at (0, id, 0), so the matrix must carry that
        // point to the body's position.
        const Vector3 pivot = {0.0f, float(id), 0.0f};
        // A point is multiplied as a row vector here: the translation sits in elements 12, 13 and
        // 14.
        const Vector3 placed = {pivot.x * m.m[0] + pivot.y * m.m[4] + pivot.z * m.m[8] + m.m[12],
                                pivot.x * m.m[1] + pivot.y * m.m[5] + pivot.z * m.m[9] + m.m[13],
                                pivot.x * m.m[2] + pivot.y * m.m[6] + pivot.z * m.m[10] + m.m[14]};
        EXPECT_NEAR(placed.x, body->position.x, 1e-3f) << id;
        EXPECT_NEAR(placed.y, body->position.y, 1e-3f) << id;
        EXPECT_NEAR(placed.z, body->position.z, 1e-3f) << id;
    }
}

TEST_F(CloneDeformableNatives, StaticTestsTakeTheirLimitFromTheParameter)
{
    // Makes the deformable that the rest of the test works on, and stores 3.0 as the global spring
    // constant on the way.
    ASSERT_EQ(ok("", "echoInt(setCloneDeformableSpring(0, 0, 2, 3.0));"), "0\n");
    EXPECT_EQ(springConstant, 3.0f);
    PropBody* piece = scene->props[1];
    // Only this piece is awake and moving; the others are left at rest, so its speed alone decides
    // the answers below.
    piece->resting = 0;
    piece->isStatic = 0;
    piece->velocity = {0.9f, 0.0f, 0.0f};
    // The same speed of 0.9 is too fast for the plain test but passes with the parameter 4.0.
    EXPECT_EQ(ok("", "echoInt(isStaticDeformable(0));\nechoInt(isStaticDeformableParam(0, 4.0));"), "0\n1\n");
    piece->velocity = {0.0f, 0.0f, 0.0f};
    // The linear speed is zeroed so that only the spin can make the next answer 0. Deformable 5
    // does not exist and also answers 0.
    piece->angularVelocity = {0.0f, 1.1f, 0.0f};
    EXPECT_EQ(ok("", "echoInt(isStaticDeformableParam(0, 4.0));\nechoInt(isStaticDeformable(5));"), "0\n0\n");
    piece->resting = 1;  // at rest: not looked at
    EXPECT_EQ(ok("", "echoInt(isStaticDeformable(0));"), "1\n");
    // Forces per unit of mass, at the piece, the first piece or a given point.
    ok("vector g;", "g.y = -7.0;\nsetDeformableCouple(0, 1.0, 0.0, 0.0);");
    // The script gives an acceleration: 1.0 is multiplied by the piece's mass to get the stored
    // force.
    EXPECT_FLOAT_EQ(piece->force.x, piece->mass);
    // Applying a force wakes the piece, which was set to rest above.
    EXPECT_EQ(piece->resting, 0);
    // The couple form acts at the first piece's position, even for the forces of the other pieces.
    EXPECT_EQ(piece->impulsePoint.y, scene->props[0]->position.y);
    ok("vector g;", "g.y = -7.0;\nsetCloneDeformableForceLocal(0, 0.0, 2.0, 0.0, g);");
    EXPECT_FLOAT_EQ(piece->force.y, 2.0f * piece->mass);
    // The local form uses the point given by the script, here y = -7.
    EXPECT_EQ(piece->impulsePoint.y, -7.0f);
    ok("", "setCloneDeformableForce(0, 0.0, 0.0, 3.0);\nsetCloneDeformableForce(2, 0.0, 0.0, 9.0);");
    // Clone 2 has no deformable, so its 9.0 went nowhere. Here the point is the piece's own
    // position.
    EXPECT_FLOAT_EQ(piece->force.z, 3.0f * piece->mass);
    EXPECT_EQ(piece->impulsePoint.y, piece->position.y);
}

TEST_F(CloneDeformableNatives, ACloneWithItsOwnPivotsIsRefused)
{
    // Editing its pivots first gives clone 1 its own matrices; after that neither way of making a
    // deformable accepts it.
    EXPECT_EQ(ok("vector v;",
                 "v.z = 30.0;\nsetClonePivotEulers(1, 1, v);\nechoInt(setCloneDeformable(1, 0, 2));\n"
                 "echoInt(setCloneDeformableSmoothFixedUp(1, 0, 2));"),
              "-1\n-1\n");
    // The refusal comes before anything is built: no deformable is counted, and the pivots set by
    // the script are still there.
    EXPECT_EQ(scene->deformables.count, 0);
    EXPECT_EQ(scene->clones[1].hasPivots, 2);
    ASSERT_NE(scene->clones[1].pivotMatrices, nullptr);
    EXPECT_EQ(scene->clones[1].pivotMatrixCount, 3);
}

TEST_F(CloneDeformableNatives, ClonePivotsAreEditedInTheSharedTreeAndCopiedToTheClone)
{
    // Clone 2 reads back the translation that was set through clone 0, because both show world
    // object 0 and share its tree. Pivot 7 is outside the three nodes, so the last call has
    // nothing to scale.
    EXPECT_EQ(ok("vector v;",
                 "v.x = 2.0; v.y = 3.0;\nsetClonePivotTranslate(0, 2, v);\nv.x = 0.0; v.y = 0.0; v.z = 90.0;\n"
                 "setClonePivotEulers(0, 1, v);\nvector r;\ngetClonePivotTranslate(2, 2, r);\n"
                 "echoCells(r);\ngetClonePivotEulers(0, 1, r);\nechoCells(r);\n"
                 "echoInt(getCloneNbPivots(0));\nsetClonePivotScale(0, 7, v);"),
              "7 2 3 0\n7 0 0 90\n3\n");  // (echoCells leads with the cell's kind)
    const CloneSlot& clone = scene->clones[0];
    ASSERT_NE(clone.pivotMatrices, nullptr);
    BoneTree* tree = scene->worldBoneTrees[0];
    // The edit is made in the tree, and the clone receives a copy of all three matrices, equal
    // byte for byte.
    EXPECT_EQ(std::memcmp(clone.pivotMatrices, tree->matrices, 3 * sizeof(Matrix4)), 0);
    // A clone of an object without a tree, or of an added object.
    ASSERT_EQ(appendSceneWorldObject(scene.get(), meshtest::cube8().release()), 1);
    // Clone 1 now shows an object that has no bone tree, so it has no pivots to edit or count.
    scene->clones[1].object = 1;
    scene->clones[2].sourceKind = 2;
    EXPECT_EQ(ok("vector v;",
                 "v.x = 1.0;\nechoInt(setClonePivotEulers(1, 0, v));\nechoInt(getCloneNbPivots(1));\n"
                 "echoInt(getCloneNbPivots(2));\nechoInt(getCloneNbPivots(-1));"),
              "0\n0\n0\n0\n");
    // The edit must not leave an empty array or a pivot mark on the clone.
    EXPECT_EQ(scene->clones[1].pivotMatrices, nullptr);
    EXPECT_EQ(scene->clones[1].hasPivots, 0);
}

TEST_F(CloneDeformableNatives, TheDeformableSettingsAreStored)
{
    ok("", "setDeformableRelaxation(1);\nsetSizeDeformable(0.5);");
    EXPECT_EQ(relaxationToggle, 1);
    EXPECT_EQ(deformableSize, 0.5f);
    // The size is put back to 1 before the pieces are made, so the 0.5 above does not shape them.
    ok("", "setSizeDeformable(1.0);\nsetWOtoDeformable(2, 0);\nsetDeformableMatrices(0);\nsetDeformableMatrices(-1);");
    ASSERT_EQ(scene->deformables.count, 1);
    // World object 0's tree now takes its matrices from its pieces.
    const Matrix4& m = scene->worldBoneTrees[0]->matrices[2];
    // Node 2's pivot is (0,2,0), so its y after the matrix is 2 x m[5] + m[13], which must equal
    // the piece's y.
    EXPECT_NEAR(2.0f * m.m[5] + m.m[13], scene->props[2]->position.y, 1e-3f);
}

// ---- bone dynamics and bound props ----

TEST_F(SoftPhysicsNatives, ASwungTwoBoneTreeReturnsTowardsRest)
{
    ASSERT_EQ(appendSceneWorldObject(scene.get(), meshtest::cube8().release()), 0);
    scene->worldBoneTrees[0] = meshtest::makeBoneTree({-1, 0}, {{0, 0, 0}, {0, 1, 0}});
    BoneNode* bone = bonetest::nodeById(scene->worldBoneTrees[0], 1);
    // Half of a 1 radian swing, about 57 degrees, as a quaternion uses the cosine and sine of half
    // the angle. The cosine comes first.
    const float half = 0.5f;  // a swing of about 60 degrees about z
    const Quaternion swung = {std::cos(half), 0.0f, 0.0f, std::sin(half)};
    // Both keys handed to the step start from the same swing.
    setBoneKeyRotation(bone, 0, swung);
    setBoneKeyRotation(bone, 1, swung);
    EXPECT_EQ(ok("", "setPhysicBonesTreeAttenuation(0.8);\nsetBonesTreeRootFixed(1);"), "");
    EXPECT_EQ(bonesTreeAttenuation, 0.8f);
    EXPECT_FALSE(bonesTreeRootFree);
    float previous = std::fabs(boneKeyRotation(bone, 0).z);
    // Each step must bring key 0 closer to rest than the one before, so a step that overshoots or
    // stalls fails at its own number.
    for (int s = 0; s < 5; s++) {
        EXPECT_EQ(ok("vector m;", "echoInt(calcPhysicBonesTree(0, 0, 1, m, 0.05));"), "0\n");
        const float now = std::fabs(boneKeyRotation(bone, 0).z);
        EXPECT_LT(now, previous) << s;
        previous = now;
    }
    // After five steps less than half the swing may be left: sin(0.5) is about 0.479, so the limit
    // is about 0.240.
    EXPECT_LT(previous, 0.5f * std::sin(half));
    // The other forms step too; bad numbers change nothing.
    const Quaternion before = boneKeyRotation(bone, 0);
    // World object 5 does not exist and key 1024 is out of range, yet both calls return 0, the
    // same as a good step. The return value cannot show the refusal, which is why the bone's
    // rotation is compared before and after.
    EXPECT_EQ(ok("vector m;\nvector g;",
                 "echoInt(calcPhysicBaseBonesTree(5, 0, 1, m, 0.05));\n"
                 "echoInt(calcPhysicFullBonesTree(0, 0, 1024, m, 0.05, 1, 1.0, 1.0, g));"),
              "0\n0\n");
    const Quaternion kept = boneKeyRotation(bone, 0);
    EXPECT_EQ(std::memcmp(&before, &kept, sizeof before), 0);
    ok("vector m;\nvector g;", "calcPhysicRootFullBonesTree(0, 0, 1, m, m, 0.05, 1, 1.0, 1.0, g, 10.0);");
    EXPECT_LT(std::fabs(boneKeyRotation(bone, 0).z), std::fabs(before.z));
    // A value of 2 leaves the root free, while 1 fixed it above.
    ok("", "setBonesTreeRootFixed(2);");
    EXPECT_TRUE(bonesTreeRootFree);
}

TEST_F(SoftPhysicsNatives, ABoundPropFreesTheSkeletonOnceWhicheverGoesFirst)
{
    // One round releases the prop's binding first, the other the tree's owner.
    for (bool propFirst : {true, false}) {
        // Each round appends two objects, so the numbers are 0 and 1 and then 2 and 3.
        const int skinned = scene->worldCount, prop = skinned + 1;
        ASSERT_EQ(appendSceneWorldObject(scene.get(), meshtest::cube8().release()), skinned);
        ASSERT_EQ(appendSceneWorldObject(scene.get(), meshtest::cube8().release()), prop);
        scene->worldBoneTrees[skinned] = meshtest::makeBoneTree({-1, 0}, {{0, 0, 0}, {0, 1, 0}});
        // The prop starts with a small tree of its own, which the binding has to replace by the
        // skinned object's.
        scene->worldBoneTrees[prop] = meshtest::makeBoneTree({-1}, {{0, 0, 0}});
        const std::string call =
            "createPropNodeBonesTree(" + std::to_string(prop) + ", " + std::to_string(skinned) + ", 1);";
        EXPECT_EQ(ok("", call), "");
        // The two entries hold the same pointer, not a copy, which is why the release has to know
        // who owns the tree.
        ASSERT_EQ(scene->worldBoneTrees[prop], scene->worldBoneTrees[skinned]);
        // The prop's vertices now follow node 1, the node named in the call.
        EXPECT_EQ(scene->worldObjects[prop]->vertices[0].boneIndices[0], 1);
        releaseWorldBoneTree(scene.get(), propFirst ? prop : skinned);
        if (!propFirst) {
            EXPECT_EQ(scene->worldBoneTrees[prop], nullptr);  // lost with its owner, not left dangling
            EXPECT_EQ(scene->worldObjects[prop]->boneTree, nullptr);
        } else {
            // Releasing the prop's side must leave the owner's tree in place.
            EXPECT_NE(scene->worldBoneTrees[skinned], nullptr);
        }
        // The second release of the pair must not free the shared tree again, whichever side went
        // first.
        releaseWorldBoneTree(scene.get(), propFirst ? skinned : prop);
    }
    // The other binding forms on bad numbers refuse quietly.
    EXPECT_EQ(ok("vector c;\nvector r;",
                 "echoInt(createPropBonesTree(-1, 0));\nechoInt(createPropFullBonesTree(0, 9000));\n"
                 "createPropBonesTreeNoNorm(0, 0);\ncreatePropFullBonesTreeNoNorm(0, 0);\n"
                 "createPropPlacedBonesTree(0, 0, c, r);\ncreatePropPlacedFullBonesTree(0, 0, c, r);\n"
                 "createPropPlacedBonesTreeNoNorm(0, 0, c, r);\n"
                 "createPropPlacedFullBonesTreeNoNorm(0, 0, c, r);\n"
                 "echoInt(createPropPlacedNodeBonesTree(0, 0, c, r, -1));"),
              "0\n0\n0\n");
}

// ---- particles ----

TEST_F(SoftPhysicsNatives, AnExistingPoolKeepsItsSizeAndTheSaturationSaturates)
{
    // The second initParticles asks for 5 particles, but the pool of 100 stays as it is. The
    // saturation of -1.0 becomes 1000000, a cap so high that it hardly limits.
    ok("",
       "createEnvPhysicVoid(2);\ninitParticles(2, 100);\ninitParticles(2, 5);\n"
       "setInteractionMulParticles(2, 2.0, -1.0);");
    EXPECT_EQ(env()->particleCount, 100);
    EXPECT_EQ(env()->particleInteractionMul, 2.0f);
    EXPECT_EQ(env()->particleSaturation, 1000000.0f);
    // A positive saturation, by contrast, is stored as given. The values differ from each other,
    // so a parameter stored in the wrong field would show.
    ok("",
       "setInteractionMulParticles(2, 1.0, 3.0);\nsetInteractionParticles(2, 0.5, 7);\n"
       "setViscosityParticles(2, 0.9, 0.1, 0.2);\nsetIterParticles(2, 0.25);\ninitParticlesBounds(2, 4, 5, 6);");
    EXPECT_EQ(env()->particleSaturation, 3.0f);
    EXPECT_EQ(env()->particleInteractionStep, 0.5f);
    EXPECT_EQ(env()->particleIterations, 7);
    EXPECT_EQ(env()->particleViscosityOut, 0.2f);
    EXPECT_EQ(env()->particleTimeFactor, 0.25f);
    EXPECT_EQ(env()->particleGridSize[2], 6);
}

TEST_F(SoftPhysicsNatives, PushesWindAndSingleParticles)
{
    ok("", "createEnvPhysicVoid(2);\ninitParticles(2, 10);");
    // The pointer is kept across the scripts below, none of which makes a new pool.
    EnvParticle* pool = envParticles(env());
    for (int i = 0; i < 10; i++) {
        pool[i].active = 1;
        pool[i].position = {100.0f, 0.0f, 0.0f};
        // A push of 9 marks a particle as untouched in the checks that follow.
        pool[i].push = {9.0f, 9.0f, 9.0f};
    }
    pool[0].position = {1.0f, 2.0f, 3.0f};  // at p
    pool[1].position = {3.0f, 2.0f, 3.0f};  // exactly R from p
    pool[2].position = {2.0f, 2.0f, 3.0f};  // halfway
    ok("vector p;", "p.x = 1.0; p.y = 2.0; p.z = 3.0;\npushParticles(2, p, 2.0, 4.0);");
    // At p itself there is no direction to push in, so the old 9 is replaced by 0.
    EXPECT_EQ(pool[0].push.x, 0.0f);
    EXPECT_EQ(pool[0].push.y, 0.0f);
    // The radius is 2 and this particle is exactly 2 away, so the limit itself is already outside.
    EXPECT_EQ(pool[1].push.x, 9.0f);
    EXPECT_FLOAT_EQ(pool[2].push.x, 2.0f);  // 1 x 4 x (2 - 1) / 2
    // The push replaces the old one: a sum would have left 9 here.
    EXPECT_EQ(pool[2].push.y, 0.0f);
    EXPECT_EQ(pool[3].push.x, 9.0f);
    // a = b changes nothing; a..b - 1 only the active ones.
    pool[6].active = 0;
    // The end number is not included: 5 to 5 is empty, and 5 to 7 covers particles 5 and 6.
    // Particle 6 is inactive and keeps its 9, as does 7.
    ok("vector v;", "v.x = 5.0;\nsetPushParticles(2, 5, 5, v);\nsetPushParticles(2, 5, 7, v);");
    EXPECT_EQ(pool[4].push.x, 9.0f);
    EXPECT_EQ(pool[5].push.x, 5.0f);
    EXPECT_EQ(pool[6].push.x, 9.0f);
    EXPECT_EQ(pool[7].push.x, 9.0f);
    // Wind on sets flag and push; off clears the flags and keeps the pushes.
    ok("vector w;", "w.z = 1.5;\nsetWindParticles(2, 1, w);");
    EXPECT_EQ(pool[3].wind, 1);
    EXPECT_EQ(pool[3].push.z, 1.5f);
    ok("vector w;", "setWindParticles(2, 0, w);");
    EXPECT_EQ(pool[3].wind, 0);
    EXPECT_EQ(pool[3].push.z, 1.5f);
    // Single particles, and numbers outside the pool.
    EXPECT_EQ(ok("vector v;",
                 "v.x = 7.0;\nsetParticlesXYZ(2, 9, v);\nsetParticlesXYZ(2, 10, v);\n"
                 "setParticlesActive(2, 8, 0);\nechoInt(getParticlesActive(2, 8));\n"
                 "echoInt(getParticlesActive(2, 9));\nechoInt(getParticlesActive(2, -1));\n"
                 "setParticlesTime(2, 9, 2.5);\nsetParticlesDependency(2, 9, 3);\n"
                 "vector q;\ngetParticlesXYZ(2, 9, q);\nechoFloat(q.x);"),
              "0\n1\n0\n7\n");
    EXPECT_EQ(pool[9].age, 2.5f);
    // The script passed 3 and 0 is stored, so the field does not keep the number as given.
    EXPECT_EQ(pool[9].dependency, 0);
    ok("", "resetParticles(2);");
    EXPECT_EQ(pool[9].active, 0);
    EXPECT_EQ(pool[9].position.x, 0.0f);
    // A reset sets the dependency to 1, not 0, unlike the other two fields checked here.
    EXPECT_EQ(pool[9].dependency, 1);
}

TEST_F(SoftPhysicsNatives, WithoutAPoolTheParticleReadsGiveNothing)
{
    ok("", "createEnvPhysicVoid(2);");
    // Environment 2 exists without a pool, while environment 6 was never created. Both read as 0
    // and the script still ends normally.
    ScriptRunCapture r = run("",
                             "echoFloat(getParticlesTime(2, 0));\nechoInt(getParticlesActive(2, 0));\n"
                             "echoFloat(getParticlesTime(6, 0));");
    ASSERT_EQ(r.exitCode, kScriptRunOk) << r.errors;
    EXPECT_EQ(r.output, "0\n0\n0\n");
}

TEST_F(SoftPhysicsNatives, MeshContactsAreReadAfterTheThreadedStep)
{
    // The floor goes in before the environment is created, because createEnvPhysic takes its mesh
    // from the fixed geometry.
    floorInBuilder();
    ok("", "createEnvPhysic(2);");
    ASSERT_EQ(env()->meshCount, 1);
    // A reference to the record itself, so the test can set the contact values that the natives
    // then read.
    MeshParticleContacts& c = env()->meshParticleContacts[0];
    // Asks about mesh 0 and then about 1 and -1, which name no mesh and answer 0. The second
    // number echoed is the x of the lower bounds.
    auto colliding = [&]() {
        const std::string out = ok("vector a;\nvector b;",
                                   "echoInt(isAnyParticlesCollidingMesh(2, 0, a, b));\nechoFloat(a.x);\n"
                                   "echoInt(isAnyParticlesCollidingMesh(2, 1, a, b));\n"
                                   "echoInt(isAnyParticlesCollidingMesh(2, -1, a, b));");
        return out;
    };
    c.hit = 0;
    EXPECT_EQ(colliding(), "0\n0\n0\n0\n");
    // The threaded step ends before the records are read; its own pass found
    // no particle, so the records are set again afterwards.
    calculateThreadedEnvPhysic(scene.get(), kEnv, 0.01f);
    EXPECT_EQ(ok("vector a;\nvector b;", "echoInt(isAnyParticlesCollidingMesh(2, 0, a, b));"), "0\n");
    // The flag shows that the step had ended by the time the script got its answer.
    EXPECT_EQ(env()->stepDone.load(), 1);
    c.hit = 1;
    // No hits over 3 sub-iterations would divide to 0, yet the native answers 1: a mesh marked as
    // hit reports at least one particle.
    c.hitCount = 0;
    c.subIterations = 3;
    c.boundsMin = {-1.0f, 0.0f, 0.0f};
    EXPECT_EQ(colliding(), "1\n-1\n0\n0\n");
    c.hitCount = 7;
    c.subIterations = 2;
    // The hits are averaged over the sub-iterations as whole numbers: 7 / 2 gives 3.
    EXPECT_EQ(ok("vector a;\nvector b;", "echoInt(isAnyParticlesCollidingMesh(2, 0, a, b));"), "3\n");
}

TEST_F(SoftPhysicsNatives, TheParticleRenderScaleIsSetOrReset)
{
    ok("", "renderScaleParticles(2.5);");
    EXPECT_EQ(particleRenderScale, 2.5f);
    // Passing 0 brings the scale back from 2.5 to 1.
    ok("", "renderOffScreenScaleParticles(0);");
    EXPECT_EQ(particleRenderScale, 1.0f);
}

// ---- ibliss lattices ----

TEST_F(SoftPhysicsNatives, ANewLatticeWithKAndDFillsItsCube)
{
    // Slot 0 is taken after the first call, so the next two are refused with -1 and K still reads
    // 10.
    EXPECT_EQ(ok("",
                 "echoInt(iblissNewWith(0, 10, 2.0));\nechoInt(iblissNew(0));\nechoInt(iblissNewCia(0));\n"
                 "echoInt(iblissGetK(0));\nechoInt(iblissNew(8));"),
              "0\n-1\n-1\n10\n0\n");
    const IblissField* field = iblissField(0);
    ASSERT_NE(field, nullptr);
    // The half size is the same 30 that K = 12 gives with the same D of 2.0 in the next test.
    EXPECT_FLOAT_EQ(field->halfSize, 30.0f);
    EXPECT_EQ(field->chargeCount, 0);  // the refused calls kept the lattice
    bool inside = true, spread = false;
    for (int z = 0; z < 20; z++)
        for (int y = 0; y < 20; y++)
            for (int x = 0; x < 20; x++) {
                // Nodes lie x first, then y, then z; with K = 10 each axis has 20 nodes, which is
                // the stride used here.
                const Vector3& p = field->particles[(z * 20 + y) * 20 + x];
                for (float v : {p.x, p.y, p.z}) inside = inside && v >= -30.0f && v <= 30.0f;
                // Without this check a lattice with its nodes all at the centre would pass the
                // test for being inside.
                spread = spread || std::fabs(p.x) > 1.0f;
            }
    EXPECT_TRUE(inside);
    EXPECT_TRUE(spread);
}

TEST_F(SoftPhysicsNatives, SetKDMovesTheCubeButNoNode)
{
    ok("", "iblissNewWith(1, 10, 4.0);");
    IblissField* field = iblissField(1);
    ASSERT_NE(field, nullptr);
    // A copy of one node, taken to show that changing K and D resizes the cube without placing the
    // nodes again.
    const Vector3 before = field->particles[123];
    ok("", "iblissSetKD(1, 12, 2.0);");
    EXPECT_EQ(field->K, 12);
    EXPECT_FLOAT_EQ(field->halfSize, 30.0f);
    EXPECT_EQ(std::memcmp(&before, &field->particles[123], sizeof before), 0);
    // Only the stored 1.5 is echoed. The calls with index 128, index 24 and slot -1 are there to
    // show that the script still runs to its normal end.
    EXPECT_EQ(ok("vector p;",
                 "p.x = 1.5;\niblissSet(1, 3, 0, 0, p);\nvector q;\niblissGet(1, 3, 0, 0, q);\n"
                 "echoFloat(q.x);\niblissSet(1, 128, 0, 0, p);\niblissSet(1, 0, 24, 0, p);\n"
                 "iblissSet(-1, 0, 0, 0, p);\niblissAdd(1, 1.0, 2.0, 3.0, 50.0);\niblissCalc(1, 3, 5, 0.1);"),
              "1.5\n");
    // The single iblissAdd gave one charge, and the calculation after it did not use it up.
    EXPECT_EQ(field->chargeCount, 1);
    ok("", "iblissZero(1);");
    EXPECT_EQ(field->chargeCount, 0);
}

TEST_F(SoftPhysicsNatives, EmptySlotsReadZeroAndResetEmptiesEverySlot)
{
    // An empty slot and a number far outside the table read alike, as 0.
    EXPECT_EQ(ok("", "echoInt(iblissGetK(3));\nechoFloat(iblissGetD(3));\nechoInt(iblissGetK(99));"), "0\n0\n0\n");
    // After the reset, slot 7 reads K = 0, and both slots accept a new lattice with 0 where an
    // occupied one would answer -1.
    EXPECT_EQ(ok("",
                 "iblissNew(0);\niblissNewCia(7);\nechoFloat(iblissGetD(7));\niblissReset();\n"
                 "echoInt(iblissGetK(7));\nechoInt(iblissNew(0));\nechoInt(iblissNew(7));"),
              "20\n0\n0\n0\n");
    // Slots 0 and 7 were filled again after the reset; any other slot holding a lattice would be a
    // leftover.
    for (int i = 0; i < kIblissFields; i++) EXPECT_EQ(iblissField(i) != nullptr, i == 0 || i == 7);
}

}  // namespace
