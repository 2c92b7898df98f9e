// Point clouds in the shadow maps and the colour passes: the PSIZE each
// pass gives its effect (read back from the effect), the ambient tint of an
// object without lights of its own, the buffer built once on first use, and
// objects with faces, which never get one.
#include "renderers/point_clouds.h"

#include <gtest/gtest.h>

#include <cstring>

#include "mesh/mesh_object.h"
#include "render/device/effects.h"
#include "render/device/vertex_buffer.h"
#include "render/shaderscript/shader_compiler.h"
#include "scene/builtin_effect_slots.h"
#include "scene/scene_context.h"
#include "tests/render/device/draw_fixture.h"
#include "tests/render/device/test_meshes.h"
#include "tests/renderers/recording_device.h"
#include "tests/renderers/scene_effect_draw.h"

using namespace effect_slot;

namespace {

// The four effects are compiled once for the program and freed at its end,
// while the GL context still exists.
scenefx::Effects*& sharedEffects()
{
    static scenefx::Effects* effects = nullptr;
    return effects;
}
struct SharedEffectsRelease : ::testing::Environment {
    void TearDown() override
    {
        delete sharedEffects();
        sharedEffects() = nullptr;
    }
};
::testing::Environment* const sharedEffectsRelease = ::testing::AddGlobalTestEnvironment(new SharedEffectsRelease);

VertexBuffer* sharedEffect(int slot)
{
    static VertexBuffer* made[kBuiltInEffectSlotCount] = {};
    if (!sharedEffects()) sharedEffects() = new scenefx::Effects;
    if (!made[slot]) made[slot] = sharedEffects()->get(builtInEffectSlotName(slot));
    return made[slot];
}

struct PointClouds : drawtest::DrawTest {
    SceneContextPtr scene = makeSceneContext();
    MeshPtr cloud = makeCube();
    MeshPtr solid = makeCube();

    void SetUp() override
    {
        DrawTest::SetUp();
        if (HasFatalFailure()) return;
        scene->device = d;
        // The default window of 1,024 x 768.
        d->deviceWidth = 1024;
        d->deviceHeight = 768;
        for (int slot : {EFFECT_SCRIPT_SHADER_POINTCLOUD, EFFECT_SCRIPT_SHADER_POINTCLOUD_SHADOWS,
                         EFFECT_SCRIPT_SHADER_POINTCLOUD_SM1, EFFECT_SCRIPT_SHADER_POINTCLOUD_SM4}) {
            VertexBuffer* e = sharedEffect(slot);
            ASSERT_NE(e, nullptr);
            e->device = d;  // each test has its own device
            scene->builtInEffects[slot] = e;
        }
        cloud->faceCount = 0;  // the vertices stay: a point cloud
        scene->worldObjects[0] = cloud.get();
        scene->worldObjects[1] = solid.get();
        scene->worldCount = 2;
    }
    void TearDown() override
    {
        for (VertexBuffer*& vb : scene->worldPointClouds) {
            deleteVertexBuffer(vb);
            vb = nullptr;
        }
        for (VertexBuffer*& e : scene->builtInEffects) e = nullptr;
        cloud->faceCount = 12;
        DrawTest::TearDown();
    }
    std::vector<float> vector(int slot, const char* name)
    {
        const EffectConstant* c = findEffectConstant(scene->builtInEffects[slot]->compiler, name);
        if (!c) return {};
        return {c->vector[0], c->vector[1], c->vector[2]};
    }
};

void expectNear(const std::vector<float>& got, std::initializer_list<float> want)
{
    ASSERT_EQ(got.size(), want.size());
    size_t i = 0;
    for (float w : want) EXPECT_NEAR(got[i++], w, 1e-6f) << i - 1;
}

TEST_F(PointClouds, PsizeOfTheShadowAndTheColourPasses)
{
    ASSERT_EQ(scene->pointCloudSize, 100);
    recording::Recorder rec(d);
    drawWorldPointCloud(scene.get(), 0);
    expectNear(vector(EFFECT_SCRIPT_SHADER_POINTCLOUD_SHADOWS, "PSIZE"), {0.011f, 0.011f, 0.0f});
    drawWorldPointCloudLit(scene.get(), 0, kPointCloudAmbientLight, false);
    expectNear(vector(EFFECT_SCRIPT_SHADER_POINTCLOUD, "PSIZE"), {0.062208f, 0.082944f, 0.0f});
    drawWorldPointCloudLit(scene.get(), 0, kPointCloudDaylight, true);
    expectNear(vector(EFFECT_SCRIPT_SHADER_POINTCLOUD_SM1, "PSIZE"), {0.062208f, 0.082944f, 0.0f});
    setPointLight(d, 3, {1, 2, 3}, 1.0f, 0.5f, 0.25f, 2.0f, 12.0f);
    drawWorldPointCloudLit(scene.get(), 0, 3, true);
    expectNear(vector(EFFECT_SCRIPT_SHADER_POINTCLOUD_SM4, "PSIZE"), {0.062208f, 0.082944f, 0.0f});
    expectNear(vector(EFFECT_SCRIPT_SHADER_POINTCLOUD_SM4, "Color"), {0.7f, 0.35f, 0.175f});
    // Every pass drew the one buffer, three triangles per vertex.
    VertexBuffer* buffer = scene->worldPointClouds[0];
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->indexCount, 3 * cloud->vertexCount);
    EXPECT_EQ(rec.drawsOf(buffer).size(), 4u);
    // Twice the size: twice the sprites.
    scene->pointCloudSize = 200;
    drawWorldPointCloud(scene.get(), 0);
    expectNear(vector(EFFECT_SCRIPT_SHADER_POINTCLOUD_SHADOWS, "PSIZE"), {0.022f, 0.022f, 0.0f});
    EXPECT_EQ(scene->worldPointClouds[0], buffer);  // built once
}

