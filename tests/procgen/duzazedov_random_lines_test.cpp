// Random lines of keywords, numbers and separators over a fixture scene:
// whatever they say, no line may write past a table, a word or a mesh (run
// under the sanitizers), and the tables stay consistent. KRU_DUZAZEDOV_LINES
// sets how many lines the sweep runs (2,000 by default).
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "mesh/mesh_generators.h"
#include "procgen/edit_commands.h"
#include "tests/procgen/duzazedov_harness.h"

namespace {

using namespace duzazedov_harness;

// Each test glues random words from a token table into lines and runs them against a small
// prepared scene, checking the scene's object tables after every line. The scene is rebuilt at a
// fixed interval, so in between each line meets whatever the earlier ones left behind. Fixed seeds
// make a failing sequence repeatable. The number, bracket and empty tokens mix ordinary values
// with extremes, so keywords often get arguments that are missing, malformed or far out of range.
const char* const kTokens[] = {
    "ADD",
    "CUBE",
    "SPHERE",
    "TORUS",
    "GRID",
    "CONE",
    "DISK",
    "DOME",
    "HALFPIPE",
    "ARC",
    "PRISM",
    "TUNNEL",
    "STAIRS1",
    "ENVIRO",
    "SPHERETRI",
    "CYLINDER",
    "OBJ1",
    "OBJ2",
    "VEGETAL",
    "STYLE1",
    "STYLE2",
    "TOGGLE",
    "ADDED",
    "SELECTION",
    "SETSEL",
    "WORLD",
    "NOSELECTION",
    "CONVERT_TO_WORLD",
    "CONVERT_TO_ADDED",
    "CONVERT",
    "TO",
    "MAPXINF05",
    "COOYNEG",
    "CLEAR",
    "TAG",
    "FACES",
    "VERTICES",
    "SELECT",
    "SET",
    "EMPTY",
    "PLAIN",
    "EXTERIOR",
    "ALLEXTERIOR",
    "METABALLS",
    "POSITIVE",
    "RENAME",
    "NODE",
    "SETNAMES",
    "SMOOTHING",
    "ENVMAPPING",
    "SETMESH",
    "TAGALL",
    "UNTAG",
    "TAGS",
    "RESET",
    "FULLTAGCLOSE",
    "TAGCLOSE",
    "TEXTURE",
    "TEXTUREENV",
    "REFLECT",
    "REFLECTALL",
    "ORIENTATION",
    "VERTICAL",
    "SELECTBYNAMES",
    "SELECTBYTEXTURE",
    "SELECTADDEDBASE",
    "SELECTADDEDSTRICT",
    "SELECTADDEDBYSCRIPT",
    "ALLWORLD",
    "ALLINTERIOR",
    "ALLADDED",
    "INVSELECTION",
    "ROT",
    "X",
    "Y",
    "Z",
    "OPTIMIZE",
    "MERGE",
    "MERGEADDED",
    "DUPLICATE",
    "STAY",
    "DELETE",
    "TPOSX",
    "TNEGY",
    "TPOSZ",
    "RPOSX",
    "RNEGY",
    "RPOSZ",
    "GHOST",
    "ATTR",
    "BOUNDING",
    "CENTER",
    "CENTERSIMILI",
    "BOUNDCENTERSIMILI",
    "RECENTERVERTICES",
    "RECENTERVERTICESCLOSE",
    "ALIGNGROUND",
    "ALIGNMX",
    "ALIGNZ",
    "FLIP",
    "SCALE",
    "MUL",
    "LOADBANK",
    "TEX",
    "++",
    "SPACE",
    "CTRL",
    "0",
    "1",
    "2",
    "3",
    "-1",
    "7",
    "12",
    "90",
    "255",
    "256",
    "0.5",
    "-2.5",
    "1e9",
    "nan",
    "65536",
    "-32769",
    "2147483648",
    "(a b)",
    "(",
    ")",
    "",
    "DEGEN",
    "LINEAR",
    "SPOSX",
    "SNEGY",
    "RETURN",
    "GROUND",
    "TOP",
    "APPLY",
    "ROTATION",
    "ALTER",
    "OBJECT",
    "WOS",
    "XCHG",
    "CREATEFACE",
    "SETTAG15",
    "SETTAG110",
    "SETTAGNORMALRADIUS",
    "SETTEXREF",
    "SETTAGTEX",
    "GROUND",
    "MAPPER",
    "ALL",
    "THIS",
    "SCALE2",
    "RANDOMIZE05",
    "LOD",
    "HALF",
    "REPLACE1",
    "FLATTEN",
    "ADDTOSELECTED",
    "INVNORMALS",
    "SETGLASS",
    "SETDONOTCASTSHADOW",
    "DEL",
    "MAPPING",
    "BOUND",
    "DISPATCHMAP",
    "SORTING",
    "BROKE",
    "WARP",
    "-70000",
    "9000",
    "500",
};

// Checks that both object counts stay within their tables, that every slot below a count is
// filled, and that the world table's first slot past its count is null. Lines are one to six words
// long, and forty of them share a scene, so the default run builds 2000 / 40 = 50 scenes.
TEST(DuzAzedovRandomLines, NoLineBreaksTheScene)
{
    int lines = 2000;
    // Text that atoi reads as 0 gives an empty sweep: the loop is skipped and only the closing
    // reset runs.
    if (const char* n = std::getenv("KRU_DUZAZEDOV_LINES")) lines = std::atoi(n);
    // The standard fixes this generator's output for a given seed, and the plain remainders below
    // keep the choices the same on every platform. Adding a token, or drawing one more number
    // anywhere, changes all the lines that follow.
    std::mt19937 random(85);
    // Counts entries, not distinct words: GROUND is listed twice and so comes up twice as often.
    const int tokenCount = static_cast<int>(sizeof kTokens / sizeof kTokens[0]);
    SceneContext* scene = nullptr;
    for (int i = 0; i < lines; ++i) {
        // True at i = 0, so scene is set before its first use.
        if (i % 40 == 0) {
            scene = resetScene(static_cast<int>(random() & 1));
            runLines(
                "ADD CUBE 1 2 1\nADD SPHERE 1 6\nTPOSX ++\nADD CUBE 2 1 1\nSET EXTERIOR\nDUPLICATE\n"
                "CONVERT_TO_ADDED\nADD PRISM 1 1\n");
            // Bank slot 1 gets a new box after each reset, giving lines that name bank object 1 a
            // mesh to work on.
            MeshObject* bank = newMeshObject();
            buildBoxMesh(bank, 1, 1, 1);
            *objectBankSlot(1) = bank;
        }
        std::string line;
        const int words = 1 + static_cast<int>(random() % 6);
        for (int w = 0; w < words; ++w) {
            // About one gap in thirteen is doubled. An empty token also leaves two separators
            // together: ADD, an empty word and 1 give "ADD", two spaces, "1".
            if (w) line += (random() % 13 == 0) ? "  " : " ";
            line += kTokens[random() % tokenCount];
        }
        // The result is ignored, since a random line may be accepted or refused; only the state it
        // leaves matters.
        run(line);
        // The counts are checked before they serve as loop bounds, so the loops below can't read
        // outside the tables.
        ASSERT_GE(scene->worldCount, 0);
        ASSERT_LE(scene->worldCount, kSceneWorldObjects);
        ASSERT_GE(scene->addedCount, 0);
        ASSERT_LE(scene->addedCount, kSceneAddedObjects);
        for (int n = 0; n < scene->worldCount; ++n) ASSERT_NE(scene->worldObjects[n], nullptr) << line;
        for (int n = 0; n < scene->addedCount; ++n) ASSERT_NE(scene->addedObjects[n], nullptr) << line;
        // A full table has no slot after its last object, so the check is skipped then.
        if (scene->worldCount < kSceneWorldObjects) {
            ASSERT_EQ(scene->worldObjects[scene->worldCount], nullptr) << line;
        }
    }
    resetScene();
}

// The scene-building commands: booleans, generators, conversions, imports,
// lights and scene-wide rows, with the same numbers and separators.
const char* const kBuildTokens[] = {
    "BOOLEAN",
    "ADD",
    "SUB",
    "WAZABOOL",
    "GRID",
    "FRACTAL",
    "SHAPE",
    "SHAPED",
    "RESETSHAPE",
    "BACKUPSHAPE",
    "RESTORESHAPE",
    "CLOUDS",
    "CONVERT",
    "TO",
    "ADDED",
    "FIRST",
    "CONVERT_TO_ADDED_FIRST",
    "IMPORT3D",
    "OPEN",
    "SET",
    "MERGE",
    "GET",
    "CLOSE",
    "LOADBANK",
    "TOP",
    "TEX",
    "GETBANK",
    "SELECTED",
    "MOVETO",
    "EULERS",
    "VERTICES",
    "DUPLICATE",
    "CLOSECLOSE",
    "DETACH",
    "EXTRACT",
    "SELECTLIGHT",
    "ADDLIGHT",
    "FO",
    "REPLACE",
    "LIGHTS",
    "VEGETALS",
    "AS",
    "CREATETAG",
    "IMPOSTORS",
    "IMPOSTORSNOUNDER",
    "VERTICALIMPOSTORS",
    "VERTICALSINGLEIMPOSTORS",
    "BANK",
    "SCENEDISPLACE",
    "MAPPERFULLSCENESCALING",
    "FULLSCENESCALING",
    "LINK",
    "UNLINK",
    "DAYLIGHT",
    "AMBIENT",
    "TOGGLE",
    "SELECTION",
    "FACES",
    "SETREFLECT",
    "SETWATERREFLECT",
    "0",
    "1",
    "2",
    "3",
    "4",
    "5",
    "-1",
    "7",
    "12",
    "90",
    "255",
    "0.5",
    "-2.5",
    "1e9",
    "nan",
    "65536",
    "-70000",
    "9000",
    "2147483647",
    "-2147483648",
    "(1)",
    "(0)",
    "(4)",
    "(a b)",
    "(../x)",
    "(/etc/passwd)",
    "(",
    ")",
    "",
};

// The same sweep over the scene-building words, with longer lines of up to eight words, always
// single-spaced, and a new scene every thirty lines. It checks the upper limits and the filled
// slots, but not the slot past the count.
TEST(DuzAzedovRandomLines, SceneBuildingLinesKeepTheTablesWhole)
{
    int lines = 1500;
    // The same variable drives both sweeps, so setting it replaces this 1500 as well as the other
    // test's 2000.
    if (const char* n = std::getenv("KRU_DUZAZEDOV_LINES")) lines = std::atoi(n);
    std::mt19937 random(89);
    const int tokenCount = static_cast<int>(sizeof kBuildTokens / sizeof kBuildTokens[0]);
    SceneContext* scene = nullptr;
    for (int i = 0; i < lines; ++i) {
        if (i % 30 == 0) {
            scene = resetScene(static_cast<int>(random() & 1));
            // Unlike the first sweep's setup, this one stops before any duplicate or conversion,
            // leaving those to the random lines.
            runLines("ADD CUBE 1 2 1\nADD SPHERE 1 6\nTPOSX ++\nADD CUBE 2 1 1\nSET EXTERIOR\n");
            MeshObject* bank = newMeshObject();
            buildBoxMesh(bank, 1, 1, 1);
            *objectBankSlot(1) = bank;
        }
        std::string line;
        const int words = 1 + static_cast<int>(random() % 8);
        for (int w = 0; w < words; ++w) {
            if (w) line += " ";
            line += kBuildTokens[random() % tokenCount];
        }
        run(line);
        ASSERT_LE(scene->worldCount, kSceneWorldObjects) << line;
        ASSERT_LE(scene->addedCount, kSceneAddedObjects) << line;
        for (int n = 0; n < scene->worldCount; ++n) ASSERT_NE(scene->worldObjects[n], nullptr) << line;
        for (int n = 0; n < scene->addedCount; ++n) ASSERT_NE(scene->addedObjects[n], nullptr) << line;
    }
    // The tokens can form IMPORT3D OPEN, and the loop sends a matching close only by chance, so
    // one is sent here before the final reset.
    run("IMPORT3D CLOSE");
    resetScene();
}

}  // namespace
