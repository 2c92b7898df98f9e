// The clone base pass (drawClonesPass) over all 16,384 clone slots of one
// cube source, half of them in front of the camera (drawn) and half behind
// it, each drawn with the clone's own shader; beside it the same number of
// plain draws of that cube through the device (world matrix, the object
// constant set, draw effect, current buffer, draw), timed in alternating
// rounds of one run. The counters give the median time per visible clone
// and per plain draw (thread CPU time and wall time) and their ratio; the
// goal is at most 1.3.
#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <vector>

#include "base/matrix4.h"
#include "bench/bench_gl_device.h"
#include "bench/bench_rounds.h"
#include "mesh/mesh_generators.h"
#include "mesh/mesh_object.h"
#include "render/device/draw_core.h"
#include "render/device/effects.h"
#include "render/device/render_device.h"
#include "render/device/vertex_buffer.h"
#include "render/device/vertex_buffer_fill.h"
#include "renderers/clone_passes.h"
#include "scene/scene_context.h"
#include "scene/scene_vertex_buffers.h"

namespace {

const char* const kFlatText = R"FX([VERTEXFORMAT]
    XYZ NORMAL DIFFUSE TEX0
[DEFINES]
    MATRIX WORLD;
    MATRIX VIEWPROJ;
    MATRIX REFLEC;
    VECTOR VSParams;
    VECTOR PSParams;
[TECHNIQUE]
    Model3
[PASS0]
    [POSITION]
        p = iPos *4 WORLD;
        oPos = p *4 VIEWPROJ;
    [DIFFUSE]
        c = VSParams;
        c.w = 1.0;
        oDiffuse = c;
    [SHADER]
        Out = Diffuse;
[RENDER_STATE]
    ZBuffer True
[END]
)FX";

void cloneBasePassAgainstPlainDraws(benchmark::State& state)
{
    RenderDevice* d = benchgl::openMainSceneDevice("clone pass", 256);
    if (!d) {
        state.SkipWithError("no GL device");
        return;
    }
    SceneContext* s = &mainScene;
    currentScene = s;
    s->objectsLoadedFlag = 1;
    // The camera at the origin looking along +z for the visibility tests; a
    // wide orthographic picture for the draws.
    mat4Identity(&d->matrices[kViewMatrix]);
    Matrix4& p = d->matrices[kProjectionMatrix];
    p = Matrix4{};
    p[0] = p[5] = p[11] = 1.0f;
    d->distanceToScreen = 1.0f;
    mat4Identity(&d->matrices[kGLViewMatrix]);
    d->projectionCopy = Matrix4{};
    d->projectionCopy[0] = d->projectionCopy[5] = 0.01f;
    d->projectionCopy[10] = 0.001f;
    d->projectionCopy[15] = 1.0f;
    s->cameraEye = {0, 0, 0};
    s->cameraTarget = {0, 0, 1e6f};
    s->occlusionRange = 1000.0f;

    VertexBuffer* effect = new VertexBuffer;
    VertexBuffer_construct(effect);
    effect->device = d;
    fillVertexBufferUnitCube(effect);
    char* message = compileEffect(effect, kFlatText);
    std::free(message);
    MeshObject* cube = newMeshObject();
    buildCubeMeshOutward(cube, 0.5f, 0.5f, 0.5f);
    cube->drawRadius = 0.87f;
    VertexBuffer* vb = buildSceneVertexBuffer(d, cube, VB_XYZ | VB_NORMAL | VB_DIFFUSE | VB_TEX0);
    appendSceneAddedObject(s, cube);
    s->addedVertexBuffers[0] = vb;
    s->shaderContexts[0] = effect;

    for (int i = 0; i < kSceneClones; i++) {
        CloneSlot& c = s->clones[i];
        c.object = 0;
        c.sourceKind = 2;
        c.shader = 0;
        const float z = i % 2 ? -20.0f : 20.0f;  // odd slots behind the camera
        const int k = i / 2;
        c.position = {float(k % 128) * 0.1f - 6.4f, float(k / 128) * 0.1f - 3.2f, z};
    }
    s->NBClones = kSceneClones;
    // The plain draws: one per clone the pass finds visible.
    drawClonesPass(s, s);
    std::vector<Matrix4> visible;
    for (int i = 0; i < kSceneClones; i++)
        if (s->clones[i].visible) visible.push_back(s->clones[i].worldMatrix);
    const Matrix4 identity = benchgl::place({0, 0, 0});

    auto plainDraws = [&] {
        for (const Matrix4& m : visible) {
            setDeviceWorldMatrix(d, &m);
            setEffectViewProj(effect, "VIEWPROJ");
            setEffectMatrix(effect, "WORLD", &m);
            setEffectMatrix(effect, "REFLEC", &identity);
            setEffectVectorXYZW(effect, "VSParams", 0, 0, 0, 0);
            setEffectVectorXYZW(effect, "PSParams", 0, 0, 0, 0);
            setDrawEffect(d, effect);
            setCurrentVertexBuffer(d, vb);
            drawCurrentVertexBuffer(d);
            setDrawEffect(d, nullptr);
        }
        glFinish();
    };
    auto clonePass = [&] {
        drawClonesPass(s, s);
        glFinish();
    };
    auto timeRound = [](auto f, std::vector<double>* cpu, std::vector<double>* wall, double count) {
        const double c0 = benchrounds::threadCpuSeconds();
        const auto w0 = std::chrono::steady_clock::now();
        f();
        const double c1 = benchrounds::threadCpuSeconds();
        const auto w1 = std::chrono::steady_clock::now();
        cpu->push_back((c1 - c0) / count * 1e9);
        wall->push_back(std::chrono::duration<double>(w1 - w0).count() / count * 1e9);
    };
    constexpr int kRounds = 9;
    std::vector<double> cloneCpu, cloneWall, plainCpu, plainWall;
    const double n = double(visible.size());
    int drawn = 0;
    for (auto _ : state) {
        for (int r = 0; r < kRounds; r++) {
            timeRound(clonePass, &cloneCpu, &cloneWall, n);
            timeRound(plainDraws, &plainCpu, &plainWall, n);
        }
    }
    for (int i = 0; i < kSceneClones; i++) drawn += s->clones[i].visible;
    const double cc = benchrounds::median(cloneCpu), pc = benchrounds::median(plainCpu);
    const double cw = benchrounds::median(cloneWall), pw = benchrounds::median(plainWall);
    state.counters["visible_clones"] = drawn;
    state.counters["clone_ns"] = cc;
    state.counters["plain_ns"] = pc;
    state.counters["cpu_ratio"] = pc > 0 ? cc / pc : 0;
    state.counters["wall_ratio"] = pw > 0 ? cw / pw : 0;
    state.SetLabel("load " + benchrounds::loadAverage());
    s->shaderContexts[0] = nullptr;
    s->addedVertexBuffers[0] = nullptr;
    s->addedObjects[0] = nullptr;
    s->addedCount = 0;
    resetAllCloneSlots(s);
    deleteVertexBuffer(vb);
    deleteVertexBuffer(effect);
    deleteMeshObject(cube);
}

BENCHMARK(cloneBasePassAgainstPlainDraws)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
