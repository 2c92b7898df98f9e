// Lit-point queries from several threads on one LightBsp give the answers
// of one thread: the walks write nothing.
#include <gtest/gtest.h>

#include <random>
#include <thread>
#include <vector>

#include "light_fixtures.h"

namespace {

using namespace light_fixtures;

// Builds one shadow tree from six squares, records single-threaded answers for 4000 seeded points,
// then repeats the queries from eight threads at once and compares after joining.
TEST(LightBspThreads, EightThreadsGiveTheSingleThreadAnswers)
{
    LightBsp bsp;
    LightBsp_construct(&bsp);
    const Vector3 light{0, 10, 0};
    for (int i = 0; i < 6; i++) {
        // Halfway between light and ground, each square's shadow doubles at y = 0: the one centred
        // on x = -1 covers x from -3.6 to -0.4.
        ASSERT_TRUE(addConvexOccluder(&bsp, light, squareAt(-6.0f + 2.5f * float(i), 0.0f, 5.0f, 0.8f)));
    }
    std::mt19937 random(8);
    std::uniform_real_distribution<float> place(-12, 12);
    std::vector<Vector3> points;
    for (int i = 0; i < 4000; i++) points.push_back({place(random), 0.0f, place(random) * 0.2f});
    std::vector<unsigned char> single;
    for (const Vector3& p : points) single.push_back(isPointLit(&bsp, p));
    int shadowed = 0;
    for (unsigned char s : single) shadowed += s == 0;
    // Without enough shadowed points, all-lit answers would match trivially.
    EXPECT_GT(shadowed, 200);
    std::vector<std::vector<unsigned char>> answers(8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; t++) {
        // t is copied because the loop changes it; each thread fills only its own vector.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 5; round++) {
                // Only the last round's answers remain to be compared.
                answers[size_t(t)].clear();
                for (const Vector3& p : points) answers[size_t(t)].push_back(isPointLit(&bsp, p));
            }
        });
    }
    for (std::thread& th : threads) th.join();
    for (const auto& a : answers) EXPECT_EQ(a, single);
    clearLightBsp(&bsp);
}

}  // namespace
