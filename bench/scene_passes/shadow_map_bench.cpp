// The four maps of a shadowed point light (drawShadowMappedPass, maps 0 to
// 3 along the tetrahedron's directions, in one four-map stretch as the
// frame renderer draws them) over 1,000 cube casters around the light,
// 256 x 256 maps; beside it the same draws replayed straight through
// GL: the same depth program, vertex buffers and map surfaces, each map
// cleared, its view-projection, LIGHTPOS and MULTI set once and each caster
// the pass drew into that map drawn with its WORLD matrix. Timed in
// alternating rounds of one run; the counters give the median time of the
// four maps (thread CPU time and wall time) and their ratio, goal at most
// 1.2. SHADOW_MAPS_ONLY=engine or =replay runs one side alone for five
// rounds after the set-up, for callgrind
// (--toggle-collect='*measuredMapRounds*'; LP_NUM_THREADS=0 puts the
// rasteriser on the calling thread, so that its work is counted too).
#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/matrix4.h"
#include "bench/bench_gl_device.h"
#include "bench/bench_rounds.h"
#include "mesh/mesh_generators.h"
#include "mesh/mesh_object.h"
#include "render/device/draw_core.h"
#include "render/device/effect_programs.h"
#include "render/device/effects.h"
#include "render/device/element_buffer_binding.h"
#include "render/device/render_device.h"
#include "render/device/vertex_buffer.h"
#include "render/device/vertex_buffer_fill.h"
#include "renderers/builtin_effect_constants.h"
#include "renderers/builtin_effect_texts.h"
#include "renderers/light_pass_constants.h"
#include "renderers/shadow_map_passes.h"
#include "scene/builtin_effect_slots.h"
#include "scene/scene_context.h"
#include "scene/scene_package_state.h"
#include "scene/scene_vertex_buffers.h"
#include "scene/visibility_tests.h"
#include "tests/renderers/gl_perspective.h"

