// The vegetals section (versions 1 to 3, through a recording vegetation
// generator: sharing with the last earlier match, buffer bases, flag 0x2000,
// the vegetation switch) and the node graphs section (m = 0 taking 8 bytes,
// children outside the graph, twice named, 128 at most, 1,024 nodes at most);
// the generator's vegetalFree reaching the end-of-load release.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mesh/bone_tree.h"
#include "mesh/mesh_object.h"
#include "package/object_decode.h"
#include "package/package_nodes.h"
#include "package/package_pools.h"
#include "package/package_vegetals.h"
#include "package_test_support.h"
#include "scene/scene_passes.h"
#include "scene/texture_slots.h"

using namespace packagetest;

// The recording generator: what each call was given.
struct VegetationGenerator {
    int id = 0;
    int initFlag = 1;
    int paramsA[5] = {};
    int paramsB[5] = {};
    int variant = -1;
    int generatedLayer = -1;
    int bufferBase = -1;
    float value9 = 0.0f;
    const VegetationGenerator* sharedFrom = nullptr;
    Vector3 position{};
    int species = -1;
    int freed = 0;  // vegetalFree calls
};

namespace {

std::vector<VegetationGenerator*> made;

VegetationGenerator* fakeInit(RenderDevice*)
{
    auto* g = new VegetationGenerator;
    g->id = int(made.size());
    made.push_back(g);
    return g;
}
void fakeParamsA(VegetationGenerator* g, const int32_t v[5])
{
    for (int i = 0; i < 5; i++) g->paramsA[i] = v[i];
}
void fakeParamsB(VegetationGenerator* g, const int32_t v[5])
{
    for (int i = 0; i < 5; i++) g->paramsB[i] = v[i];
}
void fakeVariant(VegetationGenerator* g, int32_t v) { g->variant = v; }
void fakeClear(VegetationGenerator* g) { g->initFlag = 0; }
bool fakeMatches(VegetationGenerator*, const PlantParameters* p, float v9, const PlantParameters* e, float ev9)
{
    return p->species == e->species && p->growth[0] == e->growth[0] && v9 == ev9;
}
void fakeGenerate(VegetationGenerator* g, const PlantParameters* p, float v9, int base, int layer)
{
    g->generatedLayer = layer;
    g->bufferBase = base;
    g->value9 = v9;
    g->species = p->species;
}
void fakeShare(VegetationGenerator* g, const PlantParameters*, VegetationGenerator* source) { g->sharedFrom = source; }
void fakePosition(VegetationGenerator* g, Vector3 p) { g->position = p; }

const VegetalRoutines kFakeRoutines = {fakeInit,    fakeParamsA,  fakeParamsB, fakeVariant,  fakeClear,
                                       fakeMatches, fakeGenerate, fakeShare,   fakePosition, nullptr};

class PackageContentTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        resetProcessValues();
        setPackageLoadLog(nullptr);
        setVegetalRoutines(&kFakeRoutines);
    }
    void TearDown() override
    {
        setVegetalRoutines(nullptr);
        for (VegetationGenerator* g : made) delete g;
        made.clear();
        setPackageLoadLog(stderr);
        resetProcessValues();
    }
};

void forgetGenerators(SceneContext* s)
{
    for (auto& pair : s->plants) pair[0] = pair[1] = nullptr;
}

TEST_F(PackageContentTest, VegetalsShareWithTheLastEarlierMatch)
{
    for (int version = 1; version <= 3; version++) {
        SCOPED_TRACE(version);
        LoadedScenePtr s = makeLoadedScene();
        loadFixture(s.get(), "vegetals_" + std::to_string(version));
        EXPECT_EQ(s->pointCloudSize, 30 + version);  // the section consumed exactly its block
        ASSERT_EQ(s->plantCount, 5);
        ASSERT_EQ(made.size(), 10u);
        // Vegetal 1 shares with 0; 3 with 1 (the last earlier match); 2 and 4
        // are generated with buffer bases 3 x the vegetals generated before.
        struct Expect {
            int shares;  // -1: generated
            int base;
        };
        const Expect expect[] = {{-1, 0}, {0, -1}, {-1, 3}, {1, -1}, {-1, 6}};
        for (int i = 0; i < 5; i++) {
            SCOPED_TRACE(i);
            for (int layer = 0; layer < 2; layer++) {
                const VegetationGenerator* g = s->plants[i][layer];
                ASSERT_NE(g, nullptr);
                if (expect[i].shares < 0) {
                    EXPECT_EQ(g->generatedLayer, layer);
                    EXPECT_EQ(g->bufferBase, expect[i].base);
                    EXPECT_FLOAT_EQ(g->value9, 9.5f);
                    EXPECT_EQ(g->sharedFrom, nullptr);
                } else {
                    EXPECT_EQ(g->sharedFrom, s->plants[expect[i].shares][layer]);
                    EXPECT_EQ(g->generatedLayer, -1);
                }
                EXPECT_EQ(g->paramsA[0], 18);
                EXPECT_EQ(g->paramsB[4], 27);
                EXPECT_EQ(g->variant, version >= 2 ? i + 1 : -1);
                EXPECT_EQ(g->initFlag, 1);  // camera block 4 sets the vegetation switch
            }
            const auto* d = static_cast<const VegetalDescription*>(s->plantDescriptions[i]);
            ASSERT_NE(d, nullptr);
            EXPECT_EQ(d->textures[9], 27);
            // Value 10: version 3 stores it (truncated), others copy value 0.
            EXPECT_FLOAT_EQ(d->value10, version >= 3 ? 10.0f : float(d->kind));
            EXPECT_FLOAT_EQ(d->values11to17[6], version >= 3 ? 17.0f : 0.0f);
            PlantParameters p = plantParametersOf(*d);
            EXPECT_EQ(p.integers[0], 6);
            EXPECT_EQ(p.integers[1], 7);
            EXPECT_FLOAT_EQ(p.growth8, 8.0f);
        }
        EXPECT_FLOAT_EQ(s->plants[2][0]->position.x, 1.0f);
        forgetGenerators(s.get());
        for (VegetationGenerator* g : made) delete g;
        made.clear();
    }
}

