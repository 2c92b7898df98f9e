// The lightmap atlas: page creation, first-fit placement on quarter-cell
// grids, the lanes of the eight-page layout, tile lookup and tile uploads.
#include "render/device/lightmap_atlas.h"

#include <GL/glew.h>

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <utility>

#include "platform/debug_print.h"
#include "render/device/held_textures.h"
#include "render/device/render_device.h"

int lightmapCellSize = kDefaultLightmapCellSize;

namespace {

constexpr int kMinCellSize = 4;
constexpr int kMaxCellSize = 128;
// Every grid is made for the smallest cell size, so that a cell size changed
// after a page was made can never index past its grid.
constexpr int kMaxGridSide = kLightmapGridStride;
static_assert(kLightmapGridStride == (lightmapPageSize * 4) / kMinCellSize);
constexpr int kGridBytes = kMaxGridSide * kMaxGridSide;

void freeGrids(LightmapAtlas* atlas)
{
    for (auto& grid : atlas->grids) {
        std::free(grid);
        grid = nullptr;
    }
}

void appendTile(LightmapTileList* list, LightmapTile* tile)
{
    tile->next = nullptr;
    tile->previous = list->tail;
    if (list->tail) list->tail->next = tile;
    else list->head = tile;
    list->tail = tile;
    list->count++;
}

LightmapTile* newTile(int page, int x, int y, int n)
{
    auto* tile = static_cast<LightmapTile*>(std::calloc(1, sizeof(LightmapTile)));
    tile->page = page;
    tile->cellX = x / 4;
    tile->cellY = y / 4;
    tile->subX = x % 4;
    tile->subY = y % 4;
    tile->width = tile->height = n;
    return tile;
}

int optionPages(const RenderDevice* device)
{
    int p = getDeviceOption(device, 66);
    // Render state 35 keeps it in 1 to 15; an option never set or written
    // otherwise counts as one page.
    return p >= 1 && p < kLightmapLanes ? p : 1;
}

// Search of a page slot's grid; -1 when the slot has no grid or it is full.
int searchPage(const LightmapAtlas* atlas, int slot, int n)
{
    if (slot < 0 || slot >= kLightmapGridSlots || !atlas->grids[slot]) return -1;
    return findFreeLightmapCell(atlas->grids[slot], n);
}

void fillSolid(uint8_t* pixels, int count, float r, float g, float b)
{
    for (int k = 0; k < count; k++) {
        pixels[k * 4] = uint8_t(int(r * 255.0f));
        pixels[k * 4 + 1] = uint8_t(int(g * 255.0f));
        pixels[k * 4 + 2] = uint8_t(int(b * 255.0f));
        pixels[k * 4 + 3] = 255;
    }
}

constexpr size_t kPageImageBytes = size_t(lightmapPageSize) * lightmapPageSize * 4;

// A page held for its first use: the image its held upload reads (RGBA,
// black at the start), which tile uploads write into until the texture is
// made. The held upload owns the image; the entry only sees it, so that it
// is stale once the upload was made or dropped (the slot freed or made
// again), and the record it was held for tells a later record of the same
// slot from it. Main thread only.
struct HeldPageImage {
    const DeviceTexture* record;
    std::weak_ptr<uint8_t> image;
};
std::map<std::pair<const TextureManager*, int>, HeldPageImage> heldPageImages;

// Holds slot's page upload from a black image of its own; false (nothing
// held) when memory runs out.
bool holdPageImage(TextureManager* manager, int slot)
{
    std::shared_ptr<uint8_t> image(static_cast<uint8_t*>(std::calloc(kPageImageBytes, 1)), std::free);
    if (!image) return false;
    const DeviceTexture* record =
        holdTextureSlotUpload(manager, slot, lightmapPageSize, lightmapPageSize, image, int64_t(kPageImageBytes),
                              lightmapPageSize, lightmapPageSize, 0, nullptr);
    if (!record) return false;
    heldPageImages[{manager, slot}] = HeldPageImage{record, image};
    return true;
}

// The image of slot's page while its upload is held, else null (the entry
// of a page made or dropped since is forgotten).
uint8_t* heldPageImage(const TextureManager* manager, int slot)
{
    auto it = heldPageImages.find({manager, slot});
    if (it == heldPageImages.end()) return nullptr;
    const DeviceTexture* record = peekTextureSlot(manager, slot);
    std::shared_ptr<uint8_t> image = it->second.image.lock();
    if (!image || record != it->second.record || !textureUploadHeld(record)) {
        heldPageImages.erase(it);
        return nullptr;
    }
    return image.get();  // the held upload keeps it
}

// Writes a w x h region of source pixels (bytes 3 or 4 a pixel) at (x, y)
// into a held page's image, as the texture update would write it into the
// texture: a region that leaves the page writes nothing. False when the page
// is not held (the caller updates its texture).
bool writeHeldPage(const TextureManager* manager, int slot, int x, int y, int w, int h, const uint8_t* source,
                   int bytes)
{
    uint8_t* image = heldPageImage(manager, slot);
    if (!image) return false;
    if (x < 0 || y < 0 || w > lightmapPageSize - x || h > lightmapPageSize - y) return true;
    for (int row = 0; row < h; row++)
        for (int col = 0; col < w; col++) {
            const uint8_t* in = source + (size_t(row) * w + col) * bytes;
            uint8_t* out = image + ((size_t(y) + row) * lightmapPageSize + x + col) * 4;
            out[0] = in[0];
            out[1] = in[1];
            out[2] = in[2];
        }
    return true;
}

void forgetHeldPageImages(const TextureManager* manager)
{
    for (auto it = heldPageImages.begin(); it != heldPageImages.end();)
        it = it->first.first == manager ? heldPageImages.erase(it) : std::next(it);
}

// Tile 0: the 4 x 4 units at the top left of the first page.
void placeFirstTile(LightmapAtlas* atlas, int page)
{
    if (atlas->grids[page]) markLightmapCells(atlas->grids[page], 0, 0, 4);
    appendTile(atlas->tiles, newTile(page, 0, 0, 4));
}

}  // namespace

