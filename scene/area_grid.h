// Numbered areas in x and z found by point: a sparse grid of square cells,
// each listing the areas that touch it, for lookups that would otherwise
// test every object of a table against a point.
#pragma once

#include <cstdint>
#include <vector>

// Items are added in increasing number with a closed area [x0, x1] x [z0, z1]
// that holds every point the item's own test may accept; finish() sorts them
// into cells. An area with a bound that is not finite, an inverted one and
// one over more than kMaxCellsPerArea cells stays out of the grid and is
// offered for every point. A point with a NaN coordinate is offered every
// item. Since the cell of a coordinate grows with it, a point inside an area
// always falls in one of that area's cells, so the items offered for a point
// are all whose area holds it (and the ones kept out of the grid).
class AreaGrid {
public:
    static constexpr int64_t kMaxCellsPerArea = 64;
    // A dense table of cells while it has at most this many cells per area
    // (plus the extra); a hashed one of the used cells beyond.
    static constexpr int64_t kDenseCellsPerArea = 8;
    static constexpr int64_t kDenseCellsExtra = 256;

    // Forgets every item (the storage stays for the next build).
    void clear();
    void add(int32_t n, double x0, double x1, double z0, double z1);
    // Adds item n with the square that holds every point whose distance from
    // the centre, computed in float as sqrt(dx*dx + dy*dy + dz*dz), is below
    // reach (its margin covers the float roundings); a reach that is not
    // positive accepts no point and keeps only the centre.
    void addReach(int32_t n, float cx, float cz, float reach);
    void finish();

    // Calls f(n) for every item that may hold (x, z), each once and in
    // increasing number, until f returns true.
    template <class F>
    void visit(float x, float z, F&& f) const;

    double cellSize() const { return cellSize_; }
    bool dense() const { return dense_; }
    // Items kept out of the grid (offered for every point).
    int32_t unboundedCount() const { return (int32_t)unbounded_.size(); }

private:
    struct Area {
        int32_t n;
        double x0, x1, z0, z1;
        int32_t cx0, cx1, cz0, cz1;  // its cells, set by finish()
        bool inGrid;
    };
    struct Slot {
        uint64_t key;
        int32_t begin;  // -1: empty slot
        int32_t end;
    };

    int32_t cellOf(double v) const;
    int64_t denseCell(int32_t cx, int32_t cz) const
    {
        return ((int64_t)cx - denseX0_) * denseRows_ + ((int64_t)cz - denseZ0_);
    }
    // An item of a cell's list, with its area.
    struct Entry {
        int32_t n;
        double x0, x1, z0, z1;
    };
    // The cell's items [*begin, *end) (both null without items).
    void cellItems(float x, float z, const Entry** begin, const Entry** end) const;
    Slot* slotFor(uint64_t key);
    const Slot* findSlot(uint64_t key) const;

    std::vector<Area> areas_;
    std::vector<int32_t> all_;        // every item, for NaN points
    std::vector<int32_t> unbounded_;  // items kept out of the grid
    std::vector<Entry> items_;        // the cells' lists, one after another
    std::vector<Slot> slots_;         // open-addressing table of the used cells
    std::vector<int32_t> cellStart_;  // dense table: cell i's items start at cellStart_[i]
    std::vector<int32_t> cursor_;     // finish()'s fill positions
    bool dense_ = false;
    int32_t denseX0_ = 0, denseZ0_ = 0, denseColumns_ = 0, denseRows_ = 0;
    std::vector<double> extents_;  // finish()'s scratch
    uint64_t slotMask_ = 0;
    double cellSize_ = 1.0;
    double inverseCell_ = 1.0;
};

// Cell coordinates are clamped to 2^30 before they become integers, so that
// far or infinite coordinates stay defined (and still grow with the value);
// rounding towards zero and then down for negative fractions is floor
// (without a library call).
inline int32_t AreaGrid::cellOf(double v) const
{
    constexpr double kCellLimit = 1073741824.0;
    double t = v * inverseCell_;
    t = t < -kCellLimit ? -kCellLimit : (t > kCellLimit ? kCellLimit : t);
    const int32_t i = (int32_t)t;
    return (double)i > t ? i - 1 : i;
}

inline uint64_t areaGridKey(int32_t cx, int32_t cz) { return (uint64_t)(uint32_t)cx << 32 | (uint32_t)cz; }

template <class F>
void AreaGrid::visit(float x, float z, F&& f) const
{
    if (x != x || z != z) {
        for (const int32_t n : all_)
            if (f(n)) return;
        return;
    }
    const int32_t* u = unbounded_.data();
    const int32_t* uEnd = u + unbounded_.size();
    const Entry* c = nullptr;
    const Entry* cEnd = nullptr;
    cellItems(x, z, &c, &cEnd);
    const double px = x, pz = z;
    for (;;) {
        // A cell's item whose own area misses the point is passed over.
        while (c != cEnd && !(c->x0 <= px && px <= c->x1 && c->z0 <= pz && pz <= c->z1)) ++c;
        if (c == cEnd && u == uEnd) return;
        const int32_t n = (u == uEnd || (c != cEnd && c->n < *u)) ? (c++)->n : *u++;
        if (f(n)) return;
    }
}
