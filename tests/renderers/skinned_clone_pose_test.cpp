// A skinned clone of the simple path shows its own node matrices when it has
// them (physics or pivot edits), and the world object's pose otherwise.
#include <gtest/gtest.h>

#include "renderers/clone_passes.h"
#include "tests/renderers/simple_path_fixture.h"

using namespace simplepathtest;

namespace {

// Draws the clone in slot 0 twice, first without matrices of its own and then with two, and reads
// the PALETTE constant of the last recorded draw. The test fills mainScene.clones[0] directly, so
// TearDown resets that slot before the base fixture tears down the rest.
struct SkinnedClonePose : SimplePathTest {
    void TearDown() override
    {
        resetCloneSlot(&mainScene, 0);
        SimplePathTest::TearDown();
    }
};

TEST_F(SkinnedClonePose, OwnNodeMatricesReplaceThePose)
{
    BoneTree* tree = chain(2);
    const int w = addWorld(strip(1, 1.0f), tree);
    CloneSlot& c = mainScene.clones[0];
    c.object = int16_t(w);
    c.sourceKind = 0;
    for (int own : {0, 2}) {
        SCOPED_TRACE(own);
        c.hasPivots = uint8_t(own);
        if (own) {
            c.pivotMatrices = new Matrix4[2];
            c.pivotMatrixCount = 2;
            for (int i = 0; i < 2; i++) {
                mat4Identity(&c.pivotMatrices[i]);
                mat4AddTranslation(&c.pivotMatrices[i], 7.0f + float(i), 8.0f, 9.0f);
            }
        }
        recording::Recorder rec(d);
        drawSkinnedClone(0, {0, 0, 0});
        auto draws = rec.objectDraws();
        ASSERT_FALSE(draws.empty());
        const std::vector<float>* palette = draws.back()->constant("PALETTE");
        ASSERT_NE(palette, nullptr);
        ASSERT_GE(palette->size(), 32u);
        // A node takes 16 floats with its translation at 12 to 14, so index 28 (16 + 12) is the x
        // of node 1. The own matrices put 7 and 8 there.
        EXPECT_EQ((*palette)[12] == 7.0f && (*palette)[28] == 8.0f, own != 0);
        EXPECT_EQ((*palette)[13] == 8.0f, own != 0);
    }
}

}  // namespace
