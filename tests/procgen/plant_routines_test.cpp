// The plants installed where the package reader, the daylight test and the
// scene records wait for them: a package's plants grown, shared and refused,
// the plant queries, the silhouette, the release; and the interim answers
// without the installation.
#include "procgen/plant_routines.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "mesh/mesh_object.h"
#include "package/package_log.h"
#include "package/package_reader.h"
#include "package/package_vegetals.h"
#include "physics/light_bsp.h"
#include "scene/light_marks.h"
#include "scene/plant_silhouette.h"
#include "scene/scene_clear.h"
#include "scene/scene_context.h"
#include "scene/scene_passes.h"

namespace {

std::string fixture(const char* name) { return std::string(KRU_PACKAGE_FIXTURES) + "/" + name + ".pak"; }

struct SceneFixture : ::testing::Test {
    SceneContext* scene = nullptr;
    FILE* log = nullptr;
    void SetUp() override
    {
        scene = newSceneContext();
        log = std::tmpfile();
        setPackageLoadLog(log);
    }
    void TearDown() override
    {
        clearScene(scene, 1);
        deleteSceneContext(scene);
        setPackageLoadLog(stderr);
        std::fclose(log);
        uninstallPlantRoutines();
    }
    std::string logText()
    {
        std::fflush(log);
        std::rewind(log);
        std::string text;
        for (int c; (c = std::fgetc(log)) != EOF;) text.push_back(char(c));
        return text;
    }
    // The fixture's first plant, grown by the installed routines.
    void growFirstPlant()
    {
        VegetalDescription d{};
        d.kind = 4;
        const float params[9] = {1.0f, 0.6f, 0.08f, 0.5f, 0.4f, 8.0f, 40.0f, 0.3f, 4.0f};
        std::copy(params, params + 9, d.parameters);
        d.value10 = 3.0f;
        const PlantParameters p = plantParametersOf(d);
        PlantParams q = plantParamsFromPackage(p);
        for (int layer = 0; layer < 2; layer++) {
            auto* g = new VegetationGenerator;
            vegetalInit(g);
            q.random = &plantRandomTable;
            g->ownParams = q;
            vegetalGenerate(g, &g->ownParams, 4.0f, 0, layer);
            g->position = {2, 0, 1};
            scene->plants[0][layer] = g;
        }
        scene->plantCount = 1;
    }
};

TEST_F(SceneFixture, APackagesPlantsAreGrownSharedAndRefused)
{
    installPlantRoutines();
    loadScenePackage(scene, fixture("plants_3").c_str(), 0);
    ASSERT_EQ(scene->plantCount, 4);
    for (int p = 0; p < 4; p++)
        for (int layer = 0; layer < 2; layer++) ASSERT_NE(scene->plants[p][layer], nullptr) << p;
    const VegetationGenerator* first = scene->plants[0][0];
    const VegetationGenerator* shared = scene->plants[1][0];
    const VegetationGenerator* third = scene->plants[2][0];
    EXPECT_EQ(first->sharedCopy, 0);
    EXPECT_EQ(shared->sharedCopy, 1);
    EXPECT_EQ(scene->plants[1][1]->sharedCopy, 1);
    EXPECT_EQ(third->sharedCopy, 0);
    EXPECT_FLOAT_EQ(shared->plantMin.y, first->plantMin.y);
    EXPECT_LT(first->plantMin.y, -3.0f);
    EXPECT_FLOAT_EQ(shared->position.x, 5.0f);
    ASSERT_NE(first->slotMesh[0], nullptr);
    EXPECT_EQ(shared->slotMesh[0], first->slotMesh[0]);
    EXPECT_EQ(scene->plants[1][1]->slotMesh[4], scene->plants[0][1]->slotMesh[4]);

    // The third plant was grown with seed offset 3: one generated plant before it.
    PlantParams p = third->ownParams;
    auto bounds = [&](int seed) {
        VegetationGenerator g;
        vegetalInit(&g);
        vegetalGenerate(&g, &p, 4.0f, seed, 0);
        const float y = g.plantMin.x;
        vegetalRelease(&g);
        return y;
    };
    EXPECT_FLOAT_EQ(bounds(3), third->plantMin.x);
    EXPECT_NE(bounds(6), third->plantMin.x);

    // The fourth (12 levels) is refused with one line; its generators hold nothing.
    const VegetationGenerator* refused = scene->plants[3][0];
    EXPECT_FLOAT_EQ(refused->plantMin.x, 10000.0f);
    EXPECT_EQ(refused->slotBuffer[0], nullptr);
    const std::string text = logText();
    EXPECT_NE(text.find("vegetal is skipped (levels outside 0 to 9)"), std::string::npos) << text;
    EXPECT_EQ(text.find("vegetal is skipped"), text.rfind("vegetal is skipped"));

    // The scene records' plant queries read the generators.
    EXPECT_TRUE(scenePlantCounts(scene, 0));
    EXPECT_FALSE(scenePlantCounts(scene, 9));
    PlantShadowBox box{};
    ASSERT_TRUE(scenePlantShadowBox(scene, 2, &box));
    EXPECT_FLOAT_EQ(box.position.x, -5.0f);
    EXPECT_FLOAT_EQ(box.minimum.y, third->plantMin.y);
    EXPECT_FLOAT_EQ(box.p5, 0.4f);
    EXPECT_FALSE(scenePlantShadowBox(scene, 8191, &box));
    Vector3 at{};
    EXPECT_TRUE(scenePlantPosition(scene, 2, &at));
    EXPECT_FLOAT_EQ(at.z, 3.0f);
    EXPECT_FALSE(scenePlantPosition(scene, -1, &at));

    // The day light from straight above: a point under the crown is shaded by
    // the plant's box, one beside it is not.
    scene->dayLightVector = {0.0f, 1.0f, 0.0f};
    const Vector3 under{-5.0f + 0.5f * (box.minimum.x + box.maximum.x), 0.5f,
                        3.0f + 0.5f * (box.minimum.z + box.maximum.z)};
    EXPECT_TRUE(plantBoxShadowsPoint(scene, 2, under));
    EXPECT_FALSE(plantBoxShadowsPoint(scene, 2, {40.0f, 0.5f, 40.0f}));

    // The daylight test asks the installed vegetal entries: a day-light tree
    // whose one wall (the plane x = 0) shades only x <= 0, so a point at
    // x > 0 is in shadow only under a plant.
    scene->worldCount = 1;
    scene->dayLightBsp = newLightBsp();
    ShadowPolygonList polygons;
    PayloadList_construct(&polygons);
    ShadowPolygon* wall = appendShadowPolygon(&polygons, {-1.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}, 1);
    triangleListAppend(&wall->triangles, {{{0, 0, 0}, {0, 1, 0}, {0, 0, 1}}});
    ASSERT_TRUE(addShadowTree(scene->dayLightBsp, &polygons));
    freeShadowPolygons(&polygons);
    PlantShadowBox sharedBox{};
    ASSERT_TRUE(scenePlantShadowBox(scene, 1, &sharedBox));
    const Vector3 underShared{5.0f + 0.5f * (sharedBox.minimum.x + sharedBox.maximum.x), 0.5f,
                              0.5f * (sharedBox.minimum.z + sharedBox.maximum.z)};
    for (int boxSwitch : {0, 1}) {
        scene->daylightTestSwitch = boxSwitch;
        EXPECT_EQ(isPointDaylit(scene, underShared), 0) << boxSwitch;  // plant 1, a shared copy
        EXPECT_EQ(isPointDaylit(scene, {15.0f, 0.5f, 15.0f}), 1) << boxSwitch;
    }
    deleteLightBsp(scene->dayLightBsp);
    scene->dayLightBsp = nullptr;
    scene->worldCount = 0;

    // The end-of-load release frees the slot meshes (the buffers would stay).
    scene->daylightVegetationMode = 0;
    releaseLoadWorkData(scene);
    for (int s = 0; s < kPlantSlots; s++) {
        EXPECT_EQ(first->slotMesh[s], nullptr);
        EXPECT_EQ(shared->slotMesh[s], nullptr);
    }

    // The release frees every generator, shared copies too.
    clearScene(scene, 1);
    for (int p = 0; p < 4; p++) EXPECT_EQ(scene->plants[p][0], nullptr);
}

TEST_F(SceneFixture, SilhouetteAndPartsOfARealPlant)
{
    installPlantRoutines();
    growFirstPlant();
    MeshObject* parts[kPlantSlots] = {};
    ASSERT_EQ(scenePlantParts(scene, 0, parts, kPlantSlots), 5);
    EXPECT_EQ(parts[0], scene->plants[0][0]->slotMesh[0]);
    EXPECT_EQ(scenePlantParts(scene, 0, parts, 2), 0);  // no room
    const uint8_t opaque = 255;
    uint8_t* image = renderVegetalSilhouette(scene, 0, 32, 32, &opaque, 1, 1);
    ASSERT_NE(image, nullptr);
    int covered = 0;
    for (int i = 0; i < 32 * 32; i++) covered += image[i] != 0;
    EXPECT_GT(covered, 10);
    std::free(image);
    releaseScenePlant(scene, 0);
    EXPECT_EQ(scene->plants[0][0], nullptr);
    EXPECT_EQ(scene->plants[0][1], nullptr);
}

TEST_F(SceneFixture, WithoutTheInstallationTheInterimAnswersHold)
{
    uninstallPlantRoutines();
    loadScenePackage(scene, fixture("plants_3").c_str(), 0);
    EXPECT_EQ(scene->plants[0][0], nullptr);
    ASSERT_NE(scene->plantDescriptions[0], nullptr);
    EXPECT_NE(logText().find("no vegetation generator is installed"), std::string::npos);
    // A generator record the scene holds answers only "counts".
    growFirstPlant();
    EXPECT_TRUE(scenePlantCounts(scene, 0));
    MeshObject* parts[kPlantSlots] = {};
    EXPECT_EQ(scenePlantParts(scene, 0, parts, kPlantSlots), 0);
    PlantShadowBox box{};
    EXPECT_FALSE(scenePlantShadowBox(scene, 0, &box));
    // The test's own generators: the interim release only forgets them.
    VegetationGenerator* g[2] = {scene->plants[0][0], scene->plants[0][1]};
    releaseScenePlant(scene, 0);
    for (VegetationGenerator* x : g) {
        vegetalRelease(x);
        delete x;
    }
    // Version 3 counts only built plants, so the scene's clear (which walks
    // the counted ones) would not reach the kept descriptions.
    releaseVegetalDescriptions(scene);
}

}  // namespace
