// One environment probe (six 90-degree views of a small full-path scene
// into a 64 x 64 SECONDARY6, read back into the cross, then the
// latitude-longitude resample into a 512 x 256 slot) against six plain
// auxiliary scene draws into the same surface at the same size, in
// alternating rounds of one run: the probe's extra is the read-back, the
// cross and the resample. Median of five rounds, wall and thread CPU time,
// with the load average. The probe's slot is checked once against the map
// made the plain way (latLongFromCross, then the half turn).
//
// The probe draws its six faces into one atlas target; the same probe drawn
// one face at a time into SECONDARY6 (the way without the atlas) runs in the
// same rounds as a third side, after a check that both give the same cross,
// surface and slot.
//
// The two sides draw the same objects the same way (this scene has no sky,
// fog or halos for the probe flag to add). Beyond the six draws the probe
// clears once instead of six times, copies face 5 into SECONDARY6 (where it
// waits for Mesa's rasteriser as the six draws' glFinish does), reads the
// atlas back and writes the map straight from the read-back (the cross is
// made only when something reads it, as the checks here do); on the calling
// thread the map is about 60 % of the probe's extra instructions and the
// read-back about a quarter.
//
// KRU_CAPTURES_SIDE=probe, =faces (the probe one face at a time) or =plain
// runs that side alone (the calls of the five rounds, after one warm-up call
// of each), for instruction counts of each side under callgrind:
// --toggle-collect='*sideCalls*', with LP_NUM_THREADS=0 so that Mesa
// rasterises on the calling thread.
// KRU_CAPTURES_CALLS (1 to 100000) changes that count, e.g. for perf.
//
// Its own program: it acts on the process-wide main scene and device.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/bench_gl_device.h"
#include "bench/bench_rounds.h"
#include "engine/camera_rig.h"
#include "engine/current_scene_draw.h"
#include "engine/scene_captures.h"
#include "mesh/mesh_generators.h"
#include "mesh/mesh_object.h"
#include "render/device/render_device.h"
#include "renderers/builtin_effects.h"
#include "renderers/capture_images.h"
#include "scene/scene_context.h"
#include "scene/scene_vertex_buffers.h"
#include "scene/texture_uploads.h"

