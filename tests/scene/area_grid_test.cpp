// The area grid: every area holding a point is offered for it, each item
// once and in increasing number; areas it cannot place (unbounded, inverted,
// NaN, too large) are offered everywhere; a NaN point is offered every item;
// and a point of a regular layout is offered only its neighbours.
#include "scene/area_grid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace {

struct Area {
    double x0, x1, z0, z1;
};

std::vector<int32_t> offered(const AreaGrid& grid, float x, float z)
{
    std::vector<int32_t> out;
    grid.visit(x, z, [&](int32_t n) {
        out.push_back(n);
        return false;
    });
    return out;
}

bool holds(const Area& a, float x, float z) { return a.x0 <= x && x <= a.x1 && a.z0 <= z && z <= a.z1; }

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Lattice values, so that points fall on area edges and corners.
double latticeValue(std::mt19937& rng) { return (double)((int)(rng() % 81) - 40) * 0.5; }

// With spread, some areas lie far from the rest (the grid is then hashed).
Area randomArea(std::mt19937& rng, bool spread)
{
    const double x = latticeValue(rng), z = latticeValue(rng);
    static const double sizes[] = {0.0, 0.5, 1.0, 2.0, 3.5, 8.0, 100.0};
    const double w = sizes[rng() % 7], d = sizes[rng() % 7];
    Area a{x, x + w, z, z + d};
    switch (rng() % 20) {
    case 0: a.x0 = -kInf; break;
    case 1: a.z1 = kInf; break;
    case 2: a.x1 = kNaN; break;
    case 3: std::swap(a.x0, a.x1); break;  // inverted
    case 4: a = {1e30, 2e30, -1e30, 1e30}; break;
    case 5:
        if (spread) a.x0 += 1e6, a.x1 += 1e6;
        break;
    default: break;
    }
    return a;
}

TEST(AreaGrid, EveryAreaHoldingAPointIsOfferedOnceAndInOrder)
{
    std::mt19937 rng(58);
    AreaGrid grid;
    int dense = 0, hashed = 0;
    for (int round = 0; round < 60; ++round) {
        const int count = (int)(rng() % 150);
        std::vector<Area> areas;
        grid.clear();
        for (int n = 0; n < count; ++n) {
            areas.push_back(randomArea(rng, round % 2 == 1));
            // Numbers with gaps, as the world tables leave them.
            grid.add(3 * n, areas.back().x0, areas.back().x1, areas.back().z0, areas.back().z1);
        }
        grid.finish();
        (grid.dense() ? dense : hashed) += count > 0;
        for (int q = 0; q < 200; ++q) {
            float x = (float)latticeValue(rng), z = (float)latticeValue(rng);
            if (q % 3 == 0) x += 1e6f;
            if (q % 50 == 0) x = (float)1.5e30, z = 0;
            if (q % 50 == 1) x = -std::numeric_limits<float>::infinity();
            const std::vector<int32_t> got = offered(grid, x, z);
            for (size_t i = 1; i < got.size(); ++i) ASSERT_LT(got[i - 1], got[i]);
            size_t k = 0;
            for (int n = 0; n < count; ++n) {
                if (!holds(areas[n], x, z)) continue;
                while (k < got.size() && got[k] < 3 * n) ++k;
                ASSERT_TRUE(k < got.size() && got[k] == 3 * n) << "area " << n << " at " << x << ", " << z;
            }
        }
    }
    // Both tables of cells were tried.
    EXPECT_GT(dense, 5);
    EXPECT_GT(hashed, 5);
}

TEST(AreaGrid, AreasOutOfTheGridAreOfferedEverywhere)
{
    AreaGrid grid;
    grid.add(0, 0, 1, 0, 1);
    grid.add(1, -kInf, 0, 0, 1);
    grid.add(2, 0, kNaN, 0, 1);
    grid.add(3, 5, 4, 0, 1);            // inverted
    grid.add(4, -1e6, 1e6, -1e6, 1e6);  // far more cells than the limit
    grid.add(5, 0.25, 0.75, 0.25, 0.75);
    grid.finish();
    EXPECT_EQ(grid.unboundedCount(), 4);
    EXPECT_EQ(offered(grid, 0.5f, 0.5f), (std::vector<int32_t>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(offered(grid, 500.0f, -500.0f), (std::vector<int32_t>{1, 2, 3, 4}));
}

TEST(AreaGrid, ANaNPointIsOfferedEveryItem)
{
    AreaGrid grid;
    for (int n = 0; n < 10; ++n) grid.add(n, n, n + 1, 0, 1);
    grid.add(10, -kInf, kInf, 0, 1);
    grid.finish();
    EXPECT_EQ(offered(grid, NAN, 0.5f).size(), 11u);
    EXPECT_EQ(offered(grid, 0.5f, NAN).size(), 11u);
}

TEST(AreaGrid, TheVisitorStopsTheVisit)
{
    AreaGrid grid;
    for (int n = 0; n < 5; ++n) grid.add(n, 0, 1, 0, 1);
    grid.finish();
    int calls = 0;
    grid.visit(0.5f, 0.5f, [&](int32_t n) {
        ++calls;
        return n == 2;
    });
    EXPECT_EQ(calls, 3);
}

TEST(AreaGrid, ARegularLayoutOffersOnlyNeighbours)
{
    // 64 x 64 squares of side 2 spaced 8 apart (the visibility benchmark's
    // layout): a point is offered at most the few squares around it.
    AreaGrid grid;
    for (int i = 0; i < 64 * 64; ++i) {
        const double x = (i % 64) * 8.0, z = (i / 64) * 8.0;
        grid.add(i, x - 1, x + 1, z - 1, z + 1);
    }
    grid.finish();
    EXPECT_EQ(grid.unboundedCount(), 0);
    size_t most = 0;
    for (float x = -4; x < 520; x += 1.25f)
        for (float z = -4; z < 520; z += 3.5f) most = std::max(most, offered(grid, x, z).size());
    EXPECT_LE(most, 4u);
    EXPECT_EQ(offered(grid, 16.0f, 24.0f), (std::vector<int32_t>{3 * 64 + 2}));
}

TEST(AreaGrid, AnEmptyOrClearedGridOffersNothing)
{
    AreaGrid grid;
    EXPECT_TRUE(offered(grid, 0, 0).empty());
    grid.finish();
    EXPECT_TRUE(offered(grid, 0, 0).empty());
    grid.add(0, -1, 1, -1, 1);
    grid.finish();
    EXPECT_EQ(offered(grid, 0, 0).size(), 1u);
    grid.clear();
    grid.finish();
    EXPECT_TRUE(offered(grid, 0, 0).empty());
}

}  // namespace
