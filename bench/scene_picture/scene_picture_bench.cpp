// The engine frame's whole picture on the simple path: the changed-object
// refresh, the editor grid and the scene render of 16 cubes with 20 fog
// slices, 4 light halos and 16 lightning bolts, while the scene plays;
// against a bare GL frame that makes the same draws (the same cube buffers
// and program, a line buffer of the grid's 130 lines, its ground quad and 120
// arrow triangles, 21 fog quads, 4 halo quads, 16 ribbons of 24 vertices
// uploaded and drawn) with hand-written programs and uniforms set directly.
// Median of five alternating rounds in one run, in wall time and in the
// calling thread's CPU time; and the refresh alone with no object changed,
// as a share of the engine frame, measured in the same run.
//
// Its own program: it acts on the process-wide main scene and device.
#include <GL/glew.h>
#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/matrix4.h"
#include "bench/bench_gl_device.h"
#include "engine/builtin_resources.h"
#include "engine/camera_rig.h"
#include "engine/frame_picture.h"
#include "engine/scene_render.h"
#include "mesh/mesh_generators.h"
#include "mesh/mesh_object.h"
#include "mesh/mesh_placement.h"
#include "render/device/draw_core.h"
#include "render/device/effects.h"
#include "render/device/element_buffer_binding.h"
#include "render/device/quad_batch.h"
#include "render/device/render_device.h"
#include "render/device/vertex_buffer.h"
#include "renderers/changed_object_refresh.h"
#include "renderers/fog_slice.h"
#include "renderers/render_settings.h"
#include "scene/scene_context.h"
#include "scene/simple_path_state.h"
#include "scene/thunder_banks.h"

#include "bench/bench_rounds.h"

