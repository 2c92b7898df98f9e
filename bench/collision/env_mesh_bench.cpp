// A sphere body against a 100,000-face static mesh: collidePropEnvMesh (the
// entry's partition tree) beside the same face tests run on every face, and
// Bullet's sphere against a btBvhTriangleMeshShape of the same mesh for
// reference; then segment queries through collideSegmentEnvMesh beside every
// face. 10,000 seeded positions each, all in one run, ratios printed. The
// brute-force runs get every face's data made once beforehand.
#include <benchmark/benchmark.h>
#include <btBulletCollisionCommon.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "mesh/face_normals.h"
#include "mesh/mesh_object.h"
#include "mesh/mesh_placement.h"
#include "mesh/prop_body.h"
#include "physics/collision_instance.h"
#include "physics/env_collision.h"
#include "physics/env_physic.h"
#include "physics/prop_physics.h"

namespace {

constexpr int kCellsX = 250, kCellsZ = 200;  // two faces per cell: 100,000 faces
constexpr int kPositions = 10000;
constexpr float kCell = 1.0f;

// Ground height, between -2 and 2. The vertices and the test positions both use it, which keeps
// the positions close to the surface.
float height(float x, float z) { return 2.0f * std::sin(x * 0.05f) * std::cos(z * 0.07f); }

// Holds the one mesh in each form the runs need: registered in env, as a flat list of faces and as
// a Bullet shape. All runs go through the same positions, so their times and hit counts can be set
// side by side.
struct Scene {
    MeshObject* mesh = newMeshObject();
    EnvPhysic* env = newEnvPhysic();
    PropBody body;
    std::vector<Vector3> positions, ends;
    std::vector<EnvFace> faces;  // every face once, for the brute-force runs
    btTriangleMesh triangles;
    btBvhTriangleMeshShape* shape = nullptr;

    Scene()
    {
        // One vertex more than cells each way: 251 x 201. Vertex (i, j) is at index j * vx + i.
        const int vx = kCellsX + 1, vz = kCellsZ + 1;
        MeshObject_allocate(mesh, vx * vz, 2 * kCellsX * kCellsZ);
        for (int j = 0; j < vz; j++)
            for (int i = 0; i < vx; i++) {
                const float x = i * kCell, z = j * kCell;
                mesh->vertices[j * vx + i].pos = {x, height(x, z), z};
            }
        int f = 0;
        for (int j = 0; j < kCellsZ; j++)
            for (int i = 0; i < kCellsX; i++) {
                // The cell's corners in order around it. The first cell has a 0, b 1, c 252, d 251
                // and gives the faces (0, 252, 1) and (0, 251, 252).
                const int a = j * vx + i, b = a + 1, c = a + vx + 1, d = a + vx;
                setIntTriple(mesh->faces[f++].v, a, c, b);  // facing +y
                setIntTriple(mesh->faces[f++].v, a, d, c);
            }
        refreshFaceVertexPointers(mesh);
        for (int k = 0; k < mesh->faceCount; k++) computeFaceLocalNormal(&mesh->faces[k], mesh);
        updateCollisionInstance(addEnvMesh(env, mesh, 0.5f, 0.5f, 16));
        PropBody_construct(&body);
        body.shapeKind = kShapeSphere;
        // bruteRun and bulletRun repeat this 0.5 as a literal; the three must change together or
        // the runs no longer test the same sphere.
        body.radius = 0.5f;
        addPropToEnvDefault(env, &body);

        // A fixed seed, so repeated runs of the program test the same positions.
        std::mt19937 random(84);
        // Centres stay one unit inside the mesh's edges and from 0.2 below to 0.6 above the ground
        // height. Over flat ground a centre 0.3 up overlaps by 0.2, and one 0.55 up misses, so the
        // set mixes hits and misses.
        std::uniform_real_distribution<float> ux(1.0f, kCellsX - 1.0f), uz(1.0f, kCellsZ - 1.0f), up(-0.2f, 0.6f);
        for (int k = 0; k < kPositions; k++) {
            const float x = ux(random), z = uz(random);
            positions.push_back({x, height(x, z) + up(random), z});
            // The end lies about one unit below the ground, so a segment that starts above the
            // surface crosses it.
            ends.push_back({x + 0.3f, height(x, z) - 1.0f, z - 0.2f});
        }
        for (int k = 0; k < mesh->faceCount; k++) {
            const MeshFace& face = mesh->faces[k];
            btVector3 p[3];
            for (int c = 0; c < 3; c++) {
                const Vector3& v = mesh->vertices[face.v[c]].world;
                p[c] = btVector3(v.x, v.y, v.z);
            }
            triangles.addTriangle(p[0], p[1], p[2]);
        }
        // The shape refers to triangles without copying them, so they must outlive it. Its tree is
        // built here, outside the timed run.
        shape = new btBvhTriangleMeshShape(&triangles, true);
        EnvFace face;
        for (int k = 0; k < mesh->faceCount; k++)
            if (envFaceData(mesh, k, &face)) faces.push_back(face);
    }
    // The shape goes before the triangles it reads, which are destroyed as a member after this
    // body. The mesh goes last, after the env it was added to.
    ~Scene()
    {
        delete shape;
        PropBody_destroy(&body);
        releaseEnvPhysic(env);
        destroyEnvPhysic(env);
        deleteMeshObject(mesh);
    }

