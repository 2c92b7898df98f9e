// The lightmaps section of a scene package: the atlas entries of the
// precalculated lighting, read in formats 1, 2, 3 and 5.
#pragma once

#include <cstdint>

struct PackageHeader;
struct PackageSource;
struct SceneContext;

// What a lightmaps section did (for the dump and the tests).
struct LightmapLoadReport {
    int32_t format;    // 0: no section read
    int32_t cellSide;  // S as stored
    int32_t entries;   // n as stored
    int32_t uploaded;  // entries written to the device's atlas
    int32_t marked;    // format 5 with 9 entries or more: entries marked for upload
    bool device;       // a render device took the tiles
};

// Reads the section into the scene's render device (when it has one; else
// the entries are consumed and nothing is uploaded). Sizes are computed in
// 64 bits and capped by the source; a tile is written only when its pixel
// size fits the entry's pixels. Returns false when the stored count is 0
// (the caller's result becomes 0; the scene's header copy of
// lightmapsFormat and precalcVersion are cleared here).
bool readLightmapsSection(SceneContext* scene, PackageSource* source, const PackageHeader& h, bool* sourceEnded,
                          LightmapLoadReport* report);

// The page size and default colours to the render device without filling
// any page: the atlas is emptied and reset to its eight default pages
// (ambient, ambient again for the lighting gain, the second ambient).
void setLightmapPageParameters(SceneContext* scene);

// The report of the last load on this thread.
const LightmapLoadReport& lastLightmapLoadReport();
