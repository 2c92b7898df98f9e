// A frame with one floor mirror beside the same frame without it: a floor
// mirror at y = -1 under 400 smooth ambient-lit cubes (the mirrored pass
// draws them once more), at 512 x 512, drawn by renderSceneFrame in render
// mode 2 with stencil mirrors, with texture mirrors (the mirror surface laid
// over the mask) and with the mirror's planes taken away. Median of five
// alternating rounds in one run, wall time and the calling thread's CPU
// time; the goal is a mirror frame of at most 2.2 x the plain one.
// MIRROR_ONLY=none|stencil|texture runs one side alone, for callgrind.
// With LP_NUM_THREADS=0 Mesa's software rasteriser runs on the calling
// thread, so callgrind (--toggle-collect='*measuredMirrorFrames*') counts the
// rasterisation too: both techniques then do the same work (5 frames: plain
// 143.9 M, stencil 350.7 M, texture 348.4 M instructions). The calling
// thread's own work, with the rasteriser's threads running, is also the same
// on both sides (plain 42.4 M, stencil 89.3 M, texture 88.6 M), almost all
// of it inside Mesa's draw calls.
// Where the texture side loses wall time (Mesa 22.3's llvmpipe): its
// composite draw samples the mirror surface and so waits until the
// rasteriser has finished the surface's pass, while the stencil side is
// rasterised once, at the end of the frame. That rasterising is held by a
// few of llvmpipe's 64 x 64 tiles: projected, about 60 of the 400 cubes
// touch each of the four middle tiles of the tile row just below the
// horizon (mirrored) or just above it (direct), so a perf timeline shows
// four rasteriser threads busy for about 2.5 ms per pass while the others
// wait, and the composite's wait is about as long with one rasteriser
// thread as with thirteen (3.3 against 2.8 ms a frame at load 8 to 10). In
// the stencil frame the two passes' busy tiles are different tiles of one
// scene and are rasterised side by side; the texture frame rasterises them
// one after the other, with the composite's wait between.
// Tried and not kept: a glFlush halfway through the surface pass halves the
// composite's wait (3.0 to 1.8 ms at load 35 to 55) but the calling thread
// draws the second half as much slower while the rasteriser runs beside it
// (2.8 to 4.0 ms), so the frame gains nothing; flushing after every 100 or
// 134 objects, or after the composite, is slower under load; a glFlush or
// glFinish right after the surface pass only moves the wait.
#include <GL/glew.h>
#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/matrix4.h"
#include "bench/bench_rounds.h"
#include "mesh/mesh_object.h"
#include "render/device/effects.h"
#include "render/device/render_device.h"
#include "render/device/vertex_buffer.h"
#include "render/shaderscript/shader_compiler.h"
#include "renderers/builtin_effects.h"
#include "renderers/frame_render_driver.h"
#include "renderers/mirror_passes.h"
#include "scene/scene_context.h"
#include "scene/scene_package_state.h"
#include "scene/scene_vertex_buffers.h"
#include "scene/visibility_tests.h"
#include "tests/renderers/daylit_world.h"

namespace {

using benchrounds::loadAverage;
using benchrounds::median;
using benchrounds::threadCpuSeconds;

constexpr int kWidth = 512, kHeight = 512;
constexpr int kCubes = 400, kFrames = 4, kRounds = 5;
constexpr int kMirrorSurface = 5;  // SECONDARY6
constexpr float kMirrorY = -1.0f;

// The mirror's own effect: black, its faces in world space; drawn
// additively it adds nothing and it writes the mask.
const char* const kMirrorEffectText = R"FX([VERTEXFORMAT]
    XYZ NORMAL DIFFUSE TEX0
[DEFINES]
    MATRIX VIEWPROJ;
    VECTOR Color;
[TECHNIQUE]
    Model3
[PASS0]
    [POSITION]
        oPos = iPos *4 VIEWPROJ;
    [DIFFUSE]
        c = Color;
        c.w = 1.0;
        oDiffuse = c;
    [SHADER]
        Out = Diffuse;
[RENDER_STATE]
    ZBuffer True
    ZBufferWrite False
[END]
)FX";

