// The 2D worlds asked for from several threads at once: each world gets its
// start values once, and every caller sees the same world holding them.
#include "physics/world_2d.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

TEST(World2DThreads, AWorldAskedForFromManyThreadsAtOnceIsMadeOnce)
{
    init2DWorlds();
    constexpr int kThreads = 8;
    std::atomic<int> ready{0};
    std::vector<World2D*> seen(kThreads * 2, nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++)
        threads.emplace_back([&, t] {
            ready.fetch_add(1);
            while (ready.load() < kThreads) {
            }
            seen[size_t(2 * t)] = world2D(3);
            seen[size_t(2 * t + 1)] = world2D(t % 2 ? 9 : 3);
        });
    for (std::thread& t : threads) t.join();
    World2D* three = world2D(3);
    World2D* nine = world2D(9);
    for (int t = 0; t < kThreads; t++) {
        EXPECT_EQ(seen[size_t(2 * t)], three) << t;
        EXPECT_EQ(seen[size_t(2 * t + 1)], t % 2 ? nine : three) << t;
    }
    EXPECT_TRUE(world2DMade(3));
    EXPECT_TRUE(world2DMade(9));
    EXPECT_FALSE(world2DMade(4));
    EXPECT_FLOAT_EQ(three->epsilon, 0.00001f);
    EXPECT_FLOAT_EQ(nine->precisionTorque, 0.001f);
    EXPECT_FLOAT_EQ(nine->joints[10][5].limit, -1.0f);
}

}  // namespace