namespace {

// The rounds callgrind collects.
template <class F>
__attribute__((noinline)) void measuredMapRounds(const F& f)
{
    for (int k = 0; k < 5; k++) f();
}

constexpr int kCasters = 1000;
constexpr int kMapSide = 256;

std::array<Vector3, 4> tetrahedron()
{
    const float s = std::sqrt(8.0f) / 3.0f, c = 1.0f / 3.0f;
    return {Vector3{0, -1, 0}, Vector3{s, c, 0}, Vector3{-s / 2, c, s * std::sqrt(3.0f) / 2},
            Vector3{-s / 2, c, -s * std::sqrt(3.0f) / 2}};
}

void pointLightMapsAgainstDirectDraws(benchmark::State& state)
{
    RenderDevice* d = benchgl::openMainSceneDevice("shadow maps", 256);
    if (!d) {
        state.SkipWithError("no GL device");
        return;
    }
    SceneContext* s = &mainScene;
    currentScene = s;
    s->objectsLoadedFlag = 1;
    d->stencilAvailable = true;
    for (int i = 9; i < 13; ++i) {  // SECONDARY10 to SECONDARY13
        freeSecondarySurface(d, i);
        createSecondarySurface(d, i, kMapSide, kMapSide);
    }
    VertexBuffer* depth = new VertexBuffer;
    VertexBuffer_construct(depth);
    depth->device = d;
    fillVertexBufferUnitCube(depth);
    std::free(compileSceneEffect(depth, findSceneEffectText("SHADOWZBUFFER")));
    s->builtInEffects[effect_slot::SHADOWZBUFFER] = depth;
    bindBuiltInEffectSamplers(s, 0);
    d->matrices[kSceneProjectionMatrix] = glPerspective(135.0f, 0.5f, 100.0f);
    setPointLight(d, 0, {0, 0, 0}, 1, 1, 1, 1, 40);
    d->lightCount = 1;
    s->renderMode = 2;

    // The casters: cubes on shells around the light, one shared buffer.
    std::vector<MeshObject*> cubes;
    MeshObject* shape = newMeshObject();
    buildCubeMeshOutward(shape, 0.3f, 0.3f, 0.3f);
    VertexBuffer* vb = buildSceneVertexBuffer(d, shape, VB_XYZ | VB_NORMAL | VB_DIFFUSE | VB_TEX0);
    for (int n = 0; n < kCasters; ++n) {
        MeshObject* o = newMeshObject();
        const float a = float(n) * 2.39996f, z = 1.0f - 2.0f * (float(n) + 0.5f) / kCasters;
        const float rr = std::sqrt(std::max(0.0f, 1 - z * z)), shell = 4.0f + float(n % 7) * 2.0f;
        mat4Identity(&o->worldMatrix);
        mat4AddTranslation(&o->worldMatrix, shell * rr * std::cos(a), shell * z, shell * rr * std::sin(a));
        o->drawRadius = 0.52f;
        o->containerIndex = -1;
        for (int& l : o->lightLinks) l = -1;
        o->lightLinks[0] = 0;
        setObjectFrameVisible(o, 1);
        setObjectShadowVisible(o, 1);
        appendSceneAddedObject(s, o);
        s->addedVertexBuffers[n] = vb;
        cubes.push_back(o);
    }
    Matrix4 camera;
    mat4Identity(&camera);
    const auto dirs = tetrahedron();
    // As the frame renderer draws a point light's maps: one stretch around
    // the four, so that the casters' tests the direction does not change are
    // made once.
    auto pass = [&] {
        for (int& h : s->lightPassState.mapHoldsContent) h = 1;
        openFourMapStretch(s, 0, 0);
        for (int i = 0; i < 4; ++i) drawShadowMappedPass(s, i, 0, camera, nullptr, 0, dirs[size_t(i)]);
        closeFourMapStretch();
        glFinish();
    };
    // What the pass drew into each map: its view-projection and casters.
    const int callsBefore = d->drawCounters[kStatDrawCalls];
    pass();
    const int passCalls = d->drawCounters[kStatDrawCalls] - callsBefore;
    std::array<Matrix4, 4> viewProj;
    std::array<std::vector<int>, 4> drawnInto;
    for (int i = 0; i < 4; ++i) {
        drawShadowMappedPass(s, i, 0, camera, nullptr, 0, dirs[size_t(i)]);
        mat4Multiply(&viewProj[size_t(i)], &d->matrices[kGLViewMatrix], &d->projectionCopy);
        const LightPassState& st = s->lightPassState;
        for (int n = 0; n < kCasters; ++n) {
            const Vector3 c = {cubes[size_t(n)]->worldMatrix[12], cubes[size_t(n)]->worldMatrix[13],
                               cubes[size_t(n)]->worldMatrix[14]};
            const float r = cubes[size_t(n)]->drawRadius;
            const float dx = c.x - st.passPosition.x, dy = c.y - st.passPosition.y, dz = c.z - st.passPosition.z;
            const bool range = std::sqrt(dx * dx + dy * dy + dz * dz) < st.passRange - r;
            if (range && testSphereInLightView(s, c, r)) drawnInto[size_t(i)].push_back(n);
        }
    }
    ensureEffectPrograms(depth);
    const GLuint program = depth->passObjects.program[0];
    const GLint world = glGetUniformLocation(program, "WORLD"), vpAt = glGetUniformLocation(program, "VIEWPROJ");
    const GLint lightAt = glGetUniformLocation(program, "LIGHTPOS"), multiAt = glGetUniformLocation(program, "MULTI");
    const GLint position = glGetAttribLocation(program, "VertexPosition");
    const GLint normal = glGetAttribLocation(program, "VertexNormal");
    const GLint uv = glGetAttribLocation(program, "MultiTexCoord0");
    auto direct = [&] {
        glUseProgram(program);
        glDisable(GL_BLEND);
        glEnable(GL_DEPTH_TEST);
        glDepthMask(GL_TRUE);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glUniform4f(lightAt, 0, 0, 0, 1);
        glUniform4f(multiAt, shadowDepthMulti.x, shadowDepthMulti.y, shadowDepthMulti.z, 0);
        glBindBuffer(GL_ARRAY_BUFFER, vb->arrayBufferName);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, vb->elementBufferName);
        for (auto [at, size, source] :
             {std::tuple{position, 3, vb->positionSource}, {normal, 3, vb->normalSource}, {uv, 2, vb->tex0Source}})
            if (at >= 0) {
                glEnableVertexAttribArray(GLuint(at));
                glVertexAttribPointer(GLuint(at), size, GL_FLOAT, GL_FALSE, 0, source);
            }
        for (int i = 0; i < 4; ++i) {
            glBindFramebuffer(GL_FRAMEBUFFER, d->surfaceFramebuffer[9 + i]);
            glViewport(0, 0, kMapSide, kMapSide);
            glClearColor(1, 1, 1, 1);
            glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
            glUniformMatrix4fv(vpAt, 1, GL_FALSE, viewProj[size_t(i)].m);
            for (int n : drawnInto[size_t(i)]) {
                glUniformMatrix4fv(world, 1, GL_FALSE, cubes[size_t(n)]->worldMatrix.m);
                glDrawElements(GL_TRIANGLES, vb->drawIndexCount, GL_UNSIGNED_INT, nullptr);
            }
        }
        for (GLint at : {position, normal, uv})
            if (at >= 0) glDisableVertexAttribArray(GLuint(at));
        glUseProgram(0);
        glFinish();
        forgetTextureBindings();
        forgetElementBuffer();
        resetRenderStateCache(d);
        d->programEffect = nullptr;
    };
    // Not inlined, so that a profiler can tell the two rounds apart.
    auto timeRound = [](auto f, std::vector<double>* cpu, std::vector<double>* wall) __attribute__((noinline))
    {
        const double c0 = benchrounds::threadCpuSeconds();
        const auto w0 = std::chrono::steady_clock::now();
        f();
        cpu->push_back((benchrounds::threadCpuSeconds() - c0) * 1e3);
        wall->push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count() * 1e3);
    };
    constexpr int kRounds = 15;
    std::vector<double> passCpu, passWall, directCpu, directWall;
    const char* only = std::getenv("SHADOW_MAPS_ONLY");
    for (auto _ : state) {
        if (only && std::string(only) == "engine") {
            pass();
            measuredMapRounds(pass);
        } else if (only && std::string(only) == "replay") {
            direct();
            measuredMapRounds(direct);
        } else {
            for (int r = 0; r < kRounds; ++r) {
                timeRound(pass, &passCpu, &passWall);
                timeRound(direct, &directCpu, &directWall);
            }
        }
    }
    size_t draws = 0;
    for (const auto& list : drawnInto) draws += list.size();
    const double pc = benchrounds::median(passCpu), dc = benchrounds::median(directCpu);
    const double pw = benchrounds::median(passWall), dw = benchrounds::median(directWall);
    state.counters["caster_draws"] = double(draws);
    state.counters["pass_draw_calls"] = passCalls;
    state.counters["pass_ms"] = pw;
    state.counters["direct_ms"] = dw;
    state.counters["pass_cpu_ms"] = pc;
    state.counters["direct_cpu_ms"] = dc;
    state.counters["cpu_ratio"] = dc > 0 ? pc / dc : 0;
    state.counters["wall_ratio"] = dw > 0 ? pw / dw : 0;
    state.SetLabel("load " + benchrounds::loadAverage());
    for (int n = 0; n < kCasters; ++n) {
        s->addedVertexBuffers[n] = nullptr;
        s->addedObjects[n] = nullptr;
        deleteMeshObject(cubes[size_t(n)]);
    }
    s->addedCount = 0;
    s->builtInEffects[effect_slot::SHADOWZBUFFER] = nullptr;
    deleteVertexBuffer(vb);
    deleteVertexBuffer(depth);
    deleteMeshObject(shape);
}

BENCHMARK(pointLightMapsAgainstDirectDraws)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