TEST_F(PackageContentTest, GeneratorFreeIsInstalledWithTheRoutines)
{
    VegetalRoutines withFree = kFakeRoutines;
    withFree.free = [](VegetationGenerator* g) { g->freed++; };
    setVegetalRoutines(&withFree);
    LoadedScenePtr s = makeLoadedScene();
    loadFixture(s.get(), "vegetals_2");
    ASSERT_EQ(s->plantCount, 5);
    ASSERT_EQ(made.size(), 10u);
    // The load's own release frees them when its daylight vegetation mode is 0 or more.
    const int atLoad = s->daylightVegetationMode >= 0 ? 1 : 0;
    s->daylightVegetationMode = 0;
    releaseLoadWorkData(s.get());
    for (int i = 0; i < 5; i++)
        for (int layer = 0; layer < 2; layer++) EXPECT_EQ(s->plants[i][layer]->freed, atLoad + 1) << i;
    s->daylightVegetationMode = -1;  // the daylight tree uses no vegetation: nothing is freed
    releaseLoadWorkData(s.get());
    setVegetalRoutines(&kFakeRoutines);  // routines without vegetalFree: nothing is called
    s->daylightVegetationMode = 0;
    releaseLoadWorkData(s.get());
    for (const VegetationGenerator* g : made) EXPECT_EQ(g->freed, atLoad + 1);
    forgetGenerators(s.get());
}

TEST_F(PackageContentTest, SecondaryScenesAndMissingGeneratorsBuildNoPlants)
{
    LoadedScenePtr s = makeLoadedScene();
    loadFixture(s.get(), "vegetals_3", 0x2000);
    EXPECT_EQ(made.size(), 0u);
    EXPECT_EQ(s->plantCount, 0);  // version 3 counts only what it builds
    EXPECT_EQ(s->pointCloudSize, 33);
    loadFixture(s.get(), "vegetals_1", 0x2000);
    EXPECT_EQ(s->plantCount, 5);  // the others take the stored count
    setVegetalRoutines(nullptr);
    loadFixture(s.get(), "vegetals_2");
    EXPECT_EQ(made.size(), 0u);
    EXPECT_EQ(s->plantCount, 5);
    ASSERT_NE(s->plantDescriptions[4], nullptr);
    EXPECT_EQ(static_cast<const VegetalDescription*>(s->plantDescriptions[4])->kind, 4);
}

TEST_F(PackageContentTest, AHugeVegetalCountTakesWhatTheBlockHolds)
{
    LoadedScenePtr s = makeLoadedScene();
    loadFixture(s.get(), "vegetals_count_2g");
    EXPECT_EQ(s->plantCount, 1);
    EXPECT_EQ(s->pointCloudSize, 39);
    forgetGenerators(s.get());
}

TEST_F(PackageContentTest, NodeGraphs)
{
    LoadedScenePtr s = makeLoadedScene();
    loadFixture(s.get(), "node_graphs");
    EXPECT_EQ(s->pointCloudSize, 44);  // an entry of m = 0 took its 8 bytes only
    EXPECT_EQ(s->worldNodeGraphs[0], nullptr);
    EXPECT_EQ(s->worldNodeGraphs[5], nullptr);  // no such world object: consumed, dropped
    ASSERT_EQ(s->worldNodeCounts[1], 3);
    BoneNode** graph = s->worldNodeGraphs[1];
    ASSERT_NE(graph, nullptr);
    EXPECT_EQ(graph[0]->id, 0);
    EXPECT_FLOAT_EQ(graph[0]->pivot.z, 3.0f);
    EXPECT_FLOAT_EQ(graph[1]->pivot.y, 0.5f);
    // Children 1, 2, 1 again and 9 (outside the graph): 1 and 2 once each.
    ASSERT_EQ(graph[0]->childCount, 2);
    EXPECT_EQ(graph[0]->children[0], graph[1]);
    EXPECT_EQ(graph[0]->children[1], graph[2]);
    EXPECT_EQ(graph[1]->childCount, 0);
    EXPECT_EQ(graph[2]->childCount, 1);  // itself; -3 dropped
    EXPECT_EQ(graph[0]->parent, nullptr);

    loadFixture(s.get(), "node_graphs_big");
    EXPECT_EQ(s->pointCloudSize, 44);
    EXPECT_EQ(s->worldNodeGraphs[1], nullptr);  // the new load cleared the old graphs
    ASSERT_EQ(s->worldNodeCounts[0], 1024);
    EXPECT_EQ(s->worldNodeGraphs[0][0]->childCount, 128);
    EXPECT_FLOAT_EQ(s->worldNodeGraphs[0][1023]->pivot.x, 1023.0f);

    loadFixture(s.get(), "node_graphs_count_2g");
    EXPECT_EQ(s->worldNodeGraphs[0], nullptr);
}

