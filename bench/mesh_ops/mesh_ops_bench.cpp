// The mesh clean-up: weldMesh against a brute-force weld (each vertex against
// every earlier one) on the same random 20,000-vertex mesh (the ratio is
// brute_over_weld), weldMesh alone at
// 200,000 vertices, and REMESH on a 10,000-face terrain tile.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "mesh/coplanar_remesh.h"
#include "mesh/face_normals.h"
#include "mesh/mesh_object.h"
#include "mesh/mesh_weld.h"

namespace {

// A random triangle soup over a pool of shared corners, then unwelded: every
// triangle owns copies of its three corners, so that each position occurs
// about three times, and the copies lie far apart in the arrays.
MeshObject* randomUnweldedMesh(int vertices, uint32_t seed)
{
    // A fixed seed gives the same mesh on each run, so timings and survivor counts can be compared
    // between runs.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> coordinate(-50.0f, 50.0f);
    // The division rounds down: 20,000 asked for gives 6,666 faces and 19,998 vertices, which is
    // why results are divided by vertexCount and not by the number asked for.
    const int faces = vertices / 3;
    // With 20,000 asked for, the pool holds 6,667 places for 19,998 corners, about three each.
    // Some places are never picked, so the survivors come out fewer than the pool's size.
    std::vector<Vector3> pool(static_cast<size_t>(vertices / 3 + 1));
    for (Vector3& p : pool) p = {coordinate(rng), coordinate(rng), coordinate(rng)};
    std::uniform_int_distribution<int> pick(0, static_cast<int>(pool.size()) - 1);
    MeshObject* o = newMeshObject();
    MeshObject_allocate(o, faces * 3, faces);
    for (int f = 0; f < faces; ++f) {
        // The second and third corners are drawn again until all three pool indices differ, so no
        // face has two corners on one pool place. This needs a pool of at least three places, so
        // vertices must be 6 or more, or the drawing would not end.
        int c[3] = {pick(rng), pick(rng), pick(rng)};
        while (c[1] == c[0]) c[1] = pick(rng);
        while (c[2] == c[0] || c[2] == c[1]) c[2] = pick(rng);
        for (int k = 0; k < 3; ++k) {
            MeshVertex& v = o->vertices[3 * f + k];
            v.pos = pool[static_cast<size_t>(c[k])];
            // The uv is worked out from the position alone, so copies of one corner agree exactly
            // in both and pass both tolerance tests.
            v.uv = {v.pos.x * 0.01f, v.pos.z * 0.01f};
        }
        // Face f owns vertices 3f to 3f + 2, for example 6, 7 and 8 for face 2, so no vertex is
        // shared before the weld.
        setIntTriple(o->faces[f].v, 3 * f, 3 * f + 1, 3 * f + 2);
    }
    refreshFaceVertexPointers(o);
    return o;
}

// The weld written out directly, for comparison: O(n^2).
int bruteForceWeld(const MeshObject* o, float pt, float ut)
{
    const int n = o->vertexCount;
    // An entry of -1 marks a vertex that stands for itself; any other value is the index of the
    // earlier vertex it merges into.
    std::vector<int> rep(static_cast<size_t>(n), -1);
    int survivors = 0;
    for (int k = 0; k < n; ++k) {
        const MeshVertex& a = o->vertices[k];
        // The scan goes upwards from 0 and stops at the first match, so the lowest matching index
        // wins. Vertex 0 has nothing to compare with and survives. For 19,998 vertices this is at
        // most just under 200 million pairs.
        for (int l = 0; l < k; ++l) {
            const MeshVertex& b = o->vertices[l];
            const float dx = a.pos.x - b.pos.x, dy = a.pos.y - b.pos.y, dz = a.pos.z - b.pos.z;
            const float du = a.uv.x - b.uv.x, dv = a.uv.y - b.uv.y;
            // Squared distances are compared with squared tolerances, which saves the roots. The
            // test is strict, so with a tolerance of 0 not even exact copies would merge.
            if (dx * dx + dy * dy + dz * dz < pt * pt && du * du + dv * dv < ut * ut) {
                // One look-up is enough to reach the final representative, since entry l was
                // settled before k: if 5 merged into 2 and 9 matches 5, 9 is given 2 directly.
                rep[static_cast<size_t>(k)] = rep[static_cast<size_t>(l)] >= 0 ? rep[static_cast<size_t>(l)] : l;
                break;
            }
        }
        if (rep[static_cast<size_t>(k)] < 0) ++survivors;
    }
    return survivors;
}

void BM_WeldAgainstBruteForce20k(benchmark::State& state)
{
    MeshObject* source = randomUnweldedMesh(20000, 20);
    double weldSeconds = 0.0, bruteSeconds = 0.0;
    int welded = 0, brute = 0;
    for (auto _ : state) {
        // The weld works on a fresh copy made outside the timed span, so every iteration, and the
        // brute-force pass below, starts from the same unwelded source.
        MeshObject* copy = MeshObject_duplicate(source);
        const auto t0 = std::chrono::steady_clock::now();
        MeshObject* w = weldMesh(copy, toleranceSmall, 0.001f);
        const auto t1 = std::chrono::steady_clock::now();
        brute = bruteForceWeld(source, toleranceSmall, 0.001f);
        const auto t2 = std::chrono::steady_clock::now();
        welded = w ? w->vertexCount : 0;
        weldSeconds += std::chrono::duration<double>(t1 - t0).count();
        bruteSeconds += std::chrono::duration<double>(t2 - t1).count();
        // Only the weld counts as the iteration's time; the brute-force time shows up in the
        // counters alone.
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        deleteMeshObject(w);
        deleteMeshObject(copy);
    }
    const double it = double(state.iterations());
    state.counters["vertices"] = source->vertexCount;
    // Both survivor counts come from the last iteration and stand side by side so that a
    // difference between the two welds shows.
    state.counters["survivors_weld"] = welded;
    state.counters["survivors_brute"] = brute;
    state.counters["weld_ms"] = 1000.0 * weldSeconds / it;
    state.counters["brute_ms"] = 1000.0 * bruteSeconds / it;
    // A ratio of the summed times, not a mean of ratios; it is 0 if the weld took no measurable
    // time.
    state.counters["brute_over_weld"] = weldSeconds > 0 ? bruteSeconds / weldSeconds : 0;
    deleteMeshObject(source);
}
// The fixed count matters because the library would otherwise choose it from the weld's time
// alone, while each iteration also pays for the quadratic pass.
BENCHMARK(BM_WeldAgainstBruteForce20k)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_Weld200k(benchmark::State& state)
{
    MeshObject* source = randomUnweldedMesh(200000, 200);
    double seconds = 0.0;
    for (auto _ : state) {
        MeshObject* copy = MeshObject_duplicate(source);
        const auto t0 = std::chrono::steady_clock::now();
        MeshObject* w = weldMesh(copy, toleranceSmall, 0.001f);
        const auto t1 = std::chrono::steady_clock::now();
        seconds += std::chrono::duration<double>(t1 - t0).count();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        deleteMeshObject(w);
        deleteMeshObject(copy);
    }
    state.counters["vertices"] = source->vertexCount;
    // Mean time per input vertex: 0.06 s over 3 iterations is 20 ms each, or about 100 ns for each
    // of the 199,998 vertices.
    state.counters["ns_per_vertex"] = 1e9 * seconds / double(state.iterations()) / source->vertexCount;
    deleteMeshObject(source);
}
BENCHMARK(BM_Weld200k)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// A 71 x 71 terrain tile of shared vertices with terraces (flat patches) and
// slopes: 10,082 faces.
MeshObject* terrainTile()
{
    // n counts cells, not vertices: 72 x 72 = 5,184 vertices and 2 x 71 x 71 = 10,082 faces.
    const int n = 71;
    MeshObject* o = newMeshObject();
    MeshObject_allocate(o, (n + 1) * (n + 1), 2 * n * n);
    for (int i = 0; i <= n; ++i)
        for (int j = 0; j <= n; ++j) {
            // Rounding down to whole heights makes the terraces: at i = 10, j = 0 the height 2.67
            // becomes 2. Cells whose corners round alike are flat, and those across a step become
            // slopes.
            const float h = 3.0f * std::sin(i * 0.11f) * std::cos(j * 0.07f);
            o->vertices[i * (n + 1) + j].pos = {float(j), std::floor(h), float(i)};
        }
    int f = 0;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            // The two triangles share the diagonal from a to a + n + 2 and turn the same way. Cell
            // 0 gives (0, 1, 73) and (0, 73, 72).
            const int a = i * (n + 1) + j;
            setIntTriple(o->faces[f++].v, a, a + 1, a + n + 2);
            setIntTriple(o->faces[f++].v, a, a + n + 2, a + n + 1);
        }
    refreshFaceVertexPointers(o);
    for (int k = 0; k < o->faceCount; ++k) computeFaceLocalNormal(&o->faces[k], o);
    return o;
}

void BM_RemeshTerrainTile10k(benchmark::State& state)
{
    MeshObject* source = terrainTile();
    int faces = 0;
    double seconds = 0.0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        // The source is passed again in each iteration without a copy, and each result is a mesh
        // of its own, deleted outside the timed span.
        MeshObject* r = remeshCoplanarFaces(source);
        const auto t1 = std::chrono::steady_clock::now();
        seconds += std::chrono::duration<double>(t1 - t0).count();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        faces = r->faceCount;
        deleteMeshObject(r);
    }
    state.counters["faces_in"] = source->faceCount;
    state.counters["faces_out"] = faces;
    // Time is divided by the faces going in, not by those left, so the figure does not shift when
    // the remesh merges more or fewer of them.
    state.counters["us_per_face"] = 1e6 * seconds / double(state.iterations()) / source->faceCount;
    deleteMeshObject(source);
}
BENCHMARK(BM_RemeshTerrainTile10k)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace
