// The simple-path object passes on a scene of 200 rigid world objects, 200
// added objects and one skinned figure of 193 nodes (CPU skinning), in
// milliseconds per frame beside a bare GL frame that makes the same draws:
// the same programs, buffers and textures, uniforms and attribute arrays set
// directly, and the figure skinned and uploaded by a plain loop. Median of
// five alternating rounds in one run; the ratio is engine / bare in wall
// time, cpu_ratio in the process's CPU time (the rasterizer's threads
// included) and submit_ratio in the calling thread's CPU time alone (the
// draws' submission, which bounds the frame when the rasterizer's threads
// have cores of their own). Both frames are read back once first and their
// pictures compared (lit and differing pixels): the ratio holds only while
// they draw the same.
//
// Its own program beside bench/frame: the passes act on the process-wide
// main scene and device, which the player benchmark loads a package into.
#include <GL/glew.h>
#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "base/matrix4.h"
#include "bench/bench_gl_device.h"
#include "mesh/bone_tree.h"
#include "mesh/mesh_generators.h"
#include "mesh/mesh_object.h"
#include "mesh/mesh_placement.h"
#include "render/device/draw_core.h"
#include "render/device/effects.h"
#include "render/device/element_buffer_binding.h"
#include "render/device/quad_batch.h"
#include "render/device/render_device.h"
#include "render/device/vertex_buffer.h"
#include "render/device/vertex_buffer_fill.h"
#include "renderers/simple_path_passes.h"
#include "scene/scene_context.h"