void initLightmapAtlas(LightmapAtlas* atlas)
{
    std::memset(atlas, 0, sizeof *atlas);
    atlas->ownTiles.cachedIndex = -1;
    atlas->tiles = &atlas->ownTiles;
}

int setLightmapCellSize(int size)
{
    if (size < kMinCellSize || size > kMaxCellSize) {
        debugPrintf("Lightmap cell size %d is outside %d to %d: using %d\n", size, kMinCellSize, kMaxCellSize,
                    kDefaultLightmapCellSize);
        size = kDefaultLightmapCellSize;
    }
    lightmapCellSize = size;
    return size;
}

int lightmapGridSide()
{
    int cell = lightmapCellSize >= kMinCellSize && lightmapCellSize <= kMaxCellSize ? lightmapCellSize
                                                                                    : kDefaultLightmapCellSize;
    return (lightmapPageSize * 4) / cell;
}

int findFreeLightmapCell(const uint8_t* grid, int n)
{
    if (!grid || n <= 0) return -1;
    int side = lightmapGridSide();
    // Only the top-left unit is tested; positions where the tile would leave
    // the grid (a side that n does not divide) are not offered.
    for (int y = 0; y + n <= side; y += n)
        for (int x = 0; x + n <= side; x += n)
            if (grid[y * kMaxGridSide + x] == 0) return (y << 16) + x;
    return -1;
}

void markLightmapCells(uint8_t* grid, int x, int y, int n)
{
    if (!grid || (n != 1 && n != 2 && n != 4)) return;
    int side = lightmapGridSide();
    for (int j = y; j < y + n; j++)
        for (int i = x; i < x + n; i++)
            if (i >= 0 && j >= 0 && i < side && j < side) grid[j * kMaxGridSide + i] = 1;
}

bool createLightmapPage(RenderDevice* device, int slot)
{
    if (slot < 0 || slot >= kLightmapGridSlots) return false;
    // The page's texture is made at its first bind, draw or read, from its
    // black image with the tiles uploaded since: a page a scene never uses
    // costs no GL texture and no storage. Its record holds the size and
    // flags from now on. The held upload puts the caller's active texture
    // unit back, an entry point of the GL loader: where none is loaded (a
    // device run without a context) the page is uploaded at once, as an
    // upload without a context does nothing.
    if (!glActiveTexture || !holdPageImage(device->lightmapManager, slot)) {
        static uint8_t black[lightmapPageSize * lightmapPageSize * 4];  // zero: black, never written
        uploadTextureSlot(device->lightmapManager, slot, lightmapPageSize, lightmapPageSize, black, lightmapPageSize,
                          lightmapPageSize, 0);
    }
    LightmapAtlas* atlas = &device->lightmapAtlas;
    std::free(atlas->grids[slot]);
    atlas->grids[slot] = static_cast<uint8_t*>(std::calloc(kGridBytes, 1));
    return true;
}

void createLightmapSolidPage(RenderDevice* device, int slot, float r, float g, float b)
{
    uint8_t pixels[16 * 16 * 4];
    fillSolid(pixels, 16 * 16, r, g, b);
    uploadTextureSlot(device->lightmapManager, slot, 16, 16, pixels, 16, 16, 0);
}

