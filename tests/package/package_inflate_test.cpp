// Inflate bounds of a load: a block declaring more raw bytes than its section
// can use, or than one load may inflate, is refused before it is inflated,
// the load fails with one line naming the section, and real packages load
// as before.
#include <dirent.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "assets/block_stream.h"
#include "package/package_header.h"
#include "package/package_inflate.h"
#include "package/package_lightmaps.h"
#include "package/package_objects.h"
#include "package/package_vegetals.h"
#include "package_test_support.h"
#include "scene/scene_package_state.h"
#include "scene/scene_work_state.h"
#include "scene/texture_decoding.h"

using namespace packagetest;

namespace {

// Deflate bits, least significant first; Huffman codes go most significant first.
struct BitWriter {
    std::vector<uint8_t> bytes;
    uint64_t pending = 0;
    int count = 0;
    void put(uint32_t value, int n)
    {
        pending |= uint64_t(value) << count;
        count += n;
        while (count >= 8) {
            bytes.push_back(uint8_t(pending));
            pending >>= 8;
            count -= 8;
        }
    }
    void code(uint32_t value, int n)
    {
        uint32_t reversed = 0;
        for (int i = 0; i < n; i++) reversed |= ((value >> i) & 1u) << (n - 1 - i);
        put(reversed, n);
    }
    void align()
    {
        if (count > 0) put(0, 8 - count);
    }
};

// A framed package block (stored size, raw size, then the deflate stream and
// its Adler-32, without zlib's two header bytes) of raw zero bytes: one
// fixed-code block of a literal zero and matches of 258 at distance 1, so
// 1 GiB takes about 6.5 MB and is made in milliseconds.
std::vector<uint8_t> zeroBlock(uint32_t raw)
{
    BitWriter w;
    w.bytes.reserve(size_t(raw / 258) * 13 / 8 + 64);
    w.put(1, 1);  // the last block
    w.put(1, 2);  // fixed codes
    uint32_t left = raw;
    if (left > 0) {
        w.code(0x30, 8);  // literal 0
        left--;
    }
    for (; left >= 258; left -= 258) {
        w.code(0xC5, 8);  // length 258 (code 285)
        w.code(0, 5);     // distance 1
    }
    for (; left > 0; left--) w.code(0x30, 8);
    w.code(0, 7);  // end of block
    w.align();
    uint32_t adler = (uint32_t(uint64_t(raw) % 65521) << 16) | 1u;  // a stays 1 over zeros
    for (int shift = 24; shift >= 0; shift -= 8) w.bytes.push_back(uint8_t(adler >> shift));
    std::vector<uint8_t> framed(8);
    uint32_t stored = uint32_t(w.bytes.size());
    for (int i = 0; i < 4; i++) {
        framed[size_t(i)] = uint8_t(stored >> (8 * i));
        framed[size_t(4 + i)] = uint8_t(raw >> (8 * i));
    }
    framed.insert(framed.end(), w.bytes.begin(), w.bytes.end());
    return framed;
}

void putLe32(std::vector<uint8_t>& bytes, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; i++) bytes[at + size_t(i)] = uint8_t(value >> (8 * i));
}

// A header with the magic and every section absent.
std::vector<uint8_t> emptyHeader()
{
    std::vector<uint8_t> bytes(kPackageHeaderBytes, 0);
    std::memcpy(bytes.data(), "KRU", 4);
    return bytes;
}

// A package whose only section is version 3 vegetals held in the block.
std::vector<uint8_t> vegetalsPackage(const std::vector<uint8_t>& block)
{
    std::vector<uint8_t> bytes = emptyHeader();
    bytes[329] = 3;  // vegetalsVersion
    bytes.insert(bytes.end(), block.begin(), block.end());
    return bytes;
}

