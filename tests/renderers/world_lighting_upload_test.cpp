// The lightmaps of the worker variant with their upload against those of the
// main-thread variant on the same scene: the atlas pages read back from GL,
// the tile copies and every face's entries are identical, with 1 and 4
// workers; an upload whose entries moved is logged.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "package/package_pools.h"
#include "platform/debug_print.h"
#include "render/device/lightmap_atlas.h"
#include "render/device/render_device.h"
#include "render/device/texture_manager.h"
#include "renderers/world_lighting.h"
#include "scene/scene_context.h"
#include "scene/scene_passes.h"
#include "scene/texture_uploads.h"
#include "tests/render/device/gl_context.h"
#include "world_fixtures.h"

namespace {

// Lights one fixture world along two paths and compares what ends up in the atlas. The main-thread
// variant has its tiles there when it returns; the worker variant leaves pending images in the
// scene, which finishWorldLighting then uploads on the test's own thread. Each run starts from a
// rebuilt device and scene, and read copies the result into plain vectors that outlive them. The
// second test allocates a tile between lighting and upload, so that the entries no longer agree.
struct Atlas {
    std::vector<std::vector<uint8_t>> pages;  // read back from GL, slot by slot
    std::vector<std::vector<uint8_t>> tiles;  // the tiles' own copies
    std::vector<int> entries;                 // every face's entry and direction entry
    std::vector<float> uv2;
};

// The scene keeps a raw pointer to the device. Members are destroyed in reverse order, so
// declaring the device first lets it outlive the scene at the end of a test.
struct UploadTest : GlTest {
    std::unique_ptr<RenderDevice> device;
    SceneContextPtr scene;
    void SetUp() override
    {
        GlTest::SetUp();
        device = std::make_unique<RenderDevice>();
        scene = makeSceneContext();
        scene->device = device.get();
        scene->lightmapPageSize = 16;
        fixtures::setWorld(scene.get(), fixtures::makeLitWorld(device.get(), 2));
        resetLightmapPages(scene.get());
    }
    void TearDown() override
    {
        fixtures::clearWorld(scene.get());
        freeLightmapAtlas(device.get());
    }
    Atlas read()
    {
        Atlas a;
        for (int slot = 0; slot < 64; slot++) {
            const DeviceTexture* t = getTextureSlot(device->lightmapManager, slot);
            // Slots without a GL texture are skipped, so pages holds the used slots in order and
            // its index is not the slot number.
            if (!t || !t->glName) continue;
            GLint w = 0, h = 0;
            glBindTexture(GL_TEXTURE_2D, t->glName);
            glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
            glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
            std::vector<uint8_t> px(size_t(w) * size_t(h) * 4);
            glPixelStorei(GL_PACK_ALIGNMENT, 1);
            glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
            a.pages.push_back(std::move(px));
        }
        LightmapTileList* tiles = device->lightmapAtlas.tiles;
        for (int k = 0; k < tiles->count; k++) {
            const LightmapTile* t = getLightmapTile(tiles, k);
            // A tile without a copy adds an empty vector rather than being left out, so index k in
            // tiles stays the atlas entry k.
            a.tiles.emplace_back(t->copy, t->copy + (t->copy ? t->copyBytes : 0));
        }
        for (int w = 0; w < scene->worldCount; w++) {
            const MeshObject* o = scene->worldObjects[w];
            for (int f = 0; f < o->faceCount; f++)
                a.entries.insert(a.entries.end(), {o->faces[f].group, o->faces[f].aux});
            for (int v = 0; v < o->vertexCount; v++)
                a.uv2.insert(a.uv2.end(), {o->vertices[v].uv2.x, o->vertices[v].uv2.y});
        }
        return a;
    }
    void runWorkers(int workers)
    {
        std::vector<int> jobs;
        for (int w = 0; w < scene->worldCount; w++) {
            prepareObjectEdges(scene.get(), w);
            jobs.push_back(w);
        }
        setPackagePoolProcessorCount(workers);
        setPrecalcWorldObjectRoutine(precalcWorldObjectLightingWorker);
        runLightingPool(scene.get(), jobs.data(), int(jobs.size()));
        // The routine and the processor count belong to no scene and would outlast this fixture,
        // so both are put back before the next test.
        setPrecalcWorldObjectRoutine(nullptr);
        setPackagePoolProcessorCount(0);
        // Must wait until the pool is done, because it consumes the pending images, and must run
        // on this thread, where the GL context is current.
        finishWorldLighting(scene.get());
    }
};

TEST_F(UploadTest, WorkerLightmapsEqualTheMainThreadVariant)
{
    for (int w = 0; w < scene->worldCount; w++) precalcWorldObjectLighting(scene.get(), w);
    const Atlas main = read();
    // Entries 0 to 7 are the defaults, so only a ninth tile shows that the lighting added
    // something to compare.
    ASSERT_GT(main.tiles.size(), 8u);
    for (int workers : {1, 4}) {
        // gtest runs these two once per test, so the loop rebuilds the fixture by hand. The copies
        // in main survive this, and gtest's own TearDown clears the last run.
        TearDown();
        SetUp();
        runWorkers(workers);
        const Atlas run = read();
        EXPECT_EQ(run.entries, main.entries) << workers;
        EXPECT_EQ(run.uv2, main.uv2) << workers;
        EXPECT_EQ(run.tiles, main.tiles) << workers;
        ASSERT_EQ(run.pages.size(), main.pages.size()) << workers;
        for (size_t p = 0; p < run.pages.size(); p++)
            EXPECT_EQ(run.pages[p], main.pages[p]) << workers << " page " << p;
        for (int w = 0; w < scene->worldCount; w++) EXPECT_EQ(scene->worldPendingTiles[w].head, nullptr);
    }
}

TEST_F(UploadTest, AnAllocationBeforeTheUploadIsLogged)
{
    std::vector<int> jobs;
    for (int w = 0; w < scene->worldCount; w++) {
        prepareObjectEdges(scene.get(), w);
        jobs.push_back(w);
    }
    for (int w : jobs) precalcWorldObjectLightingWorker(scene.get(), 0, w);
    // The faces of object 0 already name entry 8, the first after the defaults 0 to 7. This tile
    // takes 8, so the upload of patch 1 lands on 9.
    allocateLightmapTile(device.get(), 1);  // shifts every later entry by one
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    finishWorldLighting(scene.get());
    const std::string said = testing::internal::GetCapturedStderr() + testing::internal::GetCapturedStdout();
    EXPECT_NE(said.find("world object 0 patch 1 was uploaded at atlas entry 9 but its faces name entry 8"),
              std::string::npos)
        << said;
}

}  // namespace
