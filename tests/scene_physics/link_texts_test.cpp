// Link description texts: the keyword table in its three modes and merge
// mode, points and anchors in the base poses, the line limit, bad lines,
// chains forgotten with their environment's lists, the rebuilt chain and a
// pendulum that swings under the step.
#include "scene_physics/link_texts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "../mesh/mesh_fixtures.h"
#include "mesh/mesh_object.h"
#include "mesh/prop_body.h"
#include "physics/env_link.h"
#include "physics/env_links.h"
#include "physics/env_physic.h"
#include "physics/physics_settings.h"
#include "scene/scene_animation.h"
#include "scene/scene_context.h"
#include "scene_physics/env_slots.h"
#include "scene_physics/env_stepping.h"
#include "scene_physics/scene_bodies.h"

namespace {

// Every test starts from four cubes at x = 0, 2, 4 and 6, each with a sphere body in environment
// 2. The store carries the base poses from which anchors and axes are worked out, so a test can
// change a base pose without touching a body. Objects are released into the scene, which leaves
// TearDown to free them.
struct LinksTest : ::testing::Test {
    SceneContextPtr scene = makeSceneContext();
    std::unique_ptr<SceneAnimation> store = std::make_unique<SceneAnimation>();
    static constexpr int kEnv = 2;
    static constexpr int kObjects = 4;

