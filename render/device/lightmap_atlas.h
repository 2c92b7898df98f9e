// The lightmap atlas: small square tiles packed into 128 x 128 lightmap pages
// of the device's lightmap texture manager. Tiles are placed first-fit on a
// per-page occupancy grid of quarter cells, kept in allocation order (a mesh
// face names its tile by index), uploaded into their page, and keep an RGBA
// copy of their pixels. Main thread only: the routines make GL textures.
// Pages are made at their first use (createLightmapPage).
#pragma once

#include <cstddef>
#include <cstdint>

struct RenderDevice;

constexpr int kLightmapGridSlots = 4096;  // one occupancy grid per lightmap-manager slot
constexpr int kLightmapLanes = 16;        // at most 15 pages in use at the same time
constexpr int kAtlasPageRecords = 512;

// The side of a page in pixels.
constexpr int lightmapPageSize = 128;
constexpr int kDefaultLightmapCellSize = 16;
// Occupancy grids are made for the smallest cell size (4): 128 x 128 bytes,
// rows of 128 units, of which the first G x G are used.
constexpr int kLightmapGridStride = 128;

// The side of one lightmap cell in pixels: 16 at start, 4 to 128 (so that a
// page grid holds at least one 4 x 4 tile and a unit is at least one pixel).
extern int lightmapCellSize;

// One tile, in allocation order; its index is its position in the list.
struct LightmapTile {
    int32_t page;           // slot of the lightmap texture manager that holds the page
    int32_t cellX, cellY;   // position in whole cells
    uint8_t* copy;          // owned RGBA copy of the tile's pixels; null until the first update
    int32_t subX, subY;     // offset within the cell in quarter cells
    int32_t width, height;  // size in quarter cells: 1, 2 or 4
    LightmapTile* next;
    LightmapTile* previous;
    size_t copyBytes;  // bytes held by copy (0 without one): a reader of the copy never reads past it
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
    LightmapTileList* tiles;             // the list every atlas routine uses
    uint8_t* grids[kLightmapGridSlots];  // G x G bytes for a page slot, null for other slots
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

// Frees the own tile list's tiles and copies and every grid without GL calls
// (the device's destructor; its lightmap textures belong to the context).
void discardLightmapAtlas(LightmapAtlas* atlas);

// Sets lightmapCellSize from a package or a reset routine. A size outside 4 to
// 128 would divide by zero or overrun the page grids: it gives the default 16
// with a log line. Returns the size now in use.
int setLightmapCellSize(int size);
// Grid side G = (page size x 4) / cell size: units per page side.
int lightmapGridSide();

// One solid slot (0) and the pages of option 66 from slot 1; tile 0 created.
void resetLightmapAtlasOnePage(RenderDevice* device, float r, float g, float b);
// Eight solid slots (0 = A, 1 = B, 2 white, 3 = C, 4 to 7 white) and the pages
// of option 66 from slot 8; tile 0 created.
void resetLightmapAtlasEightPages(RenderDevice* device, const float a[3], const float b[3], const float c[3]);
// Places an n x n tile (n 1, 2 or 4) and returns its index; -1 for another n,
// before a reset, or when no page slot is left for it.
int allocateLightmapTile(RenderDevice* device, int n);
int allocateLightmapTile4(RenderDevice* device);
// Keeps a copy (unless option 86 is 0) and uploads the tile's RGBA pixels
// (pw x ph, pw = width x cell size / 4) into its page. An unknown index does nothing.
void updateLightmapTile(RenderDevice* device, int index, const uint8_t* rgba);
// The same for 3-byte RGB source pixels.
void updateLightmapTileRgb(RenderDevice* device, int index, const uint8_t* rgb);
// The tile with that index, walking from the cached pair; a step that would
// leave the list stays on the end tile. Null for an empty list.
LightmapTile* getLightmapTile(LightmapTileList* tiles, int index);
// Pixel side of a tile: (size x cell size) / 4.
int lightmapTilePixelWidth(const LightmapTile* tile);
int lightmapTilePixelHeight(const LightmapTile* tile);
// First page pixel of a tile.
int lightmapTilePixelX(const LightmapTile* tile);
int lightmapTilePixelY(const LightmapTile* tile);
// Frees every tile's copy, keeps the tiles.
void freeLightmapTileCopies(RenderDevice* device);
// A black page and an empty grid in that slot of the current lightmap manager;
// false for a slot outside 0 to 4,095, creating nothing. The page's record
// (128 x 128, flags 0) is there at once; its GL texture is made at the
// slot's first lookup (getTextureSlot: a bind, a draw or a read) from a
// black image that tile uploads write into meanwhile, so that a page never
// used costs no texture.
bool createLightmapPage(RenderDevice* device, int slot);
// A solid 16 x 16 texture in that slot.
void createLightmapSolidPage(RenderDevice* device, int slot, float r, float g, float b);
// First free unit scanning on a step of n: (y << 16) + x, or -1.
int findFreeLightmapCell(const uint8_t* grid, int n);
// Marks the n x n units at (x, y) used (n 1, 2 or 4; other sizes mark nothing).
void markLightmapCells(uint8_t* grid, int x, int y, int n);
