// Records of the lightmap atlas: small square tiles packed into 128 x 128
// lightmap pages of the device's lightmap texture manager. The device holds
// the atlas head and its page records; the atlas routines fill them.
#pragma once

#include <cstdint>

constexpr int kLightmapGridSlots = 4096;  // one occupancy grid per lightmap-manager slot
constexpr int kLightmapLanes = 16;        // at most 15 pages in use at the same time
constexpr int kAtlasPageRecords = 512;

// One tile, in allocation order; its index is its position in the list.
struct LightmapTile {
    int32_t page;          // slot of the lightmap texture manager that holds the page
    int32_t cellX, cellY;  // position in whole cells
    uint8_t* copy;         // owned RGBA copy of the tile's pixels; null until the first update
    int32_t subX, subY;    // offset within the cell in quarter cells
    int32_t width, height; // size in quarter cells: 1, 2 or 4
    LightmapTile* next;
    LightmapTile* previous;
};

// A list of tiles with its walk cursor and the last (index, tile) looked up.
struct LightmapTileList {
    LightmapTile* head;
    LightmapTile* tail;
    LightmapTile* cursor;
    int32_t count;
    int32_t cachedIndex;  // -1: no cached pair
    LightmapTile* cachedTile;
};

// The atlas head: the device's own tile list, the list in use (a secondary
// scene swaps its own in), the page occupancy grids and the lanes.
struct LightmapAtlas {
    LightmapTileList ownTiles;
    LightmapTileList* tiles;                  // the list every atlas routine uses
    uint8_t* grids[kLightmapGridSlots];       // G x G bytes for a page slot, null for other slots
    int32_t laneIndex;
    int32_t lanePages[kLightmapLanes];
};

// One of the device's atlas page records; zero until the atlas uses it.
struct LightmapAtlasPage {
    int32_t slot;  // lightmap-manager slot of the page
};

// The empty atlas: no tiles (cached index -1), the own list in use, no grids,
// lane 0 with no pages.
void initLightmapAtlas(LightmapAtlas* atlas);
