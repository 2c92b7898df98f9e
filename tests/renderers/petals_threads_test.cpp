// The petals sets under threads: a script thread emitting, the main thread
// drawing the particles' data as the draw reads it, two steps queued on one
// set and one on another, and a kill while steps are queued. Run under
// ThreadSanitizer (label tsan).
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "base/random_table.h"
#include "renderers/petals.h"

namespace {

const Vector3 kOrigin = {0.0f, 0.0f, 0.0f};

// What the draw reads of a set, under the set's lock as the draw takes it.
float readLikeTheDraw(PetalsSet* s)
{
    std::lock_guard<std::recursive_mutex> hold(s->lock);
    float sum = 0.0f;
    for (int i = 0; i < s->count; i++) sum += s->particles[i].position.y + s->particles[i].size;
    return sum;
}

TEST(PetalsThreads, EmitDrawAndStepsTogether)
{
    petalsKillAll();
    petalsSwitchBase(0);
    crtSrand(5);
    PetalsSet* a = petalsInitSet(4000);
    PetalsSet* b = petalsInitSet(4000);
    ASSERT_TRUE(petalsStoreSet(0, a));
    ASSERT_TRUE(petalsStoreSet(1, b));
    std::atomic<bool> stop{false};
    std::thread script([&] {
        for (int n = 0; n < 3000 && !stop.load(); n++) {
            petalAddFire(a, float(n % 50), 0, 0, 1, 1, 1, 0);
            petalAddGrooveRand(b, float(n % 50), 0, 0, 1, 1, 1, 1, 0);
            petalAddFireChaos(b, 0, 0, 0, 1, 1, 1, 1, 0);
            if (n % 100 == 0) {
                petalsCalculate(0, 1.0f);
                petalsCalculate(0, 1.0f);  // two steps queued on one set
                petalsCalculate(1, 1.0f);
            }
        }
    });
    float seen = 0.0f;
    for (int frame = 0; frame < 200; frame++) {
        seen += readLikeTheDraw(a) + readLikeTheDraw(b);
        petalsDelAlphaZero(b);
        std::this_thread::yield();
    }
    script.join();
    petalsWaitSteps();
    EXPECT_TRUE(std::isfinite(seen));
    EXPECT_GT(a->count, 0);
    EXPECT_LE(a->count, a->capacity);
    EXPECT_EQ(a->busy.load(), 0);
    EXPECT_EQ(b->busy.load(), 0);
    petalsKillAll();
}

TEST(PetalsThreads, KillWhileStepsAreQueuedAndRunning)
{
    petalsKillAll();
    petalsSwitchBase(0);
    for (int round = 0; round < 20; round++) {
        PetalsSet* s = petalsInitSet(2000);
        ASSERT_TRUE(petalsStoreSet(7, s));
        for (int i = 0; i < 2000; i++) petalAddFire(s, float(i), 0, 0, 1, 1, 1, 0);
        for (int k = 0; k < 5; k++) petalsCalculate(7, 0.5f);
        petalsKill(7);  // drops what is queued, waits for what runs
        EXPECT_EQ(petalsSetAt(7), nullptr);
    }
    petalsWaitSteps();
}

}  // namespace