// A package with one world object in its own block, encoding 1 (16-bit counts).
std::vector<uint8_t> worldObjectPackage(const std::vector<uint8_t>& block)
{
    std::vector<uint8_t> bytes = emptyHeader();
    putLe32(bytes, 260, 3);  // worldObjectsVersion: a block per object
    bytes[332] = 1;          // objectEncoding
    std::vector<uint8_t> count(4);
    putLe32(count, 0, 1);
    bytes.insert(bytes.end(), count.begin(), count.end());
    bytes.insert(bytes.end(), block.begin(), block.end());
    return bytes;
}

// The lines a load logged, and its result.
struct LoggedLoad {
    uint8_t result = 0;
    std::string log;
};

LoggedLoad loadLogged(SceneContext* scene, const std::vector<uint8_t>& bytes)
{
    char* text = nullptr;
    size_t size = 0;
    FILE* log = open_memstream(&text, &size);
    setPackageLoadLog(log);
    LoggedLoad out;
    out.result = loadBytes(scene, bytes, From::Memory);
    setPackageLoadLog(stderr);
    std::fclose(log);
    out.log.assign(text, size);
    std::free(text);
    return out;
}

int countLines(const std::string& text) { return int(std::count(text.begin(), text.end(), '\n')); }

long residentBytes()
{
    long pages = 0, resident = 0;
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return -1;
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = -1;
    std::fclose(f);
    return resident * sysconf(_SC_PAGESIZE);
}

class PackageInflateTest : public ::testing::Test {
protected:
    void SetUp() override { resetProcessValues(); }
    void TearDown() override
    {
        setPackageInflateLimit(0);
        resetProcessValues();
    }
};

TEST_F(PackageInflateTest, TheZeroBlockInflatesToItsZeros)
{
    // The generator of the hostile blocks makes real streams: these inflate.
    for (uint32_t raw : {1u, 258u, 259u, 100000u}) {
        SCOPED_TRACE(raw);
        std::vector<uint8_t> block = zeroBlock(raw);
        BlockReader reader;
        blockReaderInit(&reader);
        blockReaderLoadFromMemory(&reader, block.data(), block.size());
        ASSERT_FALSE(reader.failed);
        ASSERT_EQ(reader.size, int32_t(raw));
        EXPECT_EQ(std::count(reader.data, reader.data + raw, uint8_t(0)), long(raw));
        freeDataBlock(&reader);
    }
}

TEST_F(PackageInflateTest, OneGibZeroBlockIsRefusedBeforeInflating)
{
    std::vector<uint8_t> package = vegetalsPackage(zeroBlock(1u << 30));
    ASSERT_LT(package.size(), size_t(8) << 20);
    // The load runs in a child, whose peak resident size is its own.
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(pipeEnds[0]);
        LoadedScenePtr scene = makeLoadedScene();
        long before = residentBytes();
        LoggedLoad load = loadLogged(scene.get(), package);
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        long growth = usage.ru_maxrss * 1024 - before;
        std::string report = std::to_string(load.result) + " " + std::to_string(growth) + " " + load.log;
        ssize_t written = write(pipeEnds[1], report.data(), report.size());
        _exit(written == ssize_t(report.size()) ? 0 : 1);
    }
    close(pipeEnds[1]);
    std::string report;
    char buffer[4096];
    ssize_t n;
    while ((n = read(pipeEnds[0], buffer, sizeof buffer)) > 0) report.append(buffer, size_t(n));
    close(pipeEnds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << report;
    int result = -1;
    long growth = -1;
    int consumed = 0;
    ASSERT_EQ(std::sscanf(report.c_str(), "%d %ld %n", &result, &growth, &consumed), 2) << report;
    std::string log = report.substr(size_t(consumed));
    EXPECT_EQ(result, kPackageLoadFailed);
    EXPECT_LT(growth, 100L << 20) << "peak resident growth of the load";
    EXPECT_EQ(countLines(log), 1) << log;
    EXPECT_NE(log.find("vegetals section declares 1073741824 bytes, more than the section can use"), std::string::npos)
        << log;
}

