// The semantics table of the script language: each case of
// data/semantics.txt is a whole program run through the script runner, its
// echo output compared with the output the language's rules give.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/script_runner.h"
#include "scene/scene_context.h"
#include "scene/texture_slots.h"
#include "tests/scene/texture_slot_in_use.h"

namespace {

// One program with its expectations. A header without settings means one frame and exit code 0.
struct SemanticsCase {
    std::string name;
    int frames = 1;
    int exitCode = 0;
    std::string script;
    std::string output;
    std::vector<std::string> errors;  // texts the error stream must hold
};

// GoogleTest finds this by the argument's type and prints the case's name instead of its raw
// bytes.
void PrintTo(const SemanticsCase& c, std::ostream* os) { *os << c.name; }

// Reads the "=== name [frames=N] [exit=N]" / "--- output" / "--- errors" format.
std::vector<SemanticsCase> loadCases(const char* file)
{
    // The section decides what a line means, and a header is tested for first, so it starts a new
    // case from any section. For example, "=== sum frames=3" gives the name sum, three frames and
    // exit code 0.
    std::vector<SemanticsCase> cases;
    std::ifstream in(std::string(KRU_TEST_DATA_DIR) + "/" + file);
    std::string line;
    enum { kNone, kScript, kOutput, kErrors } section = kNone;
    while (std::getline(in, line)) {
        if (line.rfind("=== ", 0) == 0) {
            SemanticsCase c;
            std::istringstream words(line.substr(4));
            words >> c.name;
            std::string setting;
            while (words >> setting) {
                if (setting.rfind("frames=", 0) == 0) c.frames = std::atoi(setting.c_str() + 7);
                else if (setting.rfind("exit=", 0) == 0) c.exitCode = std::atoi(setting.c_str() + 5);
                else c.name += "_bad_setting_" + setting;  // shows up as a failing case name
            }
            // The case is stored while still empty; the lines that follow fill it through
            // cases.back().
            cases.push_back(c);
            section = kScript;
        } else if (section == kNone) {
            continue;  // comments before the first case
        } else if (line == "--- output") {
            section = kOutput;
        } else if (line == "--- errors") {
            section = kErrors;
        } else if (section != kScript && line.rfind("//", 0) == 0) {
            continue;  // comments between cases
        } else if (section == kScript) {
            // getline drops the newline, so it is put back. Blank lines and // comments are kept
            // here as part of the script.
            cases.back().script += line + "\n";
        } else if (section == kOutput) {
            // Blank lines only separate cases, so an expected output cannot contain one.
            if (!line.empty()) cases.back().output += line + "\n";
        } else if (!line.empty()) {
            cases.back().errors.push_back(line);
        }
    }
    return cases;
}

// Width and height differ, so a mix-up of x and y lands on another byte.
constexpr int kW = 4, kH = 3;

// Gives each test a fresh scene whose texture slots 2 and 3 have known colour and bump bytes, and
// makes it the current scene for the run.
class ScriptSemantics : public ::testing::TestWithParam<SemanticsCase> {
protected:
    void SetUp() override
    {
        tables = sceneTextureTables(&scene);
        savedScene = currentScene;
        savedTextureScene = textureScene;
        currentScene = &scene;
        textureScene = &scene;
        colour2.resize(kW * kH * 4);
        bump2.resize(kW * kH);
        // Bytes follow their index, so a value tells its place: the bump at x = 3, y = 1 is index
        // 7 and holds 70. The largest values, 47 and 110, fit a byte.
        for (int k = 0; k < kW * kH * 4; ++k) colour2[k] = (uint8_t)k;
        for (int k = 0; k < kW * kH; ++k) bump2[k] = (uint8_t)(10 * k);
        colour3.assign(kW * kH * 4, 100);
        bump3.assign(kW * kH, 250);
        // The slots refer to the vectors' own storage, so the vectors are filled first and must
        // not be resized afterwards.
        tables->textures[2] = textureSlotInUse(colour2.data(), kW, kH);
        tables->bumps[2] = textureSlotInUse(bump2.data(), kW, kH);
        tables->textures[3] = textureSlotInUse(colour3.data(), kW, kH);
        tables->bumps[3] = textureSlotInUse(bump3.data(), kW, kH);
    }
    void TearDown() override
    {
        // The scene dies with the fixture, so the globals must stop pointing at it.
        currentScene = savedScene;
        textureScene = savedTextureScene;
    }

