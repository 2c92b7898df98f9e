// decimateMesh to 10 % of a 100,000-face sphere beside CGAL's edge-collapse
// simplification with Garland-Heckbert (plane quadric) policies on the same
// mesh to the same face count, in one run: the times, their ratio and the
// enclosed volumes of both results against the sphere's.
#include <benchmark/benchmark.h>

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/measure.h>
#include <CGAL/Surface_mesh.h>
#include <CGAL/Surface_mesh_simplification/Edge_collapse_visitor_base.h>
#include <CGAL/Surface_mesh_simplification/Policies/Edge_collapse/Count_stop_predicate.h>
#include <CGAL/Surface_mesh_simplification/Policies/Edge_collapse/GarlandHeckbert_policies.h>
#include <CGAL/Surface_mesh_simplification/edge_collapse.h>

#include <chrono>
#include <cmath>
#include <vector>

#include "bench/bench_rounds.h"
#include "mesh/mesh_decimation.h"
#include "mesh/mesh_object.h"
#include "tests/mesh/mesh_fixtures.h"

namespace {

using K = CGAL::Exact_predicates_inexact_constructions_kernel;
using SurfaceMesh = CGAL::Surface_mesh<K::Point_3>;
namespace SMS = CGAL::Surface_mesh_simplification;

// Copies vertices one for one, so a face's corner index picks the same vertex through v; vertices
// at equal positions are not merged, and the surface comes out closed only where faces share
// indices. The object's position is left out, which changes neither volume nor face count.
SurfaceMesh toSurfaceMesh(const MeshObject* o)
{
    SurfaceMesh m;
    std::vector<SurfaceMesh::Vertex_index> v;
    v.reserve(static_cast<size_t>(o->vertexCount));
    for (int i = 0; i < o->vertexCount; i++) {
        v.push_back(m.add_vertex(K::Point_3(o->vertices[i].pos.x, o->vertices[i].pos.y, o->vertices[i].pos.z)));
    }
    // Our faces wind (c - a) x (b - a) outwards: CGAL wants counter-clockwise.
    for (int f = 0; f < o->faceCount; f++) m.add_face(v[o->faces[f].v[0]], v[o->faces[f].v[2]], v[o->faces[f].v[1]]);
    return m;
}

// Each round runs both sides on the same sphere and adds up their times, while face counts and
// volumes are overwritten, so those counters describe the last round.
void BM_DecimateSphereVersusCgal(benchmark::State& state)
{
    meshtest::ObjectPtr sphere = meshtest::uvSphere(1.0f, 251, 200);  // 100,000 faces
    // The ideal volume for radius 1, about 4.18879; it must change with the radius passed to
    // uvSphere.
    const double sphereVolume = 4.0 / 3.0 * 3.14159265358979;
    // With 100,000 faces the target is 10,000, matching the 10 passed to decimateMesh below.
    const int target = sphere->faceCount / 10;
    double ours = 0.0, cgal = 0.0, oursCpu = 0.0, cgalCpu = 0.0, oursVolume = 0.0, cgalVolume = 0.0;
    int oursFaces = 0, cgalFaces = 0;
    for (auto _ : state) {
        // A fresh copy, made before the clocks start, keeps the source sphere whole for CGAL's
        // conversion and for later rounds.
        meshtest::ObjectPtr copy(MeshObject_duplicate(sphere.get()));
        const double c0 = benchrounds::threadCpuSeconds();
        auto t0 = std::chrono::steady_clock::now();
        MeshObject* r = decimateMesh(copy.get(), 10);
        auto t1 = std::chrono::steady_clock::now();
        oursCpu += benchrounds::threadCpuSeconds() - c0;
        ours += std::chrono::duration<double>(t1 - t0).count();
        // A null result counts as 0 faces and 0 volume, which shows up as a relative difference of
        // 1.
        oursFaces = r ? r->faceCount : 0;
        oursVolume = r ? meshtest::enclosedVolume(r) : 0.0;
        deleteMeshObject(r);

        // The conversion stays outside CGAL's timed span.
        SurfaceMesh m = toSurfaceMesh(sphere.get());
        const double c2 = benchrounds::threadCpuSeconds();
        auto t2 = std::chrono::steady_clock::now();
        using GH = SMS::GarlandHeckbert_plane_policies<SurfaceMesh, K>;
        // Built after the clocks start, so setting up the policies counts towards CGAL's time.
        GH policies(m);
        // This CGAL counts edges: a closed triangle mesh has 3 / 2 edges per face.
        SMS::Count_stop_predicate<SurfaceMesh> stop(static_cast<std::size_t>(target) * 3 / 2);
        // For 10,000 faces the stop count is 15,000 edges.
        SMS::edge_collapse(m, stop,
                           CGAL::parameters::get_cost(policies.get_cost()).get_placement(policies.get_placement()));
        auto t3 = std::chrono::steady_clock::now();
        cgalCpu += benchrounds::threadCpuSeconds() - c2;
        cgal += std::chrono::duration<double>(t3 - t2).count();
        // Collapses only mark elements as removed; compacting the mesh comes after the clock is
        // read and is not timed.
        m.collect_garbage();
        cgalFaces = static_cast<int>(m.number_of_faces());
        cgalVolume = std::fabs(CGAL::to_double(CGAL::Polygon_mesh_processing::volume(m)));
        // The benchmark's own reported time is decimateMesh's alone; CGAL's appears only in the
        // counters.
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    const double it = static_cast<double>(state.iterations());
    state.counters["faces"] = sphere->faceCount;
    state.counters["ours_faces"] = oursFaces;
    state.counters["cgal_faces"] = cgalFaces;
    state.counters["ours_ms"] = 1000.0 * ours / it;
    state.counters["cgal_ms"] = 1000.0 * cgal / it;
    // A ratio of sums, so the number of rounds cancels out; above 1 means decimateMesh was faster.
    state.counters["cgal_over_ours"] = cgal / ours;
    state.counters["ours_cpu_ms"] = 1000.0 * oursCpu / it;
    state.counters["cgal_cpu_ms"] = 1000.0 * cgalCpu / it;
    state.counters["cgal_over_ours_cpu"] = cgalCpu / oursCpu;
    state.counters["volume_sphere"] = sphereVolume;
    // The undecimated mesh's volume shows how much of the differences below comes from the
    // faceting itself, since they are taken against the ideal sphere.
    state.counters["volume_mesh"] = meshtest::enclosedVolume(sphere.get());
    state.counters["volume_ours"] = oursVolume;
    state.counters["volume_cgal"] = cgalVolume;
    state.counters["ours_rel_diff"] = std::fabs(oursVolume - sphereVolume) / sphereVolume;
    state.counters["cgal_rel_diff"] = std::fabs(cgalVolume - sphereVolume) / sphereVolume;
}

}  // namespace

// Manual time is required because the loop sets its own iteration time.
BENCHMARK(BM_DecimateSphereVersusCgal)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