TEST_F(PackageInflateTest, BlocksPastTheirSectionBoundAreRefusedAndAtItLoad)
{
    const uint64_t vegetals = 4 + uint64_t(kScenePlants) * 128;  // 128 bytes per version 3 entry
    PackageHeader h{};
    h.objectEncoding = 1;
    const uint64_t world =
        meshRecordBound(h, PackageObjectForm::Quantised, worldRecordSizes(h, PackageObjectForm::Quantised));
    ASSERT_EQ(world, kMeshRecordFixedBytes + 65535u * (14 + 12));
    struct Case {
        const char* section;
        std::vector<uint8_t> (*package)(const std::vector<uint8_t>&);
        uint64_t bound;
    };
    const Case cases[] = {{"vegetals", vegetalsPackage, vegetals}, {"world objects", worldObjectPackage, world}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.section);
        LoadedScenePtr scene = makeLoadedScene();
        LoggedLoad over = loadLogged(scene.get(), c.package(zeroBlock(uint32_t(c.bound + 1))));
        EXPECT_EQ(over.result, kPackageLoadFailed);
        EXPECT_EQ(countLines(over.log), 1) << over.log;
        EXPECT_NE(over.log.find(std::string("a block of the ") + c.section + " section declares " +
                                std::to_string(c.bound + 1) + " bytes, more than the section can use (" +
                                std::to_string(c.bound) + ")"),
                  std::string::npos)
            << over.log;
        // At the bound the block is read (zeros: an empty section).
        LoadedScenePtr again = makeLoadedScene();
        LoggedLoad at = loadLogged(again.get(), c.package(zeroBlock(uint32_t(c.bound))));
        EXPECT_NE(at.result, kPackageLoadFailed) << at.log;
        EXPECT_EQ(at.log.find("refused"), std::string::npos) << at.log;
    }
}

TEST_F(PackageInflateTest, TheLoadLimitBoundsEveryBlockOfALoadTogether)
{
    std::vector<uint8_t> bytes = fixture("world_full_blocks");
    LoadedScenePtr reference = makeLoadedScene();
    ASSERT_NE(loadBytes(reference.get(), bytes, From::Memory), kPackageLoadFailed);
    const std::string expected = dumpOf(reference.get());

    setPackageInflateLimit(64);
    LoadedScenePtr limited = makeLoadedScene();
    LoggedLoad refused = loadLogged(limited.get(), bytes);
    EXPECT_EQ(refused.result, kPackageLoadFailed);
    EXPECT_EQ(countLines(refused.log), 1) << refused.log;
    EXPECT_NE(refused.log.find("past the 64 bytes one load may inflate; the package is refused"), std::string::npos)
        << refused.log;

    // The limit is per load: with the default one the same package loads as before.
    setPackageInflateLimit(0);
    EXPECT_EQ(packageInflateLimit(), kPackageDefaultInflateLimit);
    resetProcessValues();
    LoadedScenePtr again = makeLoadedScene();
    LoggedLoad load = loadLogged(again.get(), bytes);
    ASSERT_NE(load.result, kPackageLoadFailed) << load.log;
    EXPECT_EQ(dumpOf(again.get()), expected);
}

// The extra block has its own framing (raw size, stored size, the codec's
// bytes); its raw size counts toward the load's limit too, before decoding.
TEST_F(PackageInflateTest, TheExtraBlockCountsTowardTheLoadLimit)
{
    std::vector<uint8_t> bytes = emptyHeader();
    putLe32(bytes, 280, 1);  // extraBlockPresent
    std::vector<uint8_t> extra(8 + 16, 0x5a);
    putLe32(extra, 0, 1000);  // raw size
    putLe32(extra, 4, 16);    // stored size
    bytes.insert(bytes.end(), extra.begin(), extra.end());

    setPackageInflateLimit(64);
    LoadedScenePtr limited = makeLoadedScene();
    LoggedLoad refused = loadLogged(limited.get(), bytes);
    EXPECT_EQ(refused.result, kPackageLoadFailed);
    EXPECT_EQ(countLines(refused.log), 1) << refused.log;
    EXPECT_NE(refused.log.find("a block of the extra data section declares 1000 bytes, past the 64 bytes one load "
                               "may inflate; the package is refused"),
              std::string::npos)
        << refused.log;

    // Within the limit the block is decoded as before (these bytes are no valid stream: no data).
    setPackageInflateLimit(0);
    resetProcessValues();
    LoadedScenePtr scene = makeLoadedScene();
    LoggedLoad load = loadLogged(scene.get(), bytes);
    EXPECT_NE(load.result, kPackageLoadFailed) << load.log;
    EXPECT_EQ(load.log.find("is refused"), std::string::npos) << load.log;
}