namespace {

using benchrounds::loadAverage;
using benchrounds::median;
using benchrounds::threadCpuSeconds;

constexpr int kSide = 512;
// kFrames is both the untimed warm-up and the length of one timed round. kBolts must not exceed
// the entries of one thunder bank, since the bare frame indexes bank 0 with it.
constexpr int kCubes = 16, kLights = 4, kBolts = 16, kFrames = 30, kRounds = 5;

struct Scene {
    RenderDevice* device = nullptr;
    bool ready = false;
};

using benchgl::place;

// Builds the scene once per process and hands out the same one afterwards. tried is set before the
// first step that can fail, so a failed attempt is remembered and later calls return null without
// trying again.
Scene* setUp()
{
    static Scene scene;
    static bool tried = false;
    if (tried) return scene.ready ? &scene : nullptr;
    tried = true;
    RenderDevice* d = benchgl::openMainSceneDevice("scene picture", kSide);
    if (!d) return nullptr;
    // 4 x 4 texels of four bytes, all 255. A white sample multiplies to nothing, so the textured
    // programs give back the plain vertex colour. Number 1 is the one the cubes and the bare frame
    // use.
    std::vector<uint8_t> white(16 * 4, 255);
    for (int nt : {0, 1, 1022, 1023}) setTextureImage(d, nt, 4, 4, white.data(), 4, 4, 1);
    d->deviceWidth = d->deviceHeight = kSide;
    // The focal length in pixels: 1.5 * 512 / 2 = 384. The 1.5 is the same scale as p[0] and p[5]
    // below, so the two must change together.
    d->distanceToScreen = 1.5f * kSide / 2;
    mat4Identity(&viewMatrix);
    setViewMatrix(d, &viewMatrix);
    Matrix4& p = d->matrices[kSceneProjectionMatrix];
    for (float& x : p.m) x = 0;
    p[0] = p[5] = 1.5f;
    // Depth terms for a near plane at 0.1 and a far plane at 100: (100 + 0.1) / 99.9 here and 2 *
    // 100 * 0.1 / 99.9 = 20 / 99.9 in p[14]. At distance 0.1 they give z/w = -1, at distance 100
    // they give 1.
    p[10] = -100.1f / 99.9f;
    p[11] = -1;
    p[14] = -20.0f / 99.9f;
    setProjectionFromScene(d);
    cameraRig.lastEye = {0, 0, 0};
    cameraRig.lastTarget = {0, 0, 1};
    for (int i = 0; i < kCubes; i++) {
        MeshObject* o = newMeshObject();
        buildCubeMesh(o, 0.5f, 0.5f, 0.5f);
        std::snprintf(o->name, sizeof o->name, "cube%d", i);
        for (int f = 0; f < o->faceCount; f++) o->faces[f].texture = 1;
        // Four columns by four rows centred on the view axis, at depths 8 to 10. Cube 6, for
        // example, stands at (0.5, -0.5, 8).
        o->position = {float(i % 4) - 1.5f, float(i / 4) - 1.5f, 8.0f + float(i % 3)};
        o->modified = 1;
        appendSceneWorldObject(&mainScene, o);
    }
    // Has to follow the loop that marks the cubes modified. The check below then makes sure that
    // each cube has its vertex buffer, because the bare frame draws from these buffers without
    // testing them.
    refreshChangedObjects();
    for (int i = 0; i < kCubes; i++)
        if (!mainScene.worldVertexBuffers[i]) return nullptr;
    d->lightCount = kLights;
    for (int i = 0; i < kLights; i++) {
        d->lights[i].position = {float(i) - 1.5f, -1.0f, 6.0f};
        d->lights[i].attenuation = 1.0f;
    }
    buildTrailRibbon();
    // The reset comes before the bolts are added, so that the banks hold just these sixteen. They
    // stand side by side at depth 7, the first starting at x = -1.6 and the last at x = 1.4.
    resetAllThunderBanks();
    for (int i = 0; i < kBolts; i++)
        addThunderBolt({float(i) * 0.2f - 1.6f, -2.0f, 7.0f}, {float(i) * 0.2f - 1.5f, 2.0f, 7.0f}, 1);
    animationPlaying = 1;
    editorGridSwitch = 1;
    volumetricFogOn = 1;
    // These are the 20 back slices of the bare frame, which draws one more quad in front. A change
    // here needs the quad counts in Bare::make and bareFrame changed too.
    fogSliceCount = 20;
    fogNear = 2.0f;
    fogFar = 40.0f;
    scene.device = d;
    scene.ready = true;
    return &scene;
}

// One frame of the measured side. The batched quads are flushed before the finish so that their
// cost falls in this frame, and glFinish waits for the drawing itself, so the wall time covers
// more than queuing the commands.
__attribute__((noinline)) void engineFrame(Scene* s)
{
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    refreshChangedObjects();
    drawEditorGrid();
    renderScene(1);
    flushQuads(s->device);
    applyPendingBlend(s->device);  // the frame's end, before the bare frame calls GL itself
    glFinish();
}

// ---- The bare frame ----

// Colour = texture sample x vertex colour, as the device's built-in
// programs for the quads, lines and ribbons.
const char* kColourVertex =
    "attribute vec3 p; attribute vec4 c; attribute vec2 t; uniform mat4 m; varying vec4 v; varying vec2 uv;"
    "void main() { gl_Position = m * vec4(p, 1.0); v = c; uv = t; }";
const char* kColourFragment =
    "uniform sampler2D s; varying vec4 v; varying vec2 uv; void main() { gl_FragColor = texture2D(s, uv) * v; }";

GLuint compile(const char* vs, const char* fs)
{
    GLuint program = glCreateProgram();
    for (auto [type, text] : {std::pair<GLenum, const char*>{GL_VERTEX_SHADER, vs}, {GL_FRAGMENT_SHADER, fs}}) {
        GLuint sh = glCreateShader(type);
        glShaderSource(sh, 1, &text, nullptr);
        glCompileShader(sh);
        glAttachShader(program, sh);
    }
    // Attribute locations take effect at the next link, so they are bound before glLinkProgram.
    // The numbers 0, 1 and 2 are the ones Bare::bind points its arrays at.
    glBindAttribLocation(program, 0, "p");
    glBindAttribLocation(program, 1, "c");
    glBindAttribLocation(program, 2, "t");
    glLinkProgram(program);
    return program;
}

// Nine floats without padding, 36 bytes: position at byte 0, colour at 12, texture coordinate at
// 28. Bare::bind repeats these offsets as plain numbers, so a new or moved field must be matched
// there.
struct Vertex {
    float p[3], c[4];
    float t[2] = {};  // 0 for the vertices drawn without a texture
};

// The GL objects of the bare frame. make needs a current GL context, so the object is built inside
// the first bareFrame call and not at program start.
struct Bare {
    GLuint program = 0, lines = 0, triangles = 0, quads = 0, ribbon = 0, ribbonIndices = 0;
    GLint matrix = -1;
    int lineCount = 0, triangleCount = 0, quadCount = 0;

