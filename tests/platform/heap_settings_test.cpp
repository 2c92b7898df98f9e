// The start-up heap settings: applied once, repeatable, and the heap still
// serves and releases large and small arrays.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "platform/heap_settings.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

TEST(HeapSettings, AppliedOnceAndLargeArraysComeFromTheHeap)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' allocators keep their own settings";
#elif defined(__GLIBC__)
    ASSERT_TRUE(keepFreedHeapMemory());
    EXPECT_TRUE(freedHeapMemoryKept());
    EXPECT_TRUE(keepFreedHeapMemory());  // a second call changes nothing
    // A 4 MiB array, above the library's usual mapping threshold, is now
    // carved from the heap: no separate mapping is counted for it.
    const struct mallinfo2 before = mallinfo2();
    std::unique_ptr<char[]> big(new char[4 << 20]);
    std::memset(big.get(), 1, 4 << 20);
    const struct mallinfo2 during = mallinfo2();
    if (before.hblks == 0 && during.hblks == 0 && during.uordblks == 0) GTEST_SKIP() << "heap figures not kept";
    EXPECT_EQ(during.hblks, before.hblks);
    big.reset();
    // Freed memory stays with the process for the next arrays.
    std::vector<std::unique_ptr<char[]> > arrays;
    for (int i = 0; i < 8; ++i) {
        arrays.emplace_back(new char[600 * 1024]);
        std::memset(arrays.back().get(), i, 600 * 1024);
    }
    for (int i = 0; i < 8; ++i) EXPECT_EQ(arrays[static_cast<std::size_t>(i)][600 * 1024 - 1], char(i));
#else
    EXPECT_FALSE(keepFreedHeapMemory());
#endif
}

}  // namespace
