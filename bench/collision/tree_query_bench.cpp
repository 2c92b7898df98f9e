// The sphere query of a face partition tree against a brute-force test of
// every face's bounding sphere: a 100,000-face mesh, 10,000 seeded query
// spheres, both timed in one run, and their ratio.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "base/matrix4.h"
#include "mesh/mesh_object.h"
#include "physics/collision_tree.h"

namespace {

// Measures how much a face tree saves over testing each face in turn. Scene builds one random
// mesh, the faces' bounding spheres, the query spheres and the tree, all from one seeded
// generator. treeRun and bruteRun then put the same queries to the tree and to the plain arrays,
// and each returns its total of faces found. The benchmark builds the scene before any timing,
// times each run once and reports both totals beside the ratio.
constexpr int kFaces = 100000;
constexpr int kQueries = 10000;

struct Scene {
    MeshObject* mesh = nullptr;
    std::vector<Vector3> centres;  // face bounding spheres
    std::vector<float> radii;
    std::vector<Vector3> queries;
    std::vector<float> queryRadii;
    CollisionTree tree;

    Scene()
    {
        std::mt19937 random(20261216);
        std::uniform_real_distribution<float> place(-200.0f, 200.0f), corner(-1.0f, 1.0f), size(0.5f, 3.0f);
        mesh = newMeshObject();
        MeshObject_allocate(mesh, 3 * kFaces, kFaces);
        for (int f = 0; f < kFaces; f++) {
            // The centres fill a flat slab, 400 wide and deep but only 100 high.
            const Vector3 c = {place(random), place(random) * 0.25f, place(random)};
            for (int k = 0; k < 3; k++) {
                mesh->vertices[3 * f + k].pos = {c.x + corner(random), c.y + corner(random), c.z + corner(random)};
                // No vertices are shared: face f owns vertices 3f to 3f + 2, which is why the mesh
                // is allocated with three per face.
                mesh->faces[f].v[k] = 3 * f + k;
            }
        }
        refreshFaceVertexPointers(mesh);
        for (int f = 0; f < kFaces; f++) {
            Vector3 m = {0, 0, 0};
            for (int k = 0; k < 3; k++) {
                const Vector3& p = mesh->vertices[3 * f + k].pos;
                m = {m.x + p.x / 3.0f, m.y + p.y / 3.0f, m.z + p.z / 3.0f};
            }
            // The sphere is centred on the centroid and reaches the farthest corner. Corners
            // (0,0,0), (3,0,0) and (0,3,0) give centre (1,1,0) and radius sqrt(5), about 2.24.
            float r = 0.0f;
            for (int k = 0; k < 3; k++) {
                const Vector3& p = mesh->vertices[3 * f + k].pos;
                const Vector3 d = {p.x - m.x, p.y - m.y, p.z - m.z};
                r = std::fmax(r, vec3Length(&d));
            }
            centres.push_back(m);
            radii.push_back(r);
        }
        for (int q = 0; q < kQueries; q++) {
            queries.push_back({place(random), place(random) * 0.25f, place(random)});
            queryRadii.push_back(size(random));
        }
        initCollisionTree(&tree);
        buildFaceCollisionTree(&tree.root, 16, mesh);
    }
    ~Scene()
    {
        freeCollisionTree(&tree);
        deleteMeshObject(mesh);
    }

    long treeRun()
    {
        Matrix4 placement;
        // With an identity placement the queries are in the mesh's own coordinates, as in
        // bruteRun.
        mat4Identity(&placement);
        long found = 0;
        for (int q = 0; q < kQueries; q++)
            found += queryCollisionTreeSphere(&tree, queries[q], queryRadii[q], &placement, 0)->count;
        return found;
    }

    long bruteRun() const
    {
        // Counts hits, not distinct faces: a face reached by two query spheres adds two. The loops
        // make 10,000 x 100,000 = one billion tests.
        long found = 0;
        for (int q = 0; q < kQueries; q++) {
            const Vector3& c = queries[q];
            for (int f = 0; f < kFaces; f++) {
                const float dx = c.x - centres[f].x, dy = c.y - centres[f].y, dz = c.z - centres[f].z;
                const float reach = queryRadii[q] + radii[f];
                // Comparing squares avoids a square root, and spheres that just touch count: an
                // offset of (3,4,0) with radii 2 and 3 gives 25 <= 25.
                if (dx * dx + dy * dy + dz * dz <= reach * reach) found++;
            }
        }
        return found;
    }
};

Scene& scene()
{
    // Built at the first call and kept until the program exits.
    static Scene s;
    return s;
}

template <typename Run>
double seconds(Run run, long* found)
{
    const auto t0 = std::chrono::steady_clock::now();
    *found = run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// One run of each, the ratio in the counters (and printed).
void BM_TreeAgainstBruteForce(benchmark::State& state)
{
    Scene& s = scene();
    for (auto _ : state) {
        long inTree = 0, brute = 0;
        const double tree = seconds([&] { return s.treeRun(); }, &inTree);
        const double all = seconds([&] { return s.bruteRun(); }, &brute);
        state.counters["tree_s"] = tree;
        state.counters["brute_s"] = all;
        // Brute force over tree, so higher is better for the tree.
        state.counters["ratio"] = all / tree;
        state.counters["tree_faces"] = double(inTree);
        state.counters["brute_faces"] = double(brute);
        std::printf("sphere query, %d faces, %d spheres: tree %.4f s, brute force %.4f s, ratio %.1f\n", kFaces,
                    kQueries, tree, all, all / tree);
    }
}
BENCHMARK(BM_TreeAgainstBruteForce)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
