// The thunder, clipboard and shadow-mapping natives called from scripts:
// bolts made, read, faded, moved and deleted on the current bank, bad bolt
// and bank numbers refused, the render-mode natives (setShadersMethod shares
// renderDrawShadowMapping's routine) and the clipboard copies returning 0.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "mesh/mesh_object.h"
#include "scene/scene_context.h"
#include "scene/thunder_banks.h"
#include "tests/natives/script_cases.h"

namespace {

// Runs short scripts through the script runner and checks both what they print and what they leave
// in global engine state. Thunder bolts live in banks outside any one script run, so the fixture
// empties them around each test. The shadow tests point currentScene at a scene of their own and
// read its fields after each call, while the clipboard test lends an object to mainScene. Each of
// these tests puts the borrowed global back at its end, because later tests share it.
class SceneServicesNatives : public ::testing::Test {
protected:
    void SetUp() override { resetAllThunderBanks(); }
    void TearDown() override { resetAllThunderBanks(); }
};

TEST_F(SceneServicesNatives, Thunder)
{
    // In the first case thunderSet on bolt 0 brings its alpha from 0.25 back to 1 and leaves the
    // count at 2. In the second, the refused thunderGetA leaves g.x at 9. In the third, banks 16
    // and -1 are refused and bank 3 stays current; its one bolt is still there after a visit to
    // bank 0.
    const ScriptCase cases[] = {
        {"vector a;\nvector b;\nvector g;\n",
         "a.x=1;a.y=2;a.z=3;b.x=4;b.y=5;b.z=6;"
         "echoInt(thunderNew(a,b,7));echoInt(thunderNew(b,a,8));echoInt(thunderNB());"
         "echoInt(thunderGetA(1,g));echoFloat(g.x);echoInt(thunderGetB(0,g));echoFloat(g.z);"
         "echoInt(thunderSetAlpha(0,0.25));echoFloat(thunderGetAlpha(0));"
         "echoInt(thunderSet(0,b,b,9));echoFloat(thunderGetAlpha(0));echoInt(thunderNB());"
         "echoInt(thunderDelete(0));echoInt(thunderNB());echoInt(thunderGetA(0,g));echoFloat(g.x);",
         "0\n1\n2\n0\n4\n0\n6\n0\n0.25\n0\n1\n2\n0\n1\n0\n4\n"},
        {"vector a;\nvector g;\n",
         "g.x=9;echoInt(thunderDelete(0));echoInt(thunderSetAlpha(0,1));echoFloat(thunderGetAlpha(-1));"
         "echoInt(thunderGetA(5,g));echoFloat(g.x);echoInt(thunderSet(3,a,a,1));echoInt(thunderNB());",
         "-1\n-1\n-1\n-1\n9\n-1\n0\n"},
        {"vector a;\n",
         "echoInt(thunderSwitchBank(3));echoInt(thunderGetBank());echoInt(thunderNew(a,a,1));"
         "echoInt(thunderSwitchBank(16));echoInt(thunderSwitchBank(-1));echoInt(thunderGetBank());"
         "echoInt(thunderSwitchBank(0));echoInt(thunderNB());echoInt(thunderSwitchBank(3));echoInt(thunderNB());"
         "echoInt(thunderReset());echoInt(thunderNB());",
         "0\n3\n0\n-1\n-1\n3\n0\n0\n0\n1\n0\n0\n"},
    };
    for (const ScriptCase& c : cases) {
        // Bolts outlast a script run: the first case leaves one behind, and the second needs an
        // empty bank for its thunderDelete(0) to give -1. The cases are therefore passed on
        // singly, with a reset before each.
        resetAllThunderBanks();
        expectCases(&c, 1);
    }
}

TEST_F(SceneServicesNatives, FullBankFromAScript)
{
    // The 512 bolts get numbers 0 to 511, so n ends at 511 and the next thunderNew gives -1. After
    // bolt 7 is deleted there is room for one more, and it is numbered 511, at the end, not 7.
    ScriptRunCapture r =
        runOpenBody("vector a;\nint i;\nint n;\n",
                    "for(i=0;i<512;i++) n=thunderNew(a,a,0);\necho"
                    "Int(n);echoInt(thunderNew(a,a,0));echoInt(thunderDelete(7));echoInt(thunderNew(a,a,0));");
    EXPECT_EQ(r.exitCode, kScriptRunOk) << r.errors;
    EXPECT_EQ(r.output, "511\n-1\n0\n511\n");
}

TEST_F(SceneServicesNatives, ShadowMappingModes)
{
    SceneContextPtr scene = makeSceneContext();
    ASSERT_TRUE(scene);
    SceneContext* saved = currentScene;
    currentScene = scene.get();
    // All three modes start at 2, so the first row's change to 1 shows in each of them.
    scene->renderMode = scene->renderModeInterior = scene->renderModeDynamic = 2;
    // Rows build on one another: each expected triple is the state left by the rows above plus
    // this call, so their order matters.
    struct Case {
        std::string call;
        int mode, interior, dynamic;
    } cases[] = {
        {"setShadersMethod(1)", 1, 1, 1},
        {"renderDrawShadowMapping(3)", 3, 3, 3},
        {"renderDrawShadowMappingInterior(0)", 3, 0, 3},
        {"renderDrawShadowMappingDynamic(2)", 3, 0, 2},
        {"renderDrawShadowMappingDynamic(3)", 3, 0, 2},  // equal to the mode: left as it was
        {"renderDrawShadowMapping(0)", 0, 0, 0},
    };
    for (const Case& c : cases) {
        ScriptRunCapture r = runOpenBody("", "echoInt(" + c.call + ");");
        EXPECT_EQ(r.exitCode, kScriptRunOk) << r.errors;
        EXPECT_EQ(r.output, "0\n") << c.call;
        EXPECT_EQ(scene->renderMode, c.mode) << c.call;
        EXPECT_EQ(scene->renderModeInterior, c.interior) << c.call;
        EXPECT_EQ(scene->renderModeDynamic, c.dynamic) << c.call;
    }
    // The scene is freed when the test returns, so currentScene must stop pointing at it first.
    currentScene = saved;
}

// The casts-shadows switches: any non-zero value casts (256 too, which a
// byte store would make 0); a number outside the table changes nothing.
TEST_F(SceneServicesNatives, CastsShadowsSwitches)
{
    SceneContextPtr scene = makeSceneContext();
    ASSERT_TRUE(scene);
    SceneContext* saved = currentScene;
    currentScene = scene.get();
    // The table below counts on a new scene having its switches at 1.
    EXPECT_EQ(scene->addedCastsShadows[3], 1);
    EXPECT_EQ(scene->worldCastsShadows[3], 1);
    // The switches carry over from row to row. Object 3 is set to 0 before 256 and -2 are tried,
    // so a result of 1 can only come from that call.
    struct Case {
        std::string call;
        int added3, world3;
    } cases[] = {
        {"setAddedShadow(3,0)", 0, 1},
        {"setWorldShadowed(3,0)", 0, 0},
        {"setAddedShadow(3,256)", 1, 0},
        {"setWorldShadowed(3,-2)", 1, 1},
        {"setAddedShadow(3,0)", 0, 1},
        {"setAddedShadow(-1,1)", 0, 1},
        {"setAddedShadow(" + std::to_string(kSceneAddedObjects) + ",1)", 0, 1},
        {"setWorldShadowed(" + std::to_string(kSceneWorldObjects) + ",0)", 0, 1},
        {"setWorldShadowed(-3,0)", 0, 1},
    };
    for (const Case& c : cases) {
        ScriptRunCapture r = runOpenBody("", "echoInt(" + c.call + ");");
        EXPECT_EQ(r.exitCode, kScriptRunOk) << r.errors;
        EXPECT_EQ(r.output, "0\n") << c.call;
        EXPECT_EQ(scene->addedCastsShadows[3], c.added3) << c.call;
        EXPECT_EQ(scene->worldCastsShadows[3], c.world3) << c.call;
    }
    // The entries at the ends of the tables keep their initial 1 after the calls with numbers just
    // outside.
    EXPECT_EQ(scene->addedCastsShadows[0], 1);
    EXPECT_EQ(scene->addedCastsShadows[kSceneAddedObjects - 1], 1);
    EXPECT_EQ(scene->worldCastsShadows[kSceneWorldObjects - 1], 1);
    currentScene = saved;
}

TEST_F(SceneServicesNatives, ClipboardCopies)
{
    MeshObject* o = newMeshObject();
    MeshObject_allocate(o, 3, 0);
    std::strcpy(o->name, "BOX");
    // The object is lent to slot 0 of mainScene, so the slot and the count are saved for
    // restoring.
    MeshObject* savedWorld = mainScene.worldObjects[0];
    const int savedCount = mainScene.worldCount;
    mainScene.worldObjects[0] = o;
    mainScene.worldCount = 1;
    // SDL's clipboard calls need the video subsystem running.
    SDL_InitSubSystem(SDL_INIT_VIDEO);
    // Known text goes in first, so that finding the prefix later proves the native replaced it.
    SDL_SetClipboardText("before");
    ScriptRunCapture r = runOpenBody("", "echoInt(worldCopyToClipboard(0));");
    EXPECT_EQ(r.exitCode, kScriptRunOk) << r.errors;
    EXPECT_EQ(r.output, "0\n");
    char* got = SDL_GetClipboardText();
    ASSERT_NE(got, nullptr);
    // Only the 12-character prefix is compared; what follows it is left unchecked.
    EXPECT_EQ(std::string(got).compare(0, 12, "VANTORELCOPY"), 0);
    SDL_free(got);
    r = runOpenBody("", "echoInt(addedCopyToClipboard(-5));echoInt(worldCopyToClipboard(99999));");
    EXPECT_EQ(r.output, "0\n0\n") << r.errors;
    // The slot is restored before the object is deleted, so mainScene never holds a dangling
    // pointer.
    mainScene.worldObjects[0] = savedWorld;
    mainScene.worldCount = savedCount;
    deleteMeshObject(o);
}

}  // namespace
