// Package sources: a file, a memory block, or the process memory package.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include <sys/stat.h>

#include "assets/block_stream.h"
#include "package/package_header.h"
#include "scene/scene_work_state.h"

namespace {

// Gives one reading interface over three kinds of source: a stdio file, a caller's memory block
// and the process-wide memory package. While the memory package has bytes set it overrides
// whatever source is passed, so the calls that read, measure, skip and close test it first. After
// that a nonzero length selects the memory block, and otherwise the file is used. Closing drops
// the memory package, after which the passed sources count again.
bool memoryPackageSet() { return memoryPackage.bytes != nullptr; }

// A negative or overrun position counts as used up. The result therefore never exceeds what the
// int32 position can still advance by, which the narrowing casts in the copy and skip calls rely
// on.
size_t memoryPackageLeft()
{
    if (!memoryPackageSet() || memoryPackage.size <= 0 || memoryPackage.position < 0 ||
        memoryPackage.position >= memoryPackage.size)
        return 0;
    return size_t(memoryPackage.size - memoryPackage.position);
}

size_t copyFromMemoryPackage(void* dst, size_t n)
{
    size_t take = std::min(n, memoryPackageLeft());
    if (take) {
        std::memcpy(dst, memoryPackage.bytes + memoryPackage.position, take);
        memoryPackage.position += int32_t(take);
    }
    return take;
}

size_t memoryBlockLeft(const PackageSource* source)
{
    if (!source->base || !source->position) return 0;
    const uint8_t* end = source->base + source->length;
    return source->position < end ? size_t(end - source->position) : 0;
}

// The block reader's view of the memory package: bytes copied, or SIZE_MAX
// when no memory package is set.
size_t memoryPackageBlockRead(void*, void* dst, size_t n)
{
    if (!memoryPackageSet()) return SIZE_MAX;
    return copyFromMemoryPackage(dst, n);
}

}  // namespace

std::recursive_mutex& packageLoadLock()
{
    // Recursive, so a thread that already holds the lock can take it again without blocking on
    // itself.
    static std::recursive_mutex lock;
    return lock;
}

void installMemoryPackageRead() { blockReaderSetMemoryPackageRead(memoryPackageBlockRead, nullptr); }

PackageSource* packageSourceOpen(const char* path, const char* mode)
{
    installMemoryPackageRead();
    // Null is the normal result while a memory package is set; the other calls accept a null
    // source then, because they test the memory package first.
    if (memoryPackageSet()) return nullptr;
    PackageSource* source = new (std::nothrow) PackageSource{};
    if (!source) return nullptr;
    // A failed open still returns a source, with a null file that reads as empty, so a caller has
    // to look at source->file to notice it.
    source->file = path && mode ? std::fopen(path, mode) : nullptr;
    // Only a regular file holds a package: a folder opens (an empty name
    // gives the package folder itself) but reads nothing, and the load would
    // pass for an empty package.
    struct stat info {};
    if (source->file && (fstat(fileno(source->file), &info) != 0 || !S_ISREG(info.st_mode))) {
        std::fclose(source->file);
        source->file = nullptr;
    }
    // The size is taken once here, and packageSourceRemaining subtracts the current position from
    // it.
    if (source->file && std::fseek(source->file, 0, SEEK_END) == 0) {
        long size = std::ftell(source->file);
        source->fileSize = size > 0 ? uint64_t(size) : 0;
        std::rewind(source->file);
    }
    return source;
}

// Borrows the bytes, which must outlive the source; nothing here copies or frees them. Null data
// gets length 0 and, with no file either, reads as empty.
PackageSource packageSourceFromMemory(const uint8_t* data, uint32_t length)
{
    PackageSource source{};
    source.position = data;
    source.base = data;
    source.length = data ? length : 0;
    return source;
}

size_t packageSourceReadBytes(void* dst, size_t n, PackageSource* source)
{
    if (n == 0) return 0;
    if (memoryPackageSet()) return copyFromMemoryPackage(dst, n);
    if (!source) return 0;
    if (source->length != 0) {
        size_t take = std::min(n, memoryBlockLeft(source));
        if (take) {
            std::memcpy(dst, source->position, take);
            source->position += take;
        }
        return take;
    }
    if (!source->file) return 0;
    return std::fread(dst, 1, n, source->file);
}

size_t packageSourceRead(void* dst, size_t size, size_t count, PackageSource* source)
{
    // Keeps size * count from wrapping to a small number.
    if (size != 0 && count > SIZE_MAX / size) return 0;
    size_t n = size * count;
    bool memory = memoryPackageSet() || (source && source->length != 0);
    if (memory) {
        if (n == 0) return 0;
        size_t got = packageSourceReadBytes(dst, n, source);
        // Memory sources return bytes where files return whole items: 3 items of 4 bytes give 12
        // from memory but 3 from a file. An exhausted memory source gives kPackageSourceUsedUp,
        // while a request for zero bytes gives 0.
        return got == 0 ? kPackageSourceUsedUp : got;
    }
    if (!source || !source->file || size == 0) return 0;
    return std::fread(dst, size, count, source->file);
}

uint64_t packageSourceRemaining(const PackageSource* source)
{
    if (memoryPackageSet()) return memoryPackageLeft();
    if (!source) return 0;
    if (source->length != 0) return memoryBlockLeft(source);
    if (!source->file) return 0;
    long at = std::ftell(source->file);
    if (at < 0 || uint64_t(at) >= source->fileSize) return 0;
    return source->fileSize - uint64_t(at);
}

// True means the source is in memory, even when it is used up and *bytes stays null. The position
// does not move, so a caller that consumes the bytes follows with packageSourceSkip.
bool packageSourceInPlace(const PackageSource* source, const uint8_t** bytes, size_t* left)
{
    *bytes = nullptr;
    *left = 0;
    if (memoryPackageSet()) {
        *left = memoryPackageLeft();
        if (*left) *bytes = memoryPackage.bytes + memoryPackage.position;
        return true;
    }
    if (!source || source->length == 0) return false;
    *left = memoryBlockLeft(source);
    if (*left) *bytes = source->position;
    return true;
}

void packageSourceSkip(PackageSource* source, size_t n)
{
    if (memoryPackageSet()) {
        memoryPackage.position += int32_t(std::min(n, memoryPackageLeft()));
        return;
    }
    // A file source is left where it is; packageSourceInPlace returns false for it too.
    if (!source || source->length == 0) return;
    source->position += std::min(n, memoryBlockLeft(source));
}

void packageSourceClose(PackageSource* source)
{
    if (memoryPackageSet()) {
        // The memory package is one-shot: the next load reads files again.
        memoryPackage.bytes = nullptr;
        memoryPackage.position = 0;
        return;
    }
    if (!source || source->length != 0) return;
    if (source->file) std::fclose(source->file);
    delete source;
}