    void SetUp() override
    {
        resetPhysicsSettings();
        SceneAnimation_construct(store.get());
        scene->keyframeStore = store.get();
        ASSERT_EQ(createEnvPhysicVoid(scene.get(), kEnv), 0);
        for (int n = 0; n < kObjects; n++) {
            MeshObject* o = meshtest::cube8().release();
            o->position = {2.0f * n, 0, 0};
            store->addedBasePosition[n] = o->position;
            // Tests name objects by index, in texts such as DLINK[3] as well as in calls, so each
            // append has to return its loop number.
            ASSERT_EQ(appendSceneAddedObject(scene.get(), o), n);
            scene->package.addedTags[n] = 4;  // spheres
            ASSERT_GE(addPropFromAdded(scene.get(), kEnv, n), 0);
        }
        // Merge mode is not tied to one scene: linksMergeModeOn takes no argument. It is closed
        // before and after each test so that a test stopped by a failed assertion can't pass it
        // on.
        if (linksMergeModeOn()) endLinksJointsMerge(scene.get(), false);
    }
    void TearDown() override
    {
        // An open merge is ended while its environment still exists. The environment then goes
        // before the bodies it lists, and the bodies before the objects they were made from.
        if (linksMergeModeOn()) endLinksJointsMerge(scene.get(), false);
        deleteEnvPhysic(scene.get(), kEnv);
        for (PropBody*& body : scene->props) {
            deleteScenePropBody(body);
            body = nullptr;
        }
        for (int i = 0; i < scene->addedCount; i++) deleteMeshObject(scene->addedObjects[i]);
    }
    EnvPhysic* env() { return sceneEnvironment(scene.get(), kEnv); }
    int read(int n, const char* text, int mode = 0, float K = 1.0f)
    {
        // The 0.1 is the friction that the SLINK test finds in the body's deformableFriction. When
        // a text is read for a valid object, the value returned matches the number of lists the
        // environment had before the read: 0 for the first text, 1 for the next.
        return setLinksAddedCommon(scene.get(), kEnv, n, text, 0.1f, mode, K);
    }
    // The head of list i.
    EnvLink* list(int i) { return i < env()->linkListCount ? env()->linkLists[i] : nullptr; }
};

TEST_F(LinksTest, SlinkFixesTheObjectAtItsBasePosition)
{
    EXPECT_EQ(read(1, "SLINK (THIS)"), 0);
    ASSERT_EQ(env()->linkListCount, 1);
    const EnvLink* l = list(0);
    EXPECT_EQ(l->kind, kLinkFixed);
    EXPECT_EQ(l->bodyA, scene->props[1]);
    EXPECT_FLOAT_EQ(l->anchorA.x, 0.0f);
    EXPECT_FLOAT_EQ(l->anchorA.y, 0.0f);
    EXPECT_FLOAT_EQ(l->anchorA.z, 0.0f);
    EXPECT_FLOAT_EQ(l->worldPoint.x, 2.0f);
    // The object's links pointer is the head of the environment's list itself, not a copy. Later
    // texts for this object can therefore be followed through l->next.
    EXPECT_EQ(scene->addedObjects[1]->links, l);
    EXPECT_EQ(scene->props[1]->linked, 1);
    EXPECT_EQ(scene->props[1]->linkGroup, 1);
    EXPECT_FLOAT_EQ(scene->props[1]->deformableFriction, 0.1f);

    // Mode 2: a static spring of 2.5, appended to the object's chain.
    EXPECT_EQ(read(1, "SLINK (THIS)", 2), 1);
    // The count stays at 1 because the second link hangs behind the first. The 1 returned by the
    // read is the count before it, not a new list.
    ASSERT_EQ(env()->linkListCount, 1);
    ASSERT_NE(l->next, nullptr);
    EXPECT_EQ(l->next->kind, kLinkStaticSpring);
    EXPECT_FLOAT_EQ(l->next->stiffness, 2.5f);

    // Merge mode makes a fixed link again, in a list of its own.
    startLinksJointsMerge();
    // Object 1 already has a chain, yet in merge mode it isn't extended: the link opens the shared
    // list, which becomes list 1.
    EXPECT_EQ(read(1, "SLINK (THIS)", 2), 1);
    ASSERT_EQ(env()->linkListCount, 2);
    EXPECT_EQ(list(1)->kind, kLinkFixed);
    endLinksJointsMerge(scene.get(), true);
    // Ending the merge stamps the shared list alone. The true passed in shows up as relaxPositions
    // 1, while list 0, made before the merge began, keeps mergedFlag 0.
    EXPECT_EQ(list(1)->mergedFlag, 1);
    EXPECT_EQ(list(1)->relaxPositions, 1);
    EXPECT_EQ(list(0)->mergedFlag, 0);
}

TEST_F(LinksTest, DlinkInModeOneIsAPivotAboutXInTheOtherObjectsChain)
{
    // The object whose text is read becomes body A and the one in brackets becomes body B. The
    // chain belongs to the bracketed object, here 3, and its body takes link group 3.
    EXPECT_EQ(read(1, "DLINK[3](MIDDLE)", 1), 0);
    ASSERT_EQ(env()->linkListCount, 1);
    const EnvLink* l = list(0);
    EXPECT_EQ(l->kind, kLinkPivot);
    EXPECT_EQ(l->bodyA, scene->props[1]);
    EXPECT_EQ(l->bodyB, scene->props[3]);
    EXPECT_FLOAT_EQ(l->axisA.x, 1.0f);
    EXPECT_FLOAT_EQ(l->axisB.x, 1.0f);
    EXPECT_FLOAT_EQ(l->axisA.y, 0.0f);
    // The midpoint (4, 0, 0) in each base frame.
    EXPECT_FLOAT_EQ(l->anchorA.x, 2.0f);
    // Object 1 stands at x = 2 and object 3 at x = 6, so the shared point gives 4 - 2 = 2 on one
    // side and 4 - 6 = -2 on the other.
    EXPECT_FLOAT_EQ(l->anchorB.x, -2.0f);
    EXPECT_EQ(scene->addedObjects[3]->links, l);
    EXPECT_EQ(scene->addedObjects[1]->links, nullptr);
    EXPECT_EQ(scene->props[3]->linkGroup, 3);

    // The other modes and the other two-body keywords.
    read(1, "DLINK[2](THIS)", 0);
    // K is passed as 7 to show where a spring's stiffness comes from: DLINK in mode 2 takes K,
    // whereas DSPRING below takes the 3.5 written in its own text.
    read(1, "DLINK[2](THIS)", 2, 7.0f);
    read(1, "DBALL[2](THIS)");
    read(1, "DSPRING[2](3.5)(THIS)");
    // Only the four links that name object 2 are found here, in the order they were read. The
    // earlier pivot sits in the chain of object 3.
    const EnvLink* c = scene->addedObjects[2]->links;
    ASSERT_NE(c, nullptr);
    const int kinds[] = {kLinkJoint, kLinkSpring, kLinkBall, kLinkSpring};
    const float ks[] = {1.0f, 7.0f, 1.0f, 3.5f};
    for (int i = 0; i < 4; i++, c = c->next) {
        ASSERT_NE(c, nullptr) << i;
        EXPECT_EQ(c->kind, kinds[i]) << i;
        EXPECT_FLOAT_EQ(c->stiffness, ks[i]) << i;
    }
}

TEST_F(LinksTest, PivotAxesFromWordsNumbersAndTheBaseRotation)
{
    // The base rotation is changed after SetUp has made the bodies, so the turned axis can only
    // come from the store and not from the body's orientation.
    store->addedBaseRotation[2] = {0, 0, 90};
    read(1, "DPIVOTY[2](MIDDLE) REL");
    const EnvLink* l = list(0);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->kind, kLinkPivot);
    EXPECT_NEAR(l->axisA.y, 1.0f, 1e-6f);             // object 1 is not turned
    EXPECT_NEAR(std::fabs(l->axisB.x), 1.0f, 1e-5f);  // turned by 90 degrees about z
    // A y axis seen from a frame turned by 90 degrees about z lies along x. The check above takes
    // the absolute value because the sign depends on the direction of the turn.
    EXPECT_NEAR(l->axisB.y, 0.0f, 1e-5f);