void resetLightmapAtlasOnePage(RenderDevice* device, float r, float g, float b)
{
    LightmapAtlas* atlas = &device->lightmapAtlas;
    freeGrids(atlas);
    int p = optionPages(device);
    createLightmapSolidPage(device, 0, r, g, b);
    for (int i = 1; i <= p; i++) {
        atlas->lanePages[i - 1] = i;
        createLightmapPage(device, i);
    }
    placeFirstTile(atlas, 1);
    atlas->laneIndex = 1 % p;
}

void resetLightmapAtlasEightPages(RenderDevice* device, const float a[3], const float b[3], const float c[3])
{
    LightmapAtlas* atlas = &device->lightmapAtlas;
    freeGrids(atlas);
    int p = optionPages(device);
    createLightmapSolidPage(device, 0, a[0], a[1], a[2]);
    createLightmapSolidPage(device, 1, b[0], b[1], b[2]);
    createLightmapSolidPage(device, 2, 1.0f, 1.0f, 1.0f);
    createLightmapSolidPage(device, 3, c[0], c[1], c[2]);
    for (int s = 4; s < 8; s++) createLightmapSolidPage(device, s, 1.0f, 1.0f, 1.0f);
    atlas->laneIndex = 0;
    for (int i = 0; i < p; i++) {
        atlas->lanePages[i] = 8 + i;
        createLightmapPage(device, 8 + i);
    }
    placeFirstTile(atlas, 8);
    atlas->laneIndex = 1 % p;
}

int allocateLightmapTile(RenderDevice* device, int n)
{
    if (n != 1 && n != 2 && n != 4) return -1;
    LightmapAtlas* atlas = &device->lightmapAtlas;
    int p = optionPages(device);
    int page;
    int found;
    if (p == 1) {
        // Growing: the last of the pages that follow each other from slot 1.
        int k = 0;
        while (k + 1 < kLightmapGridSlots && atlas->grids[k + 1]) k++;
        page = k;
        found = searchPage(atlas, page, n);
        if (found < 0) {
            page = k + 1;
            if (!createLightmapPage(device, page)) return -1;  // all 4,096 slots are pages
            found = searchPage(atlas, page, n);
        }
    } else {
        int lane = atlas->laneIndex >= 0 && atlas->laneIndex < p ? atlas->laneIndex : 0;
        page = atlas->lanePages[lane];
        found = searchPage(atlas, page, n);
        if (found < 0) {
            page += p;
            if (!createLightmapPage(device, page)) return -1;
            atlas->lanePages[lane] = page;
            found = searchPage(atlas, page, n);
        }
        atlas->laneIndex = lane;
    }
    atlas->laneIndex = (atlas->laneIndex + 1) % p;
    if (found < 0) return -1;  // a tile larger than the grid
    int x = found & 0xffff, y = found >> 16;
    markLightmapCells(atlas->grids[page], x, y, n);
    appendTile(atlas->tiles, newTile(page, x, y, n));
    return atlas->tiles->count - 1;
}

int allocateLightmapTile4(RenderDevice* device) { return allocateLightmapTile(device, 4); }

LightmapTile* getLightmapTile(LightmapTileList* tiles, int index)
{
    if (!tiles->head) {
        tiles->cachedIndex = -1;
        tiles->cachedTile = nullptr;
        return nullptr;
    }
    LightmapTile* tile;
    int at;
    if (tiles->cachedIndex < 0 || !tiles->cachedTile) {
        tile = tiles->head;
        at = 0;
    } else {
        tile = tiles->cachedTile;
        at = tiles->cachedIndex;
    }
    while (at < index && tile->next) {
        tile = tile->next;
        at++;
    }
    while (at > index && tile->previous) {
        tile = tile->previous;
        at--;
    }
    // The cached index is where the walk ended, so that a later lookup steps
    // from the tile actually held.
    tiles->cachedIndex = at;
    tiles->cachedTile = tile;
    return tile;
}

int lightmapTilePixelWidth(const LightmapTile* tile) { return (tile->width * lightmapCellSize) / 4; }
int lightmapTilePixelHeight(const LightmapTile* tile) { return (tile->height * lightmapCellSize) / 4; }
int lightmapTilePixelX(const LightmapTile* tile)
{
    return tile->cellX * lightmapCellSize + (tile->subX * lightmapCellSize) / 4;
}
int lightmapTilePixelY(const LightmapTile* tile)
{
    return tile->cellY * lightmapCellSize + (tile->subY * lightmapCellSize) / 4;
}

