// The software rasteriser: vertices rotated so the top one comes first, the
// triangle split at its middle vertex into an upper and a lower part, edges
// stepped one row at a time and spans filled cell by cell.
#include "scene/software_raster.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Draws triangles on the CPU into the current grid, blending the colour of covered cells and
// keeping their depth. The size is set first, then a grid is allocated, then cleared to a starting
// depth, and then drawn to and read. rasterDrawTriangle walks a left and a right Edge down the
// rows and hands each row to rasterSpan. Depth and texture coordinates are carried across a span
// multiplied by a weight and divided by it again in each cell.
struct Vertex {
    int x, y;
    float z, u, v;
};

// Position, depth and texture coordinates along one edge, one row at a time.
struct Edge {
    float x, z, u, v;
    float dx, dz, du, dv;
    void start(const Vertex& from, const Vertex& to)
    {
        x = float(from.x), z = from.z, u = from.u, v = from.v;
        const float dy = float(to.y - from.y);
        // A flat edge (dy 0) steps by the whole difference.
        const float k = dy < 1.0f ? 1.0f : 1.0f / dy;
        dx = (float(to.x) - x) * k, dz = (to.z - z) * k, du = (to.u - u) * k, dv = (to.v - v) * k;
    }
    void advance(float rows) { x += dx * rows, z += dz * rows, u += du * rows, v += dv * rows; }
};

// Linear in 1 / z, with 0 at nearDepth and 1 at farDepth: for 0.01 and 100, a z of 0.02 gives (50
// - 100) / (0.01 - 100), about 0.5.
float perspectiveWeight(const SoftwareRaster* raster, float z)
{
    return (1.0f / z - 1.0f / raster->nearDepth) / (1.0f / raster->farDepth - 1.0f / raster->nearDepth);
}

// The % operator keeps the sign of v, so a negative remainder is moved up by n: -3 with n 8 gives
// 5.
int wrap(int v, int n)
{
    int r = v % n;
    return r < 0 ? r + n : r;
}

struct Texture {
    const uint8_t* texels;
    int width, height;
};

void rasterSpan(const SoftwareRaster* raster, RasterGrid* grid, const Texture& texture, int row, int xStart, int xEnd,
                const Edge& left, const Edge& right)
{
    if (row < 0 || row >= grid->height || xStart >= grid->width || xEnd <= 0) return;
    const int first = std::max(xStart, 0);
    const int count = std::min(grid->width, xEnd) - first;
    if (count <= 0) return;
    const float wL = perspectiveWeight(raster, left.z), wR = perspectiveWeight(raster, right.z);
    // Each interpolant starts at its left value in the first drawn cell and
    // steps by its whole range over the drawn cells, clipped or not.
    float w = wL, zw = left.z * wL, uw = left.u * wL, vw = left.v * wL;
    const float n = float(count);
    const float dw = (wR - wL) / n, dzw = (right.z * wR - zw) / n, duw = (right.u * wR - uw) / n,
                dvw = (right.v * wR - vw) / n;
    RasterCell* cell = grid->cells.data() + size_t(row) * size_t(grid->width) + size_t(first);
    for (int k = 0; k < count; k++, cell++, w += dw, zw += dzw, uw += duw, vw += dvw) {
        if (w == 0.0f || !std::isfinite(w)) continue;  // no depth can be recovered from a zero weight
        const float d = zw / w;
        // The negated test drops NaN as well as depths of 0 or less.
        if (!(d > 0.0f)) continue;
        float a = 1.0f, source = 0.0f;
        if (texture.texels) {
            const float u = uw / w, v = vw / w;
            if (!std::isfinite(u) || !std::isfinite(v)) continue;
            const float fu = float(texture.width) * u, fv = float(texture.height) * v;
            // Converting a float outside the range of int is undefined; 2e9 stays under the limit
            // of 2147483647.
            if (std::fabs(fu) > 2e9f || std::fabs(fv) > 2e9f) continue;
            const int tc = wrap(int(fu), texture.width), tr = wrap(int(fv), texture.height);
            a = float(texture.texels[size_t(tr) * size_t(texture.width) + size_t(tc)]) / 255.0f;
            source = 1.0f;
        }
        bool pass = true;
        if (raster->depthMode == 0) pass = cell->depth > d;
        else if (raster->depthMode == 1) pass = cell->depth < d;
        // Skips the depth write too, so a see-through texel does not hide what is drawn behind it
        // later.
        if (!pass || !(a > raster->tolerance)) continue;
        int32_t value = 0;
        for (int shift = 0; shift <= 16; shift += 8) {
            const float old = float((uint32_t(cell->value) >> shift) & 0xffu) / 255.0f;
            // Moves the old channel towards the source by a: an old value of 100 under a white
            // texel of alpha 128 gives 177.8, cut to 177.
            const int channel = int(((1.0f - a) * old + a * source) * 255.0f);
            value |= int32_t(std::clamp(channel, 0, 255)) << shift;
        }
        cell->value = value;
        cell->depth = d;
    }
}

bool validPoint(const RasterPoint& p)
{
    // The 1e9 bound keeps the later conversion to int defined and lets the difference of two
    // coordinates, at most 2e9, fit an int.
    return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.depth) && std::fabs(p.x) < 1e9f &&
           std::fabs(p.y) < 1e9f;
}

}  // namespace

bool rasterSetGridSize(SoftwareRaster* raster, int width, int height)
{
    for (const auto& grid : raster->grids)
        if (grid) return false;  // grids keep their size: a resize would mismatch them
    raster->width = width;
    raster->height = height;
    return true;
}

