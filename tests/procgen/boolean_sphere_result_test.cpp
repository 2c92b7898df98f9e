// The boolean commands on the benchmark's operands (two overlapping 4,900-face
// spheres of kind 1) give exactly the meshes they gave before the clean-up and
// the workers' storage were made cheaper: every object of the world table is
// hashed (positions, normals, texture coordinates, colours, corners, face
// normals, groups, textures, tags) and compared with the figures recorded
// from the earlier build, also with the player's start-up heap settings.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>

#include "platform/heap_settings.h"
#include "procgen/boolean_commands.h"
#include "procgen/modelling_state.h"
#include "tests/procgen/boolean_world_hash.h"
#include "tests/procgen/duzazedov_fixture.h"

namespace {

using namespace duzazedov_harness;
using namespace boolean_world_hash;

struct Case {
    const char* line;
    int ghost;
    uint64_t expected;
    bool heapKept = false;  // with the player's start-up heap settings
};

void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.line << " ghost " << c.ghost << (c.heapKept ? " heap kept" : "");
}

class BooleanSphereResult : public SceneFixture, public ::testing::WithParamInterface<Case> {};

TEST_P(BooleanSphereResult, GivesTheRecordedMeshes)
{
    const Case& c = GetParam();
    if (c.heapKept) keepFreedHeapMemory();
    placeSpheres(scene);
    ASSERT_EQ(scene->worldObjects[0]->faceCount, 4900);
    const int32_t savedGhost = ghostSwitch;
    ghostSwitch = c.ghost;
    EXPECT_TRUE(run(c.line));
    ghostSwitch = savedGhost;
    ASSERT_GE(scene->worldCount, 2);
    EXPECT_EQ(hashWorld(scene), c.expected) << std::hex << hashWorld(scene);
}

INSTANTIATE_TEST_SUITE_P(Commands, BooleanSphereResult,
                         ::testing::Values(Case{"BOOLEAN SUB", 0, kSphereSubHash},
                                           Case{"BOOLEAN ADD", 0, 0x1410b53e5c3358feull},
                                           Case{"BOOLEAN ADD", 1, 0x66145d9e03ab05a2ull},
                                           Case{"WAZABOOL", 0, 0xbd52698da0e1b8e0ull},
                                           Case{"BOOLEAN SUB", 0, kSphereSubHash, true},
                                           Case{"BOOLEAN ADD", 1, 0x66145d9e03ab05a2ull, true}));

}  // namespace
