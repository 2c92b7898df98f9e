// The environment step against ODE: boxes dropped in a grid onto a floor
// plane, 200 steps through calculateEnvPhysic (DT 1: steps of 0.035 in 10
// sub-iterations) beside ODE's dWorldQuickStep (10 iterations, a hash space
// and a plane, at most 4 contacts a pair) on the same scene in one run.
// 200 boxes carry the goal (at most 3x ODE's time); 1,000 boxes are printed.
#include <benchmark/benchmark.h>
#include <ode/ode.h>

#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

#include "mesh/prop_body.h"
#include "physics/env_physic.h"
#include "physics/physics_settings.h"
#include "physics/prop_physics.h"
#include "scene/scene_context.h"
#include "scene_physics/env_slots.h"
#include "scene_physics/env_stepping.h"

namespace {

// Processor time of this thread: the machine may be shared.
double cpuSeconds()
{
    timespec t;
    // Counts the calling thread only, so time spent waiting or by other threads is left out. Only
    // the difference of two readings means anything.
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

constexpr int kSteps = 200;
constexpr float kHalf = 0.5f;
constexpr float kFloor = 6.0f;  // the plane's y (+y is down here)

// Grid places: 1.5 apart across, layers 1.6 apart upwards (smaller y).
Vector3 place(int i)
{
    const int perLayer = 100;
    // Ten by ten boxes fill a layer before the next one starts. Box 123 is in layer 1 with k = 23,
    // at x = 4.5, y = 3.4, z = 3. The unit boxes start 0.5 apart across and 0.6 apart in height,
    // with the lowest faces 0.5 above the floor.
    const int layer = i / perLayer, k = i % perLayer;
    return {1.5f * float(k % 10), kFloor - 1.0f - 1.6f * float(layer), 1.5f * float(k / 10)};
}

double stepOurs(int count, float* lowest)
{
    SceneContextPtr scene = makeSceneContext();
    resetPhysicsSettings();
    constructFixedObjectsBuilder();
    createEnvPhysicVoid(scene.get(), 0);
    EnvPhysic* env = sceneEnvironment(scene.get(), 0);
    // Matches the 10 iterations given to ODE's quick step.
    env->iterations = 10;
    // The normal points to -y, which is up in this scene, so the boxes start on its open side.
    addEnvPlane(env, 0, -1, 0, kFloor, 0.5f, 0.3f);
    // Each body has its own allocation, so the pointers handed to the environment stay valid when
    // the vector grows.
    std::vector<std::unique_ptr<PropBody>> bodies;
    for (int i = 0; i < count; i++) {
        bodies.push_back(std::make_unique<PropBody>());
        PropBody* b = PropBody_construct(bodies.back().get());
        b->shapeKind = kShapeBox;
        b->boxAxes[0] = {1, 0, 0};
        b->boxAxes[1] = {0, 1, 0};
        b->boxAxes[2] = {0, 0, 1};
        b->boxHalfExtents = {kHalf, kHalf, kHalf};
        // Half the diagonal of a unit cube, sqrt(3) / 2, the distance from the centre to a corner.
        setPropRadius(b, 0.8660254f);
        setPropMass(b, 1.0f);
        setPropRestitution(b, 0.3f);
        // Comes after the extents and the mass, the quantities a box's inertia depends on.
        computePropInertia(b);
        b->position = place(i);
        b->velocity = {0, 0.1f, 0};
        b->restCounter = 10;
        addPropToEnvDefault(env, b);
    }
    // Building the scene is outside the timed span, as it is on the ODE side.
    const double t0 = cpuSeconds();
    for (int s = 0; s < kSteps; s++) calculateEnvPhysic(scene.get(), 0, 1.0f);
    const double t1 = cpuSeconds();
    float low = -1e9f;
    // Since +y is down, the lowest box is the one with the largest y. A box lying flat on the
    // floor has its centre at about 5.5.
    for (auto& b : bodies) low = std::max(low, b->position.y);
    *lowest = low;
    // The environment goes while the bodies it was given still exist; the vector frees them on
    // return.
    deleteEnvPhysic(scene.get(), 0);
    releaseFixedObjectsBuilder();
    return t1 - t0;
}

// Bundles the two handles the collision callback needs, since ODE passes it a single pointer.
struct OdeWorld {
    dWorldID world;
    dJointGroupID contacts;
};

void nearCallback(void* data, dGeomID a, dGeomID b)
{
    OdeWorld* w = static_cast<OdeWorld*>(data);
    dContact contact[4];
    // ODE writes up to four contact geometries straight into the array, stepping by the size of a
    // whole dContact. A pair that does not touch returns 0 and makes no joint.
    const int n = dCollide(a, b, 4, &contact[0].geom, sizeof(dContact));
    for (int i = 0; i < n; i++) {
        // The flag is what makes ODE read bounce and bounce_vel; without it the contacts would not
        // rebound.
        contact[i].surface.mode = dContactBounce;
        contact[i].surface.mu = 0.3;
        contact[i].surface.bounce = 0.3;
        contact[i].surface.bounce_vel = 0.1;
        dJointID j = dJointCreateContact(w->world, w->contacts, &contact[i]);
        // The plane has no body, so its side of the joint is null, which ODE takes as the fixed
        // world.
        dJointAttach(j, dGeomGetBody(a), dGeomGetBody(b));
    }
}

double stepOde(int count, float* lowest)
{
    dInitODE();
    OdeWorld w{dWorldCreate(), dJointGroupCreate(0)};
    // y points up here, so gravity, start velocity and heights all have the opposite sign to the
    // scene above.
    dWorldSetGravity(w.world, 0, -9.81, 0);
    dWorldSetQuickStepNumIterations(w.world, 10);
    dSpaceID space = dHashSpaceCreate(nullptr);
    dCreatePlane(space, 0, 1, 0, -kFloor);  // y up: the floor at -kFloor
    std::vector<dBodyID> bodies;
    for (int i = 0; i < count; i++) {
        dBodyID b = dBodyCreate(w.world);
        dMass m;
        dMassSetBoxTotal(&m, 1.0, 2 * kHalf, 2 * kHalf, 2 * kHalf);
        dBodySetMass(b, &m);
        const Vector3 p = place(i);
        // Box 0 has y = 5 in the shared grid and goes to -5, one unit above the plane at -6, the
        // same gap as in the other scene.
        dBodySetPosition(b, p.x, -p.y, p.z);
        dBodySetLinearVel(b, 0, -0.1, 0);
        dGeomID g = dCreateBox(space, 2 * kHalf, 2 * kHalf, 2 * kHalf);
        dGeomSetBody(g, b);
        bodies.push_back(b);
    }
    const double t0 = cpuSeconds();
    for (int s = 0; s < kSteps; s++) {
        // Contacts are found first, used by one step and then emptied. Left in the group, the
        // joints would pile up and hold boxes by contacts that have passed.
        dSpaceCollide(space, &w, nearCallback);
        dWorldQuickStep(w.world, 0.035);
        dJointGroupEmpty(w.contacts);
    }
    const double t1 = cpuSeconds();
    float low = -1e9f;
    // The sign is turned back, so both sides report the lowest box on the same y-down scale.
    for (dBodyID b : bodies) low = std::max(low, float(-dBodyGetPosition(b)[1]));
    *lowest = low;
    dJointGroupDestroy(w.contacts);
    // Destroying the space frees its geoms, and destroying the world frees its bodies, so neither
    // is deleted one by one.
    dSpaceDestroy(space);
    dWorldDestroy(w.world);
    dCloseODE();
    return t1 - t0;
}

void BM_EnvStepAgainstOde(benchmark::State& state)
{
    for (auto _ : state) {
        for (const int count : {200, 1000}) {
            float oursLow = 0, odeLow = 0;
            const double ours = stepOurs(count, &oursLow);
            const double ode = stepOde(count, &odeLow);
            // Above 1 means the environment step took longer than ODE: 30 ms against 15 ms gives
            // 2.
            const double ratio = ours / ode;
            if (count == 200) state.counters["ratio_200"] = ratio;
            else state.counters["ratio_1000"] = ratio;
            std::printf(
                "%d boxes, %d steps (processor time): ours %.1f ms, ODE quick step %.1f ms, ratio %.2f%s; lowest box y "
                "%.2f, ODE %.2f\n",
                count, kSteps, ours * 1e3, ode * 1e3, ratio, count == 200 ? " (goal 3)" : "", oursLow, odeLow);
        }
    }
}

// One iteration already runs both box counts through both engines. The time the library reports
// also includes the set-up, so the ratios in the counters are the figures to read.
BENCHMARK(BM_EnvStepAgainstOde)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