    read(1, "DPIVOT[2](0 0 1)(THIS)");
    // Both texts name object 2, so this link follows l in the same chain. The axis is read from
    // the three numbers, and THIS puts the anchor at object 1's own centre, hence x = 0.
    EXPECT_FLOAT_EQ(l->next->axisA.z, 1.0f);
    EXPECT_FLOAT_EQ(l->next->anchorA.x, 0.0f);

    // SPIVOT with an axis word; without one it keeps the text's last axis.
    read(0, "SPIVOT DPIVOTZ(THIS)\nSPIVOT (THIS)");
    const EnvLink* s = scene->addedObjects[0]->links;
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->kind, kLinkStaticPivot);
    EXPECT_FLOAT_EQ(s->axisA.z, 1.0f);
    // The second line has no axis word, so its z axis is carried over from the first line of the
    // same text.
    ASSERT_NE(s->next, nullptr);
    EXPECT_FLOAT_EQ(s->next->axisA.z, 1.0f);
    read(3, "SPIVOT (THIS)");
    EXPECT_FLOAT_EQ(scene->addedObjects[3]->links->axisA.y, 1.0f);  // (0, 1, 0) at each text's start
}

TEST_F(LinksTest, SspringPointFromCoordinatesOrVertices)
{
    // The second parentheses hold a world point because XYZ follows. Without that word the same
    // three numbers are vertex indices, as the next read shows.
    read(1, "SSPRING(2.5)(0 1 2) XYZ");
    const EnvLink* l = list(0);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->kind, kLinkStaticSpring);
    EXPECT_FLOAT_EQ(l->stiffness, 2.5f);
    EXPECT_FLOAT_EQ(l->worldPoint.x, 0.0f);
    EXPECT_FLOAT_EQ(l->worldPoint.y, 1.0f);
    EXPECT_FLOAT_EQ(l->worldPoint.z, 2.0f);

    // Without XYZ: the mean of vertices 0, 1, 2 in the base pose, which are marked.
    read(1, "SSPRING(2.5)(0 1 2)");
    const EnvLink* v = l->next;
    ASSERT_NE(v, nullptr);
    // The cube's corners lie at -1 and 1. Two of the three vertices have x = -1 and one has x = 1,
    // which gives a mean of -1/3, added to the object's base x of 2. All three have z = -1.
    EXPECT_NEAR(v->worldPoint.x, 2.0f - 1.0f / 3.0f, 1e-5f);
    EXPECT_NEAR(v->worldPoint.y, -1.0f / 3.0f, 1e-5f);
    EXPECT_NEAR(v->worldPoint.z, -1.0f, 1e-5f);
    const MeshObject* o = scene->addedObjects[1];
    for (int i = 0; i < o->vertexCount; i++) EXPECT_EQ(o->vertices[i].mark, i < 3 ? 1 : 0) << i;

    // No number in the constant's parentheses: 1.0.
    read(1, "SSPRING()(THIS)");
    EXPECT_FLOAT_EQ(v->next->stiffness, 1.0f);
}

