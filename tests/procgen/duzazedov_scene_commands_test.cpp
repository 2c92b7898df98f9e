// The light, marker, impostor and scene-wide generation commands.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/random_table.h"
#include "mesh/mesh_placement.h"
#include "package/package_vegetals.h"
#include "procgen/plant_routines.h"
#include "procgen/scene_command_state.h"
#include "procgen/vegetation.h"
#include "render/device/render_device.h"
#include "scene/link_table.h"
#include "scene/scene_animation.h"
#include "procgen/duzazedov_frame.h"
#include "tests/procgen/duzazedov_fixture.h"

namespace {

using namespace duzazedov_harness;

class DuzAzedovSceneCommands : public SceneFixture {
protected:
    void SetUp() override
    {
        SceneFixture::SetUp();
        scene->device = device.get();
        duzAzedovSceneScale = 1.0f;
    }
    void TearDown() override
    {
        scene->device = nullptr;
        scene->lightCount = 0;
        for (void*& record : scene->addedPartKeys[0]) {
            std::free(record);
            record = nullptr;
        }
        duzAzedovSceneScale = 1.0f;
        SceneFixture::TearDown();
    }
    void light(int i, Vector3 p, float range)
    {
        setPointLight(device.get(), i, p, 0.5f, 0.25f, 1.0f, 0.125f, range);
        device->lightCount = std::max(device->lightCount, i + 1);
    }
    std::unique_ptr<RenderDevice> device = std::make_unique<RenderDevice>();
};

TEST_F(DuzAzedovSceneCommands, AddLightDefaultsFoFactorAndRange)
{
    scene->interiorPenumbra[3] = 0.5f;
    EXPECT_TRUE(run("ADDLIGHT 3 at 1 2 3"));
    const LightRecord& l = device->lights[3];
    EXPECT_FLOAT_EQ(l.position.y, 2.0f);
    EXPECT_FLOAT_EQ(l.colour[0], 0.0f);
    EXPECT_FLOAT_EQ(l.attenuation, 0.4f);
    EXPECT_FLOAT_EQ(l.range, 12.0f);
    EXPECT_FLOAT_EQ(scene->interiorPenumbra[3], 0.042f);
    scene->interiorPenumbra[4] = 0.5f;
    EXPECT_TRUE(run("ADDLIGHT 4 at 0 0 0 c 1 0.5 0.25 a 0.3 20 FO"));  // FO without a number keeps the factor
    EXPECT_FLOAT_EQ(scene->interiorPenumbra[4], 0.5f);
    EXPECT_FLOAT_EQ(device->lights[4].range, 20.0f);
    EXPECT_FLOAT_EQ(device->lights[4].colour[1], 0.5f);
    EXPECT_TRUE(run("ADDLIGHT 4 at 0 0 0 c 1 0.5 0.25 a 0.3 20 FO 0.07"));
    EXPECT_FLOAT_EQ(scene->interiorPenumbra[4], 0.07f);
    for (const char* text : {"ADDLIGHT 1024 at 1 1 1", "ADDLIGHT -1 at 1 1 1", "ADDLIGHT"}) EXPECT_TRUE(run(text));
    EXPECT_TRUE(run("SELECTLIGHT 7"));
    EXPECT_EQ(selectedLight, 7);
}

TEST_F(DuzAzedovSceneCommands, ReplaceLightsWritesTheExactText)
{
    light(0, {1, 2, 3}, 15.5f);
    scene->lightCount = 1;
    EXPECT_TRUE(run("REPLACE LIGHTS"));
    ASSERT_EQ(scene->addedCount, 1);
    MeshObject* marker = scene->addedObjects[0];
    EXPECT_STREQ(marker->name, "LIGHTREPLACE");
    ASSERT_NE(marker->text, nullptr);
    EXPECT_STREQ(marker->text, "INIT : LIGHT CENTER 0.50 0.25 1.00 RANGE 15.50 ATT 0.125 MEDIUMD PENUMBRA2 NOTTHIS");
    EXPECT_FLOAT_EQ(marker->position.z, 3.0f);
    for (int f = 0; f < marker->faceCount; ++f) EXPECT_EQ(marker->faces[f].texture, 1023);
    EXPECT_EQ(scene->lightCount, 0);
    EXPECT_EQ(device->lightCount, 0);
    EXPECT_TRUE(run("REPLACE LIGHTS"));  // none left: nothing more
    EXPECT_EQ(scene->addedCount, 1);
    EXPECT_TRUE(run("CREATETAG"));
    EXPECT_STREQ(scene->addedObjects[1]->name, "TAG");
    EXPECT_FLOAT_EQ(scene->addedObjects[1]->position.x, 0.0f);
}

TEST_F(DuzAzedovSceneCommands, SceneDisplaceMovesObjectsAnchorsAndLights)
{
    MeshObject* w = addBox("W", 1.0f, {1, 1, 1});
    MeshObject* a = addBox("A", 1.0f, {2, 2, 2}, true);
    scene->addedPartKeys[0][1] = std::calloc(1, 36);
    light(0, {0, 0, 0}, 5.0f);
    const Vector3 before = w->vertices[0].pos;
    EXPECT_TRUE(run("SCENEDISPLACE 0 10 0 0 0"));
    EXPECT_FLOAT_EQ(w->position.y, 11.0f);
    EXPECT_FLOAT_EQ(a->position.y, 12.0f);
    EXPECT_FLOAT_EQ(static_cast<Vector3*>(scene->addedPartKeys[0][1])->y, 10.0f);
    EXPECT_FLOAT_EQ(device->lights[0].position.y, 10.0f);
    EXPECT_FLOAT_EQ(w->vertices[0].pos.y, before.y);
    EXPECT_TRUE(run("SCENEDISPLACE 0 10 0 1"));  // the lights only
    EXPECT_FLOAT_EQ(w->position.y, 11.0f);
    EXPECT_FLOAT_EQ(device->lights[0].position.y, 20.0f);
    EXPECT_TRUE(run("SCENEDISPLACE 0 10 0 0 1"));  // keep the lights
    EXPECT_FLOAT_EQ(w->position.y, 21.0f);
    EXPECT_FLOAT_EQ(device->lights[0].position.y, 20.0f);
    EXPECT_FLOAT_EQ(device->lights[0].range, 5.0f);
}

TEST_F(DuzAzedovSceneCommands, FullSceneScalingOfObjectsKeysAndLights)
{
    MeshObject* w = addBox("W", 2.0f, {1, 0, 0});
    w->rotation = {0, 90, 0};
    MeshObject* tag = addBox("TAG", 1.0f, {1, 1, 1}, true);
    const float tagVertex = tag->vertices[0].pos.x;
    light(0, {1, 2, 3}, 5.0f);
    computeObjectWorldVertices(w);
    const Vector3 world0 = w->vertices[0].world;
    EXPECT_TRUE(run("FULLSCENESCALING x 1 1 1 1"));
    EXPECT_FLOAT_EQ(w->rotation.y, 0.0f);
    computeObjectWorldVertices(w);
    EXPECT_NEAR(w->vertices[0].world.x, world0.x, 1e-5f);
    EXPECT_NEAR(w->vertices[0].world.z, world0.z, 1e-5f);
    EXPECT_NEAR(w->position.x, 1.0f, 1e-5f);  // the mean of its vertices

    SceneAnimation* store = new SceneAnimation;
    SceneAnimation_construct(store);
    store->nbFrames = 2;
    scene->keyframeStore = store;
    ASSERT_TRUE(ensureCameraKeyTables(store));
    ASSERT_TRUE(ensureWorldKeyTables(store, 0));
    for (int k = 0; k <= 2; ++k) {
        store->keyEye[k] = {1, 1, 1};
        store->keyZoom[k] = 3.0f;
        store->worldKeyPosition[0][k] = {1, 1, 1};
    }
    EXPECT_TRUE(run("FULLSCENESCALING x 1 2 2 2"));
    for (int k = 0; k <= 2; ++k) {  // the last key too, and no entry past it
        EXPECT_FLOAT_EQ(store->keyEye[k].x, 2.0f) << k;
        EXPECT_FLOAT_EQ(store->keyZoom[k], 6.0f) << k;
        EXPECT_FLOAT_EQ(store->worldKeyPosition[0][k].z, 2.0f) << k;
    }
    EXPECT_FLOAT_EQ(device->lights[0].position.z, 6.0f);
    EXPECT_FLOAT_EQ(device->lights[0].range, 5.0f);
    EXPECT_FLOAT_EQ(tag->position.y, 2.0f);
    EXPECT_FLOAT_EQ(tag->vertices[0].pos.x, tagVertex);  // TAG: only its position
    EXPECT_NEAR(w->position.x, 2.0f, 1e-5f);
    scene->keyframeStore = nullptr;
    freeAnimationKeyTables(store);
    delete store;

    // Zero or non-finite factors change nothing.
    for (const char* text : {"FULLSCENESCALING x 1 0 1 1", "FULLSCENESCALING x 1 nan 1 1", "FULLSCENESCALING x 0 1 1 1"}) {
        EXPECT_TRUE(run(text));
        EXPECT_NEAR(w->position.x, 2.0f, 1e-5f) << text;
    }
}

TEST_F(DuzAzedovSceneCommands, TextureScalingAmbientAndLinks)
{
    MeshObject* w = addBox("W", 1.0f);
    w->vertices[0].uv = {0.25f, 0.5f};
    EXPECT_TRUE(run("MAPPERFULLSCENESCALING 2"));
    EXPECT_FLOAT_EQ(w->vertices[0].uv.y, 1.0f);
    EXPECT_FLOAT_EQ(duzAzedovSceneScale, 2.0f);
    scene->dayLightColor = {0, 0, 7, 0};
    EXPECT_TRUE(run("DAYLIGHT 0.5 0.25"));
    EXPECT_FLOAT_EQ(scene->dayLightColor.x, 0.5f);
    EXPECT_FLOAT_EQ(scene->dayLightColor.z, 7.0f);
    EXPECT_TRUE(run("AMBIENT 0.2 0.3 0.4"));
    EXPECT_FLOAT_EQ(scene->ambient.z, 0.4f);
    EXPECT_TRUE(run("AMBIENTINTERIOR 0.6 0.6 0.6"));
    EXPECT_FLOAT_EQ(scene->ambientSecond.x, 0.6f);
    EXPECT_FALSE(run("AMBIENTS 1 1 1"));
    EXPECT_TRUE(run("LINK x 3 4 x 1 2 3"));
    EXPECT_EQ(linkAdd(scene, 3, 4, {0, 0, 0}), 0);  // already linked
    EXPECT_TRUE(run("UNLINK x 3 -1"));
}

TEST_F(DuzAzedovSceneCommands, ImpostorRowsRepeatAndIgnoreWordsThreeAndFour)
{
    ASSERT_TRUE(run("ADD GRID 4 4 2"));
    MeshObject* bank = newMeshObject();
    buildBoxMesh(bank, 0.2f, 0.2f, 0.2f);
    objectBank[2] = bank;
    duzAzedovAddedMode = 0;
    scene->currentObject = 0;
    const int before = scene->addedCount;
    EXPECT_TRUE(run("IMPOSTORS BANK 2 0 0 40 1 7"));
    const std::string first = dumpScene();
    ASSERT_GT(scene->addedCount, before);
    while (scene->addedCount > before) removeTableObject(addedTable(scene), scene->addedCount - 1, false);
    nextTableRandom();
    EXPECT_TRUE(run("IMPOSTORS BANK 2 9 9 40 1 7"));
    EXPECT_EQ(dumpScene(), first);
    EXPECT_FALSE(run("VERTICALIMPOSTORS 2 0 0 40 1 7"));  // no BANK: no command
    for (const char* text : {"IMPOSTORS BANK 5 0 0 40 1 7", "IMPOSTORS BANK -1 0 0 40 1 7", "IMPOSTORS BANK 3 0 0 40 1 7"}) {
        const int count = scene->addedCount;
        EXPECT_TRUE(run(text)) << text;
        EXPECT_EQ(scene->addedCount, count) << text;
    }
}

// Two plants of one description: FULLSCENESCALING x 1 2 2 2 grows the first
// again with the trunk doubled (and density and leaf size), the second
// shares its geometry; positions doubled, slot textures carried over. With
// plantsPositionOnly only the positions change.
TEST_F(DuzAzedovSceneCommands, FullSceneScalingRebuildsThePlants)
{
    auto describe = [](Vector3 at) {
        auto* d = static_cast<VegetalDescription*>(std::calloc(1, sizeof(VegetalDescription)));
        d->kind = 4;
        const float p[9] = {1.0f, 0.6f, 0.08f, 0.5f, 0.4f, 8, 40, 0.3f, 4.0f};
        std::memcpy(d->parameters, p, sizeof p);
        d->value10 = 3;
        d->position = at;
        return d;
    };
    for (int n = 0; n < 2; ++n) {
        VegetalDescription* d = describe({float(n), 1, 0});
        scene->plantDescriptions[n] = d;
        for (int rank = 0; rank < 2; ++rank) {
            auto* g = new VegetationGenerator;
            vegetalInit(g);
            g->ownParams = plantParamsFromPackage(plantParametersOf(*d));
            g->params = &g->ownParams;
            g->slotTexture[0] = 33;
            if (n == 0) vegetalGenerate(g, &g->ownParams, 4.0f, 0, rank);
            else vegetalShareFrom(g, &g->ownParams, scene->plants[0][rank]);
            g->position = d->position;
            scene->plants[n][rank] = g;
        }
    }
    scene->plantCount = 2;
    VegetationGenerator* before = scene->plants[0][0];
    EXPECT_TRUE(run("FULLSCENESCALING x 1 2 2 2 x 0 0"));
    auto* d0 = static_cast<VegetalDescription*>(scene->plantDescriptions[0]);
    EXPECT_FLOAT_EQ(d0->parameters[8], 8.0f);
    EXPECT_FLOAT_EQ(d0->parameters[3], 1.0f);
    EXPECT_FLOAT_EQ(d0->parameters[4], 0.8f);
    VegetationGenerator* g0 = scene->plants[0][0];
    ASSERT_NE(g0, nullptr);
    EXPECT_NE(g0, before);
    EXPECT_EQ(g0->sharedCopy, 0);
    ASSERT_NE(g0->slotMesh[0], nullptr);
    EXPECT_GT(g0->slotMesh[0]->faceCount, 0);
    EXPECT_EQ(g0->slotTexture[0], 33);
    EXPECT_NE(scene->plants[1][0]->sharedCopy, 0);  // the second shares the first's geometry
    EXPECT_FLOAT_EQ(scene->plants[1][1]->position.x, 2.0f);
    EXPECT_FLOAT_EQ(g0->position.y, 2.0f);

    VegetationGenerator* kept = scene->plants[0][0];
    EXPECT_TRUE(run("FULLSCENESCALING x 1 2 2 2 x 0 1"));
    EXPECT_EQ(scene->plants[0][0], kept);
    EXPECT_FLOAT_EQ(kept->position.y, 4.0f);
    EXPECT_FLOAT_EQ(d0->parameters[8], 8.0f);
    EXPECT_TRUE(run("REPLACE VEGETALS"));  // the plants go, two markers come
    EXPECT_EQ(scene->plantCount, 0);
    EXPECT_EQ(scene->addedCount, 2);
    EXPECT_STREQ(scene->addedObjects[1]->name, "VEGETAL");
    EXPECT_EQ(scene->plants[0][0], nullptr);
}

}  // namespace
