// Golden generation-command runs: each case is a file of lines run on an
// empty main scene from the start of the random table with the left shift
// key up, compared with the canonical dump of the objects it leaves.
// KRU_UPDATE_GOLDEN=1 rewrites the expected dumps.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "tests/procgen/duzazedov_harness.h"

namespace {

using namespace duzazedov_harness;

struct GoldenCase {
    const char* name;
};

class DuzAzedovGolden : public ::testing::TestWithParam<GoldenCase> {
protected:
    void TearDown() override { resetScene(); }
};

TEST_P(DuzAzedovGolden, DumpMatches)
{
    const std::string base = std::string(KRU_TEST_DATA_DIR) + "/duzazedov/" + GetParam().name;
    const std::string lines = readFile(base + ".lines");
    ASSERT_FALSE(lines.empty()) << base;
    resetScene(0);
    runLines(lines);
    const std::string dump = dumpScene();
    if (const char* update = std::getenv("KRU_UPDATE_GOLDEN"); update && *update == '1') {
        std::ofstream(base + ".dump", std::ios::binary) << dump;
    }
    EXPECT_EQ(dump, readFile(base + ".dump"));
}

INSTANTIATE_TEST_SUITE_P(Cases, DuzAzedovGolden,
                         ::testing::Values(GoldenCase{"cube_rot_y"}, GoldenCase{"sphere_torus_duplicate"},
                                           GoldenCase{"convert_to_added"}, GoldenCase{"style2_merge"},
                                           GoldenCase{"select_delete"}, GoldenCase{"cube_nurbs_mapper_reduce"},
                                           GoldenCase{"sphere_lod_steps_bevel"},
                                           GoldenCase{"randomize_tessellate_degen"}, GoldenCase{"place_merge_face"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
