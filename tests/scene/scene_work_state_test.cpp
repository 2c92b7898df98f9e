// The object work state: the wait for the decoding jobs' marks while a worker
// still holds one, the reset that follows, and the memory package.
#include "scene/scene_work_state.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "scene/scene_context.h"
#include "platform/platform.h"

namespace {

TEST(SceneWorkState, WaitsForTheWorkersThenResets)
{
    SceneContextPtr scene = makeSceneContext();
    ASSERT_TRUE(scene);
    scene->workCounter.store(17);
    scene->threadCount.store(1);
    std::atomic<bool> released{false};
    std::atomic<int> jobsDone{0};
    // Two jobs, each holding its mark while it works; the second ends late.
    setSceneVisitMark(scene.get(), 3, true);
    setSceneVisitMark(scene.get(), 16383, true);
    std::thread first([&] {
        jobsDone.fetch_add(1);
        setSceneVisitMark(scene.get(), 3, false);
    });
    std::thread second([&] {
        while (!released.load()) std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        jobsDone.fetch_add(1);
        setSceneVisitMark(scene.get(), 16383, false);
    });
    std::thread waiter([&] { waitAndResetSceneWorkState(scene.get()); });
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    released.store(true);
    waiter.join();
    EXPECT_EQ(jobsDone.load(), 2);  // the wait ended only after the last job cleared its mark
    first.join();
    second.join();
    EXPECT_FALSE(sceneHasMarks(scene.get()));
    for (const std::atomic<uint8_t>& mark : scene->visitMarks) ASSERT_EQ(mark.load(), 0);
    EXPECT_EQ(scene->workCounter.load(), 0);
    EXPECT_EQ(scene->threadCount.load(), platformProcessorCount() + 1);
}

TEST(SceneWorkState, MarksOutsideTheTableAreIgnored)
{
    SceneContextPtr scene = makeSceneContext();
    ASSERT_TRUE(scene);
    setSceneVisitMark(scene.get(), -1, true);
    setSceneVisitMark(scene.get(), kSceneVisitMarks, true);
    setSceneVisitMark(nullptr, 0, true);
    EXPECT_FALSE(sceneHasMarks(scene.get()));
    waitAndResetSceneWorkState(scene.get());  // nothing to wait for
    waitAndResetSceneWorkState(nullptr);
}

TEST(MemoryPackage, SetAndCleared)
{
    const uint8_t block[5] = {1, 2, 3, 4, 5};
    setMemoryPackage(block, 5);
    EXPECT_EQ(memoryPackage.bytes, block);
    EXPECT_EQ(memoryPackage.size, 5);
    EXPECT_EQ(memoryPackage.position, 0);
    memoryPackage.position = 3;
    setMemoryPackage(block, 2);  // a new block starts at its first byte
    EXPECT_EQ(memoryPackage.position, 0);
    EXPECT_EQ(memoryPackage.size, 2);
    setMemoryPackage(block, -1);
    EXPECT_EQ(memoryPackage.bytes, nullptr);
    setMemoryPackage(nullptr, 0);
    EXPECT_EQ(memoryPackage.bytes, nullptr);
    EXPECT_EQ(memoryPackage.size, 0);
}

}  // namespace
