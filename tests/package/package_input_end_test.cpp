// Where a load's input ended early, as lastPackageInputEnd tells its callers
// (the player's start package, kru-pkgdump, kru-pack --repack): the bundled
// demo package whole, cut inside its header, its scripts and the first world
// object's block, and with that block's deflate stream damaged, each from a
// file and from memory. The sections' offsets come from the independent
// package inspector (tools/pkginspect.py).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>

#include "package_test_support.h"

using namespace packagetest;

namespace {

// The offset and size of a section as the inspector walks it: {-1, 0} when absent.
std::pair<long, long> inspectedSection(const std::string& package, const std::string& name)
{
    std::string command = "'" KRU_PYTHON "' '" KRU_SOURCE_DIR "/tools/pkginspect.py' '" + package + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return {-1, 0};
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
    pclose(pipe);
    std::istringstream lines(text);
    std::string line;
    const std::string head = "section " + name + " offset=";
    while (std::getline(lines, line)) {
        long offset = -1, size = 0;
        if (line.compare(0, head.size(), head) == 0 &&
            std::sscanf(line.c_str() + head.size(), "%ld size=%ld", &offset, &size) == 2)
            return {offset, size};
    }
    return {-1, 0};
}

struct EndCase {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* section;  // null: read to its end
    bool cutShort;
};

TEST(PackageInputEnd, TheFirstSectionWhereTheInputEndedAndWhetherTheFileWasCut)
{
    resetProcessValues();
    const std::vector<uint8_t> demo = readFile(KRU_DEMO_PACKAGE);
    ASSERT_GT(demo.size(), 1000u);
    const auto scripts = inspectedSection(KRU_DEMO_PACKAGE, "script");
    const auto worlds = inspectedSection(KRU_DEMO_PACKAGE, "world-objects");
    ASSERT_GE(scripts.first, 360);
    ASSERT_GT(worlds.second, 12);
    // The world objects: a count, then per object its stored and raw sizes and
    // the deflate stream. A first byte 0xFF opens a block of the reserved type.
    const size_t firstBlock = size_t(worlds.first) + 4;
    uint32_t stored = 0;
    std::memcpy(&stored, &demo[firstBlock], 4);
    ASSERT_GT(stored, 8u);
    std::vector<uint8_t> damaged = demo;
    damaged[firstBlock + 8] = 0xff;
    auto cut = [&](size_t n) { return std::vector<uint8_t>(demo.begin(), demo.begin() + long(n)); };

    const EndCase cases[] = {
        {"whole", demo, nullptr, false},
        {"cut inside the header", cut(200), "header", true},
        {"cut inside the scripts", cut(size_t(scripts.first + scripts.second / 2)), "scripts", true},
        {"cut inside the first world object's stored bytes", cut(firstBlock + 8 + stored - 3), "world objects", true},
        {"cut inside the first world object's sizes", cut(firstBlock + 5), "world objects", true},
        {"a world object's block that does not decode", damaged, "world objects", false},
    };
    LoadedScenePtr scene = makeLoadedScene();
    for (const EndCase& c : cases) {
        for (From from : {From::Disk, From::Memory}) {
            SCOPED_TRACE(std::string(c.what) + (from == From::Disk ? " (file)" : " (memory)"));
            loadBytes(scene.get(), c.bytes, from);
            const PackageInputEnd end = lastPackageInputEnd();
            if (!c.section) {
                EXPECT_EQ(end.section, nullptr) << end.section;
                continue;
            }
            ASSERT_NE(end.section, nullptr);
            EXPECT_STREQ(end.section, c.section);
            EXPECT_EQ(end.cutShort, c.cutShort);
        }
    }
    resetProcessValues();
}

}  // namespace