TEST_F(PointClouds, AmbientTintOfAnObjectWithoutLights)
{
    scene->ambient = {0.1f, 0.2f, 0.3f, 1.0f};
    scene->ambientSecond = {0.4f, 0.5f, 0.6f, 1.0f};
    cloud->lightLinks[0] = -1;
    scene->renderDrawDaylight = 1;
    drawWorldPointCloudLit(scene.get(), 0, kPointCloudAmbientLight, false);
    expectNear(vector(EFFECT_SCRIPT_SHADER_POINTCLOUD, "Color"), {0.26f, 0.52f, 0.78f});
    scene->renderDrawDaylight = 0;
    drawWorldPointCloudLit(scene.get(), 0, kPointCloudAmbientLight, false);
    expectNear(vector(EFFECT_SCRIPT_SHADER_POINTCLOUD, "Color"), {0.4f, 0.5f, 0.6f});
    scene->renderDrawDaylight = 1;
    cloud->lightLinks[0] = 2;  // a light of its own: the second ambient
    drawWorldPointCloudLit(scene.get(), 0, kPointCloudAmbientLight, false);
    expectNear(vector(EFFECT_SCRIPT_SHADER_POINTCLOUD, "Color"), {0.4f, 0.5f, 0.6f});
}

TEST_F(PointClouds, ObjectsWithFacesAndBadNumbersDrawNothing)
{
    recording::Recorder rec(d);
    drawWorldPointCloud(scene.get(), 1);
    drawWorldPointCloudLit(scene.get(), 1, kPointCloudAmbientLight, false);
    drawWorldPointCloudLit(scene.get(), 1, 0, true);
    EXPECT_EQ(scene->worldPointClouds[1], nullptr);
    // Numbers outside the tables, an empty entry, and light numbers that name no light.
    for (int w : {-1, 2, kSceneWorldObjects}) drawWorldPointCloud(scene.get(), w);
    drawWorldPointCloudLit(scene.get(), 0, -5, false);
    drawWorldPointCloudLit(scene.get(), 0, kDeviceLightCount, true);
    drawWorldPointCloudLit(scene.get(), 0, kPointCloudAmbientLight, true);
    EXPECT_TRUE(rec.objectDraws().empty());
    EXPECT_EQ(scene->worldPointClouds[0], nullptr);
    // A point cloud without vertices gets no buffer.
    MeshPtr empty(newMeshObject());
    scene->worldObjects[2] = empty.get();
    scene->worldCount = 3;
    drawWorldPointCloud(scene.get(), 2);
    EXPECT_EQ(scene->worldPointClouds[2], nullptr);
    scene->worldObjects[2] = nullptr;
}

}  // namespace
