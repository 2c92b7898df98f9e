// The plants on a real GL context: the four effects compile, a grown plant
// draws, swaying plants draw with the blend effects, and a package's plants
// load into a scene with a device and each shows on the image.
#include <gtest/gtest.h>

#include <cstring>

#include "base/matrix4.h"
#include "package/package_reader.h"
#include "procgen/metaballs.h"
#include "procgen/plant_routines.h"
#include "procgen/vegetation.h"
#include "render/device/effects.h"
#include "render/device/vertex_buffer.h"
#include "scene/scene_clear.h"
#include "scene/scene_context.h"
#include "tests/procgen/test_plants.h"
#include "tests/render/device/draw_fixture.h"

namespace {

using drawtest::DrawTest;
using drawtest::kSide;

PlantParams smallPlant() { return planttest::fixturePlant(); }

struct PlantDrawTest : DrawTest {
    void SetUp() override
    {
        DrawTest::SetUp();
        if (HasFatalFailure()) return;
        uploadSolid(0, 255, 255, 255, 255);
        // Clip space straight from the view: the plants scaled into it.
        Matrix4 identity, view;
        mat4Identity(&identity);
        d->projectionCopy = identity;
        mat4Identity(&view);
        mat4MulScale(&view, 0.08f, 0.08f, 0.08f);
        setViewMatrix(d, &view);
        setWorldIdentity(d);
    }
    void TearDown() override
    {
        releasePlantEffects();
        DrawTest::TearDown();
    }
    // Lit pixels in the columns around world x (the view scale 0.08).
    int litAround(const std::vector<uint8_t>& px, float worldX)
    {
        const int centre = int((worldX * 0.08f * 0.5f + 0.5f) * kSide);
        int lit = 0;
        for (int y = 0; y < kSide; y++)
            for (int x = std::max(0, centre - 20); x < std::min(kSide, centre + 20); x++)
                if (at(px, x, y)[0] > 20) lit++;
        return lit;
    }
};

TEST_F(PlantDrawTest, TheFourEffectsCompile)
{
    for (int i = 0; i < 4; i++) {
        SCOPED_TRACE(plantEffectName(i));
        VertexBuffer* effect = plantEffect(i);
        ASSERT_NE(effect, nullptr);
        EXPECT_NE(std::strstr(plantEffectText(i), "Model3"), nullptr);
    }
    EXPECT_NE(std::strstr(plantEffectText(2), "tPos=iWeights.xxxx*(iPos*4WORLD) + iWeights.yyyy*(iPos*4DISTORT);"),
              nullptr);
    EXPECT_NE(std::strstr(plantEffectText(1), "AlphaRef 0x80"), nullptr);
    EXPECT_NE(std::strstr(plantEffectText(3), "AlphaArg2[0] Texture"), nullptr);
}

TEST_F(PlantDrawTest, AGrownPlantDrawsPlainAndSwaying)
{
    for (int blend : {0, 1}) {
        SCOPED_TRACE(blend);
        clear(0, 0, 0, 0);
        PlantParams p = smallPlant();
        VegetationGenerator g;
        vegetalInit(&g);
        g.device = d;
        vegetalSetMode(&g, blend);
        g.swayAngles = {3, 0, 2};
        vegetalGenerate(&g, &p, 4.0f, 0, 0);
        ASSERT_NE(g.slotBuffer[0], nullptr);
        ASSERT_NE(g.slotBuffer[p.levels], nullptr);
        vegetalDrawLit(&g, {0, -2, -10}, {0, 0.5f, 1});
        EXPECT_GT(litAround(pixels(), 0.0f), 100);
        vegetalFree(&g);  // the buffers stay and still draw
        clear(0, 0, 0, 0);
        vegetalDrawLit(&g, {0, -2, -10}, {0, 0.5f, 1});
        EXPECT_GT(litAround(pixels(), 0.0f), 100);
        vegetalRelease(&g);
    }
}

TEST_F(PlantDrawTest, ABufferedPolygonisationFillsItsBufferAndRefinesOnceForGood)
{
    MetaballSet* set = newMetaballSet();
    set->buffer.device = d;
    set->cellSize = 0.4f;
    metaballAddSphere(set, {0, 0, 0}, 1.0f);
    metaballSetPotential(set, 1.0f, 0.0001f);
    for (int envmap : {1, 0}) {
        set->envmapFlag = uint8_t(envmap);
        ASSERT_GT(polygonizeMetaballs(set), 0);
        EXPECT_EQ(set->refinementLimit, 1);
        EXPECT_EQ(set->buffer.flags, envmap ? 2189u : 135u);
        EXPECT_EQ(set->buffer.vertexCount, set->mesh.vertexCount);
        EXPECT_EQ(set->buffer.indexCount, 3 * set->mesh.faceCount);
    }
    set->bufferFlag = 0;
    ASSERT_GT(polygonizeMetaballs(set), 0);
    EXPECT_EQ(set->refinementLimit, 1);
    set->bufferFlag = 1;
    metaballFreeMesh(set);
    EXPECT_EQ(set->meshBuilt, 0);
    EXPECT_EQ(set->buffer.flags, 0u);  // released
    deleteMetaballSet(set);
}

TEST_F(PlantDrawTest, APackagesPlantsLoadAndDrawEach)
{
    installPlantRoutines();
    SceneContext* scene = newSceneContext();
    scene->device = d;
    loadScenePackage(scene, (std::string(KRU_PACKAGE_FIXTURES) + "/plants_3.pak").c_str(), 0);
    ASSERT_EQ(scene->plantCount, 4);
    ASSERT_NE(scene->plants[0][0]->slotBuffer[0], nullptr);
    EXPECT_EQ(scene->plants[1][0]->slotBuffer[0], scene->plants[0][0]->slotBuffer[0]);
    clear(0, 0, 0, 0);
    drawScenePlants(scene, {0, -2, -60}, {0, 0.5f, 1});  // far from all: the far generators
    std::vector<uint8_t> far = pixels();
    for (float x : {0.0f, 5.0f, -5.0f}) EXPECT_GT(litAround(far, x), 100) << x;
    clear(0, 0, 0, 0);
    drawScenePlants(scene, {0, -2, -10}, {0, 0.5f, 1});  // near
    std::vector<uint8_t> near = pixels();
    for (float x : {0.0f, 5.0f, -5.0f}) EXPECT_GT(litAround(near, x), 100) << x;
    clearScene(scene, 1);
    scene->device = nullptr;
    deleteSceneContext(scene);
    uninstallPlantRoutines();
}

// A swaying plant's DISTORT constant is the identity turned by the sway
// angles (Euler, degrees) times the device's world matrix times its second
// world matrix, the product WORLD carries: with no sway it equals WORLD,
// with a sway it is the sway's turn applied before WORLD.
TEST_F(PlantDrawTest, TheSwayMatrixIsTheSwayTurnTimesTheWorldProduct)
{
    Matrix4 mirror, world;
    mat4Identity(&mirror);
    mat4MulScale(&mirror, 1, -1, 1);
    setReflectionMatrix(d, &mirror);
    mat4Identity(&world);
    mat4MulEulersDegrees(&world, 0, 40, 0);
    mat4AddTranslation(&world, 1, 2, 3);
    setDeviceWorldMatrix(d, &world);
    const Vector3 sways[2] = {{0, 0, 0}, {30, 0, 10}};
    for (const Vector3& sway : sways) {
        SCOPED_TRACE(sway.x);
        PlantParams p = smallPlant();
        VegetationGenerator g;
        vegetalInit(&g);
        g.device = d;
        vegetalSetMode(&g, 1);
        g.swayAngles = sway;
        vegetalGenerate(&g, &p, 4.0f, 0, 0);
        vegetalDrawLit(&g, {0, -2, -10}, {0, 0.5f, 1});
        Matrix4 turn, want;
        mat4Identity(&turn);
        mat4MulEulersDegrees(&turn, sway.x, sway.y, sway.z);
        int checked = 0;
        for (int e : {2, 3}) {
            VertexBuffer* effect = plantEffect(e);
            ASSERT_NE(effect, nullptr);
            const EffectConstant* distort = findEffectConstant(effect->compiler, "DISTORT");
            const EffectConstant* worldConstant = findEffectConstant(effect->compiler, "WORLD");
            ASSERT_NE(worldConstant, nullptr);
            if (worldConstant->matrix[15] == 0.0f) continue;  // this effect drew no slot
            ASSERT_NE(distort, nullptr) << plantEffectName(e);
            Matrix4 carried;
            std::memcpy(carried.m, worldConstant->matrix, sizeof carried.m);
            EXPECT_NEAR(carried.m[13], -2.0f, 1e-5f);  // the world's translation, mirrored in y
            mat4Multiply(&want, &turn, &carried);
            for (int k = 0; k < 16; ++k)
                EXPECT_NEAR(distort->matrix[k], want.m[k], 1e-5f) << plantEffectName(e) << " " << k;
            ++checked;
        }
        EXPECT_GT(checked, 0);
        vegetalRelease(&g);
    }
    setWorldIdentity(d);
}

}  // namespace
