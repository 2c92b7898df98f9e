// The base image of the frame render driver against a replay of its own
// draw list: a fixture of 1,000 world objects (two smooth EXTERIOR cubes in
// daylight to one ambient-lit cube) and 2,000 added objects (small boxes
// that take the daylight) at 640 x 400, drawn by renderSceneFrame in each
// render mode; and the same frame issued directly to GL from a record of
// it (the recorder of bench/scene_lights/gl_record.h, taken at every draw
// call, clear and blit of one engine frame). Median of five alternating
// rounds in one run, wall time and the calling thread's CPU time.
// BASE_IMAGE_ONLY=engine or =replay (with BASE_IMAGE_MODE=m) runs one side
// alone, for callgrind (5 frames), or BASE_IMAGE_FRAMES=n frames of it for a
// wall-time profile (perf).
#include <GL/glew.h>
#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/matrix4.h"
#include "bench/bench_rounds.h"
#include "bench/scene_lights/gl_record.h"
#include "bench/scene_lights/side_by_side.h"
#include "mesh/mesh_object.h"
#include "render/device/effects.h"
#include "render/device/render_device.h"
#include "render/device/vertex_buffer.h"
#include "renderers/builtin_effects.h"
#include "renderers/frame_render_driver.h"
#include "scene/scene_context.h"
#include "scene/scene_package_state.h"
#include "scene/scene_vertex_buffers.h"
#include "scene/visibility_tests.h"
#include "tests/renderers/daylit_world.h"

