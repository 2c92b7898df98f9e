// Executable memory through mmap and mprotect, and the mapping queries that
// read /proc/self/maps.
#include "platform/exec_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// Maps private anonymous pages and switches them between read-write and read-execute. Each block
// call rounds its size through execMemoryLength, so passing the size used at allocation to seal,
// unseal and release covers the same whole pages. The two queries keep no state and scan
// /proc/self/maps afresh until the first match.
size_t pageSize()
{
    const long size = sysconf(_SC_PAGESIZE);
    return size > 0 ? static_cast<size_t>(size) : 4096;
}

}  // namespace

size_t execMemoryLength(size_t size)
{
    const size_t page = pageSize();
    // Keeps the sum below from wrapping around; allocExecMemory turns the 0 into null.
    if (size > SIZE_MAX - page) return 0;
    // With 4096-byte pages, 1 gives 4096, 4097 gives 8192 and 0 stays 0.
    return (size + page - 1) / page * page;
}

void* allocExecMemory(size_t size)
{
    const size_t length = execMemoryLength(size);
    if (length == 0) return nullptr;
    void* block = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return block == MAP_FAILED ? nullptr : block;
}

bool sealExecMemory(void* block, size_t size)
{
    if (block == nullptr) return false;
    return mprotect(block, execMemoryLength(size), PROT_READ | PROT_EXEC) == 0;
}

bool unsealExecMemory(void* block, size_t size)
{
    if (block == nullptr) return false;
    return mprotect(block, execMemoryLength(size), PROT_READ | PROT_WRITE) == 0;
}

void releaseExecMemory(void* block, size_t size)
{
    if (block == nullptr) return;
    munmap(block, execMemoryLength(size));
}

bool anyMappingWritableAndExecutable(char* where, size_t whereSize)
{
    FILE* maps = std::fopen("/proc/self/maps", "r");
    if (maps == nullptr) return false;
    char line[512];
    bool found = false;
    while (!found && std::fgets(line, sizeof line, maps) != nullptr) {
        // "start-end perms offset dev inode path"
        const char* perms = std::strchr(line, ' ');
        if (perms == nullptr || std::strlen(perms) < 5) continue;
        // perms points at the space before the letters, so in " rwxp" index 2 is the write flag
        // and index 3 the execute flag.
        if (perms[2] == 'w' && perms[3] == 'x') {
            found = true;
            if (where != nullptr && whereSize > 0) std::snprintf(where, whereSize, "%s", line);
        }
        // A line longer than the buffer: skip its rest.
        while (std::strchr(line, '\n') == nullptr && std::fgets(line, sizeof line, maps) != nullptr) {
        }
    }
    std::fclose(maps);
    return found;
}

bool mappingPermissions(const void* address, char perms[5])
{
    FILE* maps = std::fopen("/proc/self/maps", "r");
    if (maps == nullptr) return false;
    const uintptr_t at = reinterpret_cast<uintptr_t>(address);
    char line[512];
    bool found = false;
    while (!found && std::fgets(line, sizeof line, maps) != nullptr) {
        unsigned long long start = 0, end = 0;
        char p[5] = {0};
        // The end address is exclusive, so an address on a boundary belongs to the mapping that
        // starts there. %4s leaves room in p for the terminator, which the 5-byte copy carries
        // along.
        if (std::sscanf(line, "%llx-%llx %4s", &start, &end, p) == 3 && at >= start && at < end) {
            std::memcpy(perms, p, 5);
            found = true;
        }
        // Without this, the tail of a long path would be parsed as a new mapping.
        while (std::strchr(line, '\n') == nullptr && std::fgets(line, sizeof line, maps) != nullptr) {
        }
    }
    std::fclose(maps);
    return found;
}
