// The petals update step, the fire-chaos probe, the fast cosine and the small
// job pool that runs the steps petalsCalculate asks for.
#include <cmath>
#include <condition_variable>
#include <deque>
#include <thread>
#include <vector>

#include "base/math3d.h"
#include "base/random_table.h"
#include "renderers/petals.h"
#include "renderers/petals_internal.h"
#include "renderers/render_settings.h"
#include "scene/scene_context.h"
#include "script/compiler/script_machine.h"
#include "script/runtime/run_script.h"

namespace {

// Moves, colours, ages and removes the particles of petals sets, one time step per request.
// petalsCalculate turns a set number into a request carrying slot, set, camera and radius;
// petalsQueueStep queues it, and a worker claims the set through its busy flag and runs
// updatePetalsSet. petalsUpdateThread makes the same claim but does the step on the calling
// thread. One mutex covers both the queue and the set slots, so no removal can slip in between the
// check that a slot still holds its set and the claim.
constexpr float kStepScale = 0.035f;  // step = dt x 0.035 for velocities and forces
constexpr float kGravity = 9.81f;     // y grows downwards
constexpr float kFireLift = 0.1f;
// Life in timer units, multiplied by duration for the kinds that use it: a duration of 2 spreads
// the colour and size course over 400 units.
constexpr float kNominalLife = 200.0f;
constexpr int kPoolThreads = 3;

// The pool: requests in order; a worker takes the first one whose set is not
// busy, so the steps of one set keep their order.
struct PetalsPool {
    std::mutex mutex;
    std::condition_variable wake;  // a request was queued or a step ended
    std::condition_variable idle;  // the queue and the running steps may be empty
    std::deque<PetalsUpdateRequest> queue;
    std::vector<std::thread> threads;
    // Steps being run by workers, changed only under the mutex; petalsWaitSteps relies on it.
    int running = 0;
    bool stopping = false;

    // Workers finish the step they are on, see the flag at the top of their loop and return;
    // requests still queued are not run. The mutex is released before joining because the workers
    // need it to leave.
    ~PetalsPool()
    {
        {
            std::lock_guard<std::mutex> hold(mutex);
            stopping = true;
        }
        wake.notify_all();
        for (std::thread& t : threads) t.join();
    }
};

PetalsPool& pool()
{
    static PetalsPool p;
    return p;
}

// Call with the pool mutex held, as it reads the slots. The pointers are compared without touching
// the set, so a request for a set already freed can still be tested.
bool slotHolds(const PetalsUpdateRequest& r)
{
    return r.slot >= 0 && r.slot < kPetalsSetSlots && petalsSets[r.slot] == r.set && r.set != nullptr;
}

// Only one thread can turn busy from 0 to 1. The acquire pairs with the release store in
// runClaimed, so the new owner sees all that the previous step wrote.
bool claim(PetalsSet* set)
{
    uint8_t expected = 0;
    return set->busy.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed);
}

// The caller must have claimed the set; the claim is given back here.
void runClaimed(const PetalsUpdateRequest& r)
{
    updatePetalsSet(r.set, r.dt, r.camera, r.radius);
    r.set->busy.store(0, std::memory_order_release);
    {
        std::lock_guard<std::mutex> hold(pool().mutex);
    }  // a worker between its claim test and its wait sees the release
    pool().wake.notify_all();
}

void workerLoop()
{
    PetalsPool& p = pool();
    std::unique_lock<std::mutex> hold(p.mutex);
    for (;;) {
        if (p.stopping) return;
        bool found = false;
        PetalsUpdateRequest request{};
        for (auto it = p.queue.begin(); it != p.queue.end();) {
            if (!slotHolds(*it)) {  // the set left its slot: its step is dropped untouched
                it = p.queue.erase(it);
                continue;
            }
            if (claim(it->set)) {
                request = *it;
                p.queue.erase(it);
                found = true;
                break;
            }
            // This set is busy: its request stays queued and the scan goes on to the next one.
            ++it;
        }
        if (!found) {
            if (p.queue.empty() && p.running == 0) p.idle.notify_all();
            // The wait releases the mutex and takes it back, after which the whole queue is
            // scanned afresh, since slots and busy flags may have changed.
            p.wake.wait(hold);
            continue;
        }
        p.running++;
        // The step runs without the mutex, so other workers and callers can go on using the queue
        // and the slots.
        hold.unlock();
        runClaimed(request);
        hold.lock();
        p.running--;
        p.wake.notify_all();
        if (p.queue.empty() && p.running == 0) p.idle.notify_all();
    }
}

void alphaStep(PetalParticle& p)
{
    p.alpha += p.alphaStep;
    if (p.alpha < 0.0f) p.alpha = 0.0f;
    if (p.alpha > 1.0f) p.alpha = 1.0f;
}