namespace {

// The tile of an index that allocateLightmapTile returned; null otherwise.
LightmapTile* tileForUpdate(RenderDevice* device, int index)
{
    LightmapTileList* tiles = device->lightmapAtlas.tiles;
    if (index < 0 || index >= tiles->count) return nullptr;
    return getLightmapTile(tiles, index);
}

bool keepCopies(const RenderDevice* device) { return getDeviceOption(device, 86) != 0; }

uint8_t* tileCopy(LightmapTile* tile, size_t bytes)
{
    // A copy made at a smaller cell size cannot take the pixels: made anew.
    if (tile->copy && tile->copyBytes < bytes) {
        std::free(tile->copy);
        tile->copy = nullptr;
    }
    if (!tile->copy) {
        tile->copy = static_cast<uint8_t*>(std::malloc(bytes));
        tile->copyBytes = tile->copy ? bytes : 0;
    }
    return tile->copy;
}

}  // namespace

void updateLightmapTile(RenderDevice* device, int index, const uint8_t* rgba)
{
    LightmapTile* tile = tileForUpdate(device, index);
    if (!tile || !rgba) return;
    int pw = lightmapTilePixelWidth(tile), ph = lightmapTilePixelHeight(tile);
    if (pw <= 0 || ph <= 0) return;
    size_t count = size_t(pw) * ph;
    if (keepCopies(device))
        if (uint8_t* copy = tileCopy(tile, count * 4)) std::memcpy(copy, rgba, count * 4);
    if (writeHeldPage(device->lightmapManager, tile->page, lightmapTilePixelX(tile), lightmapTilePixelY(tile), pw, ph,
                      rgba, 4))
        return;
    auto* rgb = static_cast<uint8_t*>(std::malloc(count * 3));
    for (size_t k = 0; k < count; k++) {
        rgb[k * 3] = rgba[k * 4];
        rgb[k * 3 + 1] = rgba[k * 4 + 1];
        rgb[k * 3 + 2] = rgba[k * 4 + 2];
    }
    updateTextureSlotRegion(device->lightmapManager, tile->page, lightmapTilePixelX(tile), lightmapTilePixelY(tile), pw,
                            ph, rgb);
    std::free(rgb);
}

void updateLightmapTileRgb(RenderDevice* device, int index, const uint8_t* rgb)
{
    LightmapTile* tile = tileForUpdate(device, index);
    if (!tile || !rgb) return;
    int pw = lightmapTilePixelWidth(tile), ph = lightmapTilePixelHeight(tile);
    if (pw <= 0 || ph <= 0) return;
    size_t count = size_t(pw) * ph;
    if (keepCopies(device))
        if (uint8_t* copy = tileCopy(tile, count * 4))
            for (size_t k = 0; k < count; k++) {
                copy[k * 4] = rgb[k * 3];
                copy[k * 4 + 1] = rgb[k * 3 + 1];
                copy[k * 4 + 2] = rgb[k * 3 + 2];
            }
    if (writeHeldPage(device->lightmapManager, tile->page, lightmapTilePixelX(tile), lightmapTilePixelY(tile), pw, ph,
                      rgb, 3))
        return;
    updateTextureSlotRegion(device->lightmapManager, tile->page, lightmapTilePixelX(tile), lightmapTilePixelY(tile), pw,
                            ph, rgb);
}

void freeLightmapTileCopies(RenderDevice* device)
{
    LightmapTileList* tiles = device->lightmapAtlas.tiles;
    for (tiles->cursor = tiles->head; tiles->cursor; tiles->cursor = tiles->cursor->next) {
        std::free(tiles->cursor->copy);
        tiles->cursor->copy = nullptr;
        tiles->cursor->copyBytes = 0;
    }
}

namespace {

void freeTileList(LightmapTileList* tiles)
{
    LightmapTile* tile = tiles->head;
    while (tile) {
        LightmapTile* next = tile->next;
        std::free(tile->copy);
        std::free(tile);
        tile = next;
    }
    tiles->head = tiles->tail = tiles->cursor = nullptr;
    tiles->count = 0;
    tiles->cachedIndex = -1;
    tiles->cachedTile = nullptr;
}

}  // namespace

void discardLightmapAtlas(LightmapAtlas* atlas)
{
    freeTileList(&atlas->ownTiles);
    freeGrids(atlas);
}

void freeLightmapAtlas(RenderDevice* device)
{
    LightmapAtlas* atlas = &device->lightmapAtlas;
    freeTileList(atlas->tiles);
    forgetHeldPageImages(device->lightmapManager);
    freeTextureManager(device->lightmapManager);
    freeGrids(atlas);
}