    // Sets the position and the step matrix together so that they agree: no rotation, with the
    // translation in elements 12 to 14.
    void place(Vector3 p)
    {
        body.position = p;
        mat4Identity(&body.stepWorldMatrix);
        body.stepWorldMatrix.m[12] = p.x;
        body.stepWorldMatrix.m[13] = p.y;
        body.stepWorldMatrix.m[14] = p.z;
    }

    long treeRun()
    {
        long hits = 0;
        for (const Vector3& p : positions) {
            place(p);
            hits += collidePropEnvMesh(env, 0, 0, 1, 0);
            // Emptied after each position, so contacts do not pile up over the 10,000 and slow the
            // later ones; the other runs on env do the same.
            clearEnvContactList(&env->contactLists[0]);
        }
        return hits;
    }
    long bruteRun()
    {
        long hits = 0;
        for (const Vector3& p : positions) {
            int32_t sum = 0;
            for (const EnvFace& f : faces) {
                // Which side of the face's plane the centre is on, positive being the side the
                // normal points to. With normal (0, 1, 0) and a corner at height 1, a centre at
                // 1.3 gives 0.3 and is tested, while one at 0.9 gives -0.1 and is skipped.
                const float s = f.n.x * (p.x - f.v[0].x) + f.n.y * (p.y - f.v[0].y) + f.n.z * (p.z - f.v[0].z);
                if (s > 0.0f) sum += collideSphereFace(env, p, 0.5f, f, 1, 0);
            }
            // Counts the position once, however many faces the sphere touches.
            hits += sum > 0;
            clearEnvContactList(&env->contactLists[0]);
        }
        return hits;
    }
    long bulletRun()
    {
        btDefaultCollisionConfiguration configuration;
        btCollisionDispatcher dispatcher(&configuration);
        btDbvtBroadphase broadphase;
        btCollisionWorld world(&dispatcher, &broadphase, &configuration);
        btCollisionObject ground, ball;
        btSphereShape sphere(0.5f);
        ground.setCollisionShape(shape);
        ball.setCollisionShape(&sphere);
        world.addCollisionObject(&ground);
        world.addCollisionObject(&ball);
        struct Any : btCollisionWorld::ContactResultCallback {
            long hits = 0;
            btScalar addSingleResult(btManifoldPoint& pt, const btCollisionObjectWrapper*, int, int,
                                     const btCollisionObjectWrapper*, int, int) override
            {
                // Bullet can also report points that are close but still apart; only a negative
                // distance is an overlap.
                if (pt.getDistance() < 0) hits++;
                return 0;
            }
        } any;
        long hits = 0;
        for (const Vector3& p : positions) {
            btTransform t;
            t.setIdentity();
            t.setOrigin(btVector3(p.x, p.y, p.z));
            ball.setWorldTransform(t);
            any.hits = 0;
            // Tests this pair directly, so the moved ball needs no world step or broadphase update
            // first.
            world.contactPairTest(&ball, &ground, any);
            hits += any.hits > 0;
        }
        // The two objects are declared after the world and so are destroyed before it; left in,
        // the world's destructor would reach them through dangling pointers.
        world.removeCollisionObject(&ball);
        world.removeCollisionObject(&ground);
        return hits;
    }
    long segmentTreeRun()
    {
        long hits = 0;
        for (int k = 0; k < kPositions; k++) {
            hits += collideSegmentEnvMesh(env, positions[k], ends[k], 0, 1, 0);
            clearEnvContactList(&env->contactLists[0]);
        }
        return hits;
    }
    long segmentBruteRun()
    {
        long hits = 0;
        for (int k = 0; k < kPositions; k++) {
            int32_t any = 0;
            // Goes on through every face after a hit, since the full pass is the cost to be
            // compared with the tree.
            for (const EnvFace& f : faces) any |= collideSegmentFace(env, positions[k], ends[k], f, 3, 0, 1, 0);
            hits += any;
            clearEnvContactList(&env->contactLists[0]);
        }
        return hits;
    }
};

// Returns the wall time of one run and hands its hit count out through found, which the caller
// prints beside the time.
template <typename Run>
double seconds(Run run, long* found)
{
    const auto t0 = std::chrono::steady_clock::now();
    *found = run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_SphereAgainstStaticMesh(benchmark::State& state)
{
    // Built on the first call, before any run is timed, so making the mesh and the trees is in
    // none of the printed times.
    static Scene s;
    for (auto _ : state) {
        long tree = 0, brute = 0, bullet = 0, segTree = 0, segBrute = 0;
        const double tTree = seconds([&] { return s.treeRun(); }, &tree);
        const double tBrute = seconds([&] { return s.bruteRun(); }, &brute);
        const double tBullet = seconds([&] { return s.bulletRun(); }, &bullet);
        const double tSegTree = seconds([&] { return s.segmentTreeRun(); }, &segTree);
        const double tSegBrute = seconds([&] { return s.segmentBruteRun(); }, &segBrute);
        // How many times longer the full pass takes: 2 s against 0.05 s gives 40. In bullet_ratio,
        // above 1 means that the env's tree is faster than Bullet.
        state.counters["ratio"] = tBrute / tTree;
        state.counters["bullet_ratio"] = tBullet / tTree;
        state.counters["segment_ratio"] = tSegBrute / tSegTree;
        std::printf(
            "sphere body, %d faces, %d positions: tree %.4f s (%ld hits), every face %.4f s (%ld hits), "
            "ratio %.1f (goal 20)\n",
            2 * kCellsX * kCellsZ, kPositions, tTree, tree, tBrute, brute, tBrute / tTree);
        std::printf("  Bullet btBvhTriangleMeshShape: %.4f s (%ld hits), Bullet / ours %.2f\n", tBullet, bullet,
                    tBullet / tTree);
        std::printf("  segments: tree %.4f s (%ld hits), every face %.4f s (%ld hits), ratio %.1f\n", tSegTree, segTree,
                    tSegBrute, segBrute, tSegBrute / tSegTree);
    }
}
// One iteration is enough, as each run already covers 10,000 positions, and the full sphere pass
// alone visits up to 100,000 faces for each: a billion side tests.
BENCHMARK(BM_SphereAgainstStaticMesh)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