namespace {

constexpr int kSide = 512;
constexpr int kRigid = 200, kAdded = 200, kNodes = 193, kFrames = 50, kRounds = 5;

struct Scene {
    RenderDevice* device = nullptr;
    int figure = -1;
    std::vector<VertexBuffer*> buffers;  // rigid, then added
    bool ready = false;
};

using benchgl::place;

Scene* setUp()
{
    static Scene scene;
    static bool tried = false;
    if (tried) return scene.ready ? &scene : nullptr;
    tried = true;
    RenderDevice* d = benchgl::openMainSceneDevice("simple path", kSide);
    if (!d) return nullptr;
    std::vector<uint8_t> white(16 * 4, 255);
    setTextureImage(d, 1, 4, 4, white.data(), 4, 4, 1);
    setTextureImage(d, kTextureWhite, 4, 4, white.data(), 4, 4, 1);
    Matrix4 view;
    mat4Identity(&view);
    setViewMatrix(d, &view);
    Matrix4& p = d->matrices[kSceneProjectionMatrix];
    for (float& x : p.m) x = 0;
    p[0] = p[5] = 1.5f;
    p[10] = -100.1f / 99.9f;
    p[11] = -1;
    p[14] = -20.0f / 99.9f;
    setProjectionFromScene(d);
    // Opaque vertex colours: the passes blend by the vertex alpha, and a
    // mesh's colours start at 0, which would draw nothing at all.
    auto cube = [&](float x, float y, float z, float r, float g, float b) {
        MeshObject* o = newMeshObject();
        buildCubeMesh(o, 0.2f, 0.2f, 0.2f);
        for (int f = 0; f < o->faceCount; f++) o->faces[f].texture = 1;
        for (int i = 0; i < o->vertexCount; i++) {
            float* c = o->vertices[i].colour;
            c[0] = r * (0.6f + 0.1f * float(i % 4));
            c[1] = g;
            c[2] = b;
            c[3] = 1.0f;
        }
        o->position = {x, y, z};
        o->radius = getObjectRadius(o);
        o->modified = 0;
        return o;
    };
    for (int i = 0; i < kRigid; i++) {
        MeshObject* o = cube(float(i % 20) * 0.3f - 3.0f, float(i / 20) * 0.3f - 1.5f, 8.0f, 0.9f, 0.6f, 0.3f);
        int n = appendSceneWorldObject(&mainScene, o);
        mainScene.worldVertexBuffers[n] = buildVertexBufferFromMeshNoLightmap(d, o, 0x2087);
        scene.buffers.push_back(mainScene.worldVertexBuffers[n]);
    }
    for (int i = 0; i < kAdded; i++) {
        MeshObject* o = cube(float(i % 20) * 0.3f - 3.0f, float(i / 20) * 0.3f - 1.4f, 9.0f, 0.3f, 0.6f, 0.9f);
        int n = appendSceneAddedObject(&mainScene, o);
        mainScene.addedVertexBuffers[n] = buildVertexBufferFromMeshNoLightmap(d, o, 0x2087);
        scene.buffers.push_back(mainScene.addedVertexBuffers[n]);
    }
    // The figure: a strip of 192 rows, one bone per row, on a 193-node chain,
    // wound to face the eye under the skinned pass's counter-clockwise front.
    BoneTree* tree = newBoneTree();
    BoneNode* parent = nullptr;
    for (int i = 0; i < kNodes; i++) {
        BoneNode* node = newBoneNode(parent, i);
        node->pivot = {0.0f, float(i) * 0.01f, 0.0f};
        node->eulers = {0.0f, 0.0f, 0.2f};
        if (parent) addBoneChild(parent, node);
        else tree->root = node;
        parent = node;
    }
    allocateTreeMatrices(tree, kNodes);
    MeshObject* o = newMeshObject();
    const int rows = kNodes - 1;
    MeshObject_allocate(o, 2 * (rows + 1), 2 * rows);
    for (int r = 0; r <= rows; r++)
        for (int s = 0; s < 2; s++) {
            MeshVertex& v = o->vertices[2 * r + s];
            v.pos = {s ? 0.3f : -0.3f, float(r) * 0.01f - 1.0f, 0.0f};
            v.normal = {0, 0, -1};
            v.boneIndices[0] = int16_t(std::min(r, kNodes - 1));
            v.boneIndices[1] = int16_t(std::min(r + 1, kNodes - 1));
            v.colour[0] = 0.5f;
        }
    for (int r = 0; r < rows; r++) {
        int a = 2 * r;
        o->faces[2 * r] = {};
        o->faces[2 * r + 1] = {};
        int f0[3] = {a, a + 3, a + 1}, f1[3] = {a, a + 2, a + 3};
        for (int k = 0; k < 3; k++) {
            o->faces[2 * r].v[k] = f0[k];
            o->faces[2 * r + 1].v[k] = f1[k];
        }
        o->faces[2 * r].texture = o->faces[2 * r + 1].texture = 1;
    }
    refreshFaceVertexPointers(o);
    o->position = {0.0f, 0.0f, 6.0f};
    o->skinned = 1;
    o->radius = getObjectRadius(o);
    o->modified = 0;
    scene.figure = appendSceneWorldObject(&mainScene, o);
    mainScene.worldBoneTrees[scene.figure] = tree;
    o->boneTree = tree;
    mainScene.worldVisible[scene.figure] = 1;
    scene.device = d;
    // One engine frame builds the figure's buffer.
    drawSkinnedWorldObject(scene.figure);
    scene.ready = mainScene.simplePath.skinnedVertexBuffers[scene.figure] != nullptr;
    return scene.ready ? &scene : nullptr;
}

// Both frames stay functions of their own, so that a profile (perf or
// callgrind with LP_NUM_THREADS=0) gives each frame's cost apart.
__attribute__((noinline)) void engineFrame(Scene* s)
{
    RenderDevice* d = s->device;
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    for (int n = 0; n < kRigid; n++) drawWorldObjectPass(n);
    drawSkinnedWorldObject(s->figure);
    for (int n = 0; n < kAdded; n++) drawAddedObjectPass(n);
    flushQuads(d);
    // The frame's end, as the engine frame ends it: GL holds the blending
    // the device records say before the bare frame calls GL itself.
    applyPendingBlend(d);
    glFinish();
}

// The same draws issued directly: the built-in program the device picks for
// these buffers, its uniforms, the buffers' own GL arrays, one draw each.
__attribute__((noinline)) void bareFrame(Scene* s)
{
    RenderDevice* d = s->device;
    static VertexBuffer* effect = [] {
        VertexBuffer* e = builtinEffectNamed("DIFFUSEAT");
        ensureBuiltInEffectCompiled(e);
        return e;
    }();
    const GLuint program = effect->passObjects.program[0];
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glUseProgram(program);
    const GLint world = glGetUniformLocation(program, "WORLD");
    const GLint viewProj = glGetUniformLocation(program, "VIEWPROJ");
    const GLint tex = glGetUniformLocation(program, "Tex");
    Matrix4 vp;
    mat4Multiply(&vp, &d->matrices[kGLViewMatrix], &d->projectionCopy);
    glUniformMatrix4fv(viewProj, 1, GL_FALSE, vp.m);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, textureNumberGlName(d, 1));
    glUniform1i(tex, 0);
    // The states the passes draw under: depth test and write, back faces
    // culled, no blending (the draw core draws opaque subsets unblended);
    // clockwise fronts for the rigid and added objects, counter-clockwise
    // for the skinned figure.
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glDepthMask(GL_TRUE);
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    glDisable(GL_BLEND);
    glFrontFace(GL_CW);
    const benchgl::BareAttributes attributes = benchgl::bareAttributes(program);
    auto draw = [&](VertexBuffer* vb, const Matrix4& m) { benchgl::drawBare(attributes, world, vb, m); };
    for (int n = 0; n < kRigid; n++) draw(s->buffers[size_t(n)], place(mainScene.worldObjects[n]->position));
    // The figure: two-bone skinning of positions and normals, the daylight
    // (floored at 0.2) as its colour, and the upload of both.
    MeshObject* o = mainScene.worldObjects[s->figure];
    BoneTree* tree = mainScene.worldBoneTrees[s->figure];
    VertexBuffer* fig = mainScene.simplePath.skinnedVertexBuffers[s->figure];
    Matrix4 m = place(o->position);
    propagateTreeMatrices(tree, &m, tree->root);
    const Vector3& day = mainScene.dayLightVector;
    std::vector<float> positions(size_t(3 * fig->vertexCount)), colours(size_t(4 * fig->vertexCount));
    for (int i = 0; i < fig->vertexCount; i++) {
        const MeshVertex& v = o->vertices[fig->vertexMap ? fig->vertexMap[i] : i];
        const Matrix4& a = tree->matrices[v.boneIndices[0]];
        const Matrix4& b = tree->matrices[v.boneIndices[1]];
        const float w = v.colour[0];
        float normal[3];
        for (int c = 0; c < 3; c++) {
            float pa = v.pos.x * a[c] + v.pos.y * a[4 + c] + v.pos.z * a[8 + c] + a[12 + c];
            float pb = v.pos.x * b[c] + v.pos.y * b[4 + c] + v.pos.z * b[8 + c] + b[12 + c];
            positions[size_t(3 * i + c)] = (pa - pb) * w + pb;
            float na = v.normal.x * a[c] + v.normal.y * a[4 + c] + v.normal.z * a[8 + c];
            float nb = v.normal.x * b[c] + v.normal.y * b[4 + c] + v.normal.z * b[8 + c];
            normal[c] = (na - nb) * w + nb;
        }
        const float length = std::sqrt(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2]);
        const float inv = length > 0.0f ? 1.0f / length : 1.0f;
        float l = (day.x * normal[0] + day.y * normal[1] + day.z * normal[2]) * inv;
        if (!(l > 0.2f)) l = 0.2f;
        for (int c = 0; c < 3; c++) colours[size_t(4 * i + c)] = l;
        colours[size_t(4 * i + 3)] = 1.0f;
    }
    glBindBuffer(GL_ARRAY_BUFFER, fig->arrayBufferName);
    glBufferSubData(GL_ARRAY_BUFFER, GLintptr(reinterpret_cast<uintptr_t>(fig->positionSource)),
                    GLsizeiptr(positions.size() * 4), positions.data());
    glBufferSubData(GL_ARRAY_BUFFER, GLintptr(reinterpret_cast<uintptr_t>(fig->colourSource)),
                    GLsizeiptr(colours.size() * 4), colours.data());
    Matrix4 identity;
    mat4Identity(&identity);
    glFrontFace(GL_CCW);
    draw(fig, identity);
    glFrontFace(GL_CW);
    for (int n = 0; n < kAdded; n++) draw(s->buffers[size_t(kRigid + n)], place(mainScene.addedObjects[n]->position));
    for (GLint at : {attributes.position, attributes.colour, attributes.uv})
        if (at >= 0) glDisableVertexAttribArray(GLuint(at));
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    glUseProgram(0);
    // Blending back on as the passes leave it, so that the device's records
    // of the GL states hold again.
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    d->programEffect = nullptr;  // the device's program cache no longer holds
    forgetTextureBindings();     // nor its record of the texture bound
    forgetElementBuffer();       // nor of the element buffer bound
    // Its uniforms were written here directly: the engine's next draw sends
    // every constant of the effect again rather than trusting what it sent.
    forgetUploadedConstants(effect);
    glFinish();
}