void blendColour(PetalParticle& p, float f)
{
    for (int c = 0; c < 3; c++) p.colour[c] = p.startColour[c] + (p.endColour[c] - p.startColour[c]) * f;
}

// The animation function path: the function moves, colours and sizes the
// particle through working copies; force and gravity are not applied.
void animate(PetalsSet* set, PetalParticle& p, float step)
{
    // Runs from 0 at birth to 1 at the end of life: with duration 1, a timer of 200 gives 0 and a
    // timer of 50 gives 0.75.
    const float f = 1.0f - p.timer / (p.duration * kNominalLife);
    p.phase = f;
    Vector3 position = p.position, velocity = p.velocity, colour, start, end;
    colour = {p.startColour[0] + (p.endColour[0] - p.startColour[0]) * f,
              p.startColour[1] + (p.endColour[1] - p.startColour[1]) * f,
              p.startColour[2] + (p.endColour[2] - p.startColour[2]) * f};
    start = {p.startColour[0], p.startColour[1], p.startColour[2]};
    end = {p.endColour[0], p.endColour[1], p.endColour[2]};
    p.size = p.baseSize * 0.25f * (1.0f - f);
    ScriptFunction* fn = set->animFunction;
    // The first five parameters point at the local vectors, so the script can write to them.
    // Position, velocity and colour are copied back afterwards; changes to start and end are
    // discarded.
    Vector3* vectors[5] = {&position, &velocity, &colour, &start, &end};
    for (int k = 0; k < 5; k++) {
        fn->params[k].floatData = &vectors[k]->x;
        fn->params[k].intData = reinterpret_cast<int32_t*>(&vectors[k]->x);
    }
    fn->params[5].floatValue = f;
    fn->params[6].floatValue = step;
    const float result = runScriptFloat(fn, nullptr);
    p.position = position;
    p.velocity = velocity;
    p.colour[0] = colour.x, p.colour[1] = colour.y, p.colour[2] = colour.z;
    // A positive result replaces the size set above; zero or less keeps the default.
    if (result > 0.0f) p.size = result;
}

// Step for the kinds with a limited life. It only moves and restyles the particle; the timer and
// the removal are left to updatePetalsSet.
void generalRule(PetalsSet* set, PetalParticle& p, float dt, float step)
{
    alphaStep(p);
    if (set->animFunction) {
        animate(set, p, step);
        return;
    }
    p.velocity.x += step * set->force.x;
    p.velocity.y += step * set->force.y;
    p.velocity.z += step * set->force.z;
    float f;
    switch (p.kind) {
    case kPetalParticule:
    case kPetalParticuleBlend:
    case kPetalParticuleRandom:
        p.velocity.y += step * kGravity;
        f = 1.0f - p.timer / kNominalLife;
        break;
    case kPetalFire:
        // Subtracting lifts the flame, since y grows downwards.
        p.velocity.y -= step * kFireLift;
        f = 1.0f - p.timer / kNominalLife;
        break;
    case kPetalFireLapse:
    case kPetalFireBlend:
        p.velocity.y -= step * kFireLift;
        f = 1.0f - p.timer / (p.duration * kNominalLife);
        break;
    default: f = 1.0f - p.timer / (p.duration * kNominalLife); break;
    }
    if (p.kind == kPetalParticuleRandom) {
        p.position.x += step * p.velocity.x;
        p.position.y += step * p.velocity.y;
        p.position.z += step * p.velocity.z;
        // Sideways jitter from -1.00 to 0.99 times spread: a remainder of 150 gives +0.5 times
        // spread.
        p.position.x += float(crtRand() % 200 - 100) * p.spread / 100.0f;
        p.position.z += float(crtRand() % 200 - 100) * p.spread / 100.0f;
    } else if (p.kind == kPetalFireChaos) {
        // The probe overwrites all three velocity components, so the force added above does not
        // carry over for this kind.
        fireChaosVelocity(set, p.timer, p.position.x, p.position.y, p.position.z, &p.velocity.x, &p.velocity.y,
                          &p.velocity.z);
        const Vector3 d = {p.position.x - p.anchor.x, p.position.y - p.anchor.y, p.position.z - p.anchor.z};
        const float len = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
        if (len > 0.0f) {  // exactly at the anchor: no outward push
            p.velocity.x += d.x / len * 0.1f;
            p.velocity.z += d.z / len * 0.1f;
        }
        f = 1.0f - p.timer / (p.duration * kNominalLife);
        // The lift grows with age: with dt 1, duration 1 and f 0.5 it is 0.035 * 0.1 * 0.5 * 200 =
        // 0.35.
        p.velocity.y -= step * kFireLift * f * p.duration * kNominalLife;
        p.position.x += p.velocity.x * 0.5f * dt;
        p.position.y += p.velocity.y * 0.5f * dt;
        p.position.z += p.velocity.z * 0.5f * dt;
    } else {
        p.position.x += step * p.velocity.x;
        p.position.y += step * p.velocity.y;
        p.position.z += step * p.velocity.z;
    }
    blendColour(p, f);
    // The size shrinks from a quarter of baseSize at birth to zero at the end: a baseSize of 4
    // starts at 1.
    p.size = p.baseSize * 0.25f * (1.0f - f);
    p.phase = f;
}

}  // namespace

