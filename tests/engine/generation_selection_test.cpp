// The buffer refresh asks whether the generation commands' selection holds an
// added object: only in selection mode, with the added table active and the
// object's flag set.
#include <gtest/gtest.h>

#include "engine/between_frames.h"
#include "procgen/modelling_state.h"

namespace {

TEST(GenerationSelection, HoldsOnlyAFlaggedAddedObjectInSelectionMode)
{
    struct Case {
        int selectionMode, addedMode, flag, n;
        bool holds;
    };
    for (const Case& c :
         {Case{1, 1, 1, 4, true}, Case{1, 1, 0, 4, false}, Case{0, 1, 1, 4, false}, Case{1, 0, 1, 4, false},
          Case{0, 0, 1, 4, false}, Case{1, 1, 1, -1, false}, Case{1, 1, 1, kModellingSelectionFlags, false}}) {
        duzAzedovSelectionMode = c.selectionMode;
        duzAzedovAddedMode = c.addedMode;
        clearDuzAzedovSelection();
        if (c.n >= 0 && c.n < kModellingSelectionFlags) duzAzedovSelectionFlags[c.n] = c.flag;
        EXPECT_EQ(generationSelectionHolds(c.n), c.holds) << c.selectionMode << c.addedMode << c.flag << " " << c.n;
    }
    duzAzedovSelectionMode = 0;
    duzAzedovAddedMode = 0;
    clearDuzAzedovSelection();
}

}  // namespace
