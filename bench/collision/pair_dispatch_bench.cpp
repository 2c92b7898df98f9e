// The shape-pair dispatcher in test mode against FCL's collide on the same
// seeded pairs: 100,000 box-box pairs and 100,000 sphere-box pairs, both
// timed in one run, with the time per pair and the ratio to FCL's printed
// (goals: at most 3x FCL's for box-box, 2x for sphere-box).
#include <benchmark/benchmark.h>

#include <fcl/narrowphase/collision.h>
#include <fcl/narrowphase/collision_object.h>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include "base/quaternion.h"
#include "mesh/prop_body.h"
#include "physics/env_physic.h"
#include "physics/prop_collision.h"
#include "physics/prop_physics.h"

namespace {

// Times the engine's pair test and FCL's on identical random shapes. randomShape draws a neutral
// Shape, from which shapeBody fills a PropBody and fclObject builds FCL's object, so both sides
// get the same pose and size. runPairs draws the shapes up front, loads them chunk by chunk into
// one environment, with pair i of a chunk in body slots 2i and 2i + 1, and sums each side's time
// and touching count. BM_PairsAgainstFcl runs it once for boxes and once for spheres and reports
// the ratios.
constexpr int kPairs = 100000;
constexpr int kChunk = kEnvMaxBodies / 2;  // pairs whose bodies one environment holds at once

struct Shape {
    float rows[3][3];  // images of the local axes
    Vector3 centre;
    Vector3 half;
    // For a box this is the bounding sphere's radius, not a dimension of the shape.
    float radius;
    bool sphere;
};

Shape randomShape(std::mt19937& random, bool sphere)
{
    std::normal_distribution<float> normal;
    std::uniform_real_distribution<float> size(0.2f, 1.5f), where(-1.6f, 1.6f);
    // Four normal deviates, once normalized, give rotations spread evenly over all orientations.
    Quaternion q = {normal(random), normal(random), normal(random), normal(random)};
    quatNormalize(&q);
    Matrix4 m;
    quatToMatrix(&q, &m);
    Shape s{};
    for (int k = 0; k < 3; k++)
        for (int i = 0; i < 3; i++) s.rows[k][i] = m.m[4 * k + i];
    s.centre = {where(random), where(random), where(random)};
    s.half = {size(random), size(random), size(random)};
    // A box gets its half diagonal: half extents 0.3, 0.4 and 1.2 give sqrt(0.09 + 0.16 + 1.44) =
    // 1.3.
    s.radius = sphere ? size(random) : std::sqrt(s.half.x * s.half.x + s.half.y * s.half.y + s.half.z * s.half.z);
    s.sphere = sphere;
    return s;
}

void shapeBody(PropBody* b, const Shape& s)
{
    PropBody_construct(b);
    b->shapeKind = s.sphere ? kShapeSphere : kShapeBox;
    b->position = s.centre;
    b->radius = s.radius;
    // The box's axes stay the unit axes of its own frame; the orientation comes in through the two
    // step matrices below.
    b->boxAxes[0] = {1, 0, 0};
    b->boxAxes[1] = {0, 1, 0};
    b->boxAxes[2] = {0, 0, 1};
    b->boxHalfExtents = s.half;
    for (int k = 0; k < 3; k++) {
        for (int i = 0; i < 3; i++) {
            b->stepWorldMatrix.m[4 * k + i] = s.rows[k][i];
            b->stepRotationMatrix.m[4 * k + i] = s.rows[k][i];
        }
    }
    // Vectors are rows here, so the translation sits in elements 12 to 14, after the three axis
    // rows.
    b->stepWorldMatrix.m[12] = s.centre.x;
    b->stepWorldMatrix.m[13] = s.centre.y;
    b->stepWorldMatrix.m[14] = s.centre.z;
}

fcl::CollisionObjectd fclObject(const Shape& s)
{
    std::shared_ptr<fcl::CollisionGeometryd> g;
    if (s.sphere) {
        g = std::make_shared<fcl::Sphered>(s.radius);
    } else {
        // FCL takes full side lengths, hence twice the half extents.
        g = std::make_shared<fcl::Boxd>(2.0 * s.half.x, 2.0 * s.half.y, 2.0 * s.half.z);
    }
    fcl::Transform3d t = fcl::Transform3d::Identity();
    fcl::Matrix3d r;
    // Eigen's matrices act on column vectors, so the axis images in rows become the columns of r.
    for (int i = 0; i < 3; i++)
        for (int k = 0; k < 3; k++) r(i, k) = s.rows[k][i];
    t.linear() = r;
    t.translation() = fcl::Vector3d(s.centre.x, s.centre.y, s.centre.z);
    return fcl::CollisionObjectd(g, t);
}

struct Timings {
    double ours = 0, fcl = 0;
    long oursTouching = 0, fclTouching = 0;
};

// The pairs (first a box or a sphere, second a box), chunk by chunk: the
// bodies and FCL's objects are set up outside the timed loops.
Timings runPairs(bool sphereFirst, uint32_t seed)
{
    std::mt19937 random(seed);
    std::vector<Shape> shapes;
    shapes.reserve(2 * kPairs);
    for (int i = 0; i < kPairs; i++) {
        shapes.push_back(randomShape(random, sphereFirst));
        shapes.push_back(randomShape(random, false));
    }
    EnvPhysic* env = newEnvPhysic();
    std::vector<PropBody> bodies(2 * kChunk);
    Timings t;
    fcl::CollisionRequestd request;  // test mode: no contacts
    for (int first = 0; first < kPairs; first += kChunk) {
        // The last chunk is shorter when kChunk does not divide kPairs.
        const int n = std::min(kChunk, kPairs - first);
        std::vector<fcl::CollisionObjectd> objects;
        objects.reserve(2 * n);
        for (int i = 0; i < 2 * n; i++) {
            shapeBody(&bodies[i], shapes[2 * first + i]);
            // The environment only points at the bodies, which the vector above owns and refills
            // for each chunk.
            env->bodies[i] = &bodies[i];
            bodies[i].bodyIndex = i;
            objects.push_back(fclObject(shapes[2 * first + i]));
        }
        env->bodyCount = 2 * n;
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < n; i++) t.oursTouching += collidePropProp(env, 2 * i, 2 * i + 1, 0, 0);
        auto t1 = std::chrono::steady_clock::now();
        for (int i = 0; i < n; i++) {
            // FCL adds to the result it is given, so each pair needs a fresh one; making it counts
            // in FCL's time.
            fcl::CollisionResultd result;
            t.fclTouching += fcl::collide(&objects[2 * i], &objects[2 * i + 1], request, result) > 0 ? 1 : 0;
        }
        auto t2 = std::chrono::steady_clock::now();
        t.ours += std::chrono::duration<double>(t1 - t0).count();
        t.fcl += std::chrono::duration<double>(t2 - t1).count();
    }
    // The bodies belong to the vector, so the environment is emptied before it is destroyed.
    env->bodyCount = 0;
    destroyEnvPhysic(env);
    return t;
}