struct Fixture {
    SDL_Window* window = nullptr;
    SDL_GLContext context = nullptr;
    RenderDevice* device = nullptr;
    SceneContextPtr scene;
    int mirror = -1;
    bool ready = false;
};

void solid(RenderDevice* d, int nt, uint8_t r, uint8_t g, uint8_t b)
{
    std::vector<uint8_t> px(4 * 4 * 4);
    for (size_t i = 0; i < px.size(); i += 4) px[i] = r, px[i + 1] = g, px[i + 2] = b, px[i + 3] = 255;
    setTextureImage(d, nt, 4, 4, px.data(), 4, 4, 1);
}

// A box of half side h about the origin, each face its own vertices.
daylit::Faces box(float h)
{
    daylit::Faces f;
    const float a = -h, b = h;
    f.quad({{{a, a, a}, {b, a, a}, {b, b, a}, {a, b, a}}}, {0, 0, -1});
    f.quad({{{a, b, a}, {b, b, a}, {b, b, b}, {a, b, b}}}, {0, 1, 0});
    f.quad({{{a, a, a}, {b, a, a}, {b, a, b}, {a, a, b}}}, {0, -1, 0});
    f.quad({{{a, a, a}, {a, b, a}, {a, b, b}, {a, a, b}}}, {-1, 0, 0});
    f.quad({{{b, a, a}, {b, b, a}, {b, b, b}, {b, a, b}}}, {1, 0, 0});
    return f;
}

int addWorld(SceneContext* s, RenderDevice* d, const daylit::Faces& f, int texture, Vector3 lo, Vector3 hi, int kind,
             uint8_t smooth)
{
    MeshObject* o = daylit::newFacesObject(f);
    for (int t = 0; t < o->faceCount; t++) o->faces[t].texture = int16_t(texture);
    o->kind = kind;
    mat4Identity(&o->worldMatrix);
    const float b[6] = {lo.x, hi.x, lo.y, hi.y, lo.z, hi.z};
    for (int i = 0; i < 6; i++) o->worldBox[i] = b[i];
    const int j = appendSceneWorldObject(s, o);
    if (j < 0) {
        deleteMeshObject(o);
        return -1;
    }
    s->package.smoothing[j] = smooth;
    s->worldVisible[j] = 1;
    s->worldVertexBuffers[j] = buildSceneVertexBuffer(d, o, daylit::kSmoothDrawMask);
    return s->worldVertexBuffers[j] ? j : -1;
}

