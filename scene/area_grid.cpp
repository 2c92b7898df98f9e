// The sparse area grid: cells sized after the areas' median extent, and an
// open-addressing table from a cell's coordinates to its list of items.
#include "scene/area_grid.h"

#include <algorithm>
#include <cmath>

namespace {

bool finiteArea(double x0, double x1, double z0, double z1)
{
    return std::isfinite(x0) && std::isfinite(x1) && std::isfinite(z0) && std::isfinite(z1) && x0 <= x1 && z0 <= z1;
}

uint64_t slotHash(uint64_t key)
{
    uint64_t h = key * 0x9E3779B97F4A7C15ull;
    return h ^ (h >> 29);
}

}  // namespace

void AreaGrid::clear()
{
    dense_ = false;
    areas_.clear();
    all_.clear();
    unbounded_.clear();
    items_.clear();
    slots_.clear();
    slotMask_ = 0;
    cellSize_ = inverseCell_ = 1.0;
}

void AreaGrid::add(int32_t n, double x0, double x1, double z0, double z1)
{
    areas_.push_back({n, x0, x1, z0, z1, 0, 0, 0, 0, false});
}

void AreaGrid::addReach(int32_t n, float cx, float cz, float reach)
{
    // |dx| exceeds the computed distance by at most a few float roundings of
    // it; the relative margin covers those and the absolute one the double
    // sums here.
    const double r = reach > 0.0f ? (double)reach : 0.0;
    const double rx = r * (1.0 + 1e-4) + 1e-6 * std::fabs((double)cx) + 1e-30;
    const double rz = r * (1.0 + 1e-4) + 1e-6 * std::fabs((double)cz) + 1e-30;
    add(n, cx - rx, cx + rx, cz - rz, cz + rz);
}

AreaGrid::Slot* AreaGrid::slotFor(uint64_t key)
{
    for (uint64_t i = slotHash(key) & slotMask_;; i = (i + 1) & slotMask_) {
        Slot& s = slots_[i];
        if (s.begin < 0) {
            s = {key, 0, 0};
            return &s;
        }
        if (s.key == key) return &s;
    }
}

const AreaGrid::Slot* AreaGrid::findSlot(uint64_t key) const
{
    for (uint64_t i = slotHash(key) & slotMask_;; i = (i + 1) & slotMask_) {
        const Slot& s = slots_[i];
        if (s.begin < 0) return nullptr;
        if (s.key == key) return &s;
    }
}

void AreaGrid::cellItems(float x, float z, const Entry** begin, const Entry** end) const
{
    const int32_t cx = cellOf(x), cz = cellOf(z);
    if (dense_) {
        if (cx < denseX0_ || cz < denseZ0_ || (int64_t)cx - denseX0_ >= denseColumns_ ||
            (int64_t)cz - denseZ0_ >= denseRows_)
            return;
        const int64_t i = denseCell(cx, cz);
        *begin = items_.data() + cellStart_[(size_t)i];
        *end = items_.data() + cellStart_[(size_t)i + 1];
        return;
    }
    if (slots_.empty()) return;
    if (const Slot* s = findSlot(areaGridKey(cx, cz))) {
        *begin = items_.data() + s->begin;
        *end = items_.data() + s->end;
    }
}

