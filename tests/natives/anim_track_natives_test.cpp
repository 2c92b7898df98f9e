// The animation track natives through scripts, drawing into a
// 256 x 256 secondary surface: a text track along its position range at
// animation positions 0 and 50, the base position of playAnim(n, 0) and of an
// empty range list, the wrap by NBFRAMES and its absence at NBFRAMES 0, the
// zoom range, the three-key morph blend, bone tracks and the track bounds.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include "engine/engine_core.h"
#include "mesh/bone_animation.h"
#include "mesh/mesh_object.h"
#include "natives/anim_tracks.h"
#include "scene/scene_animation.h"
#include "scene/scene_context.h"
#include "tests/mesh/bone_fixtures.h"
#include "tests/natives/script_cases.h"
#include "tests/natives/surface_fixture.h"
#include "tests/scene/page_protection.h"
#include "ui/engine_fonts.h"

namespace {

struct AnimTrackNatives : SurfaceTest {
    SceneContextPtr scene = makeSceneContext();
    SceneContext* saved = nullptr;
    std::deque<MeshObject> objects;
    int32_t savedFrames = 0;

    static void SetUpTestSuite()
    {
        SurfaceTest::SetUpTestSuite();
        buildBuiltinFonts(&renderDevice);
    }
    void SetUp() override
    {
        SurfaceTest::SetUp();
        saved = currentScene;
        currentScene = scene.get();
        savedFrames = mainSceneAnimation.nbFrames;
        mainSceneAnimation.nbFrames = 100;
        animationTime = 0.0f;
    }
    void TearDown() override
    {
        SurfaceTest::TearDown();
        for (int n = 0; n < kSceneWorldObjects; n++) scene->worldBoneTrees[n] = nullptr;
        for (MeshObject& o : objects) {
            MeshObject_release(&o);
            MeshObject_destruct(&o);
        }
        currentScene = saved;
        mainSceneAnimation.nbFrames = savedFrames;
        animationTime = 0.0f;
    }
    static std::string run(const std::string& statements)
    {
        ScriptRunCapture r = runOpenBody("", statements);
        EXPECT_EQ(r.exitCode, kScriptRunOk) << statements << "\n" << r.errors;
        return r.output;
    }
    // Lit columns of the surface (any colour channel above 0), left to right.
    static std::vector<int> litColumns()
    {
        flushQuads(&renderDevice);
        const std::vector<uint8_t> px = glRows();
        std::vector<int> columns;
        for (int x = 0; x < kSide; x++)
            for (int y = 0; y < kSide; y++) {
                const uint8_t* p = &px[(size_t(y) * kSide + x) * 4];
                if (p[0] + p[1] + p[2] > 0) {
                    columns.push_back(x);
                    break;
                }
            }
        return columns;
    }
    MeshObject& addedWithKeys(const char* name, const std::vector<float>& keyX)
    {
        objects.emplace_back();
        MeshObject& o = objects.back();
        MeshObject_construct(&o);
        MeshObject_allocate(&o, 1, 0);
        std::snprintf(o.name, sizeof o.name, "%s", name);
        MeshObject_allocateKeys(&o, int(keyX.size()));
        for (size_t k = 0; k < keyX.size(); k++) o.keys[k][0].pos = {keyX[k], 0, 0};
        scene->addedImpostorIndex[scene->addedCount] = -1;
        scene->addedObjects[scene->addedCount++] = &o;
        return o;
    }
};

const char* const kTextTrack = "addText(0,\"IIIIII\");\nsetTextAnim(0,KEY_START,KEY_END,-1,0,1,0);\n";

TEST_F(AnimTrackNatives, TextTrackFollowsItsRangeAlongTheTimeline)
{
    EXPECT_EQ(run(std::string(kTextTrack) + "echoInt(playAnim(0,1));\n"), "0\n");
    EXPECT_FLOAT_EQ(animTracks[0].x, -1.0f);
    EXPECT_EQ(animTracks[0].key2, 100);
    std::vector<int> lit = litColumns();
    ASSERT_FALSE(lit.empty());
    EXPECT_LT(lit.back(), 64);  // centred on the left edge: only its right half shows

    clear();
    animationTime = 50.0f;
    run("playTextAnim(0,1);\n");
    EXPECT_FLOAT_EQ(animTracks[0].x, 0.0f);
    lit = litColumns();
    ASSERT_FALSE(lit.empty());
    EXPECT_LT(lit.front(), 128);
    EXPECT_GT(lit.back(), 128);
    EXPECT_NEAR((lit.front() + lit.back()) / 2.0, 128.0, 6.0);
}

TEST_F(AnimTrackNatives, BasePositionsWrapAndRangeKeys)
{
    // playAnim(n, 0) draws at the base position whatever ranges are set.
    animationTime = 50.0f;
    run(std::string(kTextTrack) + "setTextOffPos(0,0.5,0.25);\nplayAnim(0,0);\n");
    EXPECT_FLOAT_EQ(animTracks[0].x, 0.5f);
    EXPECT_FLOAT_EQ(animTracks[0].y, 0.25f);
    // A key of -5 leaves the stored keys; KEY_MID is half of NBFRAMES.
    run("setTextAnim(0,-5,KEY_MID,-1,0,1,0);\n");
    EXPECT_EQ(animTracks[0].key1, 0);
    EXPECT_EQ(animTracks[0].key2, 50);
    // Time 250 over 100 keys wraps to 50; with NBFRAMES 0 nothing wraps and
    // no range holds 250, so the base position stays.
    run("setTextAnim(0,0,100,-1,0,1,0);\n");
    animationTime = 250.0f;
    run("playAnim(0,1);\n");
    EXPECT_FLOAT_EQ(animTracks[0].x, 0.0f);
    mainSceneAnimation.nbFrames = 0;
    EXPECT_EQ(run("echoInt(playAnim(0,1));\n"), "0\n");
    EXPECT_FLOAT_EQ(animTracks[0].x, 0.5f);
    EXPECT_FLOAT_EQ(wrapAnimationPosition(250.0f, 1.0f, 0), 250.0f);
    EXPECT_FLOAT_EQ(wrapAnimationPosition(-7.5f, 1.0f, 5), -2.5f);
}

TEST_F(AnimTrackNatives, EmptyListKeepsTheBaseAndZoomRangesScale)
{
    animationTime = 50.0f;
    run("addText(1,\"A\");\nsetTextOffPos(1,-0.5,0);\nsetTextAnimMulti(1,1,0,100,1,1,1,1);\n"
        "setTextZoomAnim(1,0,100,1,3);\nsetAnimZoomSpeed(1,1.0);\nplayAnim(1,1);\n");
    EXPECT_FLOAT_EQ(animTracks[1].x, -0.5f);  // entry 0 ends the list
    EXPECT_FLOAT_EQ(animTracks[1].zoom, 2.0f);
    run("setTextAnimMulti(1,0,0,100,0,0,1,-1);\nsetTextAnimMulti(1,1,40,60,0.25,0,0.25,0);\nplayAnim(1,1);\n");
    EXPECT_FLOAT_EQ(animTracks[1].x, 0.25f);  // the later matching entry wins
}

TEST_F(AnimTrackNatives, MorphRangeOfThreeKeysBlendsByTheWholeRange)
{
    MeshObject& o = addedWithKeys("morpher", {0, 10, 20});
    run("resetMorphAnim(2,\"morph\",1.0);\nsetMorphAnim(2,0,100,0,2,1);\n");
    EXPECT_EQ(animTracks[2].object, 0);
    EXPECT_EQ(animTracks[2].kind, kTrackMorph);
    EXPECT_EQ(animTracks[2].listZoom1[0], 1.0f);
    animationTime = 25.0f;
    run("playAnim(2,1);\n");
    EXPECT_FLOAT_EQ(o.vertices[0].pos.x, 2.5f);  // keys 0 and 1 by 0.25
    EXPECT_EQ(o.modified, 1);
    animationTime = 75.0f;
    run("playAnim(2,1);\n");
    EXPECT_FLOAT_EQ(o.vertices[0].pos.x, 17.5f);  // keys 1 and 2 by 0.75
    EXPECT_TRUE(litColumns().empty());            // nothing is drawn
}

TEST_F(AnimTrackNatives, BoneTracksPoseTheirTreeAndRecordThemselves)
{
    objects.emplace_back();
    MeshObject& w = objects.back();
    MeshObject_construct(&w);
    std::snprintf(w.name, sizeof w.name, "skeleton");
    scene->worldObjects[scene->worldCount++] = &w;
    bonetest::TreePtr tree = bonetest::buildTree({-1, 0});
    scene->worldBoneTrees[0] = tree.get();
    BoneNode* n = bonetest::nodeById(tree.get(), 1);
    setBoneKeyEulers(n, 5, {50, 0, 0});
    setBoneKeyEulers(n, 6, {60, 0, 0});
    animationTime = 55.0f;
    run("resetBonesAnim(3,\"skel\",1.0);\nsetBonesAnim(3,0,100,0,10,0);\nplayAnim(3,1);\n");
    EXPECT_NEAR(n->eulers.x, 55.0f, 1e-3);  // b = 5.5: keys 5 and 6 half way
    EXPECT_EQ(tree->playingTrack, 3);
    // A name no world object holds: the track drives nothing.
    n->eulers = {1, 1, 1};
    run("resetBonesAnim(4,\"ghost\",1.0);\nsetBonesAnim(4,0,100,0,10,0);\nplayAnim(4,1);\n");
    EXPECT_EQ(animTracks[4].object, -1);
    EXPECT_EQ(n->eulers.x, 1.0f);
}

TEST_F(AnimTrackNatives, TrackAndEntryNumbersAreBounded)
{
    std::string fill = "resetBonesAnim(5,\"none\",1.0);\n";
    for (int i = 0; i < 64; i++) fill += "setBonesAnim(5,0,1,0,1,0);\n";
    EXPECT_EQ(run(fill + "echoInt(setBonesAnim(5,0,1,0,1,0));\nechoInt(setMorphAnim(128,0,1,0,1,0));\n"), "-1\n-1\n");
    EXPECT_EQ(animTracks[5].entryCount, 64);
    EXPECT_EQ(run("echoInt(setTextPos(128,0,0));\nechoInt(playAnim(-1,1));\nechoInt(addText(200,\"x\"));\n"
                  "echoInt(setTextAnimMulti(0,64,0,1,0,0,0,0));\nechoInt(setTextZoomAnimMulti(0,-1,0,1,0,0));\n"),
              "-1\n-1\n-1\n-1\n-1\n");
    // A text longer than a track holds is cut at 511 characters.
    run("char t[700];\nint i;\nfor(i=0;i<600;i++) t[i]=65;\nt[600]=0;\naddText(6,t);\n");
    EXPECT_EQ(std::string(animTracks[6].text).size(), 511u);
    EXPECT_EQ(run("echoInt(setTextState(3,7));\nechoInt(setTextState(128,1));\n"), "0\n-1\n");
    EXPECT_EQ(animTrackStates[3], 7);
    EXPECT_EQ(animTrackStates[6], 1);  // addText marks its track
}

// Marking every track loaded writes the states alone: the tracks' pages,
// made read-only around the call, are never written (a store would fault).
TEST(AnimTrackStates, MarkingTheTracksLoadedLeavesTheTracksUnwritten)
{
    for (int32_t& state : animTrackStates) state = 0;
    ASSERT_TRUE(protectPagesInside(animTracks, animTracks + kAnimTracks, PROT_READ));
    markAnimTracksLoaded();
    ASSERT_TRUE(protectPagesInside(animTracks, animTracks + kAnimTracks, PROT_READ | PROT_WRITE));
    for (int n = 0; n < kAnimTracks; n++) EXPECT_EQ(animTrackStates[n], 1) << n;
}

TEST_F(AnimTrackNatives, AnimZoomWritesACameraKey)
{
    freeAnimationKeyTables(&mainSceneAnimation);
    EXPECT_EQ(run("echoInt(setAnimZoom(4,2.5));\nechoInt(setAnimZoom(101,1));\n"), "0\n-1\n");
    ASSERT_NE(mainSceneAnimation.keyZoom, nullptr);
    EXPECT_EQ(mainSceneAnimation.keyZoom[4], 2.5f);
    EXPECT_EQ(mainSceneAnimation.keyFlags[4], 1);
    mainSceneAnimation.keyFlags[4] = 0;
    freeAnimationKeyTables(&mainSceneAnimation);
}

}  // namespace