TEST_F(LinksTest, BadLinesMakeNoLinkAndALongLineEndsTheText)
{
    struct Row {
        std::string text;
        int links;
    };
    // "SLINK (THIS)" has 12 characters, so the padding makes lines of exactly 256 and 257. The
    // first length is still read and the next line after it too. The second makes no link and also
    // stops the line below it, leaving only the link made before it.
    const std::string line256(256 - 12, ' ');
    const std::string line257(257 - 12, ' ');
    const Row rows[] = {
        {"SLINK ()", 0},           // a vertex list naming no vertex
        {"SLINK (99 100)", 1},     // indices outside the object are ignored
        {"DLINK(THIS)", 0},        // no object in brackets
        {"DLINK[9000](THIS)", 0},  // no such object
        {"DLINK[abc](THIS)", 0},   // no number, none before
        {"UNKNOWN (THIS)\n\n", 0},
        {"SLINK (THIS)" + line256 + "\nSLINK (THIS)", 2},
        {"SLINK (THIS)\nSLINK (THIS)" + line257 + "\nSLINK (THIS)", 1},
        {"DLINK[2](THIS)\nDLINK[x](THIS)", 2},  // the second keeps object 2
    };
    for (const Row& row : rows) {
        // Clearing the environment also drops the chains of the objects, so each row counts from
        // zero.
        clearEnvPhysic(env());
        read(1, row.text.c_str());
        // Links are counted over all lists and along each chain, because a row may put several
        // links into one list.
        int links = 0;
        for (int i = 0; i < env()->linkListCount; i++)
            for (EnvLink* l = env()->linkLists[i]; l; l = l->next) links++;
        EXPECT_EQ(links, row.links) << row.text;
    }
    // The last row leaves one list behind, so a text that was read would return 1 here. The 0
    // shows that a bad object, a bad environment and a null text are turned away early.
    EXPECT_EQ(read(-1, "SLINK (THIS)"), 0);
    EXPECT_EQ(read(9000, "SLINK (THIS)"), 0);
    EXPECT_EQ(setLinksAddedCommon(scene.get(), 9000, 1, "SLINK (THIS)", 0.1f, 0, 1.0f), 0);
    EXPECT_EQ(setLinksAddedCommon(scene.get(), kEnv, 1, nullptr, 0.1f, 0, 1.0f), 0);
}

TEST_F(LinksTest, ChainsAreForgottenWithTheirEnvironmentsLists)
{
    read(1, "SLINK (THIS)");
    // The merge stays open across the clear on purpose: both the chain of object 1 and the shared
    // list then refer to lists that are freed.
    startLinksJointsMerge();
    read(2, "SLINK (THIS)");
    clearEnvPhysic(env());  // frees every list the chain and the shared list named
    // The chain is asked for through the environment rather than read from the links field, since
    // only the lookup is given what it needs to tell a live list from a freed one.
    EXPECT_EQ(objectLinkChain(env(), scene->addedObjects[1]), nullptr);
    read(2, "SLINK (THIS)");  // a new shared list, not an append to the freed one
    endLinksJointsMerge(scene.get(), false);
    // One list holding one link proves that the read after the clear began a fresh shared list
    // while merge mode was still on.
    ASSERT_EQ(env()->linkListCount, 1);
    EXPECT_EQ(list(0)->mergedFlag, 1);
    EXPECT_EQ(list(0)->next, nullptr);
    read(1, "SLINK (THIS)");  // a new chain, not an append to the freed one
    ASSERT_EQ(env()->linkListCount, 2);
    EXPECT_EQ(objectLinkChain(env(), scene->addedObjects[1]), list(1));
    EXPECT_EQ(list(1)->next, nullptr);
}

