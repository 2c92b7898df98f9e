// The clone table makes its slots at their first reach: construction and the
// table reset write nothing into the slots of zero storage, a reached slot
// holds exactly the defaults the whole-table write gave, the method walks
// visit made slots only, and slots reached from many threads are made once.
#include "scene/scene_context.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <thread>
#include <vector>

#include "scene/scene_clear.h"
#include "tests/scene/page_protection.h"

namespace {

struct ZeroStorageScene {
    SceneContext* scene = nullptr;
    ZeroStorageScene()
    {
        void* storage = std::calloc(1, sizeof(SceneContext));
        if (storage) scene = new (storage) SceneContext;
    }
    ~ZeroStorageScene() { deleteSceneContext(scene); }
    bool protectSlots(int protection)
    {
        CloneSlot* first = scene->clones.storage(0);
        return protectPagesInside(first, first + kSceneClones, protection);
    }
};

CloneSlot defaultSlot()
{
    CloneSlot slot;
    std::memset(static_cast<void*>(&slot), 0x5a, sizeof slot);
    setCloneSlotDefaults(&slot);
    return slot;
}

bool sameBytes(const CloneSlot& a, const CloneSlot& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(CloneSlotTable, ConstructionAndTheTableResetWriteNoSlotOfZeroStorage)
{
    ZeroStorageScene zero;
    ASSERT_NE(zero.scene, nullptr);
    ASSERT_TRUE(zero.protectSlots(PROT_READ));  // a store into a slot would fault
    SceneContext_construct(zero.scene);
    resetSceneTables(zero.scene);
    resetAllCloneSlots(zero.scene);
    int visited = 0;
    for (CloneSlot& slot : zero.scene->clones) visited += slot.method == nullptr;
    ASSERT_TRUE(zero.protectSlots(PROT_READ | PROT_WRITE));
    EXPECT_EQ(visited, 0);
    EXPECT_EQ(zero.scene->clones.blocksMade(), 0);
    EXPECT_FALSE(zero.scene->clones.slotMade(0));
}

// Each way of reaching a slot makes its block, and only its block, with the
// same bytes as the whole-table write at construction gave every slot.
TEST(CloneSlotTable, AReachedSlotIsMadeWithItsDefaultsAndItsBlockOnly)
{
    const CloneSlot expected = defaultSlot();
    struct Case {
        const char* how;
        int slot;
        std::function<const CloneSlot*(SceneContext*, int)> reach;
    } cases[] = {
        {"sceneClone", 100, [](SceneContext* s, int n) { return sceneClone(s, n); }},
        {"indexing", 16383, [](SceneContext* s, int n) { return &s->clones[n]; }},
        {"const indexing", 0, [](SceneContext* s, int n) { return &static_cast<const SceneContext*>(s)->clones[n]; }},
        {"reset", 4000,
         [](SceneContext* s, int n) {
             resetCloneSlot(s, n);
             return s->clones.storage(n);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        ZeroStorageScene zero;
        ASSERT_NE(zero.scene, nullptr);
        SceneContext_construct(zero.scene);
        const CloneSlot* slot = c.reach(zero.scene, c.slot);
        ASSERT_EQ(slot, zero.scene->clones.storage(c.slot));
        EXPECT_TRUE(sameBytes(*slot, expected));
        EXPECT_EQ(zero.scene->clones.blocksMade(), 1);
        const int block = c.slot / CloneSlotTable::kBlockSlots;
        for (int n = block * CloneSlotTable::kBlockSlots; n < (block + 1) * CloneSlotTable::kBlockSlots; n++) {
            EXPECT_TRUE(zero.scene->clones.slotMade(n)) << n;
            EXPECT_TRUE(sameBytes(*zero.scene->clones.storage(n), expected)) << n;
        }
        const int outside = c.slot < 8000 ? c.slot + CloneSlotTable::kBlockSlots : c.slot - CloneSlotTable::kBlockSlots;
        EXPECT_FALSE(zero.scene->clones.slotMade(outside));
    }
}

// Numbers outside the table make nothing and give no slot.
TEST(CloneSlotTable, ANumberOutsideTheTableMakesNothing)
{
    ZeroStorageScene zero;
    ASSERT_NE(zero.scene, nullptr);
    SceneContext_construct(zero.scene);
    for (int n : {-1, -32, kSceneClones, kSceneClones + 31, 1 << 30}) {
        EXPECT_EQ(sceneClone(zero.scene, n), nullptr) << n;
        resetCloneSlot(zero.scene, n);
        EXPECT_FALSE(zero.scene->clones.slotMade(n)) << n;
    }
    EXPECT_EQ(zero.scene->clones.blocksMade(), 0);
}

// A slot a script set keeps its values through later reaches; the reset
// puts it back to defaults keeping what the passes computed; construction
// over used storage makes the slots again with their defaults.
TEST(CloneSlotTable, SetValuesLastUntilTheResetAndConstructionMakesThemAgain)
{
    ZeroStorageScene zero;
    ASSERT_NE(zero.scene, nullptr);
    SceneContext* scene = zero.scene;
    SceneContext_construct(scene);
    scene->clones[40].position = {1, 2, 3};
    scene->clones[40].object = 7;
    scene->clones[40].visible = 1;
    EXPECT_EQ(sceneClone(scene, 40)->object, 7);
    int visited = 0;
    for (CloneSlot& slot : scene->clones) visited += (&slot == scene->clones.storage(40));
    EXPECT_EQ(visited, 1);
    resetAllCloneSlots(scene);
    EXPECT_EQ(scene->clones[40].object, -1);
    EXPECT_EQ(scene->clones[40].position.x, 0.0f);
    EXPECT_EQ(scene->clones[40].visible, 1);  // a pass result outlives the reset
    SceneContext_construct(scene);
    EXPECT_FALSE(scene->clones.slotMade(40));
    EXPECT_TRUE(sameBytes(scene->clones[40], defaultSlot()));
}

TEST(CloneSlotTable, SlotsOfOneBlockReachedFromManyThreadsAreMadeOnce)
{
    ZeroStorageScene zero;
    ASSERT_NE(zero.scene, nullptr);
    SceneContext* scene = zero.scene;
    SceneContext_construct(scene);
    constexpr int kThreads = 8;
    std::atomic<int> ready{0};
    std::vector<int> seen(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++)
        threads.emplace_back([&, t] {
            ready.fetch_add(1);
            while (ready.load() < kThreads) {
            }
            const CloneSlot& slot = scene->clones[64 + t];
            seen[size_t(t)] = slot.object == -1 && slot.height == 1.5f && slot.scale.y == 1.0f;
            scene->clones[64 + t].object = int16_t(t);  // each thread's own slot
        });
    for (std::thread& t : threads) t.join();
    for (int t = 0; t < kThreads; t++) {
        EXPECT_EQ(seen[size_t(t)], 1) << t;
        EXPECT_EQ(scene->clones[64 + t].object, t) << t;
    }
    EXPECT_EQ(scene->clones.blocksMade(), 1);
}

}  // namespace