// A package whose one world object (a block of zeros: an object without
// vertices) is followed by a morph-key block of 9 bytes for it, one more than
// such an object can use: a bound known only once the object was inflated.
std::vector<uint8_t> morphKeysPastTheirObject()
{
    std::vector<uint8_t> bytes = worldObjectPackage(zeroBlock(64));
    bytes[344] = 1;                     // morphKeysPresent
    std::vector<uint8_t> object(4, 0);  // the keys of world object 0
    std::vector<uint8_t> block = zeroBlock(9);
    bytes.insert(bytes.end(), object.begin(), object.end());
    bytes.insert(bytes.end(), block.begin(), block.end());
    return bytes;
}

// A package with the extra block alone: `raw` bytes from 16 stored.
std::vector<uint8_t> extraBlockPackage(uint32_t raw)
{
    std::vector<uint8_t> bytes = emptyHeader();
    putLe32(bytes, 280, 1);  // extraBlockPresent
    std::vector<uint8_t> extra(8 + 16, 0x5a);
    putLe32(extra, 0, raw);
    putLe32(extra, 4, 16);
    bytes.insert(bytes.end(), extra.begin(), extra.end());
    return bytes;
}

// A format 2 lightmaps section alone: one entry of side x side pixels (4
// bytes each) as a typed block of `stored` bytes.
std::vector<uint8_t> typedLightmapPackage(int32_t side, uint32_t stored)
{
    std::vector<uint8_t> bytes = emptyHeader();
    putLe32(bytes, 304, 2);  // lightmapsFormat
    std::vector<uint8_t> section(12 + stored, 0x33);
    putLe32(section, 0, uint32_t(side));
    putLe32(section, 4, 1);  // one entry
    putLe32(section, 8, stored);
    bytes.insert(bytes.end(), section.begin(), section.end());
    return bytes;
}

// What a refused load must not change in the scene it was given.
struct SceneState {
    std::string dump;
    std::string path;
    int32_t worldCount, addedCount, plantCount, files;
    const MeshObject* firstWorld;
    const MeshObject* firstAdded;
    const uint8_t* firstStoredImage;
    const char* script;
    int32_t glow;
    float shadowScale;

    static SceneState of(const SceneContext* scene)
    {
        const uint8_t* image = nullptr;  // the first texture's stored image or pixels
        for (const TextureSlot& slot : scene->textureTables.textures)
            if (slot.inUse && !image) image = slot.storedBytes ? slot.storedBytes : slot.pixels;
        return {dumpOf(scene),          scene->packagePath,     scene->worldCount,
                scene->addedCount,      scene->plantCount,      scene->packageFiles.count,
                scene->worldObjects[0], scene->addedObjects[0], image,
                scene->scriptTexts[0],  mainScene.glowValue,    shadowMapScaleSetting};
    }
};

void expectSame(const SceneState& before, const SceneState& after)
{
    EXPECT_EQ(after.path, before.path);
    EXPECT_EQ(after.worldCount, before.worldCount);
    EXPECT_EQ(after.addedCount, before.addedCount);
    EXPECT_EQ(after.plantCount, before.plantCount);
    EXPECT_EQ(after.files, before.files);
    // The very objects, images and script text: nothing was freed and made again.
    EXPECT_EQ(after.firstWorld, before.firstWorld);
    EXPECT_EQ(after.firstAdded, before.firstAdded);
    EXPECT_EQ(after.firstStoredImage, before.firstStoredImage);
    EXPECT_EQ(after.script, before.script);
    EXPECT_EQ(after.glow, before.glow);
    EXPECT_EQ(after.shadowScale, before.shadowScale);
    EXPECT_EQ(after.dump, before.dump);
}

// A package refused while it loads, for any of the reasons a load refuses
// one, leaves the scene it was given as it was: the check finds the refusal
// before the scene is reset or cleared, and the one line is logged as before.
TEST_F(PackageInflateTest, ARefusedPackageLeavesTheLoadedSceneAsItWas)
{
    std::vector<uint8_t> unknownLayout = emptyHeader();
    unknownLayout[337] = 9;  // keyframesVersion
    struct Case {
        const char* kind;
        std::vector<uint8_t> bytes;  // empty: a path that does not open
        uint64_t limit;              // the load's inflate limit (0: the default)
        const char* line;
    };
    const Case cases[] = {
        {"cannot open", {}, 0, "Cannot open package "},
        {"unknown section layout", unknownLayout, 0, "keyframesVersion is 9; this reader knows no such section layout"},
        {"section bound", vegetalsPackage(zeroBlock(4 + uint32_t(kScenePlants) * 128 + 1)), 0,
         "a block of the vegetals section declares 1048581 bytes, more than the section can use (1048580)"},
        {"bound from an inflated object", morphKeysPastTheirObject(), 0,
         "a block of the morph keys section declares 9 bytes, more than the section can use (8)"},
        {"load limit", fixture("world_full_blocks"), 64,
         "past the 64 bytes one load may inflate; the package is refused"},
        {"extra block past the limit", extraBlockPackage(1000), 64,
         "a block of the extra data section declares 1000 bytes, past the 64 bytes"},
        {"lightmap block past the limit", typedLightmapPackage(8, 16), 64,
         "a block of the lightmaps section declares 256 bytes, past the 64 bytes"},
    };
    const std::string bad = fixtureDir() + "/no-such-package.pak";
    for (From from : {From::Memory, From::MemoryPackage}) {
        LoadedScenePtr scene = makeLoadedScene();
        // A deferred-texture load keeps the stored images, whose buffers are compared.
        ASSERT_NE(loadFixture(scene.get(), "full", kKeepLoadData), kPackageLoadFailed);
        waitForSceneDecodeJobs(scene.get());  // the deferred images decode in the background
        mainScene.glowValue = 1234;
        shadowMapScaleSetting = 7.5f;
        const SceneState before = SceneState::of(scene.get());
        ASSERT_GT(before.worldCount, 0);
        ASSERT_GT(before.addedCount, 0);
        ASSERT_NE(before.firstStoredImage, nullptr);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.kind) + (from == From::Memory ? " (memory)" : " (memory package)"));
            setPackageInflateLimit(c.limit);
            char* text = nullptr;
            size_t size = 0;
            FILE* log = open_memstream(&text, &size);
            setPackageLoadLog(log);
            uint8_t result =
                c.bytes.empty() ? loadScenePackage(scene.get(), bad.c_str(), 0) : loadBytes(scene.get(), c.bytes, from);
            setPackageLoadLog(stderr);
            std::fclose(log);
            std::string lines(text, size);
            std::free(text);
            setPackageInflateLimit(0);
            EXPECT_EQ(result, kPackageLoadFailed);
            EXPECT_EQ(countLines(lines), 1) << lines;
            EXPECT_NE(lines.find(c.line), std::string::npos) << lines;
            // The memory package is used once, as by any load.
            EXPECT_EQ(memoryPackage.bytes, nullptr);
            expectSame(before, SceneState::of(scene.get()));
        }
        // And the scene still takes a good package.
        ASSERT_NE(loadFixture(scene.get(), "world_full_blocks"), kPackageLoadFailed);
        EXPECT_NE(dumpOf(scene.get()), before.dump);
    }
}

