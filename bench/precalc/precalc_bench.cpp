// The world lighting precalculation on 200 world objects (n = 16, six light
// slots per object): the worker variant on the package loader's lighting
// pool with 1, 2, 4 and 8 workers, and the main-thread variant with its
// uploads into the lightmap atlas. Reported as milliseconds per million
// texels, one texel being one light-combination texel of one patch with its
// six slots evaluated (patches x 16 x 16); real time. The numbering, the
// upload of the worker run and the fixture's set-up are outside the timing.
// The super-render build of the same world with 8 device lights, in one run:
// the daylight tree, the light trees, the lighting (main thread) and the cuts
// with their buffers, each timed apart (milliseconds, real time), and a hash
// of everything the build left (render_bytes_hash, exact in the JSON output)
// to show that a change kept the results.
#include <GL/glew.h>
#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>

#include <time.h>

#include <chrono>
#include <memory>
#include <vector>

#include "mesh/mesh_placement.h"
#include "package/package_pools.h"
#include "physics/light_bsp.h"
#include "physics/shadow_cut.h"
#include "render/device/lightmap_atlas.h"
#include "render/device/render_device.h"
#include "render/device/texture_manager.h"
#include "renderers/shadow_trees.h"
#include "renderers/super_render.h"
#include "renderers/world_lighting.h"
#include "renderers/world_neighbours.h"
#include "scene/scene_clear.h"
#include "scene/scene_context.h"
#include "scene/scene_passes.h"
#include "scene/texture_uploads.h"
#include "tests/renderers/super_render_bytes.h"
#include "tests/renderers/world_fixtures.h"

namespace {

constexpr int kObjectGroups = 50;  // four objects each

bool openGl()
{
    static int state = 0;  // 0 untried, 1 ready, -1 failed
    if (state) return state > 0;
    state = -1;
    if (SDL_Init(SDL_INIT_VIDEO) != 0) return false;
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 2);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 1);
    SDL_Window* window = SDL_CreateWindow("precalc", 0, 0, 64, 64, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (!window || !SDL_GL_CreateContext(window)) return false;
    glewExperimental = GL_TRUE;
    if (glewInit() != GLEW_OK) return false;
    state = 1;
    return true;
}

struct World {
    std::unique_ptr<RenderDevice> device = std::make_unique<RenderDevice>();
    SceneContextPtr scene = makeSceneContext();
    World(bool withDevice)
    {
        scene->lightmapPageSize = 16;
        scene->device = device.get();
        fixtures::setWorld(scene.get(), fixtures::makeLitWorld(device.get(), kObjectGroups));
        if (!withDevice) scene->device = nullptr;
        resetLightmapPages(scene.get());
        scene->device = device.get();
    }
    ~World()
    {
        for (int w = 0; w < scene->worldCount; w++) freePendingLightmapTiles(scene.get(), w);
        fixtures::clearWorld(scene.get());
        if (openGl()) freeLightmapAtlas(device.get());
    }
    int64_t texels() const
    {
        int64_t patches = 0;
        for (int w = 0; w < scene->worldCount; w++) patches += scene->worldObjects[w]->lightmapPatchCount;
        return patches * 16 * 16;
    }
};

void report(benchmark::State& state, int64_t texels)
{
    state.counters["texels"] = double(texels);
    state.counters["ms_per_Mtexel"] = benchmark::Counter(
        double(texels) / 1e6 / 1e3, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_LightingWorkers(benchmark::State& state)
{
    const int workers = int(state.range(0));
    setPackagePoolProcessorCount(workers);
    setPrecalcWorldObjectRoutine(precalcWorldObjectLightingWorker);
    int64_t texels = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto world = std::make_unique<World>(false);
        std::vector<int> jobs;
        for (int w = 0; w < world->scene->worldCount; w++) {
            prepareObjectEdges(world->scene.get(), w);
            jobs.push_back(w);
        }
        texels = world->texels();
        state.ResumeTiming();
        runLightingPool(world->scene.get(), jobs.data(), int(jobs.size()));
        state.PauseTiming();
        world.reset();
        state.ResumeTiming();
    }
    setPrecalcWorldObjectRoutine(nullptr);
    setPackagePoolProcessorCount(0);
    report(state, texels);
}

void BM_LightingMainThread(benchmark::State& state)
{
    if (!openGl()) {
        state.SkipWithError("no GL context for the atlas uploads");
        return;
    }
    int64_t texels = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto world = std::make_unique<World>(true);
        for (int w = 0; w < world->scene->worldCount; w++) numberLightmapPatches(world->scene.get(), w);
        texels = world->texels();
        resetLightmapPages(world->scene.get());
        state.ResumeTiming();
        for (int w = 0; w < world->scene->worldCount; w++) precalcWorldObjectLighting(world->scene.get(), w);
        state.PauseTiming();
        world.reset();
        state.ResumeTiming();
    }
    report(state, texels);
}