namespace {

using benchrounds::loadAverage;

constexpr int kWidth = 640, kHeight = 400;
constexpr int kWorld = 1000, kAdded = 2000, kFrames = 4, kRounds = 5;
constexpr uint32_t kAddedFormat = VB_XYZ | VB_NORMAL | VB_DIFFUSE | VB_TEX0 | VB_VERTEX_UV | VB_VERTEX_MAP;

// ---- The fixture ----

struct Fixture {
    RenderDevice* device = nullptr;
    SceneContextPtr scene;
    bool ready = false;
};

Fixture* setUp()
{
    static Fixture fx;
    static bool tried = false;
    if (tried) return fx.ready ? &fx : nullptr;
    tried = true;
    RenderDevice* d = lightscene::openDevice("base image", kSecondary1, false);
    if (!d) return nullptr;
    fx.device = d;
    fx.scene = makeSceneContext();
    SceneContext* s = fx.scene.get();
    s->device = d;
    // The camera's projection is also the scene's, as in the whole-frame
    // fixture: modes 1 to 3 set the device's projection from the scene's
    // when they return to the frame's target, and an unset one (identity)
    // left them a projection that culled nearly everything and drew a black
    // frame from the second frame on.
    d->matrices[kSceneProjectionMatrix] = lightscene::setFrameCamera(s, d);
    if (!lightscene::addWallCubes(s, d)) return nullptr;
    // 2,000 added boxes nearer the camera, placed by their world matrices.
    for (int k = 0; k < kAdded; k++) {
        MeshObject* o = newMeshObject();
        const daylit::Faces f = lightscene::box({0, 0, 0}, 0.15f);
        MeshObject_allocate(o, int(f.points.size()), int(f.triangles.size()));
        for (size_t v = 0; v < f.points.size(); v++) {
            o->vertices[v].pos = o->vertices[v].world = f.points[v];
            o->vertices[v].normal = o->vertices[v].worldNormal = f.normals[v];
            o->vertices[v].uv = {0.5f, 0.5f};
        }
        for (size_t t = 0; t < f.triangles.size(); t++)
            for (int c = 0; c < 3; c++) o->faces[t].v[c] = f.triangles[t][size_t(c)];
        refreshFaceVertexPointers(o);
        const int n = appendSceneAddedObject(s, o);
        if (n < 0) return nullptr;
        s->addedVertexBuffers[n] = buildSceneVertexBuffer(d, o, kAddedFormat);
        if (!s->addedVertexBuffers[n]) return nullptr;
        for (int l = 0; l < 16; l++) o->lightLinks[l] = o->lightLinks2[l] = -1;
        o->drawFlags = 2;  // takes the daylight
        o->containerIndex = -1;
        // Placed by the matrix alone (options 512), as in the whole-frame
        // fixture; the position says the same place. Without the option the
        // visibility pass builds every matrix from the position, and a
        // position left at the origin puts all boxes at the camera.
        o->options = 512;
        const Vector3 at = {float(k % 50) * 0.4f - 9.8f, float((k / 50) % 8) * 0.4f - 1.6f, 6.0f + float(k / 400)};
        mat4Identity(&o->worldMatrix);
        mat4AddTranslation(&o->worldMatrix, at.x, at.y, at.z);
        o->position = at;
        s->addedVisible[n] = 1;
    }
    s->ambient = {0.15f, 0.1f, 0.05f, 1.0f};
    s->ambientSecond = {0.3f, 0.3f, 0.3f, 1.0f};
    s->dayLightColor = {0.7f, 0.6f, 0.5f, 0.0f};
    s->dayLightVector = daylit::normalised({0.8f, -0.3f, 0.25f});
    fx.ready = true;
    return &fx;
}

// The scene render's link-depth walk leaves every reached object marked
// visible; the frame's visibility keeps the marks in view.
__attribute__((noinline)) void engineFrame(Fixture* fx)
{
    SceneContext* s = fx->scene.get();
    for (int j = 0; j < s->worldCount; j++) setObjectFrameVisible(s->worldObjects[j], 1);
    for (int k = 0; k < s->addedCount; k++) setObjectFrameVisible(s->addedObjects[k], 1);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    renderSceneFrame(s, {0, 0, 0}, {0, 0, 1}, float(kWidth), float(kHeight), 0, 0, 1, 0, 1, 0, 0);
    applyPendingBlend(fx->device);  // the frame's end: the device's deferred blend reaches GL
    glrecord::finishFrame();
}

void useMode(Fixture* fx, int mode)
{
    SceneContext* s = fx->scene.get();
    releaseBuiltInEffects(s);
    s->renderMode = mode;
    createBuiltInEffects(s);
}

// One engine frame recorded, the replay made of it.
size_t recordFrame(Fixture* fx, glrecord::Replay* replay)
{
    glrecord::recordFrame([&] { engineFrame(fx); }, replay);
    return replay->draws();
}

void BM_BaseImageAgainstReplay(benchmark::State& state)
{
    Fixture* fx = setUp();
    if (!fx) {
        state.SkipWithError("no GL context or scene");
        return;
    }
    const int mode = int(state.range(0));
    useMode(fx, mode);
    engineFrame(fx);
    glrecord::Replay replay;
    const size_t draws = recordFrame(fx, &replay);
    const std::vector<uint8_t> enginePicture = lightscene::readPicture();
    const double engineSum = lightscene::pictureSample(enginePicture);
    glrecord::primeReplay(replay);
    const double replaySum = lightscene::pictureSample(lightscene::readPicture());
    const std::string loadBefore = loadAverage();
    lightscene::SideBySide f;
    for (auto _ : state)
        f = lightscene::alternate([&] { engineFrame(fx); }, [&] { glrecord::replayFrame(replay); }, kRounds, kFrames);
    state.counters["engine_ms"] = f.engineMs;
    state.counters["replay_ms"] = f.replayMs;
    state.counters["ratio"] = f.ratio;
    state.counters["thread_cpu_ratio"] = f.cpuRatio;
    state.counters["draws"] = double(draws);
    state.counters["engine_finish_ms"] = f.engineFinishMs;
    state.counters["replay_finish_ms"] = f.replayFinishMs;
    std::printf(
        "\nbase image, render mode %d, %d world + %d added objects at %d x %d, %zu draws;\n"
        "median of %d alternating rounds of %d frames (load average %s, then %s):\n"
        "  engine %.3f ms, replay %.3f ms, ratio %.2f (goal 1.2 at most)\n"
        "  calling thread's CPU: engine %.3f ms, replay %.3f ms, ratio %.2f\n"
        "%s"
        "  picture sample: engine %.0f, replay %.0f (engine's hash %016llx)\n",
        mode, kWorld, kAdded, kWidth, kHeight, draws, kRounds, kFrames, loadBefore.c_str(), loadAverage().c_str(),
        f.engineMs, f.replayMs, f.ratio, f.engineCpuMs, f.replayCpuMs, f.cpuRatio, lightscene::waitLines(f).c_str(),
        engineSum, replaySum, (unsigned long long)lightscene::pictureHash(enginePicture));
}
BENCHMARK(BM_BaseImageAgainstReplay)->DenseRange(0, 3)->Iterations(1)->Unit(benchmark::kMillisecond);

// One side alone, for callgrind: with BASE_IMAGE_ONLY=engine|replay (and
// the mode in BASE_IMAGE_MODE) this one runs in place of the comparison
// (--benchmark_filter=OneSide): 5 frames (or BASE_IMAGE_FRAMES) after a
// warm-up.
// The frames callgrind collects (--toggle-collect='*measuredFrames*').
__attribute__((noinline)) void measuredFrames(Fixture* fx, const glrecord::Replay& replay, bool engineSide, int frames)
{
    for (int k = 0; k < frames; k++) {
        if (engineSide) engineFrame(fx);
        else glrecord::replayFrame(replay);
    }
}

void BM_BaseImageOneSide(benchmark::State& state)
{
    const char* only = std::getenv("BASE_IMAGE_ONLY");
    Fixture* fx = setUp();
    if (!fx) {
        state.SkipWithError("no GL context or scene");
        return;
    }
    const char* m = std::getenv("BASE_IMAGE_MODE");
    useMode(fx, m ? std::atoi(m) & 3 : 0);
    engineFrame(fx);
    glrecord::Replay replay;
    const size_t draws = recordFrame(fx, &replay);
    glrecord::primeReplay(replay);
    engineFrame(fx);
    const bool engineSide = std::strcmp(only, "engine") == 0;
    const int frames = lightscene::oneSideFrames("BASE_IMAGE_FRAMES");
    for (auto _ : state) measuredFrames(fx, replay, engineSide, frames);
    state.counters["draws"] = double(draws);
}
[[maybe_unused]] const bool oneSideRegistered =
    std::getenv("BASE_IMAGE_ONLY") && benchmark::RegisterBenchmark("BM_BaseImageOneSide", BM_BaseImageOneSide)
                                          ->Iterations(1)
                                          ->Unit(benchmark::kMillisecond);

}  // namespace