// The check before a load logs nothing of a package it lets through: the
// lines a section logs once per process still reach the log, from the load.
TEST_F(PackageInflateTest, TheCheckKeepsTheLinesOfAGoodPackageForTheLoad)
{
    setVegetalRoutines(nullptr);  // no generator: the vegetals' one line is due
    LoadedScenePtr scene = makeLoadedScene();
    LoggedLoad load = loadLogged(scene.get(), fixture("vegetals_3"));
    ASSERT_NE(load.result, kPackageLoadFailed) << load.log;
    EXPECT_EQ(countLines(load.log), 1) << load.log;
    EXPECT_NE(load.log.find("no vegetation generator is installed"), std::string::npos) << load.log;
    EXPECT_NE(scene->plantDescriptions[0], nullptr);
}

// A typed lightmap block whose raw size no deflate stream of its stored
// bytes can reach is passed over, as by the other inflating readers: not
// decoded and not charged to the load (a plausible one within the limit is).
TEST_F(PackageInflateTest, AnImplausibleTypedLightmapBlockIsPassedOver)
{
    setPackageInflateLimit(1u << 20);
    // 1,024 x 1,024 x 4 bytes (4 MiB) from one stored byte.
    LoadedScenePtr scene = makeLoadedScene();
    LoggedLoad load = loadLogged(scene.get(), typedLightmapPackage(1024, 1));
    EXPECT_NE(load.result, kPackageLoadFailed) << load.log;
    EXPECT_EQ(load.log.find("is refused"), std::string::npos) << load.log;
    EXPECT_EQ(lastLightmapLoadReport().entries, 1);
    // Within the ratio (4,096 stored bytes) the block is charged: past the limit.
    LoadedScenePtr again = makeLoadedScene();
    LoggedLoad charged = loadLogged(again.get(), typedLightmapPackage(1024, 4096));
    EXPECT_EQ(charged.result, kPackageLoadFailed) << charged.log;
    EXPECT_NE(charged.log.find("a block of the lightmaps section declares 4194304 bytes, past the 1048576 bytes"),
              std::string::npos)
        << charged.log;
}

TEST_F(PackageInflateTest, NoFixtureIsRefused)
{
    // Every package the writer fixtures hold, malformed ones too, stays within
    // its sections' bounds.
    DIR* dir = opendir(fixtureDir().c_str());
    ASSERT_NE(dir, nullptr);
    int loaded = 0;
    while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (!isWrittenFixture(name)) continue;
        SCOPED_TRACE(name);
        resetProcessValues();
        LoadedScenePtr scene = makeLoadedScene();
        LoggedLoad load = loadLogged(scene.get(), readFile(fixtureDir() + "/" + name));
        EXPECT_EQ(load.log.find("is refused"), std::string::npos) << load.log;
        loaded++;
    }
    closedir(dir);
    EXPECT_GT(loaded, 50);
}

}  // namespace

