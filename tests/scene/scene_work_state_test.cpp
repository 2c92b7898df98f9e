// The object work state: the wait for the decoding jobs' marks while a worker
// still holds one, the reset that follows, and the memory package.
#include "scene/scene_work_state.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/platform.h"
#include "scene/scene_context.h"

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

// The word-at-a-time scan and clear against every start within a word, tables
// shorter than a word and ones with a ragged tail, with one mark at every
// position (so at every byte of a word, and at both ends).
TEST(SceneWorkState, MarkScanFindsAndClearsEveryPosition)
{
    alignas(8) std::atomic<uint8_t> storage[96 + 8] = {};
    for (int start = 0; start < 8; start++) {
        for (int count : {0, 1, 7, 8, 9, 31, 32, 33, 40, 63, 95}) {
            std::atomic<uint8_t>* marks = storage + start;
            EXPECT_FALSE(anyVisitMarkSet(marks, count)) << start << " " << count;
            for (int at = 0; at < count; at++) {
                marks[at].store(at % 2 ? 1 : 0x80);
                EXPECT_TRUE(anyVisitMarkSet(marks, count)) << start << " " << count << " " << at;
                EXPECT_FALSE(anyVisitMarkSet(marks, at)) << "a mark past the table: " << at;
                EXPECT_FALSE(anyVisitMarkSet(marks + at + 1, count - at - 1)) << "a mark before the table: " << at;
                clearVisitMarks(marks, count);
                EXPECT_FALSE(anyVisitMarkSet(marks, count)) << start << " " << count << " " << at;
                ASSERT_EQ(marks[at].load(), 0);
            }
            // Marks just outside the table are neither seen nor cleared.
            if (start > 0) storage[start - 1].store(1);
            marks[count].store(1);
            EXPECT_FALSE(anyVisitMarkSet(marks, count)) << start << " " << count;
            clearVisitMarks(marks, count);
            if (start > 0) {
                EXPECT_EQ(storage[start - 1].exchange(0), 1);
            }
            EXPECT_EQ(marks[count].exchange(0), 1);
            // Marks stored through their words: each keeps its neighbours.
            for (int at = 0; at < count; at++) {
                storeVisitMark(marks, count, at, true);
                ASSERT_EQ(marks[at].load(), 1) << start << " " << count << " " << at;
                EXPECT_TRUE(anyVisitMarkSet(marks, count));
                if (at > 0) {
                    ASSERT_EQ(marks[at - 1].load(), 1) << "the mark before " << at << " was lost";
                    storeVisitMark(marks, count, at - 1, false);
                    ASSERT_EQ(marks[at - 1].load(), 0);
                    ASSERT_EQ(marks[at].load(), 1) << "clearing " << at - 1 << " cleared " << at;
                }
            }
            if (count > 0) {
                storeVisitMark(marks, count, count - 1, false);
                EXPECT_FALSE(anyVisitMarkSet(marks, count)) << start << " " << count;
            }
            storeVisitMark(marks, count, count, true);  // outside the table: ignored
            storeVisitMark(marks, count, -1, true);
            EXPECT_EQ(marks[count].load(), 0);
            if (start > 0) {
                EXPECT_EQ(storage[start - 1].load(), 0);
            }
            // Every mark set: all cleared.
            for (int at = 0; at < count; at++) marks[at].store(1);
            clearVisitMarks(marks, count);
            for (int at = 0; at < count; at++) ASSERT_EQ(marks[at].load(), 0) << start << " " << count << " " << at;
        }
    }
    EXPECT_FALSE(anyVisitMarkSet(nullptr, 8));
    clearVisitMarks(nullptr, 8);
    storeVisitMark(nullptr, 8, 0, true);
}

// The scene's table through the job marks: the first and last words' every
// byte is seen by the wait's scan and cleared by the reset.
TEST(SceneWorkState, SceneTableEndsAreScannedAndReset)
{
    SceneContextPtr scene = makeSceneContext();
    ASSERT_TRUE(scene);
    EXPECT_FALSE(anyVisitMarkSet(scene->visitMarks, kSceneVisitMarks));
    for (int n :
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 4095, 8192, 16375, 16376, 16377, 16378, 16379, 16380, 16381, 16382, 16383}) {
        setSceneVisitMark(scene.get(), n, true);
        EXPECT_TRUE(anyVisitMarkSet(scene->visitMarks, kSceneVisitMarks)) << n;
        EXPECT_TRUE(sceneHasMarks(scene.get())) << n;
        resetSceneWorkState(scene.get());
        EXPECT_FALSE(anyVisitMarkSet(scene->visitMarks, kSceneVisitMarks)) << n;
        ASSERT_EQ(scene->visitMarks[n].load(), 0) << n;
    }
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