    // Copies the vertices into a new buffer, so the vector may go away afterwards. The new buffer
    // stays bound to GL_ARRAY_BUFFER.
    static GLuint upload(const std::vector<Vertex>& v)
    {
        GLuint b = 0;
        glGenBuffers(1, &b);
        glBindBuffer(GL_ARRAY_BUFFER, b);
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(v.size() * sizeof(Vertex)), v.data(), GL_DYNAMIC_DRAW);
        return b;
    }
    void make()
    {
        program = compile(kColourVertex, kColourFragment);
        matrix = glGetUniformLocation(program, "m");
        std::vector<Vertex> l, t, q;
        for (int i = 0; i < kGridMinorLines + kGridMajorLines; i++) {
            const float c = float(i - 65) * 2.0f;
            l.push_back({{c, 0, -128}, {0.8f, 0.8f, 0.8f, 1}});
            l.push_back({{c, 0, 128}, {0.8f, 0.8f, 0.8f, 1}});
        }
        // The ground quad and the arrow triangles.
        for (int i = 0; i < 2 + kGridArrowTriangles; i++) {
            const float x = float(i % 11), z = float(i / 11);
            t.push_back({{x, 0, z}, {1, 0, 0, 1}});
            t.push_back({{x + 0.5f, 0, z}, {1, 0, 0, 1}});
            t.push_back({{x, 0, z + 0.5f}, {1, 0, 0, 1}});
        }
        // 21 fog slices and 4 halos: full-target and small 2D quads.
        for (int i = 0; i < 21 + kLights; i++) {
            const float h = i < 21 ? 1.0f : 0.1f;
            const int order[6] = {0, 1, 2, 0, 2, 3};
            const float xs[4] = {-h, h, h, -h}, ys[4] = {-h, -h, h, h};
            for (int k : order) q.push_back({{xs[k], ys[k], 0.5f}, {1, 1, 1, 0.05f}});
        }
        lineCount = int(l.size());
        triangleCount = int(t.size());
        quadCount = int(q.size());
        lines = upload(l);
        triangles = upload(t);
        quads = upload(q);
        // Only reserves room for 24 vertices; bareFrame overwrites the contents for each bolt.
        ribbon = upload(std::vector<Vertex>(24));
        std::vector<uint32_t> idx;
        // Eleven stretches between twelve vertex pairs, twelve indices each, 132 in all. For k = 0
        // the triangles are 0 1 3, 0 3 2, 1 0 2 and 1 2 3, so each stretch is covered twice, once
        // in each winding. The last stretch has i = 22 and reaches vertex 23, the end of the
        // buffer.
        for (int k = 0; k < 11; k++) {
            const uint32_t i = uint32_t(2 * k + 2);
            for (uint32_t v : {i - 2, i - 1, i + 1, i - 2, i + 1, i, i - 1, i - 2, i, i - 1, i, i + 1})
                idx.push_back(v);
        }
        glGenBuffers(1, &ribbonIndices);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ribbonIndices);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(idx.size() * 4), idx.data(), GL_STATIC_DRAW);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    }
    // glVertexAttribPointer records the buffer bound at the time of the call, so the buffer is
    // bound first. The three arrays stay enabled until the caller disables them.
    void bind(GLuint buffer)
    {
        glBindBuffer(GL_ARRAY_BUFFER, buffer);
        glEnableVertexAttribArray(0);
        glEnableVertexAttribArray(1);
        glEnableVertexAttribArray(2);
        glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(Vertex), reinterpret_cast<void*>(0));
        glVertexAttribPointer(1, 4, GL_FLOAT, GL_FALSE, sizeof(Vertex), reinterpret_cast<void*>(12));
        glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, sizeof(Vertex), reinterpret_cast<void*>(28));
    }
};