void BM_SuperRenderBuild(benchmark::State& state)
{
    if (!openGl()) {
        state.SkipWithError("no GL context for the atlas uploads and the buffers");
        return;
    }
    using Clock = std::chrono::steady_clock;
    auto ms = [](Clock::time_point a, Clock::time_point b) {
        return std::chrono::duration<double, std::milli>(b - a).count();
    };
    double daylight = 0, lights = 0, lighting = 0, cuts = 0, cutsCpu = 0;
    int64_t faces = 0;
    // FNV-1a of every byte the build left for the world objects
    // (fixtures::superRenderBytes): the same in both arguments and before
    // and after a change that keeps the results.
    uint32_t bytesHash = 0;
    // Argument 0: every tree's cut made through the work lists, welded and
    // re-meshed (the plain path); 1: the fast paths (array cuts, the skipping
    // of the weld and re-mesh of a cut equal to the last input).
    shadowCutKeepsFixedPoints = state.range(0) != 0;
    const uint64_t saved = shadowCutRemeshesSaved, notMade = shadowCutObjectsNotMade;
    const uint64_t taken = shadowCutRegionsTaken, made = shadowCutRegionsMade;
    const uint64_t passedOver = shadowCutPlanesPassedOver;
    auto threadMs = [] {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return double(t.tv_sec) * 1000.0 + double(t.tv_nsec) / 1e6;
    };
    for (auto _ : state) {
        auto world = std::make_unique<World>(true);
        SceneContext* scene = world->scene.get();
        RenderDevice* device = world->device.get();
        // Five more lights over the rows of rooms, eight in all.
        for (int l = 3; l < 8; l++) {
            device->lights[l] = device->lights[l % 3];
            device->lights[l].position = {float(l) * 3.0f, 3.0f, float(l % 3) * 3.0f};
        }
        device->lightCount = 8;
        for (int w = 0; w < scene->worldCount; w++) computeObjectWorldVertices(scene->worldObjects[w]);
        buildWorldNeighbours(scene);
        scene->superRendu = 1;
        const Clock::time_point t0 = Clock::now();
        buildDaylightShadowBsp(scene, -1);
        const Clock::time_point t1 = Clock::now();
        for (int l = 0; l < device->lightCount; l++) buildLightShadowBsp(scene, l, 1.0f, 1.0f);
        const Clock::time_point t2 = Clock::now();
        for (int w = 0; w < scene->worldCount; w++) precalcWorldObjectLighting(scene, w);
        // A lightmap page's texture is made at its first use, with the tiles
        // written into it since: the lighting's result is in GL once its
        // pages are made, so making them is the lighting's time, as the
        // uploads straight into the textures were.
        for (int slot = 0; slot < kLightmapGridSlots; slot++)
            if (device->lightmapAtlas.grids[slot]) getTextureSlot(device->lightmapManager, slot);
        const Clock::time_point t3 = Clock::now();
        const double c0 = threadMs();
        for (int w = 0; w < scene->worldCount; w++) buildSuperRenderObject(scene, w);
        cutsCpu = threadMs() - c0;
        const Clock::time_point t4 = Clock::now();
        daylight = ms(t0, t1), lights = ms(t1, t2), lighting = ms(t2, t3), cuts = ms(t3, t4);
        faces = 0;
        bytesHash = 2166136261u;
        for (int w = 0; w < scene->worldCount; w++) {
            if (scene->worldWorkMeshes[w]) faces += scene->worldWorkMeshes[w]->faceCount;
            for (uint8_t b : fixtures::superRenderBytes(scene, w)) bytesHash = (bytesHash ^ b) * 16777619u;
            freeWOVertexBuffers(scene, w);
            deleteMeshObject(scene->worldWorkMeshes[w]);
            deleteMeshObject(scene->precalcCopies[w]);
            scene->worldWorkMeshes[w] = scene->precalcCopies[w] = nullptr;
        }
        for (LightBsp*& tree : scene->lightBsps) deleteLightBsp(tree);
        deleteLightBsp(scene->dayLightBsp);
    }
    state.counters["daylight_tree_ms"] = daylight;
    state.counters["light_trees_ms"] = lights;
    state.counters["lighting_ms"] = lighting;
    state.counters["cuts_and_buffers_ms"] = cuts;
    state.counters["cuts_thread_cpu_ms"] = cutsCpu;
    state.counters["remeshes_skipped"] = double(shadowCutRemeshesSaved - saved);
    state.counters["cuts_not_made"] = double(shadowCutObjectsNotMade - notMade);
    state.counters["regions_taken"] = double(shadowCutRegionsTaken - taken);
    state.counters["regions_made"] = double(shadowCutRegionsMade - made);
    state.counters["planes_passed_over"] = double(shadowCutPlanesPassedOver - passedOver);
    shadowCutKeepsFixedPoints = true;
    state.counters["cut_to_lighting"] = lighting > 0 ? cuts / lighting : 0;
    state.counters["render_faces"] = double(faces);
    state.counters["render_bytes_hash"] = double(bytesHash);
}

BENCHMARK(BM_LightingWorkers)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);
BENCHMARK(BM_LightingMainThread)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_SuperRenderBuild)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
