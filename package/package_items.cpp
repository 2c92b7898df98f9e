// Items of a package section from a block or the package source.
#include "package/package_items.h"

#include <algorithm>
#include <cstring>

#include "package/package_header.h"

bool PackageItems::bytesSlow(void* dst, size_t n)
{
    if (n == 0) return true;
    if (block) {
        bool whole = !block->overrun && blockReaderRemaining(block) >= n;
        blockReaderGetBytes(block, dst, uint32_t(std::min<size_t>(n, UINT32_MAX)));
        if (!whole) block->overrun = 1;
        return whole;
    }
    // A null source is the memory package's (the source routines read it).
    if (ended) {
        std::memset(dst, 0, n);
        ended = true;
        return false;
    }
    size_t got = packageSourceReadBytes(dst, n, source);
    if (got == n) return true;
    // With 3 of 4 bytes left, the 3 are kept and only the last is zeroed; ended then makes later
    // raw reads all zeros.
    std::memset(static_cast<uint8_t*>(dst) + got, 0, n - got);
    ended = true;
    return false;
}

void PackageItems::skip(uint64_t n)
{
    uint8_t buffer[4096];
    // Goes in buffer-sized steps (10,000 bytes: 4096, 4096, 1808) and stops at the first short
    // one, so a huge n cannot keep it looping.
    while (n > 0 && !bad()) {
        size_t step = size_t(std::min<uint64_t>(n, sizeof buffer));
        if (!bytes(buffer, step)) return;
        n -= step;
    }
}

uint64_t PackageItems::remaining() const
{
    // Zero after an overrun, so callers' size checks fail even if the cursor stopped early.
    if (block) return block->overrun ? 0 : blockReaderRemaining(block);
    if (ended) return 0;
    return packageSourceRemaining(source);
}

bool PackageItems::bad() const { return block ? block->overrun != 0 : ended; }

void PackageItems::exhaust()
{
    if (block) {
        block->cursor = uint32_t(std::max(block->size, 0));
        block->overrun = 1;
        return;
    }
    // Skipping exactly what remains is no short read and leaves ended unset, hence the explicit
    // set below.
    skip(remaining());
    ended = true;
}
