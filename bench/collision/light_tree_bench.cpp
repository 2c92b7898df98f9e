// The lit-point test of a light's shadow trees against a brute-force test of
// the segment to the light against every occluder face: 2,000 occluder
// patches of 32 faces round a point light, one million seeded points for the
// trees and a share of them for the brute force (it tests 64,000 faces a
// point), timed in one run by the thread's CPU time, with the ratio per
// query. Then the shadow cut of a 100,000-face floor under 50 occluders, per
// face.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <random>
#include <vector>

#include "mesh/mapping_math.h"
#include "mesh/mesh_object.h"
#include "physics/light_bsp.h"
#include "physics/shadow_cut.h"

namespace {

constexpr int kPatches = 2000;
constexpr int kGrid = 4;  // 4 x 4 cells, two faces each: 32 faces a patch
constexpr int kPoints = 1000000;
constexpr int kBrutePoints = 20000;

using mapping::add;
using mapping::cross;
using mapping::dot;
using mapping::scale;
using mapping::sub;
Vector3 unit(Vector3 v) { return mapping::normalized(v); }

struct Triangle {
    Vector3 a, b, c;
};

// The shadow volume of one patch of faces as the point-light builder makes
// it: a side per boundary edge (corners in order round the patch), then the
// cap of the patch's faces facing away from the light.
void addPatchTree(LightBsp* bsp, Vector3 light, const std::vector<Vector3>& ring, const std::vector<Triangle>& faces,
                  Vector3 centre, Vector3 away)
{
    ShadowPolygonList polygons;
    PayloadList_construct(&polygons);
    for (size_t i = 0; i < ring.size(); i++) {
        const Vector3 a = ring[i], b = ring[(i + 1) % ring.size()];
        Vector3 n = cross(sub(a, light), sub(b, light));
        if (dot(n, sub(centre, a)) < 0) n = scale(n, -1);
        const Vector3 a2 = add(a, unit(sub(a, light))), b2 = add(b, unit(sub(b, light)));
        ShadowPolygon* side = appendShadowPolygon(&polygons, n, a, 1);
        triangleListAppend(&side->triangles, {{a, b, b2}});
        triangleListAppend(&side->triangles, {{a, b2, a2}});
    }
    ShadowPolygon* cap = appendShadowPolygon(&polygons, away, centre, 0);
    for (const Triangle& t : faces) triangleListAppend(&cap->triangles, {{t.a, t.b, t.c}});
    addShadowTree(bsp, &polygons);
    freeShadowPolygons(&polygons);
}

// Whether the segment from s to e crosses the triangle (Moller-Trumbore).
bool segmentHits(Vector3 s, Vector3 e, const Triangle& t)
{
    const Vector3 d = sub(e, s), e1 = sub(t.b, t.a), e2 = sub(t.c, t.a);
    const Vector3 p = cross(d, e2);
    const float det = dot(e1, p);
    if (std::fabs(det) < 1e-12f) return false;
    const float inv = 1.0f / det;
    const Vector3 q = sub(s, t.a);
    const float u = dot(q, p) * inv;
    if (u < 0 || u > 1) return false;
    const Vector3 r = cross(q, e1);
    const float v = dot(d, r) * inv;
    if (v < 0 || u + v > 1) return false;
    const float k = dot(e2, r) * inv;
    return k > 0 && k < 1;
}

struct LightScene {
    Vector3 light{0, 0, 0};
    LightBsp bsp;
    std::vector<Triangle> faces;
    std::vector<Vector3> points;