namespace {

constexpr int kSide = 64, kRounds = 5, kCalls = 10;
constexpr uint32_t kSmoothDrawMask = 0x20008D;

bool buildScene(RenderDevice* d)
{
    if (!createSecondarySurface(d, 5, kSide, kSide)) return false;
    const Vector3 places[6] = {{0, 0, 5}, {0, 0, -5}, {5, 0, 0}, {-5, 0, 0}, {0, 5, 0}, {0, -5, 0}};
    for (const Vector3& p : places) {
        MeshObject* o = newMeshObject();
        buildCubeMesh(o, 2.0f, 2.0f, 2.0f);
        o->position = p;
        o->kind = kMeshKindExterior;
        for (int i = 0; i < o->vertexCount; ++i) {
            o->vertices[i].pos = {o->vertices[i].pos.x + p.x, o->vertices[i].pos.y + p.y, o->vertices[i].pos.z + p.z};
            o->vertices[i].world = o->vertices[i].pos;
        }
        const int j = appendSceneWorldObject(&mainScene, o);
        if (j < 0) return false;
        mainScene.package.smoothing[j] = 1;
        mainScene.worldVertexBuffers[j] = buildSceneVertexBuffer(d, o, kSmoothDrawMask);
        if (!mainScene.worldVertexBuffers[j]) return false;
    }
    std::vector<uint8_t> white(4 * 4 * 4, 255);
    setTextureImage(d, 0, 4, 4, white.data(), 4, 4, 0);
    mainScene.ambient = {0.5f, 0.5f, 0.5f, 1.0f};
    mainScene.dayLightColor = {0.5f, 0.5f, 0.5f, 0.0f};
    mainScene.dayLightVector = {0.3f, -0.9f, 0.3f};
    mainScene.superRendu = 1;
    currentScene = &mainScene;
    createBuiltInEffects(&mainScene);
    std::vector<uint8_t> slot(512 * 256 * 4, 9);
    return setTextureFromPixels(&mainScene, 0, slot.data(), 512, 256);
}

// Six views of the auxiliary scene draw alone, set up as the probe sets up each face.
void sixPlainDraws(RenderDevice* d)
{
    for (const ProbeFace& f : kProbeFaces) {
        setRenderState(d, kTargetPassState, kProbeSurface);
        setRenderState(d, kSecondarySurfaceState, 37);
        clearColorDepthRGBA(d, 0, 0, 0, 0);
        setDeviceViewport(d, 0, 0, kSide, kSide);
        applyCaptureProjection(d, float(kSide / 2), kSide, kSide);  // the probe's 90 degrees
        const Vector3 eye{0, 0, 0};
        cameraRig.lastEye = eye;
        cameraRig.lastTarget = f.direction;
        mat4Identity(&viewMatrix);
        mat4ViewFromDirection(&viewMatrix, &eye, &f.direction, 0.0f);
        setViewMatrix(d, &viewMatrix);
        drawCurrentScene(1);
    }
    glFinish();
}

enum Side { kProbe, kPlain, kFaces };

// One call of a side.
void sideCall(RenderDevice* d, int side)
{
    if (side == kPlain) {
        sixPlainDraws(d);
        return;
    }
    setProbeAtlasAllowedForTesting(side == kProbe);
    renderProbeTexture(0, {0, 0, 0}, nullptr);
    glFinish();
    setProbeAtlasAllowedForTesting(true);
}

// The calls of one side, for callgrind's --toggle-collect=*sideCalls*.
[[gnu::noinline]] void sideCalls(RenderDevice* d, int side, int calls)
{
    for (int k = 0; k < calls; ++k) sideCall(d, side);
}

// The probe drawn into the atlas and one face at a time: the same cross,
// SECONDARY6 and slot, and all six faces in the atlas.
bool atlasMatchesOneFaceAtATime(RenderDevice* d)
{
    std::vector<uint8_t> cross[2], surface[2], slot[2];
    for (int side = 0; side < 2; ++side) {
        sideCall(d, side == 0 ? kProbe : kFaces);
        if (side == 0 && probeFacesDrawnInAtlas() != 6) return false;
        const ImageBuffer& c = probeCrossImage();
        cross[side].assign(c.pixels, c.pixels + size_t(c.width) * c.height * 4);
        uint8_t* px = nullptr;
        int w = 0, h = 0;
        readSecondarySurfacePixels(d, kProbeSurface, &px, &w, &h);
        surface[side].assign(px, px + size_t(w) * h * 4);
        std::free(px);
        const TextureSlot& t = mainScene.textureTables.textures[0];
        slot[side].assign(t.pixels, t.pixels + size_t(t.width) * t.height * 4);
    }
    return cross[0] == cross[1] && surface[0] == surface[1] && slot[0] == slot[1];
}

// The probe's rows of the 512 x 256 slot against the first rows of the
// half-turned map of its cross.
bool probeSlotMatchesTheTurnedMap()
{
    renderProbeTexture(0, {0, 0, 0}, nullptr);
    ImageBuffer map = turnImage180(latLongFromCross(512), 512);
    const TextureSlot& t = mainScene.textureTables.textures[0];
    const bool same = map.pixels && t.pixels && std::memcmp(map.pixels, t.pixels, size_t(512) * 256 * 4) == 0;
    imageBufferRelease(&map);
    return same;
}

void BM_ProbeAgainstSixDraws(benchmark::State& state)
{
    RenderDevice* d = benchgl::openMainSceneDevice("captures", 256);
    if (!d || !buildScene(d)) {
        state.SkipWithError("no GL device or scene");
        return;
    }
    if (!probeSlotMatchesTheTurnedMap()) {
        state.SkipWithError("the probe's slot differs from the turned map");
        return;
    }
    if (!atlasMatchesOneFaceAtATime(d)) {
        state.SkipWithError("the atlas probe differs from the probe drawn one face at a time");
        return;
    }
    const char* side = std::getenv("KRU_CAPTURES_SIDE");
    if (side &&
        (std::strcmp(side, "probe") == 0 || std::strcmp(side, "plain") == 0 || std::strcmp(side, "faces") == 0)) {
        sixPlainDraws(d);  // every side warmed up alike: effects compiled, tables built
        const int chosen = std::strcmp(side, "probe") == 0 ? kProbe : std::strcmp(side, "plain") == 0 ? kPlain : kFaces;
        sideCall(d, chosen);
        int calls = kRounds * kCalls;
        if (const char* n = std::getenv("KRU_CAPTURES_CALLS")) {
            const long v = std::strtol(n, nullptr, 10);
            if (v >= 1 && v <= 100000) calls = int(v);
        }
        for (auto _ : state) sideCalls(d, chosen, calls);
        std::printf("\n%s side alone: %d calls\n", side, calls);
        return;
    }
    std::vector<double> wall[3], cpu[3];
    const std::string loadBefore = benchrounds::loadAverage();
    for (auto _ : state) {
        for (int r = 0; r < kRounds; ++r) {
            for (int kind : {kProbe, kPlain, kFaces}) {
                const auto t0 = std::chrono::steady_clock::now();
                const double c0 = benchrounds::threadCpuSeconds();
                for (int k = 0; k < kCalls; ++k) sideCall(d, kind);
                wall[kind].push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() /
                                     kCalls);
                cpu[kind].push_back((benchrounds::threadCpuSeconds() - c0) / kCalls);
            }
        }
    }
    double w[3], c[3];
    for (int k = 0; k < 3; ++k) {
        w[k] = benchrounds::median(wall[k]);
        c[k] = benchrounds::median(cpu[k]);
    }
    auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
    std::printf(
        "\nenvironment probe (6 views at %d x %d, resample into 512 x 256) against six plain scene draws,\n"
        "median of %d alternating rounds of %d calls (load average %s, then %s):\n"
        "  probe %.3f ms wall, %.3f ms CPU; six draws %.3f ms wall, %.3f ms CPU\n"
        "  probe one face at a time %.3f ms wall, %.3f ms CPU\n"
        "  probe ratio %.2f wall, %.2f CPU (goal: at most 1.3); one face at a time %.2f wall, %.2f CPU\n",
        kSide, kSide, kRounds, kCalls, loadBefore.c_str(), benchrounds::loadAverage().c_str(), w[kProbe] * 1e3,
        c[kProbe] * 1e3, w[kPlain] * 1e3, c[kPlain] * 1e3, w[kFaces] * 1e3, c[kFaces] * 1e3,
        ratio(w[kProbe], w[kPlain]), ratio(c[kProbe], c[kPlain]), ratio(w[kFaces], w[kPlain]),
        ratio(c[kFaces], c[kPlain]));
    state.counters["probe_ratio_wall"] = ratio(w[kProbe], w[kPlain]);
    state.counters["probe_ratio_cpu"] = ratio(c[kProbe], c[kPlain]);
    state.counters["faces_ratio_wall"] = ratio(w[kFaces], w[kPlain]);
}

}  // namespace

BENCHMARK(BM_ProbeAgainstSixDraws)->Iterations(1)->Unit(benchmark::kMillisecond);