namespace {

// One record read by readSectionRecordInto from a source, and what it left.
struct RecordRead {
    bool held = false, refused = false;
    uint32_t storedSize = 0, rawSize = 0;
    std::vector<uint8_t> data;  // the stored bytes with their lead and slack, when held
    uint64_t inflated = 0;      // charged to the load
    uint64_t left = 0;          // bytes the source still held
    bool operator==(const RecordRead&) const = default;
};

uint8_t* testRecordStorage(size_t bytes)
{
    static std::vector<std::vector<uint8_t>> store;
    store.emplace_back(bytes, 0xEE);  // not zero: the read must write the slack
    return store.back().data();
}

enum class Source { MemoryBlock, MemoryPackage, File };

RecordRead readOneRecord(const std::vector<uint8_t>& bytes, Source from, uint64_t bytesLeft, uint64_t bound, bool keep,
                         const std::string& dir)
{
    RecordRead out;
    PackageInflateScope scope("records");
    PackageSource memory = packageSourceFromMemory(bytes.data(), uint32_t(bytes.size()));
    PackageSource* source = &memory;
    std::string path = dir + "/record.bin";
    if (from == Source::MemoryPackage) setMemoryPackage(bytes.data(), int32_t(bytes.size()));
    if (from == Source::File) {
        FILE* f = std::fopen(path.c_str(), "wb");
        if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        source = packageSourceOpen(path.c_str(), "rb");
    }
    CompressedBlock record{};
    out.held = readSectionRecordInto(&record, from == Source::MemoryPackage ? nullptr : source, bytesLeft, bound,
                                     "records", &out.refused, keep ? testRecordStorage : nullptr);
    out.storedSize = record.storedSize;
    out.rawSize = record.rawSize;
    if (record.data) out.data.assign(record.data, record.data + record.storedSize + 2 + kBlockInputSlack);
    out.inflated = scope.inflated();
    out.left = packageSourceRemaining(from == Source::MemoryPackage ? nullptr : source);
    if (from == Source::MemoryPackage) setMemoryPackage(nullptr, 0);
    if (from == Source::File) packageSourceClose(source);
    return out;
}

std::vector<uint8_t> frame(uint32_t stored, uint32_t raw, size_t bodyBytes)
{
    std::vector<uint8_t> b;
    for (uint32_t v : {stored, raw})
        for (int i = 0; i < 4; i++) b.push_back(uint8_t(v >> (8 * i)));
    for (size_t i = 0; i < bodyBytes; i++) b.push_back(uint8_t(i * 7 + 1));
    return b;
}

}  // namespace

// A memory source's records are looked at in place instead of read through
// the source's copy: every kind of frame reads, skips, refuses and charges
// alike from a memory block, the memory package and a file, kept or read past.
TEST_F(PackageInflateTest, RecordsReadInPlaceAsThroughTheSource)
{
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        uint64_t bound;
        bool held;
    };
    std::vector<uint8_t> cut = frame(3, 9, 0);
    cut.resize(5);
    const Case cases[] = {
        {"a record and what follows", frame(20, 300, 40), kSectionUnbounded, true},
        {"a header cut short", cut, kSectionUnbounded, false},
        {"no bytes at all", {}, kSectionUnbounded, false},
        {"stored size 0", frame(0, 10, 12), kSectionUnbounded, false},
        {"raw size 0", frame(10, 0, 12), kSectionUnbounded, false},
        {"past the section's bound", frame(10, 100, 12), 99, false},
        {"at the section's bound", frame(10, 100, 12), 100, true},
        {"more stored bytes than the source holds", frame(30, 40, 12), kSectionUnbounded, false},
        {"an implausible raw size, read past", frame(2, 1u << 29, 10), kSectionUnbounded, false},
    };
    const std::string dir = makeTestFolder("records_");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (bool keep : {true, false}) {
            SCOPED_TRACE(keep ? "kept" : "read past");
            const RecordRead file = readOneRecord(c.bytes, Source::File, c.bytes.size(), c.bound, keep, dir);
            EXPECT_EQ(file.held, c.held);
            EXPECT_EQ(file.refused, c.bound == 99);
            for (Source from : {Source::MemoryBlock, Source::MemoryPackage}) {
                SCOPED_TRACE(int(from));
                EXPECT_TRUE(readOneRecord(c.bytes, from, c.bytes.size(), c.bound, keep, dir) == file);
            }
        }
    }
    // The bytes left as the caller counts them bound the record, not the bytes there.
    const std::vector<uint8_t> whole = frame(20, 300, 40);
    for (uint64_t counted : {uint64_t(27), uint64_t(28), uint64_t(1000)}) {
        SCOPED_TRACE(counted);
        const RecordRead file = readOneRecord(whole, Source::File, counted, kSectionUnbounded, true, dir);
        EXPECT_EQ(file.held, counted >= 28);
        EXPECT_TRUE(readOneRecord(whole, Source::MemoryBlock, counted, kSectionUnbounded, true, dir) == file);
    }
}