TEST_F(LinksTest, MergeModeBuildsOneListAcrossTexts)
{
    startLinksJointsMerge();
    EXPECT_EQ(read(1, "DBALL[2](MIDDLE)"), 0);
    // This text returns 1 because the DBALL already opened the shared list. Its two lines are
    // appended there, which makes three links in all.
    EXPECT_EQ(read(3, "SLINK (THIS)\nDLINK[0](THIS)"), 1);
    endLinksJointsMerge(scene.get(), false);
    ASSERT_EQ(env()->linkListCount, 1);
    int n = 0;
    for (EnvLink* l = list(0); l; l = l->next, n++) EXPECT_EQ(l->mergedFlag, 1);
    EXPECT_EQ(n, 3);
    // Outside merge mode DBALL[2] would hang on object 2. Merged links leave the objects' own
    // chains unset.
    EXPECT_EQ(scene->addedObjects[2]->links, nullptr);
}

TEST_F(LinksTest, AFullListTableRefusesNewLists)
{
    // The table is filled with direct calls on body 0, so objects 1 and 2 still have no chain and
    // each line of the text below needs a new list.
    for (int i = 0; i < kEnvMaxLinkLists; i++)
        ASSERT_NE(newLinkListFixed(env(), {0, 0, 0}, scene->props[0], {0, 0, 0}), nullptr);
    EXPECT_EQ(read(1, "SLINK (THIS)\nDLINK[2](THIS)"), kEnvMaxLinkLists);
    EXPECT_EQ(env()->linkListCount, kEnvMaxLinkLists);
    // A refused list must leave the chain pointers null, otherwise a later text would try to
    // append to a list that was never made.
    EXPECT_EQ(scene->addedObjects[1]->links, nullptr);
    EXPECT_EQ(scene->addedObjects[2]->links, nullptr);
}

TEST_F(LinksTest, PropertyTextAndSkeletonMarks)
{
    MeshObject_setText(scene->addedObjects[1], "SLINK (THIS)", 12);
    // The final true marks the new links as merged although merge mode is off.
    EXPECT_EQ(setLinksAddedFromProperties(scene.get(), kEnv, 1, 0.1f, 0, 1.0f, true), 0);
    EXPECT_EQ(list(0)->mergedFlag, 1);
    EXPECT_EQ(setLinksAddedFromProperties(scene.get(), kEnv, 0, 0.1f, 0, 1.0f, false), 0);  // no text
    EXPECT_EQ(setLinksAddedFromProperties(scene.get(), kEnv, -1, 0.1f, 0, 1.0f, false), 0);
    // Neither call above added anything. The object without text returned 0 even though one list
    // existed, so that value alone doesn't tell a skipped text from a first one.
    EXPECT_EQ(env()->linkListCount, 1);
}

TEST(LinkChainRebuild, KeepsKindsOrderAndLinkValues)
{
    std::unique_ptr<EnvPhysic> env(newEnvPhysic());
    PropBody a, b, c;
    for (PropBody* p : {&a, &b, &c}) PropBody_construct(p);
    b.position = {3, 0, 0};
    EnvLink* old = newLinkListSpring(env.get(), &a, &b, {1, 0, 0}, {-1, 0, 0}, 4.0f);
    appendLinkJoint(old, &b, &c, {0, 1, 0}, {0, -1, 0});
    appendLinkJoint(old, &c, &a, {0, 0, 1}, {0, 0, -1});
    int i = 0;
    for (EnvLink* l = old; l; l = l->next, i++) {
        // Each link gets values of its own, such as angle limits of 0.5, 1.5 and 2.5, so a rebuild
        // that mixed up the order would show. The bodyCount of 9 is a marker that must not be
        // copied: the new links start at 0.
        l->angleLimit = 0.5f + i;
        l->relaxPositions = i;
        l->mergedFlag = uint8_t(i % 2);
        l->bodyCount = 9;
    }
    EXPECT_EQ(rebuildLinkChain(env.get(), nullptr), nullptr);
    EnvLink* made = rebuildLinkChain(env.get(), old);
    ASSERT_NE(made, nullptr);
    // The old chain stays in list 0 and the rebuilt one is added behind it. The null chain above
    // made no list. Both chains can therefore be walked side by side below.
    EXPECT_EQ(env->linkListCount, 2);
    EXPECT_EQ(env->linkLists[1], made);
    const int kinds[] = {kLinkSpring, kLinkJoint, kLinkJoint};
    i = 0;
    const EnvLink* o = old;
    for (const EnvLink* l = made; l; l = l->next, o = o->next, i++) {
        // The bound stops the loop before kinds and the old chain run out, should the new chain be
        // longer than three.
        ASSERT_LT(i, 3);
        EXPECT_EQ(l->kind, kinds[i]);
        EXPECT_EQ(l->bodyA, o->bodyA);
        EXPECT_EQ(l->anchorA.x, o->anchorA.x);
        EXPECT_EQ(l->angleLimit, o->angleLimit);
        EXPECT_EQ(l->relaxPositions, o->relaxPositions);
        EXPECT_EQ(l->mergedFlag, o->mergedFlag);
        EXPECT_EQ(l->bodyCount, 0);
    }
    EXPECT_EQ(i, 3);
    EXPECT_FLOAT_EQ(made->stiffness, 4.0f);
    clearEnvPhysic(env.get());
    // release gives up ownership first, so the pointer doesn't delete the environment a second
    // time.
    destroyEnvPhysic(env.release());
}