void BM_PairsAgainstFcl(benchmark::State& state)
{
    for (auto _ : state) {
        const Timings boxes = runPairs(false, 20261216);
        const Timings spheres = runPairs(true, 20261217);
        // Ours over FCL's, so lower is better and 1 means equal speed.
        const double boxRatio = boxes.ours / boxes.fcl, sphereRatio = spheres.ours / spheres.fcl;
        state.counters["box_box_ratio"] = boxRatio;
        state.counters["sphere_box_ratio"] = sphereRatio;
        // Seconds become nanoseconds a pair: 0.01 s over 100,000 pairs is 100 ns.
        std::printf(
            "box-box, %d pairs: ours %.1f ns/pair (%ld touching), FCL %.1f ns/pair (%ld), ratio %.2f (goal 3)\n",
            kPairs, 1e9 * boxes.ours / kPairs, boxes.oursTouching, 1e9 * boxes.fcl / kPairs, boxes.fclTouching,
            boxRatio);
        std::printf(
            "sphere-box, %d pairs: ours %.1f ns/pair (%ld touching), FCL %.1f ns/pair (%ld), ratio %.2f (goal 2)\n",
            kPairs, 1e9 * spheres.ours / kPairs, spheres.oursTouching, 1e9 * spheres.fcl / kPairs, spheres.fclTouching,
            sphereRatio);
    }
}
BENCHMARK(BM_PairsAgainstFcl)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
