// Files stored in a loaded scene package, looked up by file name.
#include "assets/package_files.h"

#include <cstdlib>
#include <cstring>

// Keeps a growable array of named byte blocks, each name and block a heap copy the set owns.
// packageFilesInit must run before the first add, which reads count and capacity. Found entries
// point into the array, so a later add may move them and a clear frees them.
void packageFilesInit(PackageFileSet* set)
{
    set->entries = nullptr;
    set->count = 0;
    set->capacity = 0;
}

bool packageFilesAdd(PackageFileSet* set, const char* name, const void* data, int32_t length)
{
    if (!set || !name || length < 0) return false;
    if (set->count == set->capacity) {
        int32_t grown = set->capacity ? set->capacity * 2 : 16;
        // Held in p first, so a failed realloc leaves the old array reachable.
        void* p = std::realloc(set->entries, sizeof(PackageFileEntry) * (size_t)grown);
        if (!p) return false;
        set->entries = (PackageFileEntry*)p;
        set->capacity = grown;
    }
    PackageFileEntry& e = set->entries[set->count];
    size_t nameLength = std::strlen(name);
    e.name = (char*)std::malloc(nameLength + 1);
    // The extra byte holds a closing zero and keeps an empty file from requesting 0 bytes, which
    // may return null.
    e.data = (uint8_t*)std::malloc((size_t)length + 1);
    if (!e.name || !e.data) {
        std::free(e.name);
        std::free(e.data);
        return false;
    }
    std::memcpy(e.name, name, nameLength + 1);
    if (length) std::memcpy(e.data, data, (size_t)length);
    e.data[length] = 0;
    e.length = length;
    set->count++;
    return true;
}

void packageFilesClear(PackageFileSet* set)
{
    if (!set) return;
    for (int32_t i = 0; i < set->count; ++i) {
        std::free(set->entries[i].name);
        std::free(set->entries[i].data);
    }
    std::free(set->entries);
    packageFilesInit(set);
}

static const char* fileNamePart(const char* path)
{
    const char* part = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/' || *p == '\\') part = p + 1;
    return part;
}

const PackageFileEntry* findPackageFileInSet(const PackageFileSet* set, const char* name)
{
    if (!set || !name) return nullptr;
    // Entries are tried in the order added, so the first of several equal file names wins.
    for (int32_t i = 0; i < set->count; ++i)
        if (std::strcmp(fileNamePart(set->entries[i].name), name) == 0) return &set->entries[i];
    return nullptr;
}