TEST(LinkTextNumbers, ParseIntListStopsAtItsArray)
{
    // The -1 values reveal which elements were written. The result counts positions rather than
    // numbers read: 4, 5 and x fill the three places, and 6 7 8 are dropped.
    int32_t out[3] = {-1, -1, -1};
    EXPECT_EQ(parseIntList("4 5 x 6 7 8", out, 3), 3);
    EXPECT_EQ(out[0], 4);
    EXPECT_EQ(out[1], 5);
    EXPECT_EQ(out[2], -1);  // "x" takes its position and leaves its element
    EXPECT_EQ(parseIntList("", out, 3), 0);
    EXPECT_EQ(parseIntList("1", out, 0), 0);
    EXPECT_EQ(parseIntList(nullptr, out, 3), 0);
    const std::string longToken(100, '7');
    EXPECT_EQ(parseIntList(longToken.c_str(), out, 3), 1);  // read from its first 31 characters
}

TEST_F(LinksTest, APendulumTextSwingsItsObject)
{
    // Object 1 hangs from the world point (0, 0, 0) by a static pivot about z,
    // 2 units to the side; gravity pulls along +y.
    read(1, "SPIVOT DPIVOTZ(0 0 0) XYZ");
    ASSERT_EQ(env()->linkListCount, 1);
    // The other spheres leave the environment so that the swinging body can't hit them or be held
    // up by them.
    for (int n = 0; n < kObjects; n++)
        if (n != 1) removePropFromEnv(env(), scene->props[n]);
    PropBody* body = scene->props[1];
    body->resting = 0;  // what the script's propDynamic does: the body moves
    body->restCounter = 5;
    const Vector3 start = body->position;
    // Gravity pulls toward larger y, so the lowest point reached is the largest y.
    float lowest = start.y;
    for (int i = 0; i < 40; i++) {
        ASSERT_EQ(calculateThreadedEnvPhysic(scene.get(), kEnv, 1.0f), 1);
        // The body is read only after the wait, because until then the worker may still be moving
        // it.
        ASSERT_EQ(waitThreadedEnvPhysic(scene.get(), kEnv), 1);
        lowest = std::fmax(lowest, body->position.y);
        // The distance to the pivot in the x-y plane should stay at the starting 2. The margin of
        // 0.2 leaves room for the drift of a stepped solver.
        const float r = std::sqrt(body->position.x * body->position.x + body->position.y * body->position.y);
        EXPECT_NEAR(r, 2.0f, 0.2f) << i;
    }
    EXPECT_GT(lowest, start.y + 0.5f);
    // A swing about the origin from (2, 0) moves down and inward: at 45 degrees the body would be
    // near (1.41, 1.41).
    EXPECT_LT(body->position.x, start.x);
    // The object follows its body.
    const MeshObject* o = scene->addedObjects[1];
    EXPECT_FLOAT_EQ(o->worldMatrix.m[12], body->position.x);
    EXPECT_FLOAT_EQ(o->worldMatrix.m[13], body->position.y);
}

}  // namespace
