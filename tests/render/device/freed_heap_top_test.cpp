// An initialised device keeps freed memory at the heap's top: blocks a draw
// allocates and frees are reused by the next draw instead of being given
// back and faulted in again. A program of its own: the heap of a program that
// ran other tests first is full of freed holes, which would serve the blocks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "tests/render/device/draw_fixture.h"

namespace {

#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)

using FreedHeapTop = drawtest::DrawTest;

// Twenty blocks of 100 KB (under the size the allocator maps on its own),
// written and freed in reverse order: 2 MB of free space at the heap's top.
// It stays there for the next blocks, which then need no new pages.
TEST_F(FreedHeapTop, FreedBlocksStayAtTheHeapsTopForTheNextDraw)
{
    constexpr size_t kBlock = 100 * 1024;
    constexpr int kBlocks = 20;
    std::vector<void*> blocks;
    for (int k = 0; k < kBlocks; k++) {
        void* p = std::malloc(kBlock);
        ASSERT_NE(p, nullptr);
        std::memset(p, k, kBlock);
        blocks.push_back(p);
    }
    for (int k = kBlocks - 1; k >= 0; k--) std::free(blocks[size_t(k)]);
    const struct mallinfo2 info = mallinfo2();
    EXPECT_GE(info.keepcost, size_t(kBlocks - 1) * kBlock);
}

#endif

}  // namespace