Fixture* setUp()
{
    static Fixture fx;
    static bool tried = false;
    if (tried) {
        if (fx.ready) SDL_GL_MakeCurrent(fx.window, fx.context);
        return fx.ready ? &fx : nullptr;
    }
    tried = true;
    if (SDL_Init(SDL_INIT_VIDEO) != 0) return nullptr;
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 2);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 1);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
    fx.window = SDL_CreateWindow("mirror", 0, 0, kWidth, kHeight, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (!fx.window || !(fx.context = SDL_GL_CreateContext(fx.window))) return nullptr;
    glewExperimental = GL_TRUE;
    if (glewInit() != GLEW_OK) return nullptr;
    RenderDevice* d = new RenderDevice;
    setSecondarySurfaceSize(d, kSecondary1, kWidth);
    setRenderState(d, kSecondarySurfaceState, kSecondary1);
    if (initRenderDevice(d, kWidth, kHeight) != 1) return nullptr;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (!beginScene(d)) return nullptr;
    setRenderState(d, kTargetPassState, kSecondary1);
    glViewport(0, 0, kWidth, kHeight);
    if (!d->stencilAvailable) return nullptr;
    solid(d, 2, 200, 60, 40);
    solid(d, 3, 0, 0, 0);
    if (!createSecondarySurface(d, kMirrorSurface, kWidth, kWidth)) return nullptr;
    fx.device = d;
    fx.scene = makeSceneContext();
    SceneContext* s = fx.scene.get();
    s->device = d;
    s->cameraEye = {0, 0, 0};
    s->cameraTarget = {0, 0, 1};
    s->ambient = s->ambientSecond = {1, 1, 1, 1};
    Matrix4 view;
    mat4Identity(&view);
    setViewMatrix(d, &view);
    const float f = 1.0f / std::tan(3.14159265f / 6.0f), n = 0.5f, far = 200.0f;
    Matrix4 p{};
    p[0] = f * float(kHeight) / float(kWidth);
    p[5] = f;
    p[10] = (far + n) / (n - far);
    p[11] = -1;
    p[14] = 2 * far * n / (n - far);
    d->projectionCopy = p;
    d->matrices[kProjectionMatrix] = p;
    d->matrices[kSceneProjectionMatrix] = p;  // put back at the frame's target after the mirror surface
    s->renderMode = 2;
    createBuiltInEffects(s);

    // The mirror: x from -30 to 30, z from 1.5 to 60, its faces additive.
    daylit::Faces m;
    m.quad({{{-30, kMirrorY, 1.5f}, {30, kMirrorY, 1.5f}, {30, kMirrorY, 60}, {-30, kMirrorY, 60}}}, {0, 1, 0});
    fx.mirror = addWorld(s, d, m, 3, {-30, kMirrorY, 1.5f}, {30, kMirrorY, 60}, kMeshKindEmpty, 0);
    if (fx.mirror < 0) return nullptr;
    VertexBuffer* vb = s->worldVertexBuffers[fx.mirror];
    for (VertexBufferSubset* k = vb->firstSubset; k; k = k->next) k->mode = 2;
    vb->hasSubsetModes = 1;
    char* message = compileEffect(vb, kMirrorEffectText);
    if (message) {
        std::fprintf(stderr, "%s\n", message);
        std::free(message);
        return nullptr;
    }
    setEffectViewProj(vb, "VIEWPROJ");
    MeshObject* mo = s->worldObjects[fx.mirror];
    mo->planes[0] = {0, 1, 0, -kMirrorY};
    mo->position = {0, kMirrorY, 30};

    // 400 cubes on a 20 x 20 grid above the mirror, placed by their positions
    // (inside the mirror's box, so that its link walk reaches them).
    const daylit::Faces c = box(0.4f);
    for (int k = 0; k < kCubes; k++) {
        const Vector3 at = {float(k % 20) * 1.5f - 14.25f, 0.5f + float((k / 20) % 2) * 0.6f,
                            6.0f + float(k / 20) * 2.5f};
        const int j = addWorld(s, d, c, 2, {at.x - 0.4f, at.y - 0.4f, at.z - 0.4f},
                               {at.x + 0.4f, at.y + 0.4f, at.z + 0.4f}, kMeshKindPlain, 1);
        if (j < 0) return nullptr;
        s->worldObjects[j]->position = at;
        mat4Identity(&s->worldObjects[j]->worldMatrix);
    }
    fx.ready = true;
    return &fx;
}

enum Side { kNone = 0, kStencil = 1, kTexture = 2 };

void useSide(Fixture* fx, int side)
{
    SceneContext* s = fx->scene.get();
    setMirrorMode(s, side == kTexture ? 1 : 0);
    s->worldObjects[fx->mirror]->planeCount = side == kNone ? 0 : 1;
}

