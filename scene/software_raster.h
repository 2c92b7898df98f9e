// The software triangle rasteriser of the lighting precalculation, as the
// plant silhouettes use it: one grid of cells, each a packed colour and a
// depth, triangles drawn with an 8-bit texture in the blend-over mode (white
// over the cell by the texel's value, depth test off). Each call works on the
// rasteriser record it is given.
#pragma once

#include <cstdint>
#include <vector>

struct SoftwareRaster {
    int32_t width = 0, height = 0;
    std::vector<uint32_t> colour;  // packed 0xAARRGGBB, one per cell
    std::vector<float> depth;
    int32_t blendMode = 0;
};

struct RasterPoint {
    float x, y, depth;  // screen position in cells, depth
    float u, v;         // texture coordinates
};

void rasterSetGridSize(SoftwareRaster* raster, int width, int height);
// Allocates the grid of the current size; false for a size outside 1 to 16,384 a side.
bool rasterAllocateGrid(SoftwareRaster* raster);
void rasterClearGrid(SoftwareRaster* raster, uint32_t value, float depth);
void rasterSetBlendMode(SoftwareRaster* raster, int mode);
// Draws a triangle over the cells whose centres it covers; the texture of
// tw x th bytes is sampled at the nearest texel with wrap-round.
void rasterDrawTriangle(SoftwareRaster* raster, const RasterPoint& a, const RasterPoint& b, const RasterPoint& c,
                        const uint8_t* texture, int tw, int th);
// The packed value of cell (column, row); 0 outside the grid.
uint32_t rasterCellValue(const SoftwareRaster* raster, int column, int row);
void rasterFreeGrids(SoftwareRaster* raster);
