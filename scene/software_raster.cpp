// The rasteriser contract the plant silhouettes need: cell-centre coverage,
// barycentric texture coordinates, nearest texels with wrap-round and the
// blend of white over the cell by the texel's value.
#include "scene/software_raster.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int kMaxSide = 16384;

float edge(float ax, float ay, float bx, float by, float px, float py)
{
    return (bx - ax) * (py - ay) - (by - ay) * (px - ax);
}

int wrap(int v, int n)
{
    int r = v % n;
    return r < 0 ? r + n : r;
}

uint32_t blendWhite(uint32_t old, float coverage)
{
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        float channel = float((old >> shift) & 0xff);
        int v = int(channel * (1.0f - coverage) + 255.0f * coverage);
        out |= uint32_t(std::clamp(v, 0, 255)) << shift;
    }
    return out;
}

}  // namespace

void rasterSetGridSize(SoftwareRaster* raster, int width, int height)
{
    raster->width = width;
    raster->height = height;
}

bool rasterAllocateGrid(SoftwareRaster* raster)
{
    if (raster->width < 1 || raster->height < 1 || raster->width > kMaxSide || raster->height > kMaxSide) return false;
    size_t cells = size_t(raster->width) * raster->height;
    raster->colour.assign(cells, 0);
    raster->depth.assign(cells, 0.0f);
    return true;
}

void rasterClearGrid(SoftwareRaster* raster, uint32_t value, float depth)
{
    std::fill(raster->colour.begin(), raster->colour.end(), value);
    std::fill(raster->depth.begin(), raster->depth.end(), depth);
}

void rasterSetBlendMode(SoftwareRaster* raster, int mode) { raster->blendMode = mode; }

void rasterDrawTriangle(SoftwareRaster* raster, const RasterPoint& a, const RasterPoint& b, const RasterPoint& c,
                        const uint8_t* texture, int tw, int th)
{
    if (raster->colour.empty() || !texture || tw < 1 || th < 1) return;
    const float area = edge(a.x, a.y, b.x, b.y, c.x, c.y);
    if (area == 0.0f || !std::isfinite(area)) return;
    float minX = std::min({a.x, b.x, c.x}), maxX = std::max({a.x, b.x, c.x});
    float minY = std::min({a.y, b.y, c.y}), maxY = std::max({a.y, b.y, c.y});
    if (!std::isfinite(minX) || !std::isfinite(maxX) || !std::isfinite(minY) || !std::isfinite(maxY)) return;
    int x0 = std::max(0, int(std::floor(minX))), x1 = std::min(raster->width - 1, int(std::ceil(maxX)));
    int y0 = std::max(0, int(std::floor(minY))), y1 = std::min(raster->height - 1, int(std::ceil(maxY)));
    for (int y = y0; y <= y1; y++)
        for (int x = x0; x <= x1; x++) {
            float px = float(x) + 0.5f, py = float(y) + 0.5f;
            float wa = edge(b.x, b.y, c.x, c.y, px, py) / area;
            float wb = edge(c.x, c.y, a.x, a.y, px, py) / area;
            float wc = edge(a.x, a.y, b.x, b.y, px, py) / area;
            if (wa < 0.0f || wb < 0.0f || wc < 0.0f) continue;
            float u = wa * a.u + wb * b.u + wc * c.u, v = wa * a.v + wb * b.v + wc * c.v;
            if (!std::isfinite(u) || !std::isfinite(v)) continue;
            int tx = wrap(int(std::floor(std::fmod(u, 1.0f) * float(tw))), tw);
            int ty = wrap(int(std::floor(std::fmod(v, 1.0f) * float(th))), th);
            float coverage = float(texture[size_t(ty) * tw + tx]) / 255.0f;
            size_t cell = size_t(y) * raster->width + x;
            raster->colour[cell] = blendWhite(raster->colour[cell], coverage);
        }
}

uint32_t rasterCellValue(const SoftwareRaster* raster, int column, int row)
{
    if (column < 0 || row < 0 || column >= raster->width || row >= raster->height || raster->colour.empty()) return 0;
    return raster->colour[size_t(row) * raster->width + column];
}

void rasterFreeGrids(SoftwareRaster* raster)
{
    raster->colour.clear();
    raster->colour.shrink_to_fit();
    raster->depth.clear();
    raster->depth.shrink_to_fit();
}
