// The 2D physics natives through scripts: the current
// instance kept by addDynamic, the stored order of a segment's ends, the
// outline edits, the default placement of setProp and of the joint anchors,
// joint kinds and deletions, renumbering by the body deletions with the
// instance following its body, the emptying of a world, a ball dropped on a
// floor bouncing and coming to rest, the numbers refused; and addSprite's
// outline of a disc texture.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "physics/world_2d.h"
#include "scene/scene_context.h"
#include "scene/texture_slots.h"
#include "tests/natives/script_cases.h"

namespace {

// Every script starts with the worlds it uses emptied (which also clears
// the instance), world 0 current, class 0 and no default placement.
const std::string kFresh =
    "choose2DPhysics(3);\ninit2DPhysics();\nchoose2DPhysics(2);\ninit2DPhysics();\n"
    "choose2DPhysics(1);\ninit2DPhysics();\nchoose2DPhysics(0);\ninit2DPhysics();\n"
    "setClassJoints(0);\nsetPropDefault(0.0,0.0,0.0);\nsetGravity(0.0);\nsetIter(0);\n";

struct Physics2DNatives : ::testing::Test {
    static void SetUpTestSuite() { init2DWorlds(); }
    static void TearDownTestSuite() { free2DWorldsAtExit(); }

    static std::vector<double> numbers(const std::string& statements, const std::string& globals = "")
    {
        ScriptRunCapture r = runOpenBody(globals, kFresh + statements);
        EXPECT_EQ(r.exitCode, kScriptRunOk) << statements << "\n" << r.errors;
        return echoedNumbers(r.output);
    }
    static void expectNumbers(const std::string& statements, const std::vector<double>& want,
                              const std::string& globals = "")
    {
        std::vector<double> got = numbers(statements, globals);
        ASSERT_EQ(got.size(), want.size()) << statements;
        for (size_t i = 0; i < got.size(); i++)
            EXPECT_NEAR(got[i], want[i], 1e-4 * std::fmax(1.0, std::fabs(want[i]))) << statements << "\nvalue " << i;
    }
};

TEST_F(Physics2DNatives, AddingABodyLeavesTheInstanceAsItWas)
{
    expectNumbers(
        "echoInt(add(0.0,0.0,1.0,0.0));\n"  // no instance yet: refused
        "echoFloat(getPropX());\n"
        "echoInt(addDynamic());\n"
        "echoInt(setProp(1.0,1.0,0.0));\n"  // still none
        "echoInt(setDynamicInstance(0));\n"
        "echoInt(setProp(3.0,4.0,0.0));\n"
        "echoInt(addDynamicBall(0.5));\n"
        "echoFloat(getPropX());\n"  // body 0 still
        "echoInt(isBall());\n"
        "setDynamicInstance(1);\n"
        "echoInt(isBall());\n"
        "echoFloat(getPropR());\n"
        "echoFloat(getPropX());\n"
        "echoInt(isStatic());\n"
        "echoInt(addStatic());\n"
        "echoInt(isBall());\n"  // the ball still
        "setStaticInstance(0);\n"
        "echoInt(isStatic());\n",
        {-1, 0, 0, -1, 0, 0, 1, 3, 0, 1, 0.5, 0, 0, 0, 1, 1});
}

TEST_F(Physics2DNatives, SegmentsKeepTheSecondEndFirstAndFollowTheOutlineEdits)
{
    expectNumbers(
        "setStaticInstance(addStatic());\n"
        "add(0.0,0.0,1.0,0.0);\nadd(2.0,3.0,4.0,5.0);\n"
        "echoInt(getNBSegments());\n"
        "echoFloat(getSegmentsBaseX1(0));\nechoFloat(getSegmentsBaseY1(0));\n"
        "echoFloat(getSegmentsBaseX2(0));\nechoFloat(getSegmentsBaseY2(0));\n"
        "echoFloat(getSegmentsBaseX1(1));\nechoFloat(getSegmentsBaseY1(1));\n"
        "echoFloat(getSegmentsBaseX2(1));\nechoFloat(getSegmentsBaseY2(1));\n"
        "translateInstance(1.0,-1.0);\n"
        "echoFloat(getSegmentsBaseX1(0));\nechoFloat(getSegmentsBaseY1(0));\n"
        "echoFloat(getSegmentsX1(0));\n"  // the current copy follows the edit
        "scaleInstance(2.0,3.0);\n"
        "echoFloat(getSegmentsBaseX1(1));\nechoFloat(getSegmentsBaseY1(1));\n"
        "rotateInstance(90.0);\n"  // (x, y) -> (y, -x)
        "echoFloat(getSegmentsBaseX1(0));\nechoFloat(getSegmentsBaseY1(0));\n",
        {2, 1, 0, 0, 0, 4, 5, 2, 3, 2, -1, 2, 10, 12, -3, -4});
}

TEST_F(Physics2DNatives, CentringAndThePlacedSegmentsOfAStep)
{
    expectNumbers(
        "setStaticInstance(addStatic());\n"
        "add(0.0,0.0,2.0,0.0);\nadd(2.0,0.0,2.0,4.0);\n"
        "center();\n"
        "echoFloat(getSegmentsBaseX1(0));\nechoFloat(getSegmentsBaseY1(0));\n"
        "echoFloat(getPropR());\n"
        "setProp(5.0,2.0,0.0);\nsetIter(1);\nprocess(0.01);\n"
        "echoFloat(getSegmentsX1(0));\nechoFloat(getSegmentsY1(0));\n"
        "echoFloat(getSegmentsBaseX1(0));\n",
        {1, -2, std::sqrt(20.0), 6, 0, 1});
}

TEST_F(Physics2DNatives, SetPropGoesThroughTheDefaultPlacement)
{
    expectNumbers(
        "setDynamicInstance(addDynamic());\n"
        "setPropDefaultDegrees(10.0,20.0,90.0);\n"
        "setProp(1.0,0.0,0.0);\n"
        "echoFloat(getPropX());\nechoFloat(getPropY());\nechoFloat(getPropW());\n"
        "setPropDefault(1.0,2.0,0.5);\n"
        "setProp(0.0,0.0,0.25);\n"
        "echoFloat(getPropX());\nechoFloat(getPropY());\nechoFloat(getPropW());\n"
        "setPropVel(1.0,2.0,3.0);\n"
        "echoFloat(getPropVX());\nechoFloat(getPropVY());\nechoFloat(getPropVW());\n",
        {10, 19, 3.1415927 / 2, 1, 2, 0.75, 1, 2, 3});
}

TEST_F(Physics2DNatives, JointAnchorsKindsAndDeletions)
{
    expectNumbers(
        "addDynamic();\naddDynamic();\n"
        "setPropDefaultDegrees(10.0,20.0,90.0);\n"
        "echoInt(addJoint(0,1,1.0,0.0));\n"
        "echoFloat(getJointX(0));\nechoFloat(getJointY(0));\n"
        "echoInt(addJointFixe(0,1.0,2.0));\n"  // the point as given
        "echoFloat(getJointX(1));\nechoFloat(getJointY(1));\n"
        "echoInt(addSpring(0,1,0.0,0.0,5.0));\n"
        "echoInt(addPivotLim(1,0,0.0,0.0,30.0));\n"
        "echoInt(getJointType(0));\nechoInt(getJointType(1));\n"
        "echoInt(getJointType(2));\nechoInt(getJointType(3));\n"
        "echoInt(getNbJoints());\n"
        // The pivot's first body is body 1: moving it moves the anchor.
        "echoInt(setJointDynamicInstanceObj1(3));\n"
        "setPropDefault(0.0,0.0,0.0);\nsetProp(7.0,0.0,0.0);\n"
        "echoFloat(getJointX(3));\nechoFloat(getJointY(3));\n"
        "setDynamicInstance(1);\nechoFloat(getPropX());\n"
        "echoInt(setJointDynamicInstanceObj2(3));\nechoFloat(getPropX());\n"
        "echoInt(setJointDynamicInstanceObj2(1));\n"  // a fixed joint has no second body
        "echoFloat(getPropX());\n"
        "echoInt(delJoint(0,1));\nechoInt(getNbJoints());\nechoInt(getJointType(0));\n"
        "echoInt(delJointFixe(0));\nechoInt(getNbJoints());\nechoInt(getJointType(0));\n"
        "echoInt(delJointByIndex(1));\nechoInt(getNbJoints());\n"
        "echoInt(delJointByIndex(1));\n"
        "echoInt(setClassJoints(1));\nechoInt(getNbJoints());\n"
        "echoInt(addJointLim(0,1,0.0,0.0,10.0));\n"
        "setClassJoints(0);\nechoInt(getNbJoints());\n",
        {0, 10, 19, 1, 1, 2, 2, 3, 1, 0, 2, 1, 4, 0, 17, 20, 7, 0, 0, -1, 0, 0, 3, 0, 0, 2, 2, 0, 1, -1, 0, 0, 0, 1});
}

TEST_F(Physics2DNatives, DeletionsRenumberAndTheInstanceFollowsItsBody)
{
    expectNumbers(
        "addDynamic();\naddDynamic();\naddDynamic();\n"
        "setDynamicInstance(1);\nsetProp(1.0,0.0,0.0);\n"
        "setDynamicInstance(2);\nsetProp(2.0,0.0,0.0);\n"
        "addJoint(0,1,0.0,0.0);\naddJoint(1,2,0.0,0.0);\n"
        "echoInt(delDynamic(0));\n"
        "echoFloat(getPropX());\n"                          // still the body that was number 2
        "setDynamicInstance(0);\nechoFloat(getPropX());\n"  // body 1 is now body 0
        "echoInt(getNbJoints());\n"                         // the joint naming the deleted body went with it
        "echoInt(setDynamicInstance(2));\n"
        "echoInt(delDynamic(0));\n"  // the instance itself
        "echoInt(setProp(0.0,0.0,0.0));\nechoFloat(getPropX());\n"
        "echoInt(getNbJoints());\n"
        "addStatic();\naddStatic();\n"
        "setStaticInstance(1);\nsetProp(4.0,0.0,0.0);\n"
        "echoInt(delStatic(0));\nechoFloat(getPropX());\nechoInt(isStatic());\n"
        "echoInt(delStatic(1));\n",
        {0, 2, 1, 1, -1, 0, -1, 0, 0, 0, 4, 1, -1});
}

TEST_F(Physics2DNatives, EmptyingAWorldFreesEveryBodyAndJoint)
{
    expectNumbers(
        "choose2DPhysics(1);\naddDynamic();\nchoose2DPhysics(0);\n"
        "addDynamic();\naddDynamicBall(1.0);\naddStatic();\n"
        "addJoint(0,1,0.0,0.0);\naddJointFixe(0,0.0,0.0);\n"
        "setClassJoints(5);\naddSpring(0,1,0.0,0.0,1.0);\nsetClassJoints(0);\n"
        "setDynamicInstance(0);\n"
        "echoInt(getNbJoints());\n"
        "echoInt(init2DPhysics());\n"
        "echoInt(getNbJoints());\n"
        "setClassJoints(5);\nechoInt(getNbJoints());\nsetClassJoints(0);\n"
        "echoInt(setDynamicInstance(0));\nechoInt(setStaticInstance(0));\n"
        "echoInt(setProp(1.0,1.0,0.0));\n"
        "echoInt(addDynamic());\n"
        "echoInt(free2DPhysics());\nechoInt(setDynamicInstance(0));\n"
        "choose2DPhysics(1);\nechoInt(setDynamicInstance(0));\n",  // other worlds keep theirs
        {2, 0, 0, 0, -1, -1, -1, 0, 0, -1, 0});
}

TEST_F(Physics2DNatives, ABallDroppedOnAFloorBouncesAndComesToRest)
{
    const std::string globals = "int i;\nint ground;\nint up;\nint touch;\nfloat y;\nfloat vy;\nfloat low;\n";
    // add keeps (x2, y2) first, so the floor drawn from right to left is
    // kept from left to right and faces upwards. The ball falls with a
    // little sideways speed.
    std::vector<double> got = numbers(
        "setGravity(9.81);\nsetIter(10);\n"
        "setStaticInstance(addStatic());\nadd(20.0,0.0,-20.0,0.0);\n"
        "setDynamicInstance(addDynamicBall(0.5));\nsetProp(0.3,2.0,0.0);\n"
        "setPropVel(1.0,0.0,0.0);\n"
        "ground=0;\nup=0;\nlow=10.0;\n"
        "for(i=0;i<300;i++)\n{\nprocess(0.035);\n"
        "touch=isCollisionsGround();\nif (touch==1)\n{\nground=1;\n}\n"
        "vy=getPropVY();\nif (ground==1)\n{\nif (vy>0.0)\n{\nup=1;\n}\n}\n"
        "y=getPropY();\nif (y<low)\n{\nlow=y;\n}\n}\n"
        "echoInt(ground);\nechoInt(up);\nechoFloat(low);\n"
        "y=getPropY();\nechoFloat(y);\n"
        "for(i=0;i<50;i++) process(0.035);\n"
        "echoFloat(getPropY()-y);\nechoFloat(getPropVY());\n",
        globals);
    ASSERT_EQ(got.size(), 6u);
    EXPECT_EQ(got[0], 1);    // it touched the floor
    EXPECT_EQ(got[1], 1);    // and moved up again after touching it
    EXPECT_GT(got[2], 0.0);  // never through the floor
    EXPECT_GT(got[3], 0.3);  // at rest on it
    EXPECT_LT(got[3], 0.55);
    EXPECT_EQ(got[4], 0.0);
    EXPECT_EQ(got[5], 0.0);
}

TEST_F(Physics2DNatives, NumbersOutsideTheirTablesAreRefused)
{
    expectNumbers(
        "choose2DPhysics(2);\naddDynamic();\n"
        "echoInt(choose2DPhysics(16));\nechoInt(choose2DPhysics(-1));\n"
        "echoInt(setDynamicInstance(0));\n"  // world 2 is still the current one
        "echoInt(setDynamicInstance(16384));\nechoInt(setDynamicInstance(-1));\n"
        "echoInt(setDynamicInstance(1));\nechoInt(setStaticInstance(0));\n"
        "echoInt(delDynamic(16384));\nechoInt(delStatic(-5));\n"
        "echoInt(setClassJoints(64));\nechoInt(setClassJoints(-1));\n"
        "echoInt(addJoint(0,1,0.0,0.0));\nechoInt(addSpring(-1,0,0.0,0.0,1.0));\n"
        "echoInt(addJointFixe(16384,0.0,0.0));\n"
        "echoInt(getNbJoints());\n"
        "echoInt(getJointType(32));\nechoInt(getJointType(0));\nechoInt(getJointType(-1));\n"
        "echoFloat(getJointX(-1));\nechoFloat(getJointY(40));\n"
        "echoInt(setJointDynamicInstanceObj1(0));\nechoInt(setJointDynamicInstanceObj2(99));\n"
        "echoInt(delJointByIndex(0));\nechoInt(delJoint(0,99));\nechoInt(delJointFixe(-3));\n"
        "echoInt(setIter(100000));\nechoInt(setMass(0.0));\n"
        "echoInt(delDynamic(0));\n"
        "echoInt(getNBSegments());\nechoFloat(getSegmentsBaseX1(0));\nechoInt(isBall());\n"
        "choose2DPhysics(0);\n",
        {-1, -1, 0, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, -1,
         -1, -1, 0, 0,  -1, -1, -1, -1, -1, -1, -1, 0,  -1, 0,  -1});
}

// addSprite over colour slot 3 of a scene of its own: a 16 x 16 texture
// whose disc of radius 5 about pixel (7, 7) has alpha 255 and whose other
// pixels are white with alpha 16 (not above the threshold); slot 4 is in
// use without pixels.
struct SpriteOutlineNatives : Physics2DNatives {
    SceneContextPtr scene = makeSceneContext();
    SceneContext* savedTexture = nullptr;
    SceneContext* savedCurrent = nullptr;

