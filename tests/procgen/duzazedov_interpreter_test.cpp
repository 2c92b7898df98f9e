// The interpreter's frame: keyword matching, the run-on lines, the modified
// byte of the targets, long lines, and the store of lines a script queues.
#include <gtest/gtest.h>

#include "procgen/duzazedov_add_shapes.h"
#include "procgen/duzazedov_frame.h"
#include "scene/scene_passes.h"
#include "tests/procgen/duzazedov_harness.h"

namespace {

using namespace duzazedov_harness;

class DuzAzedovFrame : public ::testing::Test {
protected:
    void SetUp() override { scene = resetScene(); }
    void TearDown() override { resetScene(); }
    SceneContext* scene = nullptr;
};

TEST_F(DuzAzedovFrame, LineResults)
{
    run("ADD CUBE 1 1 1");
    struct Row {
        const char* line;
        bool result;
    };
    const Row rows[] = {
        {"STYLE1", true},
        {"style1", false},         // keywords are case-sensitive
        {"SET  EXTERIOR", false},  // two spaces: an empty word 1
        {"STYLE1X", false},        // a longer word does not match
        {"", false},
        {"NOSUCHWORD 1 2", false},
        {"COOXPOS", false},  // run-on: the later links run and match nothing
        {"SELECTADDEDBASE", false},
        {"MERGEADDED", false},
        {"UNDO", false},  // a table entry no command handles
        {"TAGS", true},   // TAGS with another word ends the line
        {"TOGGLE NOTHING", true},
        {"ADD NOSHAPE", true},  // every ADD line ends in ADD
        {"ROT W 10", true},
        {"GHOST", true},
        {"ORIENTATION SIDEWAYS", false},  // run-on
    };
    for (const Row& r : rows) EXPECT_EQ(run(r.line), r.result) << '"' << r.line << '"';
}

// The accepted keywords without effect end the line and leave the objects and
// the interpreter state as they were; POS1 to POS3 only store the placement
// mode.
TEST_F(DuzAzedovFrame, NoOpKeywordsChangeNothing)
{
    run("ADD CUBE 1 2 3");
    run("ADD SPHERE 1 6");
    scene->worldObjects[0]->position = {1, 2, 3};
    run("TOGGLE SELECTION");
    duzAzedovSelectionFlags[1] = 1;
    const std::string before = dumpScene();
    for (const char* line :
         {"FIT SELECTED", "TOPOLOGIZE", "FULLBOOL", "LOADBANK TEX", "ADD VEGETAL", "POS1", "POS2", "POS3"}) {
        EXPECT_TRUE(run(line)) << line;
        EXPECT_EQ(dumpScene(), before) << line;
        EXPECT_EQ(scene->worldCount, 2) << line;
        EXPECT_EQ(scene->addedCount, 0) << line;
        EXPECT_EQ(scene->currentObject, 1) << line;
        EXPECT_EQ(scene->secondObject, 0) << line;
        EXPECT_EQ(duzAzedovSelectionMode, 1) << line;
        EXPECT_EQ(duzAzedovSelectionFlags[0], 0) << line;
        EXPECT_EQ(duzAzedovSelectionFlags[1], 1) << line;
        EXPECT_EQ(duzAzedovAddedMode, 0) << line;
        EXPECT_EQ(duzAzedovStyle, 0) << line;
        EXPECT_EQ(ghostSwitch, 1) << line;
    }
    EXPECT_EQ(duzAzedovPlacementMode, 2);
    EXPECT_FALSE(run("LOADBANK TEXTURE"));  // not the keyword: the chain finds nothing
}

// A line run on another scene appends its shape there, placed at the current
// object of the main scene.
TEST_F(DuzAzedovFrame, AddShapesOnAnotherSceneUseTheMainScenesInsertionPoint)
{
    run("ADD CUBE 1 1 1");
    scene->worldObjects[0]->position = {4, 5, 6};
    SceneContextPtr other = makeSceneContext();
    ASSERT_TRUE(other);
    other->sceneId = 3;
    MeshObject* far = newMeshObject();
    far->position = {-9, -9, -9};
    appendSceneWorldObject(other.get(), far);
    other->currentObject = 0;
    EXPECT_TRUE(run("ADD PRISM 1 1", other.get()));
    ASSERT_EQ(other->worldCount, 2);
    EXPECT_EQ(scene->worldCount, 1);
    const MeshObject* o = other->worldObjects[1];
    EXPECT_FLOAT_EQ(o->position.x, 4.0f);
    EXPECT_FLOAT_EQ(o->position.y, 5.0f);
    EXPECT_FLOAT_EQ(o->position.z, 6.0f);
    EXPECT_EQ(o->sceneId, 3);
    EXPECT_EQ(other->currentObject, 1);
    EXPECT_EQ(other->secondObject, 0);
    releaseSceneObjects(other.get());
}

TEST_F(DuzAzedovFrame, RunOnLineStillReachesTheEditTable)
{
    run("ADD CUBE 1 1 1");
    // The face marking runs on; the line then falls through the chain.
    EXPECT_FALSE(run("COOXPOS"));
    EXPECT_EQ(scene->faceMarksSet, 1);
    // A later link still runs after a run-on link declined: GHOST is the last link.
    EXPECT_TRUE(run("GHOST"));
    EXPECT_EQ(ghostSwitch, 0);
}

TEST_F(DuzAzedovFrame, UnmatchedLineMarksTargetsModified)
{
    run("ADD CUBE 1 1 1");
    run("ADD CUBE 1 1 1");
    for (int n = 0; n < 2; ++n) scene->worldObjects[n]->modified = 0;
    EXPECT_FALSE(run("NOTHING AT ALL"));
    EXPECT_EQ(scene->worldObjects[1]->modified, 1);  // the current object
    EXPECT_EQ(scene->worldObjects[0]->modified, 0);
    run("SETSEL SELECTION");
    scene->worldObjects[1]->modified = 0;
    duzAzedovSelectionFlags[0] = 1;
    EXPECT_FALSE(run("NOTHING"));
    EXPECT_EQ(scene->worldObjects[0]->modified, 1);
    EXPECT_EQ(scene->worldObjects[1]->modified, 0);
}

TEST_F(DuzAzedovFrame, SelectionModeWithoutFlagsMarksNothing)
{
    run("ADD CUBE 1 1 1");
    run("SETSEL SELECTION");
    scene->worldObjects[0]->modified = 0;
    EXPECT_FALSE(run("NOTHING"));
    EXPECT_EQ(scene->worldObjects[0]->modified, 0);
}

TEST_F(DuzAzedovFrame, LongLinesAndWordsAreCut)
{
    std::string line = "SETNAMES " + std::string(200, 'N') + " ";
    while (line.size() < 3000) line += "WORD ";
    EXPECT_TRUE(run("ADD CUBE 1 1 1"));
    EXPECT_TRUE(run(line));
    EXPECT_EQ(std::strlen(scene->worldObjects[0]->name), 127u);
    EXPECT_EQ(std::string(scene->worldObjects[0]->name).substr(0, 2), " N");
    std::string unclosed = "SETNAMES (" + std::string(2990, 'p');
    EXPECT_TRUE(run(unclosed));
}

TEST_F(DuzAzedovFrame, ModifiedLineIsCleanedInPlace)
{
    char line[] = "STYLE2\r\n";
    EXPECT_TRUE(runDuzAzedovLine(line, scene));
    EXPECT_STREQ(line, "STYLE2");
    EXPECT_EQ(duzAzedovStyle, 1);
    EXPECT_FALSE(runDuzAzedovLine(nullptr, scene));
    EXPECT_FALSE(runDuzAzedovLine(line, nullptr));
}

TEST_F(DuzAzedovFrame, StoreKeeps512LinesOf127Characters)
{
    EXPECT_EQ(duzAzedovStoreText("STYLE2"), 1);
    EXPECT_EQ(duzAzedovStoreText("\n  ADD CUBE 1 1 1\n\n\tTPOSX\n"), 2);
    EXPECT_EQ(duzAzedovStoredLineCount(), 3);
    EXPECT_STREQ(duzAzedovStoredLine(1), "ADD CUBE 1 1 1");
    EXPECT_EQ(duzAzedovStoredLine(3), nullptr);
    EXPECT_EQ(duzAzedovStoredLine(-1), nullptr);
    EXPECT_EQ(duzAzedovStoreText(std::string(1000, 'L').c_str()), 1);
    EXPECT_EQ(std::strlen(duzAzedovStoredLine(3)), 127u);
    std::string many;
    for (int i = 0; i < 600; ++i) many += "GHOST\n";
    EXPECT_EQ(duzAzedovStoreText(many.c_str()), kDuzAzedovStoredLines - 4);
    EXPECT_EQ(duzAzedovStoredLineCount(), kDuzAzedovStoredLines);
    duzAzedovCleanLines();
    EXPECT_EQ(duzAzedovStoredLineCount(), 0);
}

TEST_F(DuzAzedovFrame, RunningTheStoreResetsStyleAndKeepsTheLines)
{
    duzAzedovStoreText("STYLE2\nPOS3\nADD CUBE 1 1 1\nTPOSX");
    duzAzedovRunLines(scene);
    ASSERT_EQ(scene->worldCount, 1);
    EXPECT_FLOAT_EQ(scene->worldObjects[0]->position.x, -0.5f);
    EXPECT_EQ(duzAzedovStyle, 0);
    EXPECT_EQ(duzAzedovPlacementMode, 0);
    EXPECT_EQ(duzAzedovStoredLineCount(), 4);
    duzAzedovRunLines(scene);
    EXPECT_EQ(scene->worldCount, 2);
}

TEST_F(DuzAzedovFrame, CurrentTargetPositionReadsTheMainScene)
{
    EXPECT_FLOAT_EQ(currentTargetPosition().x, 0.0f);
    run("ADD CUBE 2 2 2");
    scene->worldObjects[0]->position = {3, 4, 5};
    const Vector3 p = currentTargetPosition();
    EXPECT_FLOAT_EQ(p.x, 3.0f);
    EXPECT_FLOAT_EQ(p.z, 5.0f);
    EXPECT_FLOAT_EQ(scene->worldObjects[0]->worldBox[0], 2.0f);  // world min x
    EXPECT_FLOAT_EQ(scene->worldObjects[0]->worldBox[1], 4.0f);
    scene->currentObject = -1;
    EXPECT_FLOAT_EQ(currentTargetPosition().y, 0.0f);
    MeshObject* empty = newMeshObject();
    scene->currentObject = appendSceneWorldObject(scene, empty);
    currentTargetPosition();
    EXPECT_FLOAT_EQ(empty->worldBox[0], 10000.0f);
    EXPECT_FLOAT_EQ(empty->worldBox[1], -10000.0f);
}

}  // namespace
