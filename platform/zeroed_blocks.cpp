// Zeroed blocks as anonymous private mappings.
#include "platform/zeroed_blocks.h"

#include <sys/mman.h>

// The leak checker scans the heap, the stacks and static storage for
// pointers, not anonymous mappings: a block that holds the only pointer to
// heap records (a script machine holds its functions and buffers) is named
// to it as a region to scan, or everything it points at would be reported as
// leaked while the block lives.
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#define KRU_SCAN_BLOCKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
#include <sanitizer/lsan_interface.h>
#define KRU_SCAN_BLOCKS 1
#endif
#endif

uint8_t* takeZeroedBlock(size_t bytes)
{
    if (bytes == 0) return nullptr;
    void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) return nullptr;
#ifdef KRU_SCAN_BLOCKS
    __lsan_register_root_region(block, bytes);
#endif
    return static_cast<uint8_t*>(block);
}

void releaseZeroedBlock(uint8_t* block, size_t bytes)
{
    if (!block) return;
#ifdef KRU_SCAN_BLOCKS
    __lsan_unregister_root_region(block, bytes);
#endif
    munmap(block, bytes);
}