    void runCase(const SemanticsCase& c)
    {
        ScriptRunOptions options;
        options.frames = c.frames;
        ScriptRunCapture run = runScriptCaptured(c.script, options);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.errors;
        EXPECT_EQ(run.output, c.output) << "errors:\n" << run.errors;
        for (const std::string& text : c.errors) EXPECT_NE(run.errors.find(text), std::string::npos) << text;
    }

    // Must stay declared before scene: members are initialised in order of declaration, and the
    // reference binds to this record.
    SceneContextPtr sceneRecord = makeSceneContext();  // large: on the heap
    SceneContext& scene = *sceneRecord;
    SceneContext* savedScene = nullptr;
    SceneContext* savedTextureScene = nullptr;
    SceneTextureTables* tables = nullptr;  // the scene's own
    std::vector<uint8_t> colour2, bump2, colour3, bump3;
};

TEST_P(ScriptSemantics, GivesTheLanguagesOutput) { runCase(GetParam()); }

// GoogleTest needs these names to be unique and made of letters, digits and underscores, which
// binds the names in the data file.
std::string caseName(const ::testing::TestParamInfo<SemanticsCase>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Table, ScriptSemantics, ::testing::ValuesIn(loadCases("semantics.txt")), caseName);

// The texture statements write the slot's own bytes and mark the texture
// for upload, a Peek included.
class ScriptTextureBytes : public ScriptSemantics {};

// TEST_F supplies no parameter, so this test runs its own script and must not call GetParam().
TEST_F(ScriptTextureBytes, StatementsChangeTheSlotsBytesAndMarkUploads)
{
    ScriptRunCapture run = runScriptCaptured(
        "pixel h;\nint b;\nvoid OPEN()\n{\nh.Load(2);\n}\n"
        "void LOOP()\n{\nh.Poke(0, 3, 2, 0, 300);\nh.Set(1, 1, 1, 3, 2, 9);\nh.Load(3);\nb = h.Peek(0, 0, 0, 0);\n}\n"
        "void CLOSE()\n{\n}\n");
    EXPECT_EQ(run.exitCode, kScriptRunOk) << run.errors;
    EXPECT_EQ(colour2[(3 + 2 * kW) * 4 + 0], 300 & 0xFF);  // written values keep their low 8 bits
    // Set fills x from 1 up to but not including 3, and y from 1 up to but not including 2, so
    // only indices 5 and 6 become 9.
    EXPECT_EQ(bump2[1 + 1 * kW], 9);
    EXPECT_EQ(bump2[2 + 1 * kW], 9);
    EXPECT_EQ(bump2[3 + 1 * kW], 10 * (3 + 1 * kW));  // x = 3 is the end of the rectangle
    EXPECT_EQ(bump2[1], 10);                          // y = 0 lies outside it
    // The first index is the texture number; the second is 0 for colour and 1 for bump.
    EXPECT_EQ(tables->pendingUploads[2][0], 1);
    EXPECT_EQ(tables->pendingUploads[2][1], 1);
    EXPECT_EQ(tables->pendingUploads[3][0], 1);  // marked by the Peek
    EXPECT_EQ(tables->pendingUploads[3][1], 0);
    EXPECT_EQ(tables->pendingUploads[4][0], 0);
}

TEST(ScriptSemanticsTable, HasEveryCase)
{
    std::vector<SemanticsCase> cases = loadCases("semantics.txt");
    // A data file that cannot be opened yields no cases at all, and this count makes that a
    // failure.
    EXPECT_GE(cases.size(), 19u);
    for (const SemanticsCase& c : cases) {
        EXPECT_FALSE(c.script.empty()) << c.name;
        EXPECT_FALSE(c.output.empty()) << c.name;
        EXPECT_EQ(c.name.find("_bad_setting_"), std::string::npos) << c.name;
    }
}

// Lets the suite have no generated tests without GoogleTest reporting that as an error; the count
// above covers an empty table.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(ScriptSemantics);

}  // namespace