bool rasterAllocateGrid(SoftwareRaster* raster, int* slot)
{
    const int w = raster->width, h = raster->height;
    if (w < 1 || h < 1 || w > kRasterMaxSide || h > kRasterMaxSide) return false;
    if (size_t(w) > std::numeric_limits<size_t>::max() / sizeof(RasterCell) / size_t(h)) return false;
    for (int s = 0; s < kRasterBufferSlots; s++) {
        if (raster->grids[s]) continue;
        auto grid = std::make_unique<RasterGrid>();
        grid->width = w;
        grid->height = h;
        // Fresh cells have depth 0, which is never greater than a drawn depth, so mode 0 draws
        // nothing until rasterClearGrid sets a larger one.
        grid->cells.assign(size_t(w) * size_t(h), RasterCell{0, 0.0f});
        raster->grids[s] = std::move(grid);
        if (raster->current < 0) raster->current = s;
        if (slot) *slot = s;
        return true;
    }
    return false;
}

void rasterSelectGrid(SoftwareRaster* raster, int slot)
{
    raster->current = slot >= 0 && slot < kRasterBufferSlots && raster->grids[slot] ? slot : -1;
}

static RasterGrid* currentGrid(const SoftwareRaster* raster)
{
    if (raster->current < 0 || raster->current >= kRasterBufferSlots) return nullptr;
    return raster->grids[raster->current].get();
}

void rasterClearGrid(SoftwareRaster* raster, uint32_t value, float depth)
{
    if (RasterGrid* grid = currentGrid(raster))
        std::fill(grid->cells.begin(), grid->cells.end(), RasterCell{int32_t(value), depth});
}

void rasterSetOption(SoftwareRaster* raster, int option, int value)
{
    if (option == 1) raster->depthMode = value;
}

void rasterSetBlendMode(SoftwareRaster* raster, int mode) { rasterSetOption(raster, 1, mode); }

void rasterDrawTriangle(SoftwareRaster* raster, const RasterPoint& a, const RasterPoint& b, const RasterPoint& c,
                        const uint8_t* texture, int tw, int th)
{
    RasterGrid* grid = currentGrid(raster);
    if (!grid) return;
    if (!validPoint(a) || !validPoint(b) || !validPoint(c)) return;
    // A vertex at or behind depth 0 has no perspective weight.
    if (!(a.depth > 0.0f) || !(b.depth > 0.0f) || !(c.depth > 0.0f)) return;
    const Texture tex{texture && tw > 0 && th > 0 ? texture : nullptr, tw, th};
    const RasterPoint* p[3] = {&a, &b, &c};
    // Finds the vertex with the smallest y, the earlier one on a tie. Taking the other two in
    // cyclic order keeps the winding that the back-face test relies on.
    int first = 2;
    if (a.y <= b.y && a.y <= c.y) first = 0;
    else if (b.y < a.y && b.y <= c.y) first = 1;
    Vertex v[3];
    for (int k = 0; k < 3; k++) {
        const RasterPoint& q = *p[(first + k) % 3];
        v[k] = {int(q.x), int(q.y), q.depth, q.u, q.v};
    }
    const Vertex &A = v[0], &B = v[1], &C = v[2];
    // Twice the signed area: A (5, 0), B (10, 10), C (0, 10) gives 50 + 50 = 100 and is drawn,
    // while swapping B and C gives -100. Each product can reach 4e18, hence 64 bits.
    const int64_t cross = int64_t(B.x - A.x) * (C.y - A.y) - int64_t(B.y - A.y) * (C.x - A.x);
    if (cross < 0) return;  // clockwise on screen: a back face
    // The vertex order was picked on the untruncated y; truncation keeps it.
    const bool middleIsB = B.y <= C.y;
    const Vertex& M = middleIsB ? B : C;
    const Vertex& bottom = middleIsB ? C : B;
    // C lies on the left of A and B on its right.
    Edge left, right;
    left.start(A, C);
    right.start(A, B);
    // Covers fromRow up to toRow - 1, so the middle vertex's row belongs to the lower part alone
    // and is not blended twice.
    auto drawRows = [&](int fromRow, int toRow) {
        int row = fromRow;
        if (row < 0) {
            // Rows above the grid are passed in one step: -5 to 3 skips 5 rows, while -5 to -2
            // skips 3 and draws none.
            const int skipped = std::min(toRow, 0) - row;
            left.advance(float(skipped));
            right.advance(float(skipped));
            row += skipped;
        }
        for (; row < toRow && row < grid->height; row++) {
            rasterSpan(raster, grid, tex, row, int(left.x), int(right.x + 0.5f), left, right);
            left.advance(1.0f);
            right.advance(1.0f);
        }
    };
    drawRows(A.y, M.y);
    // Only the edge that ended at the middle vertex is restarted; the long one carries on from
    // where the upper part left it.
    if (middleIsB) right.start(B, C);
    else left.start(C, B);
    drawRows(M.y, bottom.y);
}

uint32_t rasterCellValue(const SoftwareRaster* raster, int column, int row)
{
    const RasterGrid* grid = currentGrid(raster);
    if (!grid || column < 0 || row < 0 || column >= grid->width || row >= grid->height) return 0;
    return uint32_t(grid->cells[size_t(row) * size_t(grid->width) + size_t(column)].value);
}

void rasterFreeGrids(SoftwareRaster* raster)
{
    for (auto& grid : raster->grids) grid.reset();
    raster->current = -1;
}
