// Golden tests of the compiled form: each data/dump/NAME.kru is compiled by
// the script runner with --dump (no LOOP() frame is run) and its output must
// equal data/dump/NAME.dump. The statements are chosen so that their form
// does not depend on whether op lists are built: loops, conditions with
// calls or direct cells, switch, returns and recursion, vector and matrix
// assignments, method statements and string intrinsics.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/script_runner.h"

namespace {

const std::string kDumpDir = std::string(KRU_TEST_DATA_DIR) + "/dump/";

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class ScriptDumpGolden : public ::testing::TestWithParam<const char*> {};

TEST_P(ScriptDumpGolden, MatchesGolden)
{
    std::string base = kDumpDir + GetParam();
    std::string source = readFile(base + ".kru");
    std::string expected = readFile(base + ".dump");
    ASSERT_FALSE(source.empty()) << base;
    ASSERT_FALSE(expected.empty()) << base;
    ScriptRunOptions options;
    options.frames = 0;
    options.dump = true;
    ScriptRunCapture run = runScriptCaptured(source, options);
    EXPECT_EQ(run.exitCode, kScriptRunOk) << run.errors;
    EXPECT_EQ(run.output, expected);
}

const char* const kGoldens[] = {"loops", "conditions", "recursion", "vectors", "strings"};

INSTANTIATE_TEST_SUITE_P(Statements, ScriptDumpGolden, ::testing::ValuesIn(kGoldens));

TEST(ScriptDumpGoldenFiles, EveryScriptHasItsGoldenAndIsListed)
{
    std::vector<std::string> listed(std::begin(kGoldens), std::end(kGoldens));
    int scripts = 0;
    for (const auto& entry : std::filesystem::directory_iterator(kDumpDir)) {
        if (entry.path().extension() != ".kru") continue;
        scripts++;
        std::string stem = entry.path().stem().string();
        EXPECT_TRUE(std::filesystem::exists(kDumpDir + stem + ".dump")) << stem;
        EXPECT_NE(std::find(listed.begin(), listed.end(), stem), listed.end()) << stem;
    }
    EXPECT_EQ(scripts, (int)listed.size());
}

}  // namespace