__attribute__((noinline)) void frame(Fixture* fx)
{
    SceneContext* s = fx->scene.get();
    for (int j = 0; j < s->worldCount; j++) setObjectFrameVisible(s->worldObjects[j], 1);
    setRenderState(fx->device, kTargetPassState, kSecondary1);
    glViewport(0, 0, kWidth, kHeight);
    glDisable(GL_SCISSOR_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDepthMask(GL_TRUE);
    glStencilMask(0xFF);
    glClearColor(0, 0, 0, 0);
    glClearDepth(1.0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    renderSceneFrame(s, {0, 0, 0}, {0, 0, 1}, float(kWidth), float(kHeight), 0, 0, 1, 0, 1, 0, 0);
    glFinish();
}

// The sum of the picture's red channel (the mirrored cubes raise it).
double pictureSum(RenderDevice* d)
{
    uint8_t* px = nullptr;
    int w = 0, h = 0;
    readSecondarySurfacePixels(d, kSecondary1, &px, &w, &h);
    double sum = 0;
    for (size_t i = 0; px && i < size_t(w) * size_t(h) * 4; i += 4) sum += px[i];
    std::free(px);
    return sum;
}

struct RoundMs {
    double wall, thread;
};

RoundMs roundMs(Fixture* fx, int side)
{
    useSide(fx, side);
    frame(fx);
    const double t0 = threadCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    for (int k = 0; k < kFrames; k++) frame(fx);
    std::chrono::duration<double, std::milli> ms = std::chrono::steady_clock::now() - start;
    return {ms.count() / kFrames, (threadCpuSeconds() - t0) * 1e3 / kFrames};
}

void BM_MirrorFrameAgainstThePlainFrame(benchmark::State& state)
{
    Fixture* fx = setUp();
    if (!fx) {
        state.SkipWithError("no GL context with a stencil, or no scene");
        return;
    }
    const int side = int(state.range(0));
    std::vector<double> with, without, withThread, withoutThread, ratios, threadRatios;
    const std::string loadBefore = loadAverage();
    useSide(fx, kNone);
    frame(fx);
    const double plainSum = pictureSum(fx->device);
    useSide(fx, side);
    frame(fx);
    const double mirrorSum = pictureSum(fx->device);
    for (auto _ : state) {
        for (int r = 0; r < kRounds; r++) {
            RoundMs m, p;
            if (r % 2) {
                p = roundMs(fx, kNone);
                m = roundMs(fx, side);
            } else {
                m = roundMs(fx, side);
                p = roundMs(fx, kNone);
            }
            with.push_back(m.wall);
            without.push_back(p.wall);
            withThread.push_back(m.thread);
            withoutThread.push_back(p.thread);
            ratios.push_back(p.wall > 0 ? m.wall / p.wall : 0);
            threadRatios.push_back(p.thread > 0 ? m.thread / p.thread : 0);
        }
    }
    state.counters["mirror_ms"] = median(with);
    state.counters["plain_ms"] = median(without);
    state.counters["ratio"] = median(ratios);
    state.counters["thread_cpu_ratio"] = median(threadRatios);
    std::printf(
        "\none %s mirror under %d cubes at %d x %d, render mode 2;\n"
        "median of %d alternating rounds of %d frames (load average %s, then %s):\n"
        "  with the mirror %.3f ms, without %.3f ms, ratio %.2f (goal 2.2 at most)\n"
        "  calling thread's CPU: with %.3f ms, without %.3f ms, ratio %.2f\n"
        "  red sum: with %.0f, without %.0f (the mirrored cubes)\n",
        side == kTexture ? "texture" : "stencil", kCubes, kWidth, kHeight, kRounds, kFrames, loadBefore.c_str(),
        loadAverage().c_str(), median(with), median(without), median(ratios), median(withThread), median(withoutThread),
        median(threadRatios), mirrorSum, plainSum);
}
BENCHMARK(BM_MirrorFrameAgainstThePlainFrame)
    ->Arg(kStencil)
    ->Arg(kTexture)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// One side alone, for callgrind (--toggle-collect='*measuredMirrorFrames*'):
// MIRROR_ONLY=none, stencil or texture; 5 frames after a warm-up, or
// MIRROR_FRAMES of them (1 to 100,000; for perf).
__attribute__((noinline)) void measuredMirrorFrames(Fixture* fx)
{
    const char* text = std::getenv("MIRROR_FRAMES");
    const long asked = text ? std::strtol(text, nullptr, 10) : 5;
    const long frames = asked < 1 ? 5 : (asked > 100000 ? 100000 : asked);
    for (long k = 0; k < frames; k++) frame(fx);
}

void BM_MirrorOneSide(benchmark::State& state)
{
    const char* only = std::getenv("MIRROR_ONLY");
    Fixture* fx = setUp();
    if (!fx) {
        state.SkipWithError("no GL context with a stencil, or no scene");
        return;
    }
    const int side = std::strcmp(only, "stencil") == 0   ? kStencil
                     : std::strcmp(only, "texture") == 0 ? kTexture
                                                         : kNone;
    useSide(fx, side);
    frame(fx);
    for (auto _ : state) measuredMirrorFrames(fx);
}
[[maybe_unused]] const bool mirrorOneSideRegistered =
    std::getenv("MIRROR_ONLY") &&
    benchmark::RegisterBenchmark("BM_MirrorOneSide", BM_MirrorOneSide)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
