// The petals update step on a 100,000-particle mixed set beside a plain loop
// over a plain array applying the same per-kind arithmetic without the set's
// bookkeeping (lock, update square, previous positions, death test), which is
// the floor of what the step can cost; and the CPU part of the projected draw
// of 100,000 particles (projection, sizes and the quad adders' calls, the
// device's batch writes and draws switched off).
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "base/math3d.h"
#include "base/random_table.h"
#include "bench/bench_gl_device.h"
#include "render/device/render_device.h"
#include "renderers/petals.h"

namespace {

constexpr int kParticles = 100000;
constexpr float kDt = 0.001f;  // small enough that nothing dies during a run

PetalsSet* mixedSet()
{
    // Seeding here restarts the random sequence for each benchmark that builds a set; plainStep
    // also draws from crtRand.
    crtSrand(1);
    PetalsSet* s = petalsInitSet(kParticles);
    s->force = {0.0f, 0.0f, 0.1f};
    for (int i = 0; i < kParticles; i++) {
        // Places form rows of 300: x runs from -150 to 149, then z moves on by 0.5. Particle 299
        // is at (149, 0), particle 300 at (-150, 0.5), and the last row is at z = 166.5.
        const float x = float(i % 300) - 150.0f, z = float(i / 300) * 0.5f;
        // The kinds take turns by index, 12,500 of each, so neighbours in the array differ in kind
        // and the step's branch changes from one particle to the next.
        switch (i % 8) {
        case 0: petalAddFire(s, x, 0, z, 1, 0.5f, 0.2f, 0); break;
        case 1: petalAddParticule(s, x, 0, z, 0.1f, -1.0f, 0, 1, 1, 1, 0, 0); break;
        case 2: petalAddFireLapse(s, x, 0, z, 1, 1, 1, 1.0f, 0); break;
        case 3: petalAddFireBlend(s, x, 0, z, 1, 1, 1, 1.0f, 0); break;
        case 4: petalAddGroove(s, x, 0, z, 1, 1, 1, 1, 0); break;
        case 5: petalAddGrooveGravity(s, x, 0, z, 0, -1, 0, 1, 1, 1, 1, 0, 0); break;
        case 6: petalAddGrooveLapse(s, x, 0, z, 1, 1, 1, 1, 0); break;
        default: petalAddParticuleRandom(s, x, 0, z, 0, 0, 0, 1, 1, 1, 0.01f, 0, 0); break;
        }
    }
    return s;
}

void BM_PetalsStep(benchmark::State& state)
{
    PetalsSet* s = mixedSet();
    for (auto _ : state) {
        // The set is not rebuilt between iterations: each one advances it by a further kDt, so the
        // particles age over the whole run.
        updatePetalsSet(s, kDt, {0, 0, 0}, -1.0f);
        benchmark::DoNotOptimize(s->particles[0].position.y);
    }
    // Rate and invert together give CPU seconds per particle and step: 500 microseconds for a step
    // over 100,000 particles is 5e-9, printed as 5n.
    state.counters["ns_per_particle"] = benchmark::Counter(double(kParticles) * double(state.iterations()),
                                                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    deletePetalsSet(s);
}
BENCHMARK(BM_PetalsStep)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();

// The same arithmetic per kind over a plain copy of the particles.
void plainStep(PetalParticle* ps, int n, float dt, const Vector3& force)
{
    // Motion uses the scaled step while the timers run on dt itself: kDt = 0.001 gives 3.5e-5
    // here.
    const float step = dt * 0.035f;
    for (int i = 0; i < n; i++) {
        PetalParticle& p = ps[i];
        // The phase is read through a reference, so a call sees the value the case has just
        // advanced. The index term sets neighbours apart in the wave. With the factors 0.2 and 0.8
        // used below, the result swings between 0.6 and 1 times the base size.
        auto s = [&](float a, float b) { return fastSine(p.phase * mathPi / a + float(i) * b); };
        const auto alphaStep = [&] { p.alpha = std::fmin(1.0f, std::fmax(0.0f, p.alpha + p.alphaStep)); };
        switch (p.kind) {
        // This kind keeps its position fixed and moves only the offset. The offset advances with
        // the old velocity before gravity is added, the reverse of the order used for the
        // free-moving kinds below.
        case kPetalGrooveGravity:
            p.phase += 0.05f * p.rate * dt;
            p.size = p.baseSize * (s(4, 0.77f) * 0.2f + 0.8f);
            p.timer -= dt * p.rate;
            if (p.timer < 0.0f) {
                // Adding 200 instead of setting it keeps the overshoot, so the cycle length does
                // not drift: -0.5 becomes 199.5. The restart comes before the motion, so the new
                // cycle moves in this same step.
                p.timer += 200.0f;
                p.offset = {0, 0, 0};
                p.velocity = p.initialVelocity;
            }
            p.offset.x += step * p.velocity.x;
            p.offset.y += step * p.velocity.y;
            p.offset.z += step * p.velocity.z;
            p.velocity.y += step * 9.81f;
            alphaStep();
            continue;
        case kPetalGroove:
            p.phase += 0.01f * dt;
            p.size = p.baseSize * (s(4, 0.77f) * 0.2f + 0.8f);
            alphaStep();
            continue;
        case kPetalGrooveLapse:
            p.phase += 0.01f * dt;
            p.size = p.baseSize * (s(4, 0.77f) * 0.2f + 0.8f);
            // For this kind the offset holds three pulsing sizes, not a displacement. The
            // different divisors and index factors keep the axes out of step; x repeats the value
            // of size.
            p.offset = {p.baseSize * (s(4, 0.77f) * 0.2f + 0.8f), p.baseSize * (s(7, 0.37f) * 0.2f + 0.8f),
                        p.baseSize * (s(5, 0.17f) * 0.2f + 0.8f)};
            alphaStep();
            continue;
        default: break;
        }
        // From here on come the kinds that move freely and age; the three groove kinds have
        // already left through continue.
        alphaStep();
        p.velocity.x += step * force.x;
        p.velocity.y += step * force.y;
        p.velocity.z += step * force.z;
        // The elapsed share of the life, from 0 for a full timer to 1 when it runs out: a timer of
        // 150 out of 200 gives 0.25.
        float f;
        if (p.kind == kPetalFire) {
            p.velocity.y -= step * 0.1f;
            f = 1.0f - p.timer / 200.0f;
        } else if (p.kind == kPetalFireLapse || p.kind == kPetalFireBlend) {
            p.velocity.y -= step * 0.1f;
            // These two kinds scale the life by their duration: with duration 0.5 the full timer
            // is 100, so a timer of 50 gives f = 0.5.
            f = 1.0f - p.timer / (p.duration * 200.0f);
        } else {
            p.velocity.y += step * 9.81f;
            f = 1.0f - p.timer / 200.0f;
        }
        p.position.x += step * p.velocity.x;
        p.position.y += step * p.velocity.y;
        p.position.z += step * p.velocity.z;
        if (p.kind == kPetalParticuleRandom) {
            // The draw gives -100 to 99, so a spread of 0.01 shifts the particle by -0.01 to
            // 0.0099. The shift is not scaled by dt, so it is as large for a short step as for a
            // long one.
            p.position.x += float(crtRand() % 200 - 100) * p.spread / 100.0f;
            p.position.z += float(crtRand() % 200 - 100) * p.spread / 100.0f;
        }
        for (int c = 0; c < 3; c++) p.colour[c] = p.startColour[c] + (p.endColour[c] - p.startColour[c]) * f;
        // Size falls in a straight line from a quarter of the base size to nothing: base 1 at f =
        // 0.25 gives 0.1875.
        p.size = p.baseSize * 0.25f * (1.0f - f);
        // For these kinds phase stores the elapsed share instead of a wave position.
        p.phase = f;
        // The timer drops last, so colour and size above belong to the age at the start of the
        // step.
        p.timer -= dt;
    }
}

void BM_PlainLoop(benchmark::State& state)
{
    PetalsSet* s = mixedSet();
    // The particles and the force are copied out before the set is deleted, so the loop works on
    // memory of its own that starts from the same state as the set's step.
    std::vector<PetalParticle> plain(s->particles, s->particles + kParticles);
    const Vector3 force = s->force;
    deletePetalsSet(s);
    for (auto _ : state) {
        plainStep(plain.data(), kParticles, kDt, force);
        benchmark::DoNotOptimize(plain[0].position.y);
    }
    state.counters["ns_per_particle"] = benchmark::Counter(double(kParticles) * double(state.iterations()),
                                                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PlainLoop)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();

void BM_PetalsProjectedDraw(benchmark::State& state)
{
    // The device is static because the library may call this function several times; it is opened
    // once and outlives each set.
    static RenderDevice* d = benchgl::openMainSceneDevice("petals bench", 256);
    if (!d) {
        state.SkipWithError("no GL device");
        return;
    }
    mat4Identity(&d->matrices[kViewMatrix]);
    PetalsSet* s = mixedSet();
    s->device = d;
    // With the identity view the eye is at the origin, and z now runs from 20 to 186.5.
    for (int i = 0; i < kParticles; i++) s->particles[i].position.z += 20.0f;  // all in front of the camera
    s->particles[0].kind = kPetalFireLapse;                                    // the per-particle blending order
    d->deviceActive = false;  // the quad adders return at once: the draw's own CPU work
    for (auto _ : state) drawPetalsSet(s, 256, 256, {0, 0, 0}, 1000.0f, nullptr);
    // The device is kept for later calls, so the flag must be put back before leaving.
    d->deviceActive = true;
    state.counters["ns_per_particle"] = benchmark::Counter(double(kParticles) * double(state.iterations()),
                                                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    deletePetalsSet(s);
}
BENCHMARK(BM_PetalsProjectedDraw)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();

}  // namespace
