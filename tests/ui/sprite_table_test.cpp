// The sprite table: keys of short names, look-up of names that share their
// first four bytes, the first of equal names, names cut at 63 characters, a
// full table refusing, and an empty table again after a reset.
#include <gtest/gtest.h>

#include <string>

#include "ui/sprite_table.h"

namespace {

struct SpriteTableTest : ::testing::Test {
    void SetUp() override { resetSpriteTable(); }
    void TearDown() override { resetSpriteTable(); }
};

TEST_F(SpriteTableTest, KeysPackTheFirstFourBytesBigEndian)
{
    EXPECT_EQ(spriteKey("abcd"), int32_t(0x61626364));
    EXPECT_EQ(spriteKey("abcdef"), int32_t(0x61626364));
    EXPECT_EQ(spriteKey("ab"), int32_t(0x61620000));
    EXPECT_EQ(spriteKey(""), 0);
    EXPECT_EQ(spriteKey("\xff\x01"), int32_t(0xff010000u));
}

TEST_F(SpriteTableTest, LookUpByWholeName)
{
    EXPECT_EQ(findSpriteByName("none"), -1);
    ASSERT_EQ(appendSprite("tree_oak", 1, 0, 0, 1, 1), 0);
    ASSERT_EQ(appendSprite("tree_elm", 2, 0, 0, 1, 1), 1);
    ASSERT_EQ(appendSprite("a", 3, 0, 0, 1, 1), 2);
    ASSERT_EQ(appendSprite("ab", 4, 0, 0, 1, 1), 3);
    ASSERT_EQ(appendSprite("tree_elm", 5, 0, 0, 1, 1), 4);
    EXPECT_EQ(findSpriteByName("tree_oak"), 0);
    EXPECT_EQ(findSpriteByName("tree_elm"), 1);  // the first of equal names
    EXPECT_EQ(findSpriteByName("tree"), -1);
    EXPECT_EQ(findSpriteByName("tree_el"), -1);
    EXPECT_EQ(findSpriteByName("a"), 2);
    EXPECT_EQ(findSpriteByName("ab"), 3);
    EXPECT_EQ(findSpriteByName(""), -1);
    ASSERT_NE(spriteAt(4), nullptr);
    EXPECT_EQ(spriteAt(4)->texture, 5);
    EXPECT_EQ(spriteAt(5), nullptr);
    EXPECT_EQ(spriteAt(-1), nullptr);
    resetSpriteTable();
    EXPECT_EQ(findSpriteByName("tree_oak"), -1);
    EXPECT_EQ(spriteAt(0), nullptr);
}

TEST_F(SpriteTableTest, LongNamesAreCutAndAFullTableRefuses)
{
    const std::string name(80, 'x');
    ASSERT_EQ(appendSprite(name.c_str(), 1, 0, 0, 1, 1), 0);
    EXPECT_EQ(std::string(spriteAt(0)->name), name.substr(0, 63));
    EXPECT_EQ(findSpriteByName(name.substr(0, 63).c_str()), 0);
    EXPECT_EQ(findSpriteByName(name.c_str()), -1);
    for (int i = 1; i < kSpriteTableSize; ++i) ASSERT_EQ(appendSprite("s", 1, 0, 0, 1, 1), i);
    EXPECT_EQ(appendSprite("last", 1, 0, 0, 1, 1), -1);
    EXPECT_EQ(spriteTable.count, kSpriteTableSize);
    EXPECT_EQ(findSpriteByName("last"), -1);
}

}  // namespace