std::mutex& petalsPoolMutex() { return pool().mutex; }

// The caller holds petalsPoolMutex, as the name says. It removes queued requests only; a step
// already running needs petalsWaitIdle.
void petalsDropQueuedLocked(PetalsSet* set)
{
    auto& q = pool().queue;
    for (auto it = q.begin(); it != q.end();) it = it->set == set ? q.erase(it) : it + 1;
}

// Spins until the step in progress ends. The caller must not hold the set's lock, which that step
// needs. It does not stop a new claim, so the set should be out of its slot first if it is to be
// freed.
void petalsWaitIdle(PetalsSet* set)
{
    while (set->busy.load(std::memory_order_acquire) != 0) std::this_thread::yield();
}

void updatePetalsSet(PetalsSet* set, float dt, Vector3 camera, float radius)
{
    if (!set) return;
    std::lock_guard<std::recursive_mutex> hold(set->lock);
    const float step = dt * kStepScale;
    for (int i = 0; i < set->count;) {
        PetalParticle& p = set->particles[i];
        // A positive radius limits the work to a square around the camera in x and z. Particles
        // outside are frozen: they neither move nor age. Zero or less updates them all.
        if (radius > 0.0f &&
            (std::fabs(p.position.x - camera.x) > radius || std::fabs(p.position.z - camera.z) > radius)) {
            i++;
            continue;
        }
        p.previousPosition2 = p.previousPosition;
        p.previousPosition = p.position;
        const float fi = float(i);
        // Sine of the particle's current phase, shifted by its index so that neighbours do not
        // pulse together. With phase 2, a = 4 and index 0 the angle is a quarter turn, and a sine
        // of 1 gives the full baseSize below.
        auto s = [&](float a, float b) { return fastSine(p.phase * mathPi / a + fi * b); };
        switch (p.kind) {
        case kPetalGrooveGravity:
            p.phase += 0.05f * p.rate * dt;
            p.size = p.gravityScale == 0 ? p.baseSize * (s(4, 0.77f) * 0.2f + 0.8f)
                                         : p.baseSize * (s(4, 0.77f) * 0.7f + 0.3f);
            p.timer -= dt * p.rate;
            if (p.timer < 0.0f) {
                // The cycle restarts instead of ending the particle: a timer of -1 becomes 199.
                // Adding the life rather than assigning it keeps the overshoot, so the rhythm does
                // not drift.
                p.timer += kNominalLife;
                p.offset = {0.0f, 0.0f, 0.0f};
                p.velocity = p.initialVelocity;
            }
            // Only the offset moves; the position stays as the base point. The continue below also
            // skips the common ageing and removal.
            p.offset.x += step * p.velocity.x;
            p.offset.y += step * p.velocity.y;
            p.offset.z += step * p.velocity.z;
            p.velocity.y += step * kGravity;
            alphaStep(p);
            i++;
            continue;
        case kPetalGrooveRandom:
            p.phase += 0.01f * dt;
            p.size = p.baseSize * (s(4, 0.77f) * 0.2f + 0.8f);
            // Time runs at a quarter of the rate, so a new random offset of 0 to 0.99 per axis
            // comes every 800 units of dt.
            p.timer -= dt * 0.25f;
            if (p.timer < 0.0f) {
                p.timer += kNominalLife;
                p.offset.x = float(crtRand() % 100) / 100.0f;
                p.offset.y = float(crtRand() % 100) / 100.0f;
                p.offset.z = float(crtRand() % 100) / 100.0f;
            }
            alphaStep(p);
            i++;
            continue;
        case kPetalGroove:
            p.phase += 0.01f * dt;
            p.size = p.baseSize * (s(4, 0.77f) * 0.2f + 0.8f);
            alphaStep(p);
            i++;
            continue;
        case kPetalGrooveLapse:
            p.phase += 0.01f * dt;
            p.size = p.baseSize * (s(4, 0.77f) * 0.2f + 0.8f);
            p.offset = {p.baseSize * (s(4, 0.77f) * 0.2f + 0.8f), p.baseSize * (s(7, 0.37f) * 0.2f + 0.8f),
                        p.baseSize * (s(5, 0.17f) * 0.2f + 0.8f)};
            alphaStep(p);
            i++;
            continue;
        case kPetalFixed:
        case kPetalFixedBlend:
        case kPetalImpostor:  // no life rule of their own: left as they are
        case kPetalCloud: i++; continue;
        default: generalRule(set, p, dt, step); break;
        }
        p.timer -= dt;
        // The top limit is the smaller y value, so a particle leaves by rising above topLimit or
        // sinking below groundLimit.
        if (p.timer <= 0.0f || p.position.y < set->topLimit || p.position.y > set->groundLimit) {
            set->count--;
            set->particles[i] = set->particles[set->count];  // slot i is processed again
        } else {
            i++;
        }
    }
}