// Makes the engine frame's draws in order: grid, front fog slice, cubes, halos, back fog, bolts.
// It takes the camera matrices, cube buffers and bolts from the live device and scene, so setUp
// must have succeeded. As it changes GL state behind the device's back, it ends by resetting that
// state and dropping the device's records of it.
__attribute__((noinline)) void bareFrame(Scene* s)
{
    RenderDevice* d = s->device;
    static Bare bare = [] {
        Bare b;
        b.make();
        return b;
    }();
    // Compiled on the first call, before passObjects.program[0] is read below. Like the bare
    // objects above, it is paid for in the warm-up frames.
    static VertexBuffer* effect = [] {
        VertexBuffer* e = builtinEffectNamed("DIFFUSEAT");
        ensureBuiltInEffectCompiled(e);
        return e;
    }();
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    Matrix4 vp;
    mat4Multiply(&vp, &d->matrices[kGLViewMatrix], &d->projectionCopy);
    Matrix4 identity;
    mat4Identity(&identity);
    // The grid: lines, the ground quad and the arrow triangles.
    glActiveTexture(GL_TEXTURE0);
    // The sampler s of the bare program is never set and so keeps GL's initial value 0, which is
    // why the white texture goes on unit 0.
    glBindTexture(GL_TEXTURE_2D, textureNumberGlName(d, 1));
    glUseProgram(bare.program);
    glUniformMatrix4fv(bare.matrix, 1, GL_FALSE, vp.m);
    glEnable(GL_DEPTH_TEST);
    bare.bind(bare.lines);
    glDrawArrays(GL_LINES, 0, bare.lineCount);
    bare.bind(bare.triangles);
    glDrawArrays(GL_TRIANGLES, 0, bare.triangleCount);
    // The front fog slice.
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    // The fog and halo quads are given in clip space, so the matrix must be the identity for them.
    // It goes back to vp before the bolts, whose points are in the world.
    glUniformMatrix4fv(bare.matrix, 1, GL_FALSE, identity.m);
    bare.bind(bare.quads);
    glDrawArrays(GL_TRIANGLES, 0, 6);
    glDisable(GL_BLEND);
    // The cubes, with the program the device picks for their buffers.
    const GLuint program = effect->passObjects.program[0];
    glUseProgram(program);
    // Uniform locations belong to one program and are asked for again in each frame, so the
    // lookups count in the bare frame's time.
    const GLint world = glGetUniformLocation(program, "WORLD");
    const GLint viewProj = glGetUniformLocation(program, "VIEWPROJ");
    const GLint tex = glGetUniformLocation(program, "Tex");
    glUniformMatrix4fv(viewProj, 1, GL_FALSE, vp.m);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, textureNumberGlName(d, 1));
    glUniform1i(tex, 0);
    glEnable(GL_CULL_FACE);
    glEnable(GL_BLEND);  // the world pass draws with alpha blending on
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    const benchgl::BareAttributes attributes = benchgl::bareAttributes(program);
    for (int n = 0; n < kCubes; n++) {
        VertexBuffer* vb = mainScene.worldVertexBuffers[n];
        // Only the object's position goes into the matrix. A cube given a rotation or scale in
        // setUp would no longer be drawn alike by the two frames.
        const Matrix4 m = place(mainScene.worldObjects[n]->position);
        benchgl::drawBare(attributes, world, vb, m);
    }
    // The cube program's attribute locations need not be 0 to 2, so its arrays are switched off by
    // their own numbers. A location of -1 means that the program has no such attribute.
    for (GLint at : {attributes.position, attributes.colour, attributes.uv})
        if (at >= 0) glDisableVertexAttribArray(GLuint(at));
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    glDisable(GL_CULL_FACE);
    glDisable(GL_BLEND);
    // Halos, back fog (additive and blended 2D quads), then the bolts.
    glUseProgram(bare.program);
    glUniformMatrix4fv(bare.matrix, 1, GL_FALSE, identity.m);
    glEnable(GL_BLEND);
    glDepthMask(GL_FALSE);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE);
    bare.bind(bare.quads);
    // One draw per halo (each ends with texturing and blending switched,
    // which flushes the quad batch), the 20 back fog slices in one.
    for (int k = 0; k < kLights; k++) glDrawArrays(GL_TRIANGLES, 6 * (21 + k), 6);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    // Skips the six vertices of the front slice and draws the next 120, quads 1 to 20.
    glDrawArrays(GL_TRIANGLES, 6, 6 * 20);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE);
    glUniformMatrix4fv(bare.matrix, 1, GL_FALSE, vp.m);
    std::vector<Vertex> ribbon(24);
    for (int b = 0; b < kBolts; b++) {
        // Relies on setUp's bolts lying in entries 0 to 15 of the first bank.
        const ThunderBolt& bolt = thunderBanks[0].bolts[b];
        for (int k = 0; k < 12; k++) {
            // The twelve pairs sit at 0/13 to 11/13 of the way from start to end. For the first
            // bolt, y runs from -2 to about 1.38.
            const float t = float(k) / 13.0f;
            const float x = bolt.start.x + (bolt.end.x - bolt.start.x) * t;
            const float y = bolt.start.y + (bolt.end.y - bolt.start.y) * t;
            // Left vertex at the even index, right one at the odd index, 0.1 apart. The index
            // pattern built in make depends on this pairing.
            ribbon[size_t(2 * k)] = {{x - 0.05f, y, bolt.start.z}, {1, 1, 1, 1}};
            ribbon[size_t(2 * k + 1)] = {{x + 0.05f, y, bolt.start.z}, {1, 1, 1, 1}};
        }
        glBindBuffer(GL_ARRAY_BUFFER, bare.ribbon);
        // One buffer is refilled for each bolt. GL runs commands in order, so a draw already
        // issued still uses the vertices it was issued with.
        glBufferSubData(GL_ARRAY_BUFFER, 0, GLsizeiptr(ribbon.size() * sizeof(Vertex)), ribbon.data());
        bare.bind(bare.ribbon);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, bare.ribbonIndices);
        glDrawElements(GL_TRIANGLES, 132, GL_UNSIGNED_INT, nullptr);
    }
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    glDisableVertexAttribArray(0);
    glDisableVertexAttribArray(1);
    glDisableVertexAttribArray(2);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    // glClear leaves the depth buffer alone while depth writes are off, and each frame opens with
    // such a clear, so writes must be back on here.
    glDepthMask(GL_TRUE);
    glDisable(GL_BLEND);
    glUseProgram(0);
    d->programEffect = nullptr;  // the device's program cache no longer holds
    forgetTextureBindings();     // nor its record of the texture bound
    forgetElementBuffer();       // nor of the element buffer bound
    // WORLD, VIEWPROJ and Tex were set directly in this effect's program, and uniform values stay
    // with the program, so what the device noted as uploaded may no longer match.
    forgetUploadedConstants(effect);
    glFinish();
}

