// The worker variant of the lighting precalculation on the package loader's
// lighting pool: with 1 and 4 workers every object's pending images, face
// entries and second texture coordinates equal those of a run on this
// thread. Also run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "package/package_pools.h"
#include "render/device/render_device.h"
#include "renderers/world_lighting.h"
#include "scene/scene_context.h"
#include "scene/scene_passes.h"
#include "scene/texture_slots.h"
#include "scene/texture_uploads.h"
#include "world_fixtures.h"

namespace {

// Runs the worker variant on a fresh device and scene each time and flattens what it leaves behind
// into an Outcome, without any upload. A worker count of 0 calls the routine directly and gives
// the reference; other counts go through the pool. Results are gathered by object index, so the
// order in which workers finish does not show, and the comparison is exact, floats included.
struct Outcome {
    std::vector<std::vector<uint8_t>> images;
    std::vector<int> classes;
    std::vector<int> entries;
    std::vector<float> uv2;
    int counter = 0;
};

Outcome lightWorld(int workers)
{
    auto device = std::make_unique<RenderDevice>();
    SceneContextPtr scene = makeSceneContext();
    scene->device = device.get();
    scene->lightmapPageSize = 16;
    std::vector<MeshObject*> world = fixtures::makeLitWorld(device.get(), 3);
    fixtures::setWorld(scene.get(), world);
    // With no device attached the reset only sets the entry counter to 8, so this test needs no GL
    // context. The device is attached again because the lighting reads its light table.
    scene->device = nullptr;
    resetLightmapPages(scene.get());
    scene->device = device.get();
    std::vector<int> jobs;
    for (int w = 0; w < scene->worldCount; w++) {
        prepareObjectEdges(scene.get(), w);
        jobs.push_back(w);
    }
    if (workers == 0) {
        for (int w : jobs) precalcWorldObjectLightingWorker(scene.get(), 0, w);
    } else {
        setPackagePoolProcessorCount(workers);
        setPrecalcWorldObjectRoutine(precalcWorldObjectLightingWorker);
        runLightingPool(scene.get(), jobs.data(), int(jobs.size()));
        setPrecalcWorldObjectRoutine(nullptr);
        setPackagePoolProcessorCount(0);
    }
    Outcome out;
    out.counter = scene->lightmapPageCount;
    for (int w = 0; w < scene->worldCount; w++) {
        for (PendingLightmapTile* t = scene->worldPendingTiles[w].head; t; t = t->next) {
            // Size class 4 gives a side of 16 texels, 2 gives 8 and 1 gives 4, at four bytes per
            // texel: 1024, 256 or 64 bytes.
            const int side = 16 * t->sizeClass / 4;
            out.images.emplace_back(t->pixels, t->pixels + size_t(side) * side * 4);
            out.classes.push_back(t->sizeClass);
        }
        const MeshObject* o = scene->worldObjects[w];
        for (int f = 0; f < o->faceCount; f++)
            out.entries.insert(out.entries.end(), {o->faces[f].group, o->faces[f].aux});
        for (int v = 0; v < o->vertexCount; v++)
            out.uv2.insert(out.uv2.end(), {o->vertices[v].uv2.x, o->vertices[v].uv2.y});
        // Frees the pixels, so it has to follow the copies made above.
        freePendingLightmapTiles(scene.get(), w);
    }
    fixtures::clearWorld(scene.get());
    return out;
}

TEST(WorldLightingWorkers, PoolRunsMatchARunOnOneThread)
{
    const Outcome inline0 = lightWorld(0);
    ASSERT_FALSE(inline0.images.empty());
    // Each patch leaves seven light combinations and one direction image. Every image has its own
    // entry, so ten patches would give 80 images and a counter of 88.
    EXPECT_EQ(inline0.images.size() % 8, 0u);
    EXPECT_EQ(inline0.counter, 8 + int(inline0.images.size()));  // eight entries per patch from 8
    for (int workers : {1, 4}) {
        const Outcome run = lightWorld(workers);
        EXPECT_EQ(run.classes, inline0.classes) << workers;
        EXPECT_EQ(run.entries, inline0.entries) << workers;
        EXPECT_EQ(run.uv2, inline0.uv2) << workers;
        // Stops here on a mismatch, since the loop below indexes both lists with the same k.
        ASSERT_EQ(run.images.size(), inline0.images.size()) << workers;
        for (size_t k = 0; k < run.images.size(); k++)
            EXPECT_EQ(run.images[k], inline0.images[k]) << workers << " " << k;
    }
}

}  // namespace
