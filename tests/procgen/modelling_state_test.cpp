// The generation commands' process-wide state: its start values, the bank
// slots as the natives number them, the selection flags and the shape path.
#include <gtest/gtest.h>

#include "procgen/modelling_state.h"

namespace {

// Reads the globals without any set-up, so in a shared process it depends on the other tests
// putting back what they change.
TEST(ModellingState, StartValues)
{
    EXPECT_EQ(duzAzedovAddedMode, 0);
    EXPECT_EQ(duzAzedovSelectionMode, 0);
    EXPECT_EQ(duzAzedovStyle, 0);
    EXPECT_EQ(duzAzedovPlacementMode, 0);
    EXPECT_FLOAT_EQ(duzAzedovSceneScale, 1.0f);
    for (int n = 0; n < kModellingSelectionFlags; ++n) ASSERT_EQ(duzAzedovSelectionFlags[n], 0) << n;
    for (MeshObject* slot : objectBank) EXPECT_EQ(slot, nullptr);
    EXPECT_EQ(replicateObject, nullptr);
    EXPECT_FLOAT_EQ(defaultLightColour[0], 1.0f);
    EXPECT_FLOAT_EQ(defaultLightColour[1], 0.85f);
    EXPECT_FLOAT_EQ(defaultLightColour[2], 0.3f);
    EXPECT_FLOAT_EQ(defaultLightColour[3], 0.0f);
    EXPECT_EQ(shapePoints.count, 0);
    EXPECT_EQ(shapePoints.cursorIndex, -1);
}

TEST(ModellingState, BanksOneToFourThenTheReplicateObjectInOneTable)
{
    // Slots count from 1, so n maps to element n - 1. Slot 5 would land on the replicate object's
    // element, but the lookup refuses it.
    EXPECT_EQ(objectBankSlot(0), nullptr);
    EXPECT_EQ(objectBankSlot(5), nullptr);
    EXPECT_EQ(objectBankSlot(-3), nullptr);
    for (int n = 1; n <= kObjectBanks; ++n) EXPECT_EQ(objectBankSlot(n), &objectBank[n - 1]);
    EXPECT_EQ(&replicateObject, &objectBank[kObjectBanks]);
}

TEST(ModellingState, SelectionFlagsAreRangeChecked)
{
    // Any value but 0 should count as selected; 3 shows that the test is not for 1.
    duzAzedovSelectionFlags[7] = 3;
    EXPECT_TRUE(duzAzedovSelected(7));
    EXPECT_FALSE(duzAzedovSelected(6));
    EXPECT_FALSE(duzAzedovSelected(-1));
    // One past the last valid index.
    EXPECT_FALSE(duzAzedovSelected(kModellingSelectionFlags));
    clearDuzAzedovSelection();
    EXPECT_FALSE(duzAzedovSelected(7));
}

TEST(ModellingState, StyleAndPlacementResetTogether)
{
    duzAzedovStyle = 1;
    duzAzedovPlacementMode = 2;
    resetDuzAzedovStyle();
    EXPECT_EQ(duzAzedovStyle, 0);
    EXPECT_EQ(duzAzedovPlacementMode, 0);
}

TEST(ModellingState, ShapePathWalksBothWaysAndSurvivesBackup)
{
    for (int i = 0; i < 5; ++i) shapePointsAppend(&shapePoints, {float(i), 0.0f, float(-i)});
    ASSERT_EQ(shapePoints.count, 5);
    EXPECT_EQ(shapePoints.cursorIndex, -1);
    // Appending left the cursor at -1; a lookup moves it to the point found. The calls below then
    // step back from 3 to 1 and forward to 4, so both link directions are used.
    EXPECT_FLOAT_EQ(shapePointAt(&shapePoints, 3)->p.x, 3.0f);
    EXPECT_EQ(shapePoints.cursorIndex, 3);
    EXPECT_FLOAT_EQ(shapePointAt(&shapePoints, 1)->p.z, -1.0f);  // back from the cursor
    EXPECT_FLOAT_EQ(shapePointAt(&shapePoints, 4)->p.x, 4.0f);
    EXPECT_EQ(shapePointAt(&shapePoints, 5), nullptr);
    EXPECT_EQ(shapePointAt(&shapePoints, -1), nullptr);
    backupShapePoints();
    EXPECT_EQ(shapePointsBackupCount, 5);
    // The backup must hold its own points, because restoring has to bring all five back after the
    // list is emptied.
    shapePointsClear(&shapePoints);
    EXPECT_EQ(shapePoints.count, 0);
    EXPECT_EQ(shapePoints.first, nullptr);
    restoreShapePoints();
    ASSERT_EQ(shapePoints.count, 5);
    EXPECT_FLOAT_EQ(shapePointAt(&shapePoints, 2)->p.x, 2.0f);
    // The list is process-wide, so it is left empty for other tests.
    shapePointsClear(&shapePoints);
}

}  // namespace
