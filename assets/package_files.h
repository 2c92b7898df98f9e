// Files stored in a loaded scene package, looked up by file name.
#pragma once

#include <cstdint>

struct PackageFileEntry {
    char* name;     // stored name, may hold a folder part
    uint8_t* data;  // bytes, owned by the set
    int32_t length;
};

struct PackageFileSet {
    PackageFileEntry* entries;
    int32_t count;
    int32_t capacity;
};

void packageFilesInit(PackageFileSet* set);
// Appends a copy of the bytes under the name; false when out of memory.
bool packageFilesAdd(PackageFileSet* set, const char* name, const void* data, int32_t length);
void packageFilesClear(PackageFileSet* set);

// Looks name up by exact comparison with the file-name part (after the last
// "/" or "\") of each stored file; null when none matches or for a null set.
// A scene's own lookup is findPackageFile (scene/scene_context.h).
const PackageFileEntry* findPackageFileInSet(const PackageFileSet* set, const char* name);
