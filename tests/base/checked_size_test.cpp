// Sizes in 64 bits with overflow checked: products and sums at the edges of
// the int64 range, negative factors, the limit, and the int32 fit.
#include "base/checked_size.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

TEST(CheckedSize, ProductsAndSumsAtTheEdges)
{
    // The product and sum columns count only where their flag is true; a 0 beside false is filler.
    // The rows sit on both sides of an edge: 3037000499 is the largest integer whose square fits
    // in int64, and -1 times kMin fails because the result would be kMax + 1. kMax is odd, so 2 *
    // (kMax / 2) gives kMax - 1, and one more in the half overflows.
    struct Case {
        int64_t a, b;
        bool productFits;
        int64_t product;
        bool sumFits;
        int64_t sum;
    } cases[] = {
        {0, kMax, true, 0, true, kMax},
        {1, kMax, true, kMax, false, 0},
        {-1, kMax, true, -kMax, true, kMax - 1},
        {-1, kMin, false, 0, false, 0},
        {2, kMax / 2, true, kMax - 1, true, kMax / 2 + 2},
        {2, kMax / 2 + 1, false, 0, true, kMax / 2 + 3},
        {3037000499, 3037000499, true, int64_t(3037000499) * 3037000499, true, 6074000998},
        {3037000500, 3037000500, false, 0, true, 6074001000},
        {INT32_MAX, INT32_MAX, true, int64_t(4611686014132420609), true, int64_t(4294967294)},
        {INT32_MIN, INT32_MIN, true, int64_t(4611686018427387904), true, int64_t(-4294967296)},
        {kMin, 1, true, kMin, true, kMin + 1},
        {kMin, -1, false, 0, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << " and " << c.b);
        int64_t out = 0;
        EXPECT_EQ(checkedMultiply(c.a, c.b, &out), c.productFits);
        if (c.productFits) {
            EXPECT_EQ(out, c.product);
        }
        EXPECT_EQ(checkedAdd(c.a, c.b, &out), c.sumFits);
        if (c.sumFits) {
            EXPECT_EQ(out, c.sum);
        }
    }
}

// A probe cross of side 1.5e9 is 3b x 4b = 2.7e19 pixels: past the int64
// range, where a plain product wraps to a value under the limit.
TEST(CheckedSize, ProductWithinALimit)
{
    // The limit is 67108864 and is itself allowed. 12 * 2364 * 2364 = 67061952 stays under it,
    // while side 2365 gives 67118700 and is refused.
    const int64_t limit = int64_t(1) << 26;
    struct Case {
        // Negative factors are refused even when their product would be small and positive: 3, -1,
        // 4, -1 would make 12. No factors at all give 1, the empty product.
        std::initializer_list<int64_t> factors;
        int64_t limit;
        bool within;
        int64_t product;
    } cases[] = {
        {{3, 2364, 4, 2364}, limit, true, int64_t(12) * 2364 * 2364},
        {{3, 2365, 4, 2365}, limit, false, 0},
        {{3, 1500000000, 4, 1500000000}, limit, false, 0},
        {{3, 1500000000, 4, 1500000000}, kMax, false, 0},
        {{3, INT32_MAX, 4, INT32_MAX}, kMax, false, 0},
        {{3, -1, 4, -1}, kMax, false, 0},
        {{INT32_MIN, INT32_MIN}, kMax, false, 0},
        {{0, kMax, kMax}, limit, true, 0},
        {{}, limit, true, 1},
        {{limit}, limit, true, limit},
        {{limit + 1}, limit, false, 0},
    };
    for (const Case& c : cases) {
        // The -7 is a marker: a refused product must leave the output as it was, so callers may
        // not read it after a false result.
        int64_t product = -7;
        EXPECT_EQ(productWithin(c.factors, c.limit, &product), c.within) << c.product;
        EXPECT_EQ(product, c.within ? c.product : -7);
    }
    // The output pointer may be omitted when only the yes or no answer matters.
    EXPECT_TRUE(productWithin({2, 3}, 6));
}

TEST(CheckedSize, FitsInt32)
{
    for (int64_t v : {int64_t(0), int64_t(INT32_MAX), int64_t(INT32_MIN), int64_t(-1)}) EXPECT_TRUE(fitsInt32(v)) << v;
    for (int64_t v : {int64_t(INT32_MAX) + 1, int64_t(INT32_MIN) - 1, kMax, kMin}) EXPECT_FALSE(fitsInt32(v)) << v;
}

}  // namespace
