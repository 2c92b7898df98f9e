// The edit points: the list and its cursor, and the transform steps on the
// selected points (moves, rotations and scales about the centre of all
// points, Space enlarging moves and angles only, types outside 0..17 and an
// empty list moving nothing, confirmPress always cleared).
#include "procgen/edit_points.h"

#include <gtest/gtest.h>

#include <cmath>

#include "base/math3d.h"
#include "base/matrix4.h"
#include "platform/key_input.h"

namespace {

class EditPoints : public ::testing::Test {
protected:
    void SetUp() override
    {
        clearEditPoints(&editPoints);
        KeyTable[32] = 0;
        // Points 0 and 2 selected; the centre of all four is (1, 1, 1).
        appendEditPoint(&editPoints, 0, 0, 0)->selected = 1;
        appendEditPoint(&editPoints, 2, 0, 0);
        appendEditPoint(&editPoints, 2, 2, 2)->selected = 1;
        appendEditPoint(&editPoints, 0, 2, 2);
    }
    void TearDown() override
    {
        clearEditPoints(&editPoints);
        KeyTable[32] = 0;
    }
    void expectPoint(int n, float x, float y, float z)
    {
        const EditPoint* p = editPointAt(&editPoints, n);
        ASSERT_NE(p, nullptr);
        EXPECT_NEAR(p->x, x, 1e-5) << n;
        EXPECT_NEAR(p->y, y, 1e-5) << n;
        EXPECT_NEAR(p->z, z, 1e-5) << n;
    }
};

TEST_F(EditPoints, ListAndCursor)
{
    EXPECT_EQ(editPoints.count, 4);
    EXPECT_EQ(editPointAt(&editPoints, 3)->y, 2.0f);
    EXPECT_EQ(editPointAt(&editPoints, 1)->x, 2.0f);  // behind the cursor: from the start
    EXPECT_EQ(editPointAt(&editPoints, 4), nullptr);
    EXPECT_EQ(editPointAt(&editPoints, -1), nullptr);
    EXPECT_EQ(editPointSelected(&editPoints, 2), 1);
    EXPECT_EQ(editPointSelected(&editPoints, 9), 0);
    setEditPointSelected(&editPoints, 1, 1);
    EXPECT_EQ(editPointSelected(&editPoints, 1), 1);
}

TEST_F(EditPoints, MovesOnlySelected)
{
    struct Case {
        int type;
        bool space;
        float dx, dy, dz;
    } cases[] = {{0, false, -0.05f, 0, 0}, {1, false, 0.05f, 0, 0},  {2, true, 0, -0.5f, 0},
                 {3, false, 0, 0.05f, 0},  {4, false, 0, 0, -0.05f}, {5, true, 0, 0, 0.5f}};
    for (const Case& c : cases) {
        SetUp();
        KeyTable[32] = c.space ? 1 : 0;
        confirmPress = 1;
        transformEditPoints(c.type);
        expectPoint(0, c.dx, c.dy, c.dz);
        expectPoint(1, 2, 0, 0);
        expectPoint(2, 2 + c.dx, 2 + c.dy, 2 + c.dz);
        expectPoint(3, 0, 2, 2);
        EXPECT_EQ(confirmPress, 0);
    }
}

TEST_F(EditPoints, ScalesAndRotatesAboutTheCentreOfAllPoints)
{
    KeyTable[32] = 1;  // the scale factors do not grow with Space
    transformEditPoints(13);
    expectPoint(0, 1 - 0.95f, 0, 0);
    expectPoint(2, 1 + 0.95f, 2, 2);
    SetUp();
    transformEditPoints(16);
    expectPoint(0, 0, 0, 1 - 1.05f);
    SetUp();
    KeyTable[32] = 1;
    transformEditPoints(10);  // 10 degrees about z, around (1, 1, 1)
    Matrix4 m;
    mat4Identity(&m);
    mat4MulEulers(&m, 0, 0, 10.0f * 3.14159265f / 180.0f);
    // Point 0 relative to the centre is (-1, -1, -1), taken as a row vector.
    expectPoint(0, 1 - m.m[0] - m.m[4] - m.m[8], 1 - m.m[1] - m.m[5] - m.m[9], 1 - m.m[2] - m.m[6] - m.m[10]);
    EXPECT_NEAR(m.m[2] + m.m[6] + m.m[10], 1.0f, 1e-6);  // z is the axis: point 0 keeps z = 0
    const EditPoint* p = editPointAt(&editPoints, 0);
    EXPECT_NEAR(std::hypot(p->x - 1, p->y - 1), std::sqrt(2.0f), 1e-5);
    EXPECT_GT(std::fabs(p->x - p->y), 0.1f);  // it did turn
    transformEditPoints(11);                  // and back
    expectPoint(0, 0, 0, 0);
    expectPoint(1, 2, 0, 0);
}

TEST_F(EditPoints, NothingSelectedOrBadTypeOrEmpty)
{
    for (int type : {18, -1, 100}) {
        confirmPress = 1;
        transformEditPoints(type);
        expectPoint(0, 0, 0, 0);
        expectPoint(2, 2, 2, 2);
        EXPECT_EQ(confirmPress, 0);
    }
    setEditPointSelected(&editPoints, 0, 0);
    setEditPointSelected(&editPoints, 2, 0);
    transformEditPoints(1);
    expectPoint(0, 0, 0, 0);
    expectPoint(2, 2, 2, 2);
    clearEditPoints(&editPoints);
    confirmPress = 1;
    transformEditPoints(12);  // no points: no centre, nothing moves
    EXPECT_EQ(confirmPress, 0);
    EXPECT_EQ(editPoints.count, 0);
}

TEST_F(EditPoints, SinglePointTransform)
{
    const float c[3] = {1, 1, 1};
    const float m[16] = {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 0.5f, 0, 0, 1};
    transformEditPoint(&editPoints, 2, c, m);
    expectPoint(2, 3.5f, 4, 5);
    transformEditPoint(&editPoints, 7, c, m);  // outside the list: nothing
}

}  // namespace
