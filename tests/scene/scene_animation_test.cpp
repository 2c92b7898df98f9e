// The keyframe store's construction and the freeing of its key tables store
// only where something is set: a store on zero storage keeps its pages
// unwritten, a filled one is emptied as before.
#include "scene/scene_animation.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/zeroed_blocks.h"
#include "tests/scene/page_protection.h"

namespace {

// A store on fresh zero pages of its own, so the page protection covers it.
struct ZeroStore {
    SceneAnimation* record = reinterpret_cast<SceneAnimation*>(takeZeroedBlock(sizeof(SceneAnimation)));
    ~ZeroStore() { releaseZeroedBlock(reinterpret_cast<uint8_t*>(record), sizeof(SceneAnimation)); }
    bool protect(int protection) const { return protectPagesInside(record, record + 1, protection); }
};

TEST(SceneAnimationStorage, ConstructingAndFreeingAZeroStoreStoresNothing)
{
    ZeroStore store;
    ASSERT_NE(store.record, nullptr);
    ASSERT_TRUE(store.protect(PROT_READ));
    SceneAnimation_construct(store.record);
    freeAnimationKeyTables(store.record);
    freeObjectKeyTablesFrom(store.record, 0, 0);
    freeObjectKeyTablesFrom(store.record, -5, 300);
    ASSERT_TRUE(store.protect(PROT_READ | PROT_WRITE));
    EXPECT_EQ(store.record->tableKeys, 0);
}

// A store holding values: the construction zeroes every byte, the freeing
// frees and nulls every table (the allocator would report a table left over).
TEST(SceneAnimationStorage, FilledStoresAreEmptiedAsBefore)
{
    ZeroStore store;
    ASSERT_NE(store.record, nullptr);
    SceneAnimation* a = store.record;
    a->nbFrames = 5;
    ASSERT_TRUE(ensureCameraKeyTables(a));
    ASSERT_TRUE(ensureWorldKeyTables(a, 0));
    ASSERT_TRUE(ensureWorldKeyTables(a, 8191));
    ASSERT_TRUE(ensureAddedKeyTables(a, 4000));
    EXPECT_EQ(a->tableKeys, 6);
    freeAnimationKeyTables(a);
    EXPECT_EQ(a->tableKeys, 0);
    for (const auto* table :
         {(const void*)a->keyZoom, (const void*)a->keyEye, (const void*)a->keyTarget, (const void*)a->keyTargetOffset,
          (const void*)a->worldKeyPosition[0], (const void*)a->worldKeyBones[8191],
          (const void*)a->addedKeyOrientation[4000], (const void*)a->addedKeyMorph[4000]})
        EXPECT_EQ(table, nullptr);

    // Freeing from a bound keeps the tables below it and the camera's.
    ASSERT_TRUE(ensureCameraKeyTables(a));
    for (int n : {0, 2, 3, 8191}) ASSERT_TRUE(ensureWorldKeyTables(a, n) && ensureAddedKeyTables(a, n));
    freeObjectKeyTablesFrom(a, 3, 1);
    EXPECT_NE(a->keyEye, nullptr);
    EXPECT_EQ(a->tableKeys, 6);
    for (int n : {0, 2}) EXPECT_NE(a->worldKeyBones[n], nullptr) << n;
    for (int n : {3, 8191}) EXPECT_EQ(a->worldKeyPosition[n], nullptr) << n;
    EXPECT_NE(a->addedKeyMorph[0], nullptr);
    for (int n : {2, 3, 8191}) EXPECT_EQ(a->addedKeyOrientation[n], nullptr) << n;
    freeAnimationKeyTables(a);
    EXPECT_EQ(a->worldKeyRotation[0], nullptr);
    EXPECT_EQ(a->addedKeyRotation[0], nullptr);

    const size_t offsets[] = {0, offsetof(SceneAnimation, savedEye), offsetof(SceneAnimation, addedBaseRotation) + 7,
                              offsetof(SceneAnimation, keyFlags) + 8191, sizeof(SceneAnimation) - 1};
    for (size_t at : offsets) reinterpret_cast<unsigned char*>(a)[at] = 0x5a;
    SceneAnimation_construct(a);
    const auto* bytes = reinterpret_cast<const unsigned char*>(a);
    for (size_t at = 0; at < sizeof(SceneAnimation); ++at) ASSERT_EQ(bytes[at], 0) << at;
}

}  // namespace
