// The quarter grid as vertexQuarter uses it: the row writes and the point
// displacement by the height bilinear in the grid's thirds.
#include <gtest/gtest.h>

#include <cstring>

#include "physics/collision_queries.h"

namespace {

// quarterRows is global and shared with other code, so each test saves it, starts from zeros and
// puts the old rows back.
class QuarterGrid : public ::testing::Test {
protected:
    float saved[4][4];
    void SetUp() override
    {
        std::memcpy(saved, quarterRows, sizeof saved);
        std::memset(quarterRows, 0, sizeof quarterRows);
    }
    void TearDown() override { std::memcpy(quarterRows, saved, sizeof saved); }
    void fill(float h)
    {
        const float row[4] = {h, h, h, h};
        // An ASSERT in a helper leaves only the helper; the calling test goes on with the failure
        // recorded.
        for (int r = 0; r < 4; r++) ASSERT_TRUE(setQuarterRow(r, row));
    }
};

TEST_F(QuarterGrid, RowsOutsideTheGridAreRefused)
{
    const float row[4] = {1, 2, 3, 4};
    EXPECT_FALSE(setQuarterRow(4, row));
    EXPECT_FALSE(setQuarterRow(-1, row));
    // A refused row must write nothing, so the grid still holds the zeros from SetUp.
    for (auto& r : quarterRows)
        for (float h : r) EXPECT_EQ(h, 0.0f);
    EXPECT_TRUE(setQuarterRow(3, row));
    EXPECT_EQ(quarterRows[3][0], 1.0f);
    EXPECT_EQ(quarterRows[3][3], 4.0f);
    float all[16];
    for (int i = 0; i < 16; i++) all[i] = static_cast<float>(i);
    setQuarterRows(all);
    // The sixteen values fill the grid row by row: row 1, column 2 is 1 * 4 + 2 = 6.
    EXPECT_EQ(quarterRows[1][2], 6.0f);
    EXPECT_EQ(quarterRows[3][3], 15.0f);
}

TEST_F(QuarterGrid, ZerosLeaveThePointAndOnesMoveItByDec)
{
    const Vector3 pos = {3, 7, 4}, dec = {0.5f, -2, 1}, mini = {0, 0, 0}, bound = {10, 1, 10};
    Vector3 moved = displaceByQuarterGrid(pos, dec, mini, bound);
    EXPECT_EQ(moved.x, 3.0f);
    EXPECT_EQ(moved.y, 7.0f);
    EXPECT_EQ(moved.z, 4.0f);
    fill(1.0f);
    // Bilinear weights add up to 1, so a grid of ones gives height 1 at every point, even at (-5,
    // 0, 20) outside the box.
    for (Vector3 p : {Vector3{0, 0, 0}, Vector3{3, 7, 4}, Vector3{9.9f, 0, 0.1f}, Vector3{-5, 0, 20}}) {
        moved = displaceByQuarterGrid(p, dec, mini, bound);
        EXPECT_NEAR(moved.x, p.x + 0.5f, 1e-5f);
        EXPECT_NEAR(moved.y, p.y - 2.0f, 1e-5f);
        EXPECT_NEAR(moved.z, p.z + 1.0f, 1e-5f);
    }
}

// At the box centre the cell parameters are (0.5 - 0.333) / 0.333 = 0.5015,
// not 0.5: rows 1 and 2 of (0, 1, 2, 0) and (0, 3, 4, 0) give 2.5045.
TEST_F(QuarterGrid, TheCentreOfTheStageExample)
{
    const float row1[4] = {0, 1, 2, 0}, row2[4] = {0, 3, 4, 0};
    ASSERT_TRUE(setQuarterRow(1, row1));
    ASSERT_TRUE(setQuarterRow(2, row2));
    const float s = (0.5f - 0.333f) / 0.333f;
    EXPECT_NEAR(s, 0.5015f, 1e-4f);
    // A dec of (0, 1, 0) makes y the height itself. Row 1 gives 1 + 0.5015 = 1.5015 and row 2
    // gives 3.5015; blending them by 0.5015 gives 1.5015 + 2 * 0.5015 = 2.5045.
    const Vector3 moved = displaceByQuarterGrid({5, 0, 5}, {0, 1, 0}, {0, 0, 0}, {10, 1, 10});
    EXPECT_NEAR(moved.y, 2.5045f, 1e-3f);
    EXPECT_NE(moved.y, 2.5f);
}

TEST_F(QuarterGrid, ABoxWithoutWidthOrDepthGivesHeightZero)
{
    fill(1.0f);
    // A zero extent in x or z cannot be divided by. With the grid full of ones a point would
    // otherwise move by dec, so an unmoved point shows that the height was taken as 0.
    for (Vector3 bound : {Vector3{0, 1, 10}, Vector3{10, 1, 0}, Vector3{0, 0, 0}}) {
        const Vector3 moved = displaceByQuarterGrid({3, 7, 4}, {1, 1, 1}, {0, 0, 0}, bound);
        EXPECT_EQ(moved.x, 3.0f);
        EXPECT_EQ(moved.y, 7.0f);
        EXPECT_EQ(moved.z, 4.0f);
    }
}

}  // namespace