// Tries twelve directions around the point, scores each with a cosine field and sets the velocity
// to 0.15 against the best one. The set and the timer are not used.
void fireChaosVelocity(PetalsSet*, float, float x, float y, float z, float* vx, float* vy, float* vz)
{
    const int r = crtRand() & 511;
    // One random turn, in 512 steps, is shared by all probes, so the directions vary from call to
    // call.
    const float theta0 = float(r) * 2.0f * mathPi / 512.0f;
    float best = 0.0f;
    for (int m = 0; m < 3; m++) {
        // The elevations are -90, 0 and 90 degrees. At the two ends the cosine is almost 0, so the
        // four probes there nearly coincide.
        const float beta = float(m) * mathPi / 2.0f - mathPi / 2.0f;
        const float vc = std::cos(beta), vs = std::sin(beta);
        for (int k = 0; k < 4; k++) {
            const float alpha = float(k) * mathPi / 2.0f + theta0;
            const float a = vc * std::cos(alpha), b = vc * std::sin(alpha);
            const float u = (a * 0.1f + x) * 0.5f, v = (b * 0.1f + y) * 0.5f, w = (vs * 0.1f + z) * 0.5f;
            const float t = u * v * w;
            const float A = std::cos(std::cos(1.5f * mathPi * u) + t + v * v + w * w);
            const float B = std::cos(std::cos(1.5f * mathPi * v) + t + u * u + w * w);
            const float C = std::cos(std::cos(1.5f * mathPi * w) + t + u * u + v * v);
            const float e =
                std::exp(-0.2f * ((0.05f * A) * (0.05f * A) + (0.05f * B) * (0.05f * B) + (0.05f * C) * (0.05f * C)));
            if (e > best) {  // earlier probes win ties
                best = e;
                *vx = -0.15f * a;
                *vy = -0.15f * b;
                *vz = -0.15f * vs;
            }
        }
    }
}

float fastCosine(float x) { return fastSine(x + mathPi / 2.0f); }

void petalsQueueStep(const PetalsUpdateRequest& request)
{
    PetalsPool& p = pool();
    {
        std::lock_guard<std::mutex> hold(p.mutex);
        if (p.stopping) return;
        // The threads start with the first request, under the mutex, so two callers cannot both
        // start them.
        if (p.threads.empty())
            for (int k = 0; k < kPoolThreads; k++) p.threads.emplace_back(workerLoop);
        p.queue.push_back(request);
    }
    p.wake.notify_one();
}

// Only queues the step and returns 0 at once; use petalsWaitSteps to wait for the result.
int32_t petalsCalculate(int32_t n, float dt)
{
    if (n < 0 || n >= kPetalsSetCount) return 0;
    PetalsUpdateRequest request{};
    {
        std::lock_guard<std::mutex> hold(petalsPoolMutex());
        // The slot is kept with the pointer so that a worker can later tell whether the set is
        // still in place. The mutex is released before queueing, because petalsQueueStep locks the
        // same one.
        request.slot = petalsGetBaseLocked() * kPetalsSetCount + n;
        request.set = petalsSets[request.slot];
    }
    if (!request.set) return 0;
    request.radius = petalsUpdateRadius;
    request.camera = currentScene ? currentScene->cameraEye : Vector3{0.0f, 0.0f, 0.0f};
    request.dt = dt;
    petalsQueueStep(request);
    return 0;
}

void petalsUpdateThread(const PetalsUpdateRequest& request)
{
    PetalsPool& p = pool();
    for (;;) {
        {
            std::lock_guard<std::mutex> hold(p.mutex);
            // Slot test and claim share one hold of the mutex. A removal therefore either comes
            // first and ends this call, or comes later and finds the set busy.
            if (!slotHolds(request)) return;
            if (claim(request.set)) break;
        }
        std::this_thread::yield();
    }
    runClaimed(request);
}

void petalsWaitSteps()
{
    PetalsPool& p = pool();
    std::unique_lock<std::mutex> hold(p.mutex);
    p.idle.wait(hold, [&] {
        if (p.running != 0) return false;
        for (const PetalsUpdateRequest& r : p.queue)
            if (slotHolds(r)) return false;
        // What remains are requests whose sets have left their slots; they would never run, so
        // they are dropped.
        p.queue.clear();
        return true;
    });
}
