// The keyed-pair merge sort against std::stable_sort, and its edge cases.
#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "package/keyed_sort.h"

namespace {

// Sorts lists of pairs by falling key and checks only the order of the values that come out, so
// each value acts as a tag for its pair. The list is taken by value, which leaves the caller's
// pairs as they were, and both ends of the range are inclusive. The tests pass the result through
// values() and compare it with a literal list or a reference sort.
std::vector<KeyedPair> sorted(std::vector<KeyedPair> pairs, int first, int last)
{
    // Room for the larger half of an even split: 5 pairs give 3 slots, and an empty list still
    // gives 1.
    size_t half = pairs.size() / 2 + 1;
    std::vector<KeyedPair> left(half), right(half);
    mergeSortKeyedPairsDescending(pairs.data(), first, last, left.data(), right.data());
    return pairs;
}

std::vector<int> values(const std::vector<KeyedPair>& pairs)
{
    std::vector<int> v;
    for (const KeyedPair& p : pairs) v.push_back(p.value);
    return v;
}

TEST(KeyedSort, EdgeCases)
{
    EXPECT_EQ(values(sorted({{3, 0}, {1, 1}, {2, 2}}, 0, 2)), (std::vector<int>{0, 2, 1}));
    // Equal keys must keep their input order, so 7 stays ahead of 8.
    EXPECT_EQ(values(sorted({{1.0f, 7}, {1.0f, 8}}, 0, 1)), (std::vector<int>{7, 8}));
    EXPECT_EQ(values(sorted({{1, 0}, {5, 1}}, 1, 1)), (std::vector<int>{0, 1}));  // one pair
    EXPECT_EQ(values(sorted({{1, 0}, {5, 1}}, 1, 0)), (std::vector<int>{0, 1}));  // empty range
    EXPECT_EQ(values(sorted({{9, 4}, {7, 3}, {7, 2}, {1, 1}}, 0, 3)), (std::vector<int>{4, 3, 2, 1}));
    // Only the range moves.
    EXPECT_EQ(values(sorted({{0, 0}, {1, 1}, {2, 2}, {3, 3}, {-1, 4}}, 1, 3)), (std::vector<int>{0, 3, 2, 1, 4}));
}

TEST(KeyedSort, MatchesStableSortOnRandomKeysWithTies)
{
    std::mt19937 random(1234);
    for (int round = 0; round < 200; round++) {
        int n = int(random() % 300) + 1;
        std::vector<KeyedPair> pairs(static_cast<size_t>(n));
        // Only 17 keys occur, -8 to 8, so any round with more than 17 pairs must have ties; the
        // value is the input index, which exposes a swapped tie.
        for (int i = 0; i < n; i++) pairs[size_t(i)] = {float(random() % 17) - 8.0f, i};
        std::vector<KeyedPair> expected = pairs;
        std::stable_sort(expected.begin(), expected.end(),
                         [](const KeyedPair& a, const KeyedPair& b) { return a.key > b.key; });
        EXPECT_EQ(values(sorted(pairs, 0, n - 1)), values(expected)) << n;
    }
}

TEST(KeyedSort, NanKeysNeverLoseAPair)
{
    std::vector<KeyedPair> pairs = {{2, 0}, {NAN, 1}, {5, 2}, {NAN, 3}, {1, 4}};
    std::vector<int> v = values(sorted(pairs, 0, 4));
    // NaN compares false with every key, so no order is expected; sorting the values leaves only a
    // lost or doubled pair to fail the check.
    std::sort(v.begin(), v.end());
    EXPECT_EQ(v, (std::vector<int>{0, 1, 2, 3, 4}));
}

}  // namespace