// Averages in milliseconds per frame, not totals for the round.
struct RoundMs {
    double wall = 0, thread = 0;
};

// Runs frame the given number of times and divides both clocks by that number, which must be above
// zero: 30 frames in 60 ms give 2. The thread clock sees the calling thread alone, so work done on
// a driver's other threads shows only in the wall time.
template <typename Frame>
__attribute__((noinline)) RoundMs roundMs(Scene* s, Frame frame, int frames)
{
    const double t0 = threadCpuSeconds();
    auto start = std::chrono::steady_clock::now();
    for (int k = 0; k < frames; k++) frame(s);
    std::chrono::duration<double, std::milli> ms = std::chrono::steady_clock::now() - start;
    return {ms.count() / frames, (threadCpuSeconds() - t0) * 1e3 / frames};
}

void BM_ScenePictureAgainstBareGL(benchmark::State& state)
{
    Scene* s = setUp();
    if (!s) {
        state.SkipWithError("no GL context or scene");
        return;
    }
    // Untimed frames of both kinds, so that first-use work such as compiling programs and filling
    // buffers stays out of the rounds.
    for (int k = 0; k < kFrames; k++) {
        engineFrame(s);
        bareFrame(s);
    }
    std::vector<double> engine, bare, engineThread, bareThread, ratios, threadRatios, refresh, shares;
    const std::string loadBefore = loadAverage();
    for (auto _ : state) {
        for (int r = 0; r < kRounds; r++) {
            RoundMs e, b;
            // Even rounds run the engine first and odd rounds the bare frame, so that a steady
            // drift in the machine's speed does not always burden the same side.
            if (r % 2) {
                b = roundMs(s, bareFrame, kFrames);
                e = roundMs(s, engineFrame, kFrames);
            } else {
                e = roundMs(s, engineFrame, kFrames);
                b = roundMs(s, bareFrame, kFrames);
            }
            // The refresh alone with nothing changed, many calls per figure.
            const RoundMs f = roundMs(
                s, [](Scene*) { refreshChangedObjects(); }, 2000);
            engine.push_back(e.wall);
            bare.push_back(b.wall);
            engineThread.push_back(e.thread);
            bareThread.push_back(b.thread);
            // The ratio is formed within a round, where both sides ran under similar load, and the
            // median is taken afterwards. The reported ratio therefore need not equal engine_ms /
            // bare_ms: engine times 2, 3, 10 against 1, 2, 4 have medians 3 and 2, yet the median
            // ratio is 2.
            ratios.push_back(b.wall > 0 ? e.wall / b.wall : 0);
            threadRatios.push_back(b.thread > 0 ? e.thread / b.thread : 0);
            refresh.push_back(f.wall);
            // One refresh call against one whole engine frame, both in milliseconds: 0.01 against
            // 4 gives 0.25 percent.
            shares.push_back(e.wall > 0 ? 100.0 * f.wall / e.wall : 0);
        }
    }
    state.counters["engine_ms"] = median(engine);
    state.counters["bare_ms"] = median(bare);
    state.counters["ratio"] = median(ratios);
    state.counters["thread_cpu_ratio"] = median(threadRatios);
    state.counters["engine_thread_ms"] = median(engineThread);
    state.counters["bare_thread_ms"] = median(bareThread);
    state.counters["refresh_us"] = median(refresh) * 1e3;
    state.counters["refresh_percent"] = median(shares);
    std::printf(
        "\nscene picture, median of %d alternating rounds of %d frames (load average %s, then %s):\n"
        "  engine %.3f ms, bare GL %.3f ms, ratio %.2f (goal 1.2 at most)\n"
        "  calling thread's CPU: engine %.3f ms, bare GL %.3f ms, ratio %.2f\n"
        "  refresh with nothing changed %.2f us, %.3f %% of the engine frame (goal below 2 %%)\n",
        kRounds, kFrames, loadBefore.c_str(), loadAverage().c_str(), median(engine), median(bare), median(ratios),
        median(engineThread), median(bareThread), median(threadRatios), median(refresh) * 1e3, median(shares));
}
// A single iteration, because the function repeats its own rounds. The time the library prints
// beside it covers all rounds together, so the per-frame figures are in the counters.
BENCHMARK(BM_ScenePictureAgainstBareGL)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
