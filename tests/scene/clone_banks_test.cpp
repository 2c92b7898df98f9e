// The clone banks: freeing them leaves every bank empty, whether it held a
// copy or not, and freeing twice frees nothing twice.
#include <gtest/gtest.h>

#include "scene/clone_banks.h"
#include "scene/scene_context.h"

namespace {

TEST(CloneBanks, FreeingEmptiesEveryBank)
{
    cloneBanks[0] = {new CloneSlot[3](), 3};
    cloneBanks[kCloneBanks - 1] = {new CloneSlot[1](), 1};
    cloneBanks[5] = {nullptr, 0};
    freeCloneBanks();
    for (int i = 0; i < kCloneBanks; ++i) {
        EXPECT_EQ(cloneBanks[i].slots, nullptr) << i;
        EXPECT_EQ(cloneBanks[i].count, 0) << i;
    }
    freeCloneBanks();
    EXPECT_EQ(cloneBanks[0].slots, nullptr);
}

}  // namespace
