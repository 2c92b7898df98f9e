// Construction of an empty LightBsp.
#include "mesh/light_bsp.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(LightBspConstruct, EmptiesEveryListAndSetsTheDefaults) {
    LightBsp tree;
    // Filling the whole object with 0x7f bytes first gives every field a non-zero value, so the
    // zeros, null pointers and defaults checked below can only come from LightBsp_construct having
    // written them.
    std::memset(static_cast<void*>(&tree), 0x7f, sizeof tree);
    LightBsp_construct(&tree);
    EXPECT_EQ(tree.lead, 0);
    for (const LinkedList& list : tree.lists) {
        EXPECT_EQ(list.head, nullptr);
        EXPECT_EQ(list.tail, nullptr);
        EXPECT_EQ(list.cursorNode, nullptr);
        EXPECT_EQ(list.count, 0);
        EXPECT_EQ(list.cursorIndex, -1);
    }
    EXPECT_EQ(tree.scale, 1.0f);
    EXPECT_EQ(tree.shared, 0);
}

}  // namespace
