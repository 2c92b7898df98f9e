// The deterministic random table, its one shared position, the C runtime's
// generator and the fixed table of 1,000 values.
#include "base/random_table.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

TEST(RandomTable, FirstAndLastEntries)
{
    const int32_t first[8] = {41, 18467, 6334, 26500, 19169, 15724, 11478, 29358};
    for (int i = 0; i < 8; i++) EXPECT_EQ(randomTable[size_t(i)], first[i]) << i;
    EXPECT_EQ(randomTable[kRandomTableSize - 1], 25725);
    EXPECT_TRUE(std::all_of(randomTable.begin(), randomTable.end(), [](int32_t v) { return v >= 0 && v <= 32767; }));
}

TEST(RandomTable, DrawsWrapAfterTheLastPosition)
{
    // The position is shared by the whole program, so earlier draws elsewhere would shift these
    // values without a reset.
    resetTableRandom();
    EXPECT_EQ(nextTableRandom(), 41);
    EXPECT_EQ(nextTableRandom(), 18467);
    EXPECT_EQ(nextTableRandom(), 6334);
    resetTableRandom();
    int32_t last = 0;
    for (int i = 0; i < kRandomTableSize; i++) last = nextTableRandom();
    EXPECT_EQ(last, 25725);
    // The last draw itself wraps the position to 0; it does not wait for the next call.
    EXPECT_EQ(randomIndex, 0);
    EXPECT_EQ(nextTableRandom(), 41);  // the 65,537th draw
    resetTableRandom();
    EXPECT_EQ(randomIndex, 0);
}

TEST(RandomTable, CrtRandIsTheSeededGenerator)
{
    crtSrand(1);
    EXPECT_EQ(crtRand(), 41);
    EXPECT_EQ(crtRand(), 18467);
    EXPECT_EQ(crtRand(), 6334);
    // Seeding again takes back the three draws above, so that draw i lines up with table entry i.
    crtSrand(1);
    for (int i = 0; i < 1000; i++) {
        const int32_t v = crtRand();
        ASSERT_GE(v, 0);
        ASSERT_LE(v, kCrtRandMax);
        ASSERT_EQ(v, randomTable[size_t(i)]);  // the table is this generator from seed 1
    }
    crtSrand(7);
    const int32_t a = crtRand();
    crtSrand(7);
    EXPECT_EQ(crtRand(), a);
}

TEST(RandomTable, FixedTableIsTheSliceFrom1500)
{
    // The fill must succeed before anything below reads through the pointer, hence the ASSERT
    // checks.
    ASSERT_TRUE(fillFixedRandomTable());
    ASSERT_NE(fixedRandomTable, nullptr);
    EXPECT_EQ(fixedRandomTableCount, 1000);
    const int32_t firstFive[5] = {13716, 19932, 25452, 2741, 4954};
    for (int i = 0; i < 5; i++) EXPECT_EQ(fixedRandomTable[i], firstFive[i]) << i;
    EXPECT_EQ(*std::min_element(fixedRandomTable, fixedRandomTable + 1000), 21);
    EXPECT_EQ(*std::max_element(fixedRandomTable, fixedRandomTable + 1000), 32765);
    // The slice starts at entry 1500, so its index 999 is entry 1500 + 999 = 2499.
    EXPECT_EQ(fixedRandomAt(999), randomTable[2499]);
    // An index outside the table gives 0, which cannot be mistaken for an entry because the
    // smallest one is 21.
    EXPECT_EQ(fixedRandomAt(1000), 0);
    EXPECT_EQ(fixedRandomAt(-1), 0);
    freeFixedRandomTable();
    EXPECT_EQ(fixedRandomTable, nullptr);
    EXPECT_EQ(fixedRandomTableCount, 0);
    // Freeing also clears the pointer and the count, so a late lookup gets 0 like any index out of
    // range.
    EXPECT_EQ(fixedRandomAt(0), 0);
}

}  // namespace
