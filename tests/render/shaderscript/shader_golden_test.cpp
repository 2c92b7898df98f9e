// The GLSL programs of the corpus stay byte for byte what they were before
// the writers of the other targets joined the compiler: data/golden holds,
// per effect, pass%d.vert and pass%d.frag as kru-shader wrote them then
// (compile mode -1, the player's flag word).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "shader_test_util.h"

namespace fs = std::filesystem;

namespace {

using shadertest::readText;

TEST(ShaderGolden, CorpusGlslIsUnchanged)
{
    fs::path data(KRU_TEST_DATA_DIR);
    int compared = 0;
    for (const auto& entry : fs::directory_iterator(data / "corpus")) {
        if (entry.path().extension() != ".fx") continue;
        fs::path golden = data / "golden" / entry.path().stem();
        ASSERT_TRUE(fs::is_directory(golden)) << golden;
        shadertest::Compiled compiled(readText(entry.path()));
        ASSERT_TRUE(compiled.ok) << entry.path() << ": " << compiled.message();
        int passes = getShaderPassCount(compiled.c);
        for (int p = 0; p < passes; p++) {
            std::string stem = "pass" + std::to_string(p);
            EXPECT_EQ(compiled.vertex(p), readText(golden / (stem + ".vert"))) << entry.path() << " " << stem;
            EXPECT_EQ(compiled.fragment(p), readText(golden / (stem + ".frag"))) << entry.path() << " " << stem;
            compared++;
        }
        EXPECT_FALSE(fs::exists(golden / ("pass" + std::to_string(passes) + ".vert"))) << golden;
    }
    EXPECT_GE(compared, 19);
}

}  // namespace