TEST_F(PackageContentTest, CutsLoadWithoutCrash)
{
    for (const char* kind : {"vegetals_3", "node_graphs", "vegetals_1"}) {
        SCOPED_TRACE(kind);
        std::vector<uint8_t> whole = fixture(kind);
        LoadedScenePtr s = makeLoadedScene();
        for (size_t n : cutLengths(0, whole.size(), 3)) {  // a sample in the sanitizer builds
            std::vector<uint8_t> cut(whole.begin(), whole.begin() + long(n));
            loadBytes(s.get(), cut, From::Memory);
            ASSERT_LE(s->plantCount, kScenePlants);
            for (int wo = 0; wo < 4; wo++) ASSERT_LE(s->worldNodeCounts[wo], 1024);
        }
        forgetGenerators(s.get());
    }
}

TEST_F(PackageContentTest, AnObjectListedTwiceForItsLodMeshKeepsTheSecond)
{
    for (int workers : {0, 4}) {
        SCOPED_TRACE(workers);
        setObjectDecodeWorkers(workers);
        LoadedScenePtr s = makeLoadedScene();
        loadFixture(s.get(), "lod_listed_twice");
        EXPECT_EQ(s->pointCloudSize, 12);
        ASSERT_EQ(s->addedCount, 1);
        const MeshObject* lod = s->addedObjects[0]->lod;
        ASSERT_NE(lod, nullptr);
        ASSERT_EQ(lod->faceCount, 1);
        EXPECT_EQ(lod->faces[0].texture, 8);
        EXPECT_FLOAT_EQ(lod->vertices[1].pos.x, 3.0f);
    }
    setObjectDecodeWorkers(-1);
}

TEST_F(PackageContentTest, TheFullPackageLoadsEverySectionAlike)
{
    // Every section of the format in one package: the same scene from disk,
    // from memory and from the memory package, at every worker count.
    setVegetalRoutines(nullptr);
    std::vector<uint8_t> whole = fixture("full");
    std::string first;
    for (int workers : {1, 2, 8, 96}) {
        SCOPED_TRACE(workers);
        setObjectDecodeWorkers(workers);
        setPackagePoolProcessorCount(workers);
        for (From from : {From::Disk, From::Memory, From::MemoryPackage}) {
            SCOPED_TRACE(int(from));
            LoadedScenePtr s = makeLoadedScene();
            loadBytes(s.get(), whole, from);
            setMemoryPackage(nullptr, 0);
            std::string dump = dumpOf(s.get());
            if (first.empty()) {
                first = dump;
                EXPECT_EQ(s->pointCloudSize, 250);  // the trailer after every section
                EXPECT_EQ(s->worldCount, 2);
                EXPECT_EQ(s->addedCount, 3);
                EXPECT_EQ(s->lightCount, 2);
                EXPECT_EQ(s->worldNodeCounts[1], 2);
                EXPECT_EQ(s->package.extraDataSize, 3000);
                EXPECT_EQ(s->packageFiles.count, 3);
                EXPECT_NE(s->addedObjects[0]->lod, nullptr);
                EXPECT_EQ(s->addedObjects[2]->lod, nullptr);
                EXPECT_EQ(s->textureTables.textures[5].inUse, 1);
                EXPECT_EQ(s->textureTables.bumps[4].inUse, 1);
                EXPECT_NE(s->plantDescriptions[4], nullptr);
                // Added object 2's text marks its faces' textures (7 and 447)
                // compressed; objects 0 and 1 have no text (5 and 6 stay clear).
                const int32_t* nameFlags = s->textureTables.textureNameFlags;
                EXPECT_EQ(nameFlags[7], kNameFlagCompressed);
                EXPECT_EQ(nameFlags[447], kNameFlagCompressed);
                EXPECT_EQ(nameFlags[5], 0);
                EXPECT_EQ(nameFlags[6], 0);
                EXPECT_NE(dump.find("keyframes version=8 lastKey=2 keys=3 camera=3 world=2 added=3 complete=1"),
                          std::string::npos);
            } else {
                EXPECT_EQ(dump, first);
            }
        }
    }
    setObjectDecodeWorkers(-1);
    setPackagePoolProcessorCount(0);
}

}  // namespace