    void SetUp() override
    {
        savedTexture = textureScene;
        savedCurrent = currentScene;
        textureScene = scene.get();
        currentScene = scene.get();
        SceneTextureTables* t = sceneTextureTables(scene.get());
        TextureSlot* disc = textureSlotAt(t, kTextureTableColour, 3);
        disc->inUse = 1;
        disc->width = disc->height = 16;
        disc->pixels = static_cast<uint8_t*>(std::malloc(16 * 16 * 4));
        for (int y = 0; y < 16; y++)
            for (int x = 0; x < 16; x++) {
                uint8_t* px = disc->pixels + (y * 16 + x) * 4;
                std::memset(px, 255, 3);
                px[3] = (x - 7) * (x - 7) + (y - 7) * (y - 7) <= 25 ? 255 : 16;
            }
        TextureSlot* empty = textureSlotAt(t, kTextureTableColour, 4);
        empty->inUse = 1;
        empty->width = empty->height = 16;
    }
    void TearDown() override
    {
        SceneTextureTables* t = sceneTextureTables(scene.get());
        for (int n : {3, 4}) {
            TextureSlot* s = textureSlotAt(t, kTextureTableColour, n);
            std::free(s->pixels);
            resetTextureSlot(s);
        }
        textureScene = savedTexture;
        currentScene = savedCurrent;
    }
};

TEST_F(SpriteOutlineNatives, AnOpaqueDiscGivesAClosedOutlineAroundIt)
{
    const std::string globals = "int i;\nint n;\n";
    std::vector<double> got = numbers(
        "setStaticInstance(addStatic());\n"
        "echoInt(addSprite(3,0.0,0.0,1.0,1.0,16,2.0));\n"
        "n=getNBSegments();\nechoInt(n);\n"
        "for(i=0;i<n;i++)\n{\n"
        "echoFloat(getSegmentsBaseX1(i));\nechoFloat(getSegmentsBaseY1(i));\n"
        "echoFloat(getSegmentsBaseX2(i));\nechoFloat(getSegmentsBaseY2(i));\n}\n",
        globals);
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(got[0], 0);  // addSprite answers 0, the segments are counted apart
    const int n = static_cast<int>(got[1]);
    EXPECT_GT(n, 8);
    ASSERT_EQ(got.size(), 2u + 4u * n);
    // The mesh is centred on the texture's middle at 8 units per side, so at
    // scale 2 a pixel is one unit: the disc's centre (7, 7) is at (-1, 1)
    // with y upwards, its radius 5, and a cell (def 16: 16 / 16 + 1 = 2
    // pixels) is 2 units.
    std::map<std::pair<double, double>, int> balance;
    double signedArea = 0.0;
    for (int i = 0; i < n; i++) {
        const double* s = &got[2 + 4 * i];
        signedArea += 0.5 * (s[0] * s[3] - s[2] * s[1]);
        for (int e = 0; e < 2; e++) {
            const double r = std::hypot(s[2 * e] + 1.0, s[2 * e + 1] - 1.0);
            EXPECT_NEAR(r, 5.0, 2.0) << "segment " << i << " end " << e;
        }
        balance[{s[0], s[1]}]++;
        balance[{s[2], s[3]}]--;
    }
    // Closed: every end starts as many segments as it ends.
    for (const auto& [p, b] : balance) EXPECT_EQ(b, 0) << p.first << "," << p.second;
    // Clockwise with y up (negative area, about the disc's pi x 25): the
    // outline's contact normals point out of the sprite.
    EXPECT_LT(signedArea, -40.0);
}

TEST_F(SpriteOutlineNatives, NothingIsAddedOutsideTheSlotsOrWithoutPixels)
{
    expectNumbers(
        "setStaticInstance(addStatic());\n"
        "echoInt(addSprite(500,0.0,0.0,1.0,1.0,16,1.0));\n"
        "echoInt(addSprite(-1,0.0,0.0,1.0,1.0,16,1.0));\n"
        "echoInt(addSprite(4,0.0,0.0,1.0,1.0,16,1.0));\n"    // in use, no pixels
        "echoInt(addSprite(5,0.0,0.0,1.0,1.0,16,1.0));\n"    // not in use
        "echoInt(addSprite(3,0.875,0.0,1.0,1.0,16,1.0));\n"  // columns 14 and 15: nothing opaque
        "echoInt(addSprite(3,0.0,0.0,1.0,1.0,0,1.0));\n"     // no cell size
        "echoInt(getNBSegments());\n"
        "init2DPhysics();\n"
        "echoInt(addSprite(3,0.0,0.0,1.0,1.0,16,1.0));\n",  // no instance
        {0, 0, 0, 0, 0, 0, 0, 0});
}

}  // namespace