void AreaGrid::finish()
{
    if (!std::is_sorted(areas_.begin(), areas_.end(), [](const Area& a, const Area& b) { return a.n < b.n; }))
        std::stable_sort(areas_.begin(), areas_.end(), [](const Area& a, const Area& b) { return a.n < b.n; });
    all_.clear();
    unbounded_.clear();
    items_.clear();
    slots_.clear();
    slotMask_ = 0;

    // Cells as large as the median area, so that a typical area touches at
    // most four; areas of no size use the spread of the areas instead.
    std::vector<double>& extents = extents_;
    extents.clear();
    double lowX = INFINITY, lowZ = INFINITY, highX = -INFINITY, highZ = -INFINITY;
    for (const Area& a : areas_) {
        all_.push_back(a.n);
        if (!finiteArea(a.x0, a.x1, a.z0, a.z1)) continue;
        extents.push_back(std::max(a.x1 - a.x0, a.z1 - a.z0));
        lowX = std::min(lowX, a.x0), highX = std::max(highX, a.x1);
        lowZ = std::min(lowZ, a.z0), highZ = std::max(highZ, a.z1);
    }
    cellSize_ = 1.0;
    if (!extents.empty()) {
        auto middle = extents.begin() + extents.size() / 2;
        std::nth_element(extents.begin(), middle, extents.end());
        const double spread = std::max(highX - lowX, highZ - lowZ) / std::sqrt((double)extents.size());
        if (*middle > 0.0 && std::isfinite(*middle)) cellSize_ = *middle;
        else if (spread > 0.0 && std::isfinite(spread)) cellSize_ = spread;
        // Small areas far apart: cells up to twice as large, about one area each.
        const double even = std::sqrt((highX - lowX) * (highZ - lowZ) / (double)extents.size());
        if (std::isfinite(even) && even > cellSize_) cellSize_ = std::min(even, 2.0 * cellSize_);
    }
    inverseCell_ = 1.0 / cellSize_;

    // First pass: each area's cells, and how many cells there can be at most.
    int64_t total = 0;
    for (Area& a : areas_) {
        a.inGrid = false;
        if (!finiteArea(a.x0, a.x1, a.z0, a.z1)) {
            unbounded_.push_back(a.n);
            continue;
        }
        a.cx0 = cellOf(a.x0), a.cx1 = cellOf(a.x1), a.cz0 = cellOf(a.z0), a.cz1 = cellOf(a.z1);
        const int64_t cells = ((int64_t)a.cx1 - a.cx0 + 1) * ((int64_t)a.cz1 - a.cz0 + 1);
        if (cells > kMaxCellsPerArea) {
            unbounded_.push_back(a.n);
            continue;
        }
        a.inGrid = true;
        total += cells;
    }
    dense_ = false;
    if (total == 0) return;

    // Areas that lie close together get a dense table of cells over their
    // bounds; areas spread far apart the hashed one.
    int64_t gx0 = INT32_MAX, gx1 = INT32_MIN, gz0 = INT32_MAX, gz1 = INT32_MIN, inGrid = 0;
    for (const Area& a : areas_) {
        if (!a.inGrid) continue;
        ++inGrid;
        gx0 = std::min<int64_t>(gx0, a.cx0), gx1 = std::max<int64_t>(gx1, a.cx1);
        gz0 = std::min<int64_t>(gz0, a.cz0), gz1 = std::max<int64_t>(gz1, a.cz1);
    }
    const int64_t columns = gx1 - gx0 + 1, rows = gz1 - gz0 + 1;
    if (columns * rows <= kDenseCellsPerArea * inGrid + kDenseCellsExtra) {
        dense_ = true;
        denseX0_ = (int32_t)gx0, denseZ0_ = (int32_t)gz0;
        denseColumns_ = (int32_t)columns, denseRows_ = (int32_t)rows;
        cellStart_.assign((size_t)(columns * rows + 1), 0);
        for (const Area& a : areas_) {
            if (!a.inGrid) continue;
            for (int32_t cx = a.cx0; cx <= a.cx1; ++cx)
                for (int32_t cz = a.cz0; cz <= a.cz1; ++cz) ++cellStart_[(size_t)denseCell(cx, cz) + 1];
        }
        for (size_t i = 1; i < cellStart_.size(); ++i) cellStart_[i] += cellStart_[i - 1];
        cursor_.assign(cellStart_.begin(), cellStart_.end() - 1);
        items_.resize((size_t)cellStart_.back());
        for (const Area& a : areas_) {
            if (!a.inGrid) continue;
            for (int32_t cx = a.cx0; cx <= a.cx1; ++cx)
                for (int32_t cz = a.cz0; cz <= a.cz1; ++cz)
                    items_[(size_t)cursor_[(size_t)denseCell(cx, cz)]++] = {a.n, a.x0, a.x1, a.z0, a.z1};
        }
        return;
    }

    uint64_t capacity = 16;
    while (capacity < (uint64_t)(2 * total)) capacity *= 2;
    slots_.assign(capacity, Slot{0, -1, 0});
    slotMask_ = capacity - 1;

    // Count the items of each cell (in end), then give each cell its range
    // and fill it in the items' order.
    for (const Area& a : areas_) {
        if (!a.inGrid) continue;
        for (int32_t cx = a.cx0; cx <= a.cx1; ++cx)
            for (int32_t cz = a.cz0; cz <= a.cz1; ++cz) ++slotFor(areaGridKey(cx, cz))->end;
    }
    int32_t running = 0;
    for (Slot& s : slots_) {
        if (s.begin < 0) continue;
        const int32_t count = s.end;
        s.begin = s.end = running;
        running += count;
    }
    items_.resize((size_t)running);
    for (const Area& a : areas_) {
        if (!a.inGrid) continue;
        for (int32_t cx = a.cx0; cx <= a.cx1; ++cx)
            for (int32_t cz = a.cz0; cz <= a.cz1; ++cz) {
                Slot* s = slotFor(areaGridKey(cx, cz));
                items_[(size_t)s->end++] = {a.n, a.x0, a.x1, a.z0, a.z1};
            }
    }
}
