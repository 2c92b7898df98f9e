// Edge pairing of the shadow-volume fill and the welding of the crease fill
// on grid meshes: time per mesh for the directed and the undirected lookup
// at sizes where a table of n x n face numbers would have needed up to
// 512 MiB (16,383 vertices) or could not be used at all.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "mesh/mesh_object.h"
#include "render/device/adjacency_buffers.h"

namespace {

// n x n quads of two triangles: 2n^2 faces on (n + 1)^2 vertices.
MeshObject* gridMesh(int n)
{
    MeshObject* mesh = newMeshObject();
    MeshObject_allocate(mesh, (n + 1) * (n + 1), 2 * n * n);
    for (int y = 0; y <= n; y++)
        for (int x = 0; x <= n; x++) mesh->vertices[y * (n + 1) + x].pos = {float(x), float(y), 0.0f};
    int f = 0;
    for (int y = 0; y < n; y++)
        for (int x = 0; x < n; x++) {
            int a = y * (n + 1) + x, b = a + 1, c = a + n + 2, d = a + n + 1;
            mesh->faces[f].v[0] = a, mesh->faces[f].v[1] = b, mesh->faces[f++].v[2] = c;
            mesh->faces[f].v[0] = a, mesh->faces[f].v[1] = c, mesh->faces[f++].v[2] = d;
        }
    refreshFaceVertexPointers(mesh);
    return mesh;
}

void pairEdges(benchmark::State& state, AdjacencyLookup lookup)
{
    MeshObject* mesh = gridMesh(int(state.range(0)));
    for (auto _ : state) {
        AdjacencyEdge* edges = nullptr;
        int count = 0;
        collectAdjacencyEdges(mesh, lookup, &edges, &count);
        benchmark::DoNotOptimize(edges);
        std::free(edges);
    }
    state.counters["faces"] = mesh->faceCount;
    state.counters["faces/s"] =
        benchmark::Counter(double(mesh->faceCount), benchmark::Counter::kIsIterationInvariantRate);
    deleteMeshObject(mesh);
}

void BM_DirectedEdges(benchmark::State& state) { pairEdges(state, AdjacencyLookup::Directed); }
void BM_UndirectedEdges(benchmark::State& state) { pairEdges(state, AdjacencyLookup::Undirected); }

void BM_CreaseWeld(benchmark::State& state)
{
    MeshObject* mesh = gridMesh(int(state.range(0)));
    int32_t* weld = new int32_t[size_t(mesh->vertexCount)];
    for (auto _ : state) {
        weldVerticesForCreases(mesh, weld);
        benchmark::DoNotOptimize(weld);
    }
    state.counters["vertices"] = mesh->vertexCount;
    delete[] weld;
    deleteMeshObject(mesh);
}

}  // namespace

// 90 -> 16,200 faces on 8,281 vertices; 127 -> 16,383 vertices; 250 -> 125,000 faces.
BENCHMARK(BM_DirectedEdges)->Arg(90)->Arg(127)->Arg(250)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UndirectedEdges)->Arg(90)->Arg(127)->Arg(250)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CreaseWeld)->Arg(127)->Arg(250)->Unit(benchmark::kMillisecond);
