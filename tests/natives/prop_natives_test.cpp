// The prop and impostor body natives on an environment the test builds:
// an empty environment holding the body of an added box (its prop) and of
// impostor records. Pushes, mass and restitution, static and dynamic, the
// "none" answers of objects without a body, the state line of an impostor,
// and the release of every impostor while an environment still holds its
// body.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../mesh/mesh_fixtures.h"
#include "app/script_runner.h"
#include "mesh/mesh_builder.h"
#include "mesh/mesh_object.h"
#include "mesh/mesh_placement.h"
#include "mesh/prop_body.h"
#include "natives/collision_probes.h"
#include "physics/env_collision_phase.h"
#include "physics/env_physic.h"
#include "physics/physics_settings.h"
#include "scene/engine_globals.h"
#include "scene/scene_context.h"
#include "scene_physics/env_slots.h"
#include "scene_physics/env_stepping.h"
#include "tests/natives/native_calls.h"

namespace {

// The scripts in these tests write both numbers as literals, as in addPropImpostor(2, ...) or
// propStatique(0). Changing a constant here means changing those script texts too.
constexpr int kEnv = 2;
constexpr int kBox = 0;

// Fixture for the natives: they work on currentScene, so a fresh scene is installed there for the
// length of one test. It starts with an empty environment in slot kEnv and one cube as added
// object kBox, but without a body. Direct calls and scripts act on this same scene, so a test can
// set something up from a script and check it on the structures afterwards.
struct PropNatives : ::testing::Test {
    SceneContextPtr scene = makeSceneContext();
    SceneContext* saved = nullptr;

    void SetUp() override
    {
        ASSERT_TRUE(scene);
        saved = currentScene;
        currentScene = scene.get();
        // Settings such as the collision limit can be changed by a test, so they are reset on both
        // sides of each one, here before the environment is created.
        resetPhysicsSettings();
        ASSERT_EQ(call("int createEnvPhysicVoid(int wo)", {I(kEnv)}), 0);
        meshtest::ObjectPtr cube = meshtest::cube8();
        cube->position = {1.0f, 2.0f, 3.0f};
        // The scene's table takes over the cube with release(), and TearDown deletes it from
        // there. The append returns the index used, which must be kBox for the rest of the fixture
        // to hold.
        ASSERT_EQ(appendSceneAddedObject(scene.get(), cube.release()), kBox);
    }
    void TearDown() override
    {
        // The order matters from here on: running steps are joined before anything is freed,
        // impostor bodies are released while the environment still exists to let them go, and the
        // environment goes before the prop bodies it points to.
        joinAllEnvSteps();
        call("int impostorsClean()");
        deleteEnvPhysic(scene.get(), kEnv);
        // Taken by reference so that the slot itself is cleared and no pointer to a freed body
        // stays in the scene.
        for (PropBody*& body : scene->props) {
            deleteScenePropBody(body);
            body = nullptr;
        }
        // The counts decide what is freed, so a test that alters addedCount has to put it back
        // before it ends.
        for (int i = 0; i < scene->addedCount; i++) deleteMeshObject(scene->addedObjects[i]);
        for (int i = 0; i < scene->worldCount; i++) deleteMeshObject(scene->worldObjects[i]);
        resetPhysicsSettings();
        currentScene = saved;
    }

    // Gives the box its body through the native and returns what the scene then holds. The
    // native's answer is not checked here; a failure shows as a null pointer, which is why callers
    // test the result first.
    PropBody* prop()
    {
        call("int addProp(int env,int n)", {I(kEnv), I(kBox)});
        return scene->props[kBox];
    }
    EnvPhysic* env() { return sceneEnvironment(scene.get(), kEnv); }

    // Builds a whole program around the given statements: globals are declared first, open becomes
    // the body of OPEN, and LOOP and CLOSE stay empty. Results come back through the echoed
    // output, one value per line, and through the scene.
    ScriptRunCapture run(const std::string& globals, const std::string& open)
    {
        const std::string text = globals + "\nvoid OPEN()\n{\n" + open + "\n}\nvoid LOOP()\n{\n}\nvoid CLOSE()\n{\n}\n";
        return runScriptCaptured(text, ScriptRunOptions{});
    }
};

// The force is the direction times 9.81 times the mass. The force point lies one radius from the
// centre, against the direction: with radius 2 and direction (0, -1, 0) it is at.y - 2 x (-1) =
// at.y + 2. The push also wakes a resting body and sets its rest counter to staticRest.
TEST_F(PropNatives, PushSetsForceAndForcePointAlongTheDirection)
{
    PropBody* b = prop();
    ASSERT_NE(b, nullptr);
    b->radius = 2.0f;
    b->resting = 1;
    const Vector3 at = b->position;
    const float m = b->mass;
    EXPECT_EQ(call("int propDynamicPush(int n,float x,float y,float z)", {I(kBox), F(0), F(-1), F(0)}), 0);
    EXPECT_FLOAT_EQ(b->force.x, 0.0f);
    EXPECT_FLOAT_EQ(b->force.y, -9.81f * m);
    EXPECT_FLOAT_EQ(b->impulsePoint.x, at.x);
    EXPECT_FLOAT_EQ(b->impulsePoint.y, at.y + 2.0f);
    EXPECT_FLOAT_EQ(b->impulsePoint.z, at.z);
    EXPECT_EQ(b->resting, 0);
    EXPECT_EQ(b->restCounter, staticRest);
    // A zero direction: a zero force, the force point left where it was.
    b->impulsePoint = at;
    EXPECT_EQ(call("int propDynamicPush(int n,float x,float y,float z)", {I(kBox), F(0), F(0), F(0)}), 0);
    EXPECT_FLOAT_EQ(b->force.x, 0.0f);
    EXPECT_FLOAT_EQ(b->force.y, 0.0f);
    EXPECT_FLOAT_EQ(b->force.z, 0.0f);
    EXPECT_FLOAT_EQ(b->impulsePoint.y, at.y);
}

// propSetForce(n, 100, 0, 0) gives the body mass x (100, 0, 0): the next
// step's first sub-iteration turns it into a speed of 100 x the sub-step
// time along x, and it acts once (the step after adds nothing along x).
TEST_F(PropNatives, ASetForceMovesTheBodyInTheNextStep)
{
    PropBody* b = prop();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(call("int propSetForce(int n,float fx,float fy,float fz)", {I(kBox), F(100), F(0), F(0)}), 0);
    const float x = b->position.x;
    EXPECT_EQ(call("int calculateEnvPhysic(int env,float DT)", {I(kEnv), F(1.0f)}), 0);
    const float h = env()->subStepTime;
    ASSERT_GT(h, 0.0f);
    // The mass cancels out: a force of mass x 100, divided by the mass and applied for one
    // sub-step of h, leaves 100 x h whatever the cube weighs.
    EXPECT_NEAR(b->velocity.x, 100.0f * h, 1e-5f);
    EXPECT_GT(b->position.x, x);
    EXPECT_EQ(call("int calculateEnvPhysic(int env,float DT)", {I(kEnv), F(1.0f)}), 0);
    // Had the force stayed on the body, this second step would have raised the speed to at least
    // 200 x h.
    EXPECT_NEAR(b->velocity.x, 100.0f * h, 1e-5f);
}

TEST_F(PropNatives, MassTakesTheFactorAndResetsRestitution)
{
    PropBody* b = prop();
    ASSERT_NE(b, nullptr);
    // Moved off 0.5 first, so that the value read after propSetMass shows a real reset and not a
    // default that was never touched.
    call("int propSetRestitution(int n,float r)", {I(kBox), F(0.9f)});
    EXPECT_FLOAT_EQ(b->restitution, 0.9f);
    call("int propSetMass(int n,float m)", {I(kBox), F(3.0f)});
    // The native stores ten times its argument: 3 becomes a mass of 30. The inverse mass has to
    // follow in the same call, since it is kept as a separate field.
    EXPECT_FLOAT_EQ(callFloat("float propGetMass(int n)", {I(kBox)}), 30.0f);
    EXPECT_FLOAT_EQ(b->inverseMass, 1.0f / 30.0f);
    EXPECT_FLOAT_EQ(b->restitution, 0.5f);
    // A mass that is no positive number changes nothing.
    call("int propSetMass(int n,float m)", {I(kBox), F(-1.0f)});
    EXPECT_FLOAT_EQ(b->mass, 30.0f);
}

TEST_F(PropNatives, StaticAndDynamicReadBackThroughScripts)
{
    PropBody* b = prop();
    ASSERT_NE(b, nullptr);
    ScriptRunCapture r = run("vector p;\nvector r;\nvector v;",
                             "propStatique(0);\nechoInt(propGet(0, p, r));\nechoInt(testStaticProp(0));\n"
                             "propDynamic(0);\nechoInt(propGet(0, p, r));\nechoFloat(p.y);\n"
                             "v.x = 3.0;\nv.z = 4.0;\nsetPropVelocity(0, v);\nechoFloat(getPropVitesseNorm(0));\n"
                             "propDynamicWait(0, 25);\nechoFloat(getPropVitesseNorm(0));");
    ASSERT_EQ(r.exitCode, kScriptRunOk) << r.errors;
    // In order: propGet and testStaticProp answer 1 for the static body, propGet answers 0 once it
    // is dynamic, p.y is the cube's height 2, the speed of (3, 0, 4) is 5, and propDynamicWait has
    // cleared that speed to 0.
    EXPECT_EQ(r.output, "1\n1\n0\n2\n5\n0\n");
    EXPECT_EQ(b->restCounter, 25);
    // Gravity pulls along +y in this engine, so the weight of a body made dynamic is a positive y
    // force.
    EXPECT_FLOAT_EQ(b->force.y, 9.81f * b->mass);
}

TEST_F(PropNatives, OrientationFluidAndSwitches)
{
    PropBody* b = prop();
    ASSERT_NE(b, nullptr);
    ScriptRunCapture r = run("vector e;\nvector o;\nmatrix m;",
                             "e.y = 90.0;\nsetPropOrientation(0, e);\ngetPropOrientation(0, o);\n"
                             "echoFloat(o.y);\ngetPropMatrix(0, m);\n"
                             "echoFloat(m.a13);\nechoFloat(m.a24);\npropFluid(0, 0.25, 40.0);\n"
                             "propColliding(0, 0);\nsetAddedLinkCollision(0, 1);\nechoInt(0);");
    ASSERT_EQ(r.exitCode, kScriptRunOk) << r.errors;
    float y = 0.0f, m02 = 0.0f, ty = 0.0f;
    // The %f conversions skip the line breaks between the echoed values, so one call reads o.y,
    // m.a13 and m.a24. The final 0 echoed by the script is left unread.
    ASSERT_EQ(std::sscanf(r.output.c_str(), "%f %f %f", &y, &m02, &ty), 3) << r.output;
    EXPECT_NEAR(ty, b->position.y, 1e-5f);  // the translation in the script's layout
    EXPECT_NEAR(y, 90.0f, 0.01f);
    // A quarter turn about y: the matrix's off-diagonal term is +-1.
    EXPECT_NEAR(std::fabs(m02), 1.0f, 1e-4f);
    EXPECT_EQ(b->fluid, 1);
    EXPECT_FLOAT_EQ(b->bodyViscosity, 0.25f);
    EXPECT_FLOAT_EQ(b->temperature, 40.0f);
    // The flag is the opposite of the argument: propColliding with 0 sets noCollision to 1, and
    // the call with 1 below clears it again.
    EXPECT_EQ(b->noCollision, 1);
    EXPECT_EQ(b->linkCollision, 1);
    call("int propColliding(int n,int env)", {I(kBox), I(1)});
    EXPECT_EQ(b->noCollision, 0);
}

TEST_F(PropNatives, ObjectsWithoutABodyGiveTheNoneValues)
{
    // prop() is not called in this test, so even kBox has no body. 5 is an unused number, and the
    // others lie outside the table on both sides, 1 << 30 far enough to catch an unchecked index.
    for (int n : {kBox, 5, -1, kSceneProps, 1 << 30}) {
        EXPECT_FLOAT_EQ(callFloat("float getPropVitesseNorm(int n)", {I(n)}), -1.0f) << n;
        EXPECT_EQ(call("int propDynamic(int n)", {I(n)}), 0);
        EXPECT_EQ(call("int testStaticProp(int n)", {I(n)}), 0);
        EXPECT_EQ(call("int impostorDynamic(int n)", {I(n)}), 0);
        EXPECT_EQ(call("int testStaticClone(int n)", {I(n)}), 0);
    }
    // An impostor record whose body was taken out: zeros and 0.
    ScriptRunCapture r = run("vector p;\nvector r;",
                             "p.y = 3.0;\naddPropImpostor(2, 7, 0, p, r, 1);\ndelPropImpostor(2, 7);\n"
                             "p.x = 9.0;\nr.x = 9.0;\nechoInt(impostorGet(7, p, r));\n"
                             "echoFloat(p.x + p.y + p.z + r.x + r.y + r.z);\nechoInt(impostorGet(-3, p, r));");
    ASSERT_EQ(r.exitCode, kScriptRunOk) << r.errors;
    // Before impostorGet p was (9, 3, 0) and r was (9, 0, 0), a sum of 21. A sum of 0 therefore
    // shows that both vectors were written with zeros and not just left alone.
    EXPECT_EQ(r.output, "0\n0\n0\n");
    // delPropImpostor takes out the body but keeps the record in its slot; the record goes with
    // impostorsClean in TearDown.
    ASSERT_NE(scene->impostorBodies[7], nullptr);
}

TEST_F(PropNatives, ImpostorBodiesAreDrivenAndDescribed)
{
    ScriptRunCapture r = run("vector p;\nvector r;\nvector v;\nchar s[256];\nchar tiny[8];",
                             "p.y = 3.0;\naddPropImpostor(2, 7, 0, p, r, 1);\nimpostorStatique(7);\n"
                             "echoInt(impostorGet(7, p, r));\nechoFloat(p.y);\nv.x = 2.0;\n"
                             "impostorSetVelocity(7, v);\nv.x = 0.0;\nimpostorGetVelocity(7, v);\nechoFloat(v.x);\n"
                             "impostorGetInfos(7, s);\nechoText(s);\nimpostorGetInfos(7, tiny);\nechoText(tiny);");
    ASSERT_EQ(r.exitCode, kScriptRunOk) << r.errors;
    // The impostor belongs to the scene, so it can still be read here after the script has ended.
    const PropBody* b = scene->impostorBodies[7]->body;
    ASSERT_NE(b, nullptr);
    char line[512];
    // The rest counter and the mass are taken from the body because the script sets neither. The
    // line ends in MOVING although the body was made static first: it was given a speed
    // afterwards.
    std::snprintf(line, sizeof line,
                  "pos: 0.000 3.000 0.000 v: 2.000 0.000 0.000 w: 0.000 0.000 0.000 / %d / m: %3.3f -> MOVING",
                  b->restCounter, b->mass);
    // The last line is the same text cut to fit tiny: 7 characters, "pos: 0.", and the terminating
    // zero fill its 8 bytes.
    EXPECT_EQ(r.output, std::string("1\n3\n2\n") + line + "\npos: 0.\n");
}

TEST_F(PropNatives, ImpostorsCleanLetsEveryEnvironmentGoFirst)
{
    ScriptRunCapture r = run("vector p;\nvector r;",
                             "addPropImpostor(2, 7, 0, p, r, 1);\n"
                             "echoInt(impostorDynamic(7));");
    ASSERT_EQ(r.exitCode, kScriptRunOk) << r.errors;
    ASSERT_NE(scene->impostorBodies[7], nullptr);
    PropBody* body = scene->impostorBodies[7]->body;
    ASSERT_NE(body, nullptr);
    // The test is only worth something if the environment holds the body at the moment of the
    // release, so this is asserted first.
    ASSERT_EQ(isPropInEnv(env(), body), 1);
    EXPECT_EQ(call("int impostorsClean()"), 0);
    EXPECT_EQ(scene->impostorBodies[7], nullptr);
    // The environment must drop its entry before the body is freed; otherwise its body list would
    // keep a pointer to freed memory for the next step to follow.
    EXPECT_EQ(env()->bodyCount, 0);
    // A step after the release touches no freed body (checked under ASan).
    EXPECT_EQ(call("int calculateEnvPhysic(int env,float DT)", {I(kEnv), F(0.02f)}), 0);
}

TEST_F(PropNatives, SharedGeometryNamesItsSource)
{
    meshtest::ObjectPtr copy = meshtest::cube8();
    copy->sourceIndex = kBox;
    ASSERT_EQ(appendSceneAddedObject(scene.get(), copy.release()), 1);
    // The two natives differ for an object with geometry of its own: isAddedImpostor answers -1,
    // while addedImpostor answers the object's own number. For the copy both name the source,
    // kBox.
    EXPECT_EQ(call("int isAddedImpostor(int add)", {I(1)}), kBox);
    EXPECT_EQ(call("int isAddedImpostor(int add)", {I(kBox)}), -1);
    EXPECT_EQ(call("int addedImpostor(int n)", {I(1)}), kBox);
    EXPECT_EQ(call("int addedImpostor(int n)", {I(kBox)}), kBox);
    EXPECT_EQ(call("int isAddedImpostor(int add)", {I(-4)}), -1);
}

// ---- picking ----

struct PickingNatives : PropNatives {
    // Clone n of the box (radius about 0.87) at p.
    void clone(int n, Vector3 p)
    {
        CloneSlot* c = sceneClone(scene.get(), n);
        c->inUse = 1;
        c->object = kBox;
        c->sourceKind = 2;
        c->position = p;
        // The count is one past the highest clone number used and is only ever raised here, so
        // clones may be placed in any order.
        if (scene->NBClones < n + 1) scene->NBClones = n + 1;
    }
    // a and b are script assignments to the two points of the line; a part that is not assigned
    // stays 0, so an empty string means the origin.
    int picked(const char* a, const char* b)
    {
        ScriptRunCapture r = run("vector a;\nvector b;", std::string(a) + b + "echoInt(witchClonePicked(a, b));");
        EXPECT_EQ(r.exitCode, kScriptRunOk) << r.errors;
        // Empty output would also read as 0, the number of a real clone, so the exit code check
        // above is what tells a failed script from a hit on clone 0.
        return std::atoi(r.output.c_str());
    }
};

TEST_F(PickingNatives, TheLineNotTheSegmentIsTested)
{
    scene->cameraEye = {0.0f, 0.0f, 0.0f};
    clone(0, {0.0f, 0.0f, -5.0f});  // behind A on the line through A and B
    // The line runs along z through A at 1 and B at 2, and the clone at -5 lies outside that
    // segment on A's side. The second line passes 3 to the side of the clone, well beyond its
    // radius.
    EXPECT_EQ(picked("a.z = 1.0;\n", "b.z = 2.0;\n"), 0);
    EXPECT_EQ(picked("a.x = 3.0;\na.z = 1.0;\n", "b.x = 3.0;\nb.z = 2.0;\n"), -1);  // a parallel line misses
}

TEST_F(PickingNatives, NearestWinsAndEqualDistancesGiveTheLowerClone)
{
    scene->cameraEye = {0.0f, 0.0f, 0.0f};
    clone(0, {0.0f, 0.0f, 20.0f});
    clone(1, {0.0f, 0.0f, 10.0f});
    clone(2, {0.0f, 0.0f, -10.0f});  // as far, on the other side, higher number
    // Clones 1 and 2 are both 10 from the eye and clone 0 is 20 away, so the tie between 1 and 2
    // decides.
    EXPECT_EQ(picked("", "b.z = 1.0;\n"), 1);
    clone(3, {0.0f, 0.0f, -10.0f});
    // With clone 1 moved out to 30, clones 2 and 3 tie at 10. This shows that the lower number
    // wins again and not just the clone on B's side.
    sceneClone(scene.get(), 1)->position = {0.0f, 0.0f, 30.0f};
    EXPECT_EQ(picked("", "b.z = 1.0;\n"), 2);
}

TEST_F(PickingNatives, DistanceLimitsAndNoClones)
{
    scene->cameraEye = {0.0f, 0.0f, 0.0f};
    EXPECT_EQ(picked("", "b.z = 1.0;\n"), -1);  // no clones
    // The mouse variant has to give the same -1 when there is nothing to pick.
    ScriptRunCapture r = run("", "echoInt(witchClonePickedMouse());");
    ASSERT_EQ(r.exitCode, kScriptRunOk) << r.errors;
    EXPECT_EQ(r.output, "-1\n");
    clone(0, {0.0f, 0.0f, 316.0f});  // 99,856: inside
    // The limit applies to the square of the distance: 316 x 316 = 99,856 still counts, while
    // 316.3 x 316.3, just above 100,000, does not.
    EXPECT_EQ(picked("", "b.z = 1.0;\n"), 0);
    sceneClone(scene.get(), 0)->position = {0.0f, 0.0f, 316.3f};  // 100,045.7: outside, even as the only hit
    EXPECT_EQ(picked("", "b.z = 1.0;\n"), -1);
    // A clone whose source vanished is never hit.
    sceneClone(scene.get(), 0)->position = {0.0f, 0.0f, 5.0f};
    // Only one added object exists, so 40 names nothing. The clone is first brought to 5, within
    // reach and on the line, which leaves the missing source as the only reason for the miss.
    sceneClone(scene.get(), 0)->object = 40;
    EXPECT_EQ(picked("", "b.z = 1.0;\n"), -1);
}

// ---- collision records ----

struct CollisionQueries : PropNatives {
    // Writes a contact record straight into the environment, so that the queries can be tested on
    // known values without running a step. body and other are indices into the environment's body
    // array, and a negative separation is a penetration of that depth.
    void report(unsigned char kind, Vector3 point, int body, int other, float separation)
    {
        env()->reportCollisions = 1;
        appendCollisionReport(env(), kind, point, body, other, separation);
    }
    float depth(const char* signature, int wo) { return callFloat(signature, {I(kEnv), I(wo)}); }
};

TEST_F(CollisionQueries, DepthIsTheMeanBeyondTheLimit)
{
    report(3, {0, 0, 0}, 0, 0, -5.0f);
    report(2, {2, 4, 6}, 0, 1, -7.0f);
    report(3, {9, 9, 9}, 0, 0, -1.0f);  // shallow: left out
    report(1, {5, 5, 5}, 1, 0, -9.0f);  // body 0 only as the other side
    // Kinds 2 and 3 count as contacts with the environment, kind 1 as contacts between bodies.
    // Body 0 has depths 5 and 7 above the threshold, giving (5 + 7) / 2 = 6. Its depth of 1 is
    // dropped, and the depth of 9 counts only for body 1, the first side of that record.
    EXPECT_FLOAT_EQ(depth("float testCollisionWo(int env,int wo)", 0), 6.0f);
    EXPECT_FLOAT_EQ(depth("float testCollisionEnvWo(int env,int wo)", 0), 6.0f);
    // -666 is the answer when no record counts, and equally when the body or the environment does
    // not exist.
    EXPECT_FLOAT_EQ(depth("float testCollisionObjsWo(int env,int wo)", 0), -666.0f);
    EXPECT_FLOAT_EQ(depth("float testCollisionObjsWo(int env,int wo)", 1), 9.0f);
    EXPECT_FLOAT_EQ(depth("float testCollisionWo(int env,int wo)", 7), -666.0f);
    EXPECT_FLOAT_EQ(callFloat("float testCollisionWo(int env,int wo)", {I(5), I(0)}), -666.0f);  // no environment
    EXPECT_EQ(call("int testCollisionEnv(int env)", {I(kEnv)}), 1);
    EXPECT_EQ(call("int testCollisionObjs(int env)", {I(kEnv)}), 1);
    // The limit scales the threshold: at 0 every penetration is deep.
    call("int setCollisionLimit(float f)", {F(0.0f)});
    // Now the shallow record counts as well: (5 + 7 + 1) / 3 = 13 / 3.
    EXPECT_FLOAT_EQ(depth("float testCollisionEnvWo(int env,int wo)", 0), 13.0f / 3.0f);
    call("int setCollisionLimit(float f)", {F(10.0f)});
    // At a limit of 10 even the depth of 7 falls below the threshold, so the query finds nothing.
    EXPECT_FLOAT_EQ(depth("float testCollisionWo(int env,int wo)", 0), -666.0f);
    EXPECT_EQ(call("int testCollisionEnv(int env)", {I(kEnv)}), 0);
    // The native names no environment, so the limit is not tied to the one tested here; it is not
    // left at 10.
    call("int setCollisionLimit(float f)", {F(1.5f)});
}

TEST_F(CollisionQueries, PropsAndClonesAreLookedUpInTheBodyArray)
{
    PropBody* b = prop();
    ASSERT_NE(b, nullptr);
    // The records below name body 0 by number, so the box's body must really sit at that index.
    ASSERT_EQ(b->bodyIndex, 0);
    report(1, {1, 0, 0}, 0, 3, -0.5f);
    report(1, {3, 0, 0}, 3, 0, -0.5f);
    report(2, {0, 2, 0}, 0, 0, -0.5f);
    EXPECT_EQ(call("int testCollisionPropObjs(int n,int a)", {I(kEnv), I(kBox)}), 1);
    EXPECT_EQ(call("int testCollisionPropEnv(int n,int a)", {I(kEnv), I(kBox)}), 1);
    EXPECT_EQ(call("int testCollisionPropProp(int n,int a,int b)", {I(kEnv), I(kBox), I(5)}), 0);  // 5 has no prop
    // A clone without a body in the environment.
    sceneClone(scene.get(), 4)->inUse = 1;
    // Clone 4 is in use but has no body to look up, and -1 is no clone at all; both give 0 instead
    // of an index into the array.
    EXPECT_EQ(call("int testCollisionCloneEnv(int n,int a)", {I(kEnv), I(4)}), 0);
    EXPECT_EQ(call("int testCollisionCloneObjs(int n,int a)", {I(kEnv), I(-1)}), 0);
    // The point returned is the mean over the matching records. For body 0 the two kind 1 records
    // count, whichever side it is on: x = (1 + 3) / 2 = 2. The environment query finds only the
    // kind 2 record, so y is 2.
    ScriptRunCapture r = run("vector p;",
                             "getCollisionPropObjs(2, 0, p);\nechoFloat(p.x);\ngetCollisionPropEnv(2, 0, p);\n"
                             "echoFloat(p.y);\nechoInt(getCollisionPropEnv(2, 3, p));\n"
                             "echoFloat(p.x);\nechoFloat(p.z);\n"
                             "p.x = 7.0;\ngetCollisionPropEnv(6, 0, p);\n"
                             "echoFloat(p.x);\ngetCollisionPropProp(2, 3, 0, p);\nechoFloat(p.x);");
    ASSERT_EQ(r.exitCode, kScriptRunOk) << r.errors;
    // Means 2 and 2; body 3 has no static record: not a number in each part;
    // a missing environment leaves p as it was.
    std::vector<std::string> lines;
    // Cuts the output at each line break. Every echoed value ends with one, so nothing is lost
    // after the last.
    for (size_t at = 0, end; (end = r.output.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(r.output.substr(at, end - at));
    ASSERT_EQ(lines.size(), 7u) << r.output;
    EXPECT_EQ(lines[0], "2");
    EXPECT_EQ(lines[1], "2");
    EXPECT_EQ(lines[2], "0");
    // Searched for as part of the text, since a printed NaN may carry a sign.
    EXPECT_NE(lines[3].find("nan"), std::string::npos) << lines[3];
    EXPECT_NE(lines[4].find("nan"), std::string::npos) << lines[4];
    EXPECT_EQ(lines[5], "7");
    EXPECT_EQ(lines[6], "2");
}

TEST_F(CollisionQueries, WakingSkipsBodiesWithoutAnOwner)
{
    PropBody* b = prop();
    ASSERT_NE(b, nullptr);
    // A body that the environment holds but no slot of scene->props points to. Added after the
    // box's body, it has index 1.
    PropBody* loose = new PropBody;
    PropBody_construct(loose);
    loose->mass = 2.0f;
    ASSERT_EQ(addPropToEnvDefault(env(), loose), 1);
    b->resting = loose->resting = 1;
    report(1, {0, 0, 0}, 1, 0, -0.5f);
    report(1, {0, 0, 0}, 2, 1, -0.5f);  // an index past the bodies
    // Wakes the bodies that touch body n. For n = 1 that is body 0, the box, which also gets its
    // weight back as a force; index 2 in the second record belongs to no body and has to be
    // skipped.
    EXPECT_EQ(call("int propDynamicCollidingObjs(int env,int n)", {I(kEnv), I(1)}), 1);
    EXPECT_EQ(b->resting, 0);
    EXPECT_FLOAT_EQ(b->force.y, 9.81f * b->mass);
    EXPECT_EQ(loose->resting, 1);  // n itself is not woken; it has no owner either
    EXPECT_EQ(call("int propDynamicCollidingObjs(int env,int n)", {I(kEnv), I(0)}), 1);
    EXPECT_EQ(loose->resting, 1);  // no owner: nothing written through a missing prop
    // A missing environment still answers 1, so the result does not tell whether a body was woken.
    EXPECT_EQ(call("int propDynamicCollidingObjs(int env,int n)", {I(6), I(0)}), 1);
    // TearDown frees only bodies found in scene->props, so this one is released by hand, after the
    // environment has let it go.
    removePropFromEnv(env(), loose);
    deleteScenePropBody(loose);
}

// ---- placement and impact ----

struct PlacementNatives : PropNatives {
    // World object 0: a slab 40 wide whose upper side (the lower y, gravity
    // pulls along +y) lies at y = 5.
    void SetUp() override
    {
        // The base part comes first because it creates the scene that the slab is appended to.
        PropNatives::SetUp();
        meshtest::ObjectPtr slab = meshtest::cube8();
        for (int v = 0; v < slab->vertexCount; v++) {
            Vector3& q = slab->vertices[v].pos;
            // The cube's corners lie at -1 and 1: times 20 they span -20 to 20 in x and z, and
            // moved by 6 they span 5 to 7 in y.
            q = {q.x * 20.0f, q.y + 6.0f, q.z * 20.0f};
        }
        // Outward face normals: (c - a) x (b - a) for this winding.
        for (int f = 0; f < slab->faceCount; f++) {
            MeshFace& face = slab->faces[f];
            const Vector3 a = slab->vertices[face.v[0]].pos, b = slab->vertices[face.v[1]].pos,
                          c = slab->vertices[face.v[2]].pos;
            Vector3 u = {c.x - a.x, c.y - a.y, c.z - a.z}, w = {b.x - a.x, b.y - a.y, b.z - a.z};
            face.normal = {u.y * w.z - u.z * w.y, u.z * w.x - u.x * w.z, u.x * w.y - u.y * w.x};
            vec3Normalize(&face.normal);
        }
        // World vertices are derived from the local ones, so this has to follow the reshaping
        // above.
        computeObjectWorldVertices(slab.get());
        ASSERT_EQ(appendSceneWorldObject(scene.get(), slab.release()), 0);
    }
    // Sends a ray from (0, fromY, 0) along +y. The script echoes the hit answer, the y of the
    // impact, the squared length of t and the sum t.y + b.y. The first is returned, and the whole
    // text goes to out.
    int impact(float fromY, std::string* out)
    {
        ScriptRunCapture r = run("vector p;\nvector d;\nvector i;\nvector t;\nvector b;",
                                 "p.y = " + std::to_string(fromY) +
                                     ";\nd.y = 1.0;\ni.y = -1.0;\nechoInt(calcImpact(p, d, i, t, b));\n"
                                     "echoFloat(i.y);\nechoFloat(t.x * t.x + t.y * t.y + t.z * t.z);\n"
                                     "echoFloat(t.y + b.y);");
        EXPECT_EQ(r.exitCode, kScriptRunOk) << r.errors;
        *out = r.output;
        return std::atoi(r.output.c_str());
    }
};

TEST_F(PlacementNatives, DroppedObjectsRestTheirLowestPointOnTheHit)
{
    MeshObject* box = scene->addedObjects[kBox];
    box->position = {0.0f, 0.0f, 0.0f};
    EXPECT_EQ(call("int placeAddedOn(int wo,int object,float dist)", {I(0), I(kBox), F(0.0f)}), 0);  // nothing tested
    EXPECT_FLOAT_EQ(box->position.y, 0.0f);
    EXPECT_EQ(call("int placeAddedOn(int wo,int object,float dist)", {I(0), I(scene->addedCount), F(10.0f)}), 0);
    // The box stands at y = 0 with its lowest point at 1, so even from there the slab at 5 is 4
    // away, more than the 3 allowed. The same call with 10 reaches it.
    EXPECT_EQ(call("int placeAddedOn(int wo,int object,float dist)", {I(0), I(kBox), F(3.0f)}), 0);  // too short
    EXPECT_EQ(call("int placeAddedOn(int wo,int object,float dist)", {I(0), I(kBox), F(10.0f)}), 1);
    EXPECT_FLOAT_EQ(box->position.y, 4.0f);  // its largest local y, 1, on the slab at 5
    EXPECT_FLOAT_EQ(box->position.x, 0.0f);
    EXPECT_EQ(call("int placeObjectOn(int wo,int object,float dist)", {I(0), I(1), F(10.0f)}), 0);  // no world object 1
    EXPECT_EQ(call("int placeObjectOn(int wo,int object,float dist)", {I(-1), I(0), F(10.0f)}), 0);
}

TEST_F(PlacementNatives, ImpactWithinAThousandOnTaggedObjects)
{
    std::string out;
    // The slab is 5 - (-994) = 999 away, within reach, so only the missing tag explains the 0.
    // Tagging it turns the same ray into a hit.
    EXPECT_EQ(impact(-994.0f, &out), 0) << out;  // untagged: never hit
    scene->tagWorld[0] = 1;
    EXPECT_EQ(impact(-994.0f, &out), 1) << out;  // at 999
    EXPECT_EQ(out, "1\n5\n1\n0\n");              // a unit tangent frame across the normal (0, -1, 0)
    EXPECT_EQ(impact(-996.0f, &out), 0) << out;  // at 1,001: beyond reach
    EXPECT_EQ(out, "0\n5\n1\n0\n");              // the previous hit's values
    scene->texturesTest[0] = 0;                  // faces of texture 0 leave the tests
    // From -100 the slab is only 105 away and still tagged, which leaves the switched-off texture
    // as the cause of the miss.
    EXPECT_EQ(impact(-100.0f, &out), 0) << out;
}

TEST_F(PlacementNatives, MinimalCollideBelowZeroRestoresThree)
{
    call("int minimalCollide(float r)", {F(5.0f)});
    EXPECT_FLOAT_EQ(collisionnatives::collideMargin, 5.0f);
    call("int minimalCollide(float r)", {F(-2.0f)});
    EXPECT_FLOAT_EQ(collisionnatives::collideMargin, 3.0f);
}

// ---- impostor added objects and breaking ----

// The volume a closed mesh encloses (its local positions).
double meshVolume(const MeshObject* o)
{
    // Each face forms a tetrahedron with the origin, whose signed volume is a . (b x c) / 6. Over
    // a closed mesh with consistent winding the parts outside cancel, wherever the origin lies.
    // The sign depends only on the winding and is dropped at the end; doubles keep the cancelling
    // terms accurate.
    double v = 0.0;
    for (int f = 0; f < o->faceCount; f++) {
        const Vector3 a = o->vertices[o->faces[f].v[0]].pos, b = o->vertices[o->faces[f].v[1]].pos,
                      c = o->vertices[o->faces[f].v[2]].pos;
        v += (double(a.x) * (double(b.y) * c.z - double(b.z) * c.y) -
              double(a.y) * (double(b.x) * c.z - double(b.z) * c.x) +
              double(a.z) * (double(b.x) * c.y - double(b.y) * c.x)) /
             6.0;
    }
    return std::fabs(v);
}

TEST_F(PropNatives, ImpostorAddedAppendsAWhiteBoxForItsSource)
{
    ScriptRunCapture r = run("vector p;\nvector r;",
                             "p.x = 4.0;\nr.y = 30.0;\nechoInt(impostorAdded(0, p, r));\n"
                             "echoInt(impostorAdded(9, p, r));");
    ASSERT_EQ(r.exitCode, kScriptRunOk) << r.errors;
    // The new box takes index 1, right after its source; source 9 does not exist, so the second
    // call appends nothing and answers -1.
    EXPECT_EQ(r.output, "1\n-1\n");
    ASSERT_EQ(scene->addedCount, 2);
    const MeshObject* box = scene->addedObjects[1];
    EXPECT_STREQ(box->name, "TAG");
    EXPECT_EQ(box->faceCount, 12);
    for (int f = 0; f < box->faceCount; f++) EXPECT_EQ(box->faces[f].texture, 1023);
    // The volume of a cube with edges of 0.5.
    EXPECT_NEAR(meshVolume(box), 0.125, 1e-5);
    EXPECT_FLOAT_EQ(box->position.x, 4.0f);
    EXPECT_FLOAT_EQ(box->rotation.y, 30.0f);
    EXPECT_EQ(scene->addedImpostorIndex[1], 0);
    EXPECT_EQ(scene->addedVisible[1], 1);
    EXPECT_EQ(scene->addedAnimated[1], 0);
    // A full table refuses.
    const int count = scene->addedCount;
    // Only the count is raised to fake a full table. It is restored right after the call, because
    // TearDown frees objects up to this count.
    scene->addedCount = kSceneAddedObjects;
    EXPECT_EQ(call("int impostorAdded(int add,vector pos,vector rot)", {I(0)}), -1);
    scene->addedCount = count;
}

TEST_F(PropNatives, ABoxWithABodyBreaksInTwoPiecesThatPushApart)
{
    PropBody* b = prop();
    ASSERT_NE(b, nullptr);
    const double whole = meshVolume(scene->addedObjects[kBox]);
    ASSERT_EQ(call("int calculateEnvPhysic(int env,float DT)", {I(kEnv), F(0.02f)}), 0);  // publishes the placement
    b->velocity = {1.0f, 0.0f, 0.0f};
    b->angularVelocity = {0.0f, 0.5f, 0.0f};
    call("int destroyAddedSetType(int typ)", {I(9)});
    // The first argument is the environment and the second the object, whatever the parameter
    // names in the signature suggest.
    ASSERT_EQ(call("int destroyAdded(int add,int n)", {I(kEnv), I(kBox)}), 0);
    call("int destroyAddedSetType(int typ)", {I(6)});
    // The broken box keeps its slot, hidden and out of the environment, and the two pieces are
    // appended behind it as objects 1 and 2.
    ASSERT_EQ(scene->addedCount, 3);
    EXPECT_EQ(scene->addedVisible[kBox], 0);
    EXPECT_EQ(isPropInEnv(env(), b), 0);
    EXPECT_NEAR(meshVolume(scene->addedObjects[1]) + meshVolume(scene->addedObjects[2]), whole, 1e-3);
    PropBody* p1 = scene->props[1];
    PropBody* p2 = scene->props[2];
    ASSERT_NE(p1, nullptr);
    ASSERT_NE(p2, nullptr);
    EXPECT_EQ(isPropInEnv(env(), p1), 1);
    EXPECT_EQ(isPropInEnv(env(), p2), 1);
    for (int k : {1, 2}) {
        EXPECT_EQ(scene->addedVisible[k], 1);
        // The pieces carry the type set before the break. They also inherit the linear and angular
        // velocity of the whole and start awake, so that the push can act on them.
        EXPECT_EQ(scene->package.addedTags[k], 9);
        EXPECT_FLOAT_EQ(scene->props[k]->velocity.x, 1.0f);
        EXPECT_FLOAT_EQ(scene->props[k]->angularVelocity.y, 0.5f);
        EXPECT_EQ(scene->props[k]->resting, 0);
    }
    // Opposite forces along one cut normal: m2 v on the first, -m1 v on the second.
    const Vector3 f1 = p1->force, f2 = p2->force;
    EXPECT_LT(f1.x * f2.x + f1.y * f2.y + f1.z * f2.z, 0.0f);
    // Each force is scaled by the other piece's mass, so force times own mass cancels: with masses
    // 2 and 3 the x parts are 3v x 2 and -2v x 3, which sum to 0. The tolerance grows with the
    // size of the product.
    EXPECT_NEAR(f1.x * p1->mass + f2.x * p2->mass, 0.0f, 1e-3f * (1.0f + std::fabs(f1.x * p1->mass)));
    EXPECT_GT(f1.x * f1.x + f1.y * f1.y + f1.z * f1.z, 0.0f);
}

TEST_F(PropNatives, ABoxBreaksInThreePiecesOfTheSameVolume)
{
    PropBody* b = prop();
    ASSERT_NE(b, nullptr);
    const double whole = meshVolume(scene->addedObjects[kBox]);
    ASSERT_EQ(call("int calculateEnvPhysic(int env,float DT)", {I(kEnv), F(0.02f)}), 0);
    ASSERT_EQ(call("int destroyAdded3Parts(int add,int n)", {I(kEnv), I(kBox)}), 0);
    // The hidden original and three pieces at 1 to 3, each with a body in the environment.
    ASSERT_EQ(scene->addedCount, 4);
    double sum = 0.0;
    for (int k = 1; k <= 3; k++) {
        sum += meshVolume(scene->addedObjects[k]);
        ASSERT_NE(scene->props[k], nullptr);
        EXPECT_EQ(isPropInEnv(env(), scene->props[k]), 1);
    }
    EXPECT_NEAR(sum, whole, 1e-3);
    EXPECT_FLOAT_EQ(scene->props[1]->force.x, 0.0f);  // the first piece gets no push
}

TEST_F(PropNatives, ObjectsWithoutABodyInTheEnvironmentAreNotBroken)
{
    // No body at all.
    EXPECT_EQ(call("int destroyAdded(int add,int n)", {I(kEnv), I(kBox)}), -1);
    EXPECT_EQ(call("int destroyAdded3Parts(int add,int n)", {I(kEnv), I(kBox)}), -1);
    // A refused break must leave no trace: the box stays visible and no piece is appended.
    EXPECT_EQ(scene->addedVisible[kBox], 1);
    EXPECT_EQ(scene->addedCount, 1);
    // A body the named environment does not hold.
    ASSERT_NE(prop(), nullptr);
    ASSERT_EQ(call("int createEnvPhysicVoid(int wo)", {I(3)}), 0);
    // The body lives in kEnv, so naming environment 3 is refused even though both the body and
    // that environment exist.
    EXPECT_EQ(call("int destroyAdded(int add,int n)", {I(3), I(kBox)}), -1);
    EXPECT_EQ(call("int destroyAdded3Parts(int add,int n)", {I(3), I(kBox)}), -1);
    EXPECT_EQ(scene->addedVisible[kBox], 1);
    EXPECT_EQ(scene->addedCount, 1);
    for (int bad : {-1, 5, kSceneAddedObjects})
        EXPECT_EQ(call("int destroyAdded(int add,int n)", {I(kEnv), I(bad)}), -1);
    // TearDown deletes only kEnv, so the second environment is removed here.
    deleteEnvPhysic(scene.get(), 3);
}

}  // namespace
