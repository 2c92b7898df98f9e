// The world lighting precalculation on 200 world objects (n = 16, six light
// slots per object): the worker variant on the package loader's lighting
// pool with 1, 2, 4 and 8 workers, and the main-thread variant with its
// uploads into the lightmap atlas. Reported as milliseconds per million
// texels, one texel being one light-combination texel of one patch with its
// six slots evaluated (patches x 16 x 16); real time. The numbering, the
// upload of the worker run and the fixture's set-up are outside the timing.
#include <GL/glew.h>
#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "package/package_pools.h"
#include "render/device/lightmap_atlas.h"
#include "render/device/render_device.h"
#include "renderers/world_lighting.h"
#include "scene/scene_context.h"
#include "scene/scene_passes.h"
#include "scene/texture_uploads.h"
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
    state.counters["ms_per_Mtexel"] =
        benchmark::Counter(double(texels) / 1e6 / 1e3, benchmark::Counter::kIsIterationInvariantRate |
                                                          benchmark::Counter::kInvert);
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

BENCHMARK(BM_LightingWorkers)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_LightingMainThread)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace
