// The software triangle rasteriser: up to 16 grids of cells, each cell a
// packed colour value and a float depth. Triangles are filled row by row
// from their top vertex, back faces dropped, with perspective-weighted depth
// and texture coordinates; a cell is blended towards the source colour by
// the texel's alpha when its depth test passes. It runs on the caller's
// thread and touches no GPU state; each call works on the record it is given.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

constexpr int kRasterBufferSlots = 16;
constexpr int kRasterMaxSide = 16384;

// One cell: value (red bits 16-23, green 8-15, blue 0-7) and depth.
struct RasterCell {
    int32_t value;
    float depth;
};

// A grid keeps the size it was allocated with.
struct RasterGrid {
    int32_t width = 0, height = 0;
    std::vector<RasterCell> cells;  // row-major, cell (col, row) at col + row x width
};

struct SoftwareRaster {
    std::unique_ptr<RasterGrid> grids[kRasterBufferSlots];  // null: a free slot
    int32_t current = -1;                                   // the grid draws and reads act on; -1 none
    int32_t width = 0, height = 0;                          // the size the next grid is allocated with
    int32_t depthMode = 0;                       // 0 draw where the stored depth is greater, 1 less, 2 always
    float nearDepth = 0.01f, farDepth = 100.0f;  // the range of the perspective weights
    float tolerance = 0.001f;                    // alphas up to it draw nothing
};

struct RasterPoint {
    float x, y, depth;  // screen position in cells, depth
    float u, v;         // texture coordinates
};

// The size of grids allocated next; refused (false) while any grid exists.
bool rasterSetGridSize(SoftwareRaster* raster, int width, int height);
// Allocates a grid of the current size in the first free slot, which *slot
// receives; with no grid current the new one becomes current. False (nothing
// allocated) for a size outside 1 to 16,384 a side or with all 16 slots used.
bool rasterAllocateGrid(SoftwareRaster* raster, int* slot = nullptr);
// Makes the grid in that slot current; a free or unknown slot leaves none current.
void rasterSelectGrid(SoftwareRaster* raster, int slot);
// Every cell of the current grid becomes (value, depth).
void rasterClearGrid(SoftwareRaster* raster, uint32_t value, float depth);
// Option 1 sets the depth mode (0, 1 or 2); other options are ignored.
void rasterSetOption(SoftwareRaster* raster, int option, int value);
// The depth mode (option 1): 2 draws every covered cell.
void rasterSetBlendMode(SoftwareRaster* raster, int mode);
// Fills a triangle given counter-clockwise on screen (clockwise ones are back
// faces). With a texture of tw x th alpha bytes the source is white and
// texel / 255 its alpha (wrapping texture coordinates); with none it is
// black and opaque.
void rasterDrawTriangle(SoftwareRaster* raster, const RasterPoint& a, const RasterPoint& b, const RasterPoint& c,
                        const uint8_t* texture, int tw, int th);
// The value of cell (column, row) of the current grid; 0 outside it or with none current.
uint32_t rasterCellValue(const SoftwareRaster* raster, int column, int row);
// Frees every grid; none is current afterwards.
void rasterFreeGrids(SoftwareRaster* raster);
