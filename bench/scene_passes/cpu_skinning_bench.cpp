// The CPU path of skinned world objects (skinWorldObjectOnCpu) on a figure
// of 200 nodes and 10,000 vertices, beside a plain loop that applies the
// same two-bone blend to plain arrays, timed in alternating rounds of one
// run. The counters give the median time per call of each (thread CPU time
// and wall time) and their ratio; the goal is at most 1.5. The buffer uses
// client arrays, so no GL upload is timed.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <vector>

#include "base/matrix4.h"
#include "bench/bench_rounds.h"
#include "mesh/bone_tree.h"
#include "mesh/mesh_object.h"
#include "render/device/vertex_buffer.h"
#include "renderers/object_drawing.h"
#include "scene/scene_context.h"

namespace {

constexpr int kNodes = 200, kVertices = 10000;

// Owns the mesh, bone tree and buffer, while the scene only holds pointers to them in slot 0 of
// its arrays. Both timed sides read the same vertices and bone matrices.
struct Figure {
    SceneContextPtr scene = makeSceneContext();
    MeshObject* object = newMeshObject();
    BoneTree* tree = newBoneTree();
    VertexBuffer buffer;
    std::vector<float> plainPositions, plainNormals;

    Figure()
    {
        SceneContext* s = scene.get();
        MeshObject_allocate(object, kVertices, 0);
        for (int i = 0; i < kVertices; i++) {
            MeshVertex& v = object->vertices[i];
            v.pos = {float(i % 100) * 0.01f, float(i / 100) * 0.02f, 0.1f * float(i % 7)};
            v.normal = {0, 0, 1};
            // The two bones of a vertex always differ, because 6i + 3 is odd and so never a
            // multiple of 200: vertex 50 uses bones 50 and 153.
            v.boneIndices[0] = int16_t(i % kNodes);
            v.boneIndices[1] = int16_t((i * 7 + 3) % kNodes);
            // The red channel carries the first bone's weight, 0 to 0.9, and the second bone gets
            // the rest: vertex 7 blends 0.7 and 0.3.
            v.colour[0] = float(i % 10) / 10.0f;
        }
        tree->root = newBoneNode(nullptr, 0);
        BoneNode* last = tree->root;
        // Each node hangs from the one before, giving a single chain 200 deep. The ids run from 0
        // to 199, the same range as the bone indices above.
        for (int id = 1; id < kNodes; id++) {
            BoneNode* node = newBoneNode(last, id);
            node->eulers = {0.1f, 0.2f, 0.3f};
            node->pivot = {0, float(id) * 0.01f, 0};
            addBoneChild(last, node);
            last = node;
        }
        // The matrices need their storage before they can be computed; the figure is posed here
        // once, outside the timing.
        allocateTreeMatrices(tree, kNodes);
        updateTreeMatrices(tree);
        appendSceneWorldObject(s, object);
        s->worldBoneTrees[0] = tree;
        VertexBuffer_construct(&buffer);
        buffer.flags = VB_XYZ | VB_NORMAL | VB_CLIENT;
        allocateVertexBuffer(&buffer, kVertices, 0, 0);
        s->worldVertexBuffers[0] = &buffer;
        plainPositions.resize(3 * kVertices);
        plainNormals.resize(3 * kVertices);
    }
    ~Figure()
    {
        SceneContext* s = scene.get();
        // The slots are emptied before anything is freed, because the scene is a member and is
        // destroyed only after this body has run; it must not find pointers to deleted objects.
        s->worldVertexBuffers[0] = nullptr;
        s->worldBoneTrees[0] = nullptr;
        s->worldObjects[0] = nullptr;
        s->worldCount = 0;
        releaseVertexBuffer(&buffer);
        deleteBoneTree(tree);
        deleteMeshObject(object);
    }

    // The same blend into plain arrays: the reference.
    void plainLoop()
    {
        const Matrix4* m = tree->matrices;
        for (int i = 0; i < kVertices; i++) {
            const MeshVertex& v = object->vertices[i];
            const float* A = m[v.boneIndices[0]].m;
            const float* B = m[v.boneIndices[1]].m;
            const float w = v.colour[0], u = 1.0f - w;
            float n[3];
            for (int c = 0; c < 3; c++) {
                // Translation sits in elements 12 to 14, so positions add it and the normals below
                // leave it out.
                plainPositions[3 * i + c] = w * (v.pos.x * A[c] + v.pos.y * A[4 + c] + v.pos.z * A[8 + c] + A[12 + c]) +
                                            u * (v.pos.x * B[c] + v.pos.y * B[4 + c] + v.pos.z * B[8 + c] + B[12 + c]);
                n[c] = w * (v.normal.x * A[c] + v.normal.y * A[4 + c] + v.normal.z * A[8 + c]) +
                       u * (v.normal.x * B[c] + v.normal.y * B[4 + c] + v.normal.z * B[8 + c]);
            }
            const float l = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
            // Blended normals can cancel out to length 0; such a vector is stored as it is rather
            // than divided into NaNs.
            for (int c = 0; c < 3; c++) plainNormals[3 * i + c] = l > 0 ? n[c] / l : n[c];
        }
        // Nothing reads the arrays afterwards, so this stops the compiler from dropping the loop
        // as dead work.
        benchmark::DoNotOptimize(plainPositions.data());
        benchmark::DoNotOptimize(plainNormals.data());
    }
};

// Appends one sample per clock, in microseconds per call: 0.02 s over 40 calls gives 500. Running
// many calls between the readings spreads the cost of the clocks themselves.
template <typename F>
void timeRound(F f, int calls, std::vector<double>* cpu, std::vector<double>* wall)
{
    const double c0 = benchrounds::threadCpuSeconds();
    const auto w0 = std::chrono::steady_clock::now();
    for (int k = 0; k < calls; k++) f();
    const double c1 = benchrounds::threadCpuSeconds();
    const auto w1 = std::chrono::steady_clock::now();
    cpu->push_back((c1 - c0) / calls * 1e6);
    wall->push_back(std::chrono::duration<double>(w1 - w0).count() / calls * 1e6);
}

void cpuSkinningAgainstPlainLoop(benchmark::State& state)
{
    Figure figure;
    constexpr int kRounds = 11, kCalls = 40;
    std::vector<double> engineCpu, engineWall, plainCpu, plainWall;
    for (auto _ : state) {
        // The sides take turns within one run, so a slow drift in machine load touches both, and
        // the medians discard single disturbed rounds.
        for (int r = 0; r < kRounds; r++) {
            timeRound([&] { skinWorldObjectOnCpu(figure.scene.get(), 0); }, kCalls, &engineCpu, &engineWall);
            timeRound([&] { figure.plainLoop(); }, kCalls, &plainCpu, &plainWall);
        }
    }
    const double ec = benchrounds::median(engineCpu), pc = benchrounds::median(plainCpu);
    const double ew = benchrounds::median(engineWall), pw = benchrounds::median(plainWall);
    state.counters["engine_us"] = ec;
    state.counters["plain_us"] = pc;
    state.counters["cpu_ratio"] = pc > 0 ? ec / pc : 0;
    state.counters["wall_ratio"] = pw > 0 ? ew / pw : 0;
    state.SetLabel("load " + benchrounds::loadAverage());
}

// One iteration is enough because the rounds inside repeat the work: 440 calls a side. The
// benchmark's own time covers both sides together, so the counters hold the result.
BENCHMARK(cpuSkinningAgainstPlainLoop)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