// The process's CPU time, the software rasterizer's threads included: on a
// shared machine it moves far less with the other work than the wall clock.
double processCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) * 1e-6;
}

// The calling thread's CPU time: the draws' submission, which bounds the
// frame on an idle machine where the rasterizer's threads run beside it.
double threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) * 1e-6;
}

struct RoundMs {
    double wall = 0, cpu = 0, submit = 0;
};

// Kept out of line so that a profile can collect the measured rounds alone
// (callgrind --toggle-collect='*roundMs*').
template <typename Frame>
__attribute__((noinline)) RoundMs roundMs(Scene* s, Frame frame)
{
    const double cpuStart = processCpuMs(), threadStart = threadCpuMs();
    auto start = std::chrono::steady_clock::now();
    for (int k = 0; k < kFrames; k++) frame(s);
    std::chrono::duration<double, std::milli> ms = std::chrono::steady_clock::now() - start;
    return {ms.count() / kFrames, (processCpuMs() - cpuStart) / kFrames, (threadCpuMs() - threadStart) / kFrames};
}

// The frame's picture, read back from the framebuffer the frame drew into.
std::vector<uint8_t> readFrame()
{
    std::vector<uint8_t> pixels(size_t(kSide) * kSide * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, kSide, kSide, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    return pixels;
}

struct PictureCheck {
    int engineLit = 0, bareLit = 0, differing = 0, largest = 0;
};

// Both frames must draw the same picture for the ratio to mean anything:
// the lit pixels of each and the pixels where a channel differs by more
// than 2 (the rasteriser's rounding).
PictureCheck comparePictures(Scene* s)
{
    engineFrame(s);
    const std::vector<uint8_t> engine = readFrame();
    bareFrame(s);
    const std::vector<uint8_t> bare = readFrame();
    PictureCheck c;
    for (size_t i = 0; i < engine.size(); i += 4) {
        bool lit[2] = {false, false}, differs = false;
        for (size_t k = 0; k < 3; k++) {
            lit[0] = lit[0] || engine[i + k] != 0;
            lit[1] = lit[1] || bare[i + k] != 0;
            const int delta = std::abs(int(engine[i + k]) - int(bare[i + k]));
            c.largest = std::max(c.largest, delta);
            differs = differs || delta > 2;
        }
        c.engineLit += lit[0];
        c.bareLit += lit[1];
        c.differing += differs;
    }
    return c;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void BM_SimplePathFrame(benchmark::State& state)
{
    Scene* s = setUp();
    if (!s) {
        state.SkipWithError("no GL context or scene");
        return;
    }
    std::vector<double> engine, bare, engineCpu, bareCpu, engineSubmit, bareSubmit;
    // A round of each first, unmeasured: the rasterizer compiles its shader
    // variants and the buffers settle on the first frames.
    for (int k = 0; k < kFrames; k++) {
        engineFrame(s);
        bareFrame(s);
    }
    const PictureCheck picture = comparePictures(s);
    std::printf("simple path pictures: engine %d lit pixels, bare %d, %d differing (largest channel step %d)\n",
                picture.engineLit, picture.bareLit, picture.differing, picture.largest);
    state.counters["engine_lit"] = picture.engineLit;
    state.counters["bare_lit"] = picture.bareLit;
    state.counters["differing"] = picture.differing;
    if (picture.differing != 0 || picture.engineLit == 0) {
        state.SkipWithError("the engine and bare frames draw different pictures: no ratio");
        return;
    }
    for (auto _ : state) {
        engine.clear();
        bare.clear();
        engineCpu.clear();
        bareCpu.clear();
        engineSubmit.clear();
        bareSubmit.clear();
        for (int r = 0; r < kRounds; r++) {
            const RoundMs e = roundMs(s, engineFrame), b = roundMs(s, bareFrame);
            engine.push_back(e.wall);
            bare.push_back(b.wall);
            engineCpu.push_back(e.cpu);
            bareCpu.push_back(b.cpu);
            engineSubmit.push_back(e.submit);
            bareSubmit.push_back(b.submit);
        }
    }
    const double e = median(engine), b = median(bare);
    state.counters["engine_ms"] = e;
    state.counters["bare_ms"] = b;
    state.counters["ratio"] = b > 0 ? e / b : 0;
    const double ec = median(engineCpu), bc = median(bareCpu);
    state.counters["cpu_ratio"] = bc > 0 ? ec / bc : 0;
    const double es = median(engineSubmit), bs = median(bareSubmit);
    state.counters["submit_ratio"] = bs > 0 ? es / bs : 0;
    std::printf("simple path engine/bare: %.3f (engine %.3f ms, bare %.3f ms per frame; calling thread %.3f)\n",
                b > 0 ? e / b : 0.0, e, b, bs > 0 ? es / bs : 0.0);
}
BENCHMARK(BM_SimplePathFrame)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