    LightScene()
    {
        LightBsp_construct(&bsp);
        std::mt19937 random(7979);
        std::uniform_real_distribution<float> any(-1, 1), distance(20, 60), box(-80, 80);
        for (int p = 0; p < kPatches; p++) {
            Vector3 dir{any(random), any(random), any(random)};
            if (dot(dir, dir) < 1e-3f) dir = {1, 0, 0};
            dir = unit(dir);
            const Vector3 centre = scale(dir, distance(random));
            const Vector3 t1 = unit(cross(dir, std::fabs(dir.y) < 0.9f ? Vector3{0, 1, 0} : Vector3{1, 0, 0}));
            const Vector3 t2 = cross(dir, t1);
            auto corner = [&](int i, int j) {
                return add(centre, add(scale(t1, (float(i) - kGrid / 2.0f) * 0.4f),
                                       scale(t2, (float(j) - kGrid / 2.0f) * 0.4f)));
            };
            std::vector<Triangle> patch;
            for (int i = 0; i < kGrid; i++) {
                for (int j = 0; j < kGrid; j++) {
                    patch.push_back({corner(i, j), corner(i + 1, j), corner(i + 1, j + 1)});
                    patch.push_back({corner(i, j), corner(i + 1, j + 1), corner(i, j + 1)});
                }
            }
            std::vector<Vector3> ring;
            for (int i = 0; i < kGrid; i++) ring.push_back(corner(i, 0));
            for (int j = 0; j < kGrid; j++) ring.push_back(corner(kGrid, j));
            for (int i = kGrid; i > 0; i--) ring.push_back(corner(i, kGrid));
            for (int j = kGrid; j > 0; j--) ring.push_back(corner(0, j));
            addPatchTree(&bsp, light, ring, patch, centre, dir);
            faces.insert(faces.end(), patch.begin(), patch.end());
        }
        for (int i = 0; i < kPoints; i++) points.push_back({box(random), box(random), box(random)});
    }
    ~LightScene() { clearLightBsp(&bsp); }
};

// The CPU time of this thread: on a shared, loaded machine the wall clock
// also counts the time other processes held the core.
double threadSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

template <typename Run>
double seconds(Run run, long* result)
{
    const double t0 = threadSeconds();
    *result = run();
    return threadSeconds() - t0;
}

void BM_LitPointAgainstBruteForce(benchmark::State& state)
{
    static LightScene s;
    for (auto _ : state) {
        long lit = 0, bruteLit = 0;
        const double tree = seconds(
            [&] {
                long n = 0;
                for (const Vector3& p : s.points) n += isPointLit(&s.bsp, p);
                return n;
            },
            &lit);
        long agree = 0;
        const double brute = seconds(
            [&] {
                long n = 0;
                for (int i = 0; i < kBrutePoints; i++) {
                    bool hit = false;
                    for (size_t f = 0; f < s.faces.size() && !hit; f++)
                        hit = segmentHits(s.light, s.points[i], s.faces[f]);
                    n += !hit;
                    agree += (!hit) == (isPointLit(&s.bsp, s.points[i]) == 1);
                }
                return n;
            },
            &bruteLit);
        const double perTree = tree / kPoints, perBrute = brute / kBrutePoints;
        state.counters["tree_us"] = perTree * 1e6;
        state.counters["brute_us"] = perBrute * 1e6;
        state.counters["ratio"] = perBrute / perTree;
        std::printf(
            "lit-point test, %d patches of %d faces: trees %.3f us a point (%d points, %ld lit), "
            "brute force %.3f us a point (%d points, %ld agree), ratio %.1f\n",
            kPatches, 2 * kGrid * kGrid, perTree * 1e6, kPoints, lit, perBrute * 1e6, kBrutePoints, agree,
            perBrute / perTree);
    }
}
BENCHMARK(BM_LitPointAgainstBruteForce)->Iterations(1)->Unit(benchmark::kMillisecond);

// A floor of 100,352 faces at y = 0 under 50 square occluders at y = 5, the
// light at y = 20.
void BM_ShadowCutOfAFloor(benchmark::State& state)
{
    constexpr int n = 224;
    const Vector3 light{0, 20, 0};
    LightBsp bsp;
    LightBsp_construct(&bsp);
    std::mt19937 random(79);
    std::uniform_real_distribution<float> place(-40, 40);
    for (int o = 0; o < 50; o++) {
        const float cx = place(random), cz = place(random), h = 1.0f;
        const std::vector<Vector3> ring = {
            {cx - h, 5, cz - h}, {cx + h, 5, cz - h}, {cx + h, 5, cz + h}, {cx - h, 5, cz + h}};
        addPatchTree(&bsp, light, ring, {{ring[0], ring[1], ring[2]}, {ring[0], ring[2], ring[3]}}, {cx, 5, cz},
                     {0, -1, 0});
    }
    MeshObject* floor = newMeshObject();
    MeshObject_allocate(floor, (n + 1) * (n + 1), 2 * n * n);
    for (int j = 0; j <= n; j++) {
        for (int i = 0; i <= n; i++) {
            floor->vertices[j * (n + 1) + i].pos = {-100.0f + 200.0f * i / n, 0.0f, -100.0f + 200.0f * j / n};
        }
    }
    int f = 0;
    for (int j = 0; j < n; j++) {
        for (int i = 0; i < n; i++) {
            const int v00 = j * (n + 1) + i, v10 = v00 + 1, v01 = v00 + n + 1, v11 = v01 + 1;
            const int tri[2][3] = {{v00, v10, v11}, {v00, v11, v01}};
            for (const auto& t : tri) {
                MeshFace& face = floor->faces[f++];
                for (int k = 0; k < 3; k++) face.v[k] = t[k];
                face.normal = {0, 1, 0};
            }
        }
    }
    refreshFaceVertexPointers(floor);
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        MeshObject* result = cutMeshByLightShadows(&bsp, floor, 1, light);
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.counters["us_per_face"] = s * 1e6 / floor->faceCount;
        std::printf("shadow cut, %d faces under 50 occluders: %.3f s, %.2f us a face, %d faces out\n", floor->faceCount,
                    s, s * 1e6 / floor->faceCount, result->faceCount);
        deleteMeshObject(result);
    }
    deleteMeshObject(floor);
    clearLightBsp(&bsp);
}
BENCHMARK(BM_ShadowCutOfAFloor)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
