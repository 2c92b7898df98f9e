// Voxel volume slots as scripts fill, combine, morph and polygonise them.
#include "procgen/volume_grids.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "mesh/mesh_placement.h"
#include "mesh/texture_mapping.h"

// Lets scripts create, fill and combine byte grids held in slots, then turns blends of two grids
// into a mesh through the polygoniser. The filling, combining and reading functions go through
// volumeGrid, which checks the slot and hands out its grid and resolution. Interpolation and
// stepwise morphing both write their blend into volumeWorkBuffer, and polygonizeWork builds the
// mesh from that buffer and places it. A stepwise morph keeps its progress in volumeState and must
// begin with step 0 or 255. The blend table stays zero until resetVolumeState or a bank read fills
// it.
VolumeScriptState volumeState = {{}, 0, 0, false, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}};

namespace {

constexpr float kVolumePolygonTolerance = 0.0001f;

size_t cellsOf(int rez) { return size_t(int64_t(rez) * rez * rez); }

// Truncation toward zero of a script coordinate, kept within +-2^20 (far
// outside any grid) so that no conversion overflows.
int64_t truncated(float v)
{
    // NaN is the one value unequal to itself; converting it to an integer would be undefined, so
    // it becomes 0.
    if (!(v == v)) return 0;
    return int64_t(std::clamp(v, -1048576.0f, 1048576.0f));
}

// The result lies in 0 to rez - 1. A caller that uses it as an exclusive upper bound therefore
// stops at cell rez - 2 at the latest.
int clampCell(float v, int rez) { return int(std::clamp<int64_t>(truncated(v), 0, rez - 1)); }

ErlSlot* slotAt(int n) { return isVolumeSlot(n) ? &erlSlots[n] : nullptr; }

// Keeps the slot's resolution and corners. A slot without a grid is recognised by its null voxels
// pointer, not by n.
void freeGrid(ErlSlot* s)
{
    delete[] s->voxels;
    s->voxels = nullptr;
}

// A new zeroed grid of rez^3 bytes for the slot; false (slot unchanged) when
// rez is out of range or memory runs out.
bool allocateGrid(ErlSlot* s, int rez)
{
    if (rez < 1 || rez > kVolumeMaxResolution) return false;
    uint8_t* grid = new (std::nothrow) uint8_t[cellsOf(rez)]();
    if (!grid) return false;
    // The old grid goes only after the new one exists, so a failed allocation costs the script
    // nothing.
    freeGrid(s);
    s->voxels = grid;
    s->n = rez;
    return true;
}

VoxelVolume* polygoniser()
{
    if (!voxelVolume) constructVoxelVolume();
    return voxelVolume;
}

// With the flag cleared, morphVolumeStep refuses middle steps until step 0 or 255 has refilled the
// working grid.
void forgetMorph() { volumeState.morphReady = false; }

Vector3 lerp(Vector3 a, Vector3 b, float t)
{
    return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t};
}

// The two morph slots: grids of one resolution that the shared resolution
// (when set) allows; their resolution, else 0.
int pairResolution(int k1, int k2)
{
    int r1 = 0, r2 = 0;
    if (!volumeGrid(k1, &r1) || !volumeGrid(k2, &r2) || r1 != r2) return 0;
    if (volumeResolution != -1 && volumeResolution != r1) return 0;
    return r1;
}

// Expects the working grid to be filled already. It reads that grid without changing it, so a
// stepwise morph can go on from the same cells at the next call.
int polygonizeWork(int rez, Vector3 mini, Vector3 maxi, float division, int texture)
{
    VoxelVolume* v = polygoniser();
    // The polygoniser indexes rez^3 bytes through a bare pointer, so a buffer of another size must
    // not be bound.
    if (volumeWorkBuffer.size() != cellsOf(rez)) return 0;
    volumBind(v, volumeWorkBuffer.data(), rez);
    volumSetPotential(v, volumeIso, kVolumePolygonTolerance);
    // Must come before volumResetGrid, which derives the number of cells per axis from this size
    // and the bound resolution.
    v->cellSize = division;
    volumResetGrid(v);
    const int cells = polygonizeVolume(v);
    v->voxels = nullptr;  // the working grid may go before the next build
    MeshObject* m = &v->mesh;
    if (!v->meshBuilt || !m->vertices) return cells;
    const float n = float(rez);
    // Vertices arrive in voxel units. With n = 64 and a box from -1 to 1 the scale is 2 / 64 =
    // 0.03125, so a vertex at 32 lands on 32 x 0.03125 - 1 = 0.
    const Vector3 scale{(maxi.x - mini.x) / n, (maxi.y - mini.y) / n, (maxi.z - mini.z) / n};
    for (int i = 0; i < m->vertexCount; i++) {
        Vector3& p = m->vertices[i].pos;
        p = Vector3{p.x * scale.x + mini.x, p.y * scale.y + mini.y, p.z * scale.z + mini.z};
    }
    for (int f = 0; f < m->faceCount; f++) {
        m->faces[f].select = 0;
        m->faces[f].texture = int16_t(texture);
    }
    // An empty mesh has no mean, so the previous volume position stays. A mean that is not finite
    // is likewise kept out of volumeState.
    if (m->vertexCount > 0) {
        const Vector3 mean = getVerticesMean(m);
        if (std::isfinite(mean.x) && std::isfinite(mean.y) && std::isfinite(mean.z)) volumeState.position = mean;
        centerObjectOnMean(m);
        mapperSpherical(m);
    }
    // Scaling follows the centring, so the mesh grows or shrinks about its mean and not about a
    // corner of the box.
    const Vector3 s = volumeState.scale;
    for (int i = 0; i < m->vertexCount; i++) {
        Vector3& p = m->vertices[i].pos;
        p = Vector3{p.x * s.x, p.y * s.y, p.z * s.z};
    }
    m->position = volumeState.position;
    m->rotation = volumeState.rotation;
    return cells;
}

// The banks' own copies.
struct SlotCopy {
    int32_t n = 0;
    Vector3 minCorner{}, maxCorner{};
    bool hasGrid = false;
    std::vector<uint8_t> grid;
};
// Holds what storeVolumeBank saves. The position, rotation, scale and morph progress in
// volumeState are not part of it, so reading a bank leaves the placement as it was.
struct BankCopy {
    SlotCopy slots[kVolumeSlots];
    std::vector<uint8_t> work;
    uint8_t blend[256][256];
    int32_t resolution = -1;
    float iso = kVolumeStartIso;
};
std::unique_ptr<BankCopy> volumeBankCopies[kVolumeBanks];

}  // namespace

bool isVolumeSlot(int n) { return n >= 0 && n < kVolumeSlots; }

// The pointer leads into the slot itself and dies when the slot is recreated, freed or read from a
// bank. On failure *rez is left untouched.
uint8_t* volumeGrid(int n, int* rez)
{
    ErlSlot* s = slotAt(n);
    if (!s || !s->voxels || s->n < 1) return nullptr;
    if (rez) *rez = s->n;
    return s->voxels;
}

// Unlike newVolume, this neither checks nor sets the shared resolution and leaves the working grid
// alone.
bool createVolumeGrid(int n, int rez, Vector3 mini, Vector3 maxi)
{
    ErlSlot* s = slotAt(n);
    if (!s || !allocateGrid(s, rez)) return false;
    s->minCorner = mini;
    s->maxCorner = maxi;
    return true;
}

bool clearVolumeGrid(int n)
{
    int rez = 0;
    uint8_t* g = volumeGrid(n, &rez);
    if (!g) return false;
    std::memset(g, 0, cellsOf(rez));
    return true;
}

// The corners may come in either order. At resolution 16, a box from 2.7 to 20 on one axis gives
// lo = 2 and hi = 15, so cells 2 to 14 are filled. An axis where lo equals hi fills nothing, yet
// the call still returns true.
bool fillVolumeCube(int n, Vector3 a, Vector3 b, uint8_t value)
{
    int rez = 0;
    uint8_t* g = volumeGrid(n, &rez);
    if (!g) return false;
    const float av[3] = {a.x, a.y, a.z}, bv[3] = {b.x, b.y, b.z};
    int lo[3], hi[3];
    for (int k = 0; k < 3; k++) {
        lo[k] = clampCell(std::min(av[k], bv[k]), rez);
        hi[k] = clampCell(std::max(av[k], bv[k]), rez);
    }
    const size_t r = size_t(rez);
    // Cells lie with x running fastest, then y, then z: at resolution 10, cell (3, 2, 1) has index
    // 3 + 10 x (2 + 10 x 1) = 123.
    for (int z = lo[2]; z < hi[2]; z++)
        for (int y = lo[1]; y < hi[1]; y++)
            for (int x = lo[0]; x < hi[0]; x++) g[size_t(x) + r * (size_t(y) + r * size_t(z))] = value;
    return true;
}

// Walks the box around the ball, cut to the grid, and tests the distance per cell. A radius of
// zero or less gives an empty box.
bool fillVolumeSphere(int n, Vector3 centre, int radius, uint8_t value)
{
    int rez = 0;
    uint8_t* g = volumeGrid(n, &rez);
    if (!g) return false;
    const int64_t c[3] = {truncated(centre.x), truncated(centre.y), truncated(centre.z)};
    const int64_t R = radius;
    int lo[3], hi[3];
    for (int k = 0; k < 3; k++) {
        lo[k] = int(std::clamp<int64_t>(c[k] - R, 0, rez - 1));
        hi[k] = int(std::clamp<int64_t>(c[k] + R, 0, rez - 1));
    }
    const size_t r = size_t(rez);
    for (int z = lo[2]; z < hi[2]; z++)
        for (int y = lo[1]; y < hi[1]; y++)
            for (int x = lo[0]; x < hi[0]; x++) {
                const double dx = double(x - c[0]), dy = double(y - c[1]), dz = double(z - c[2]);
                // The comparison is strict: radius 2 around 5 fills cells 4 to 6 along an axis
                // through the centre, since cell 3 is exactly 2 away.
                if (double(radius) > std::sqrt(dx * dx + dy * dy + dz * dz))
                    g[size_t(x) + r * (size_t(y) + r * size_t(z))] = value;
            }
    return true;
}

// The target may also be one of the sources, because both source cells are read before the target
// cell is written.
bool combineVolumeGrids(int n, int a, int b, VolumeBool op)
{
    int rn = 0, ra = 0, rb = 0;
    uint8_t* gn = volumeGrid(n, &rn);
    const uint8_t* ga = volumeGrid(a, &ra);
    const uint8_t* gb = volumeGrid(b, &rb);
    if (!gn || !ga || !gb || ra != rn || rb != rn) return false;
    const size_t count = cellsOf(rn);
    for (size_t i = 0; i < count; i++) {
        const int x = ga[i], y = gb[i];
        int v = 0;
        // For x = 200 and y = 100, Add saturates to 255, AddStrict averages to 150, Sub gives 100
        // and SubStrict gives 0, as any nonzero y clears the cell.
        switch (op) {
        case VolumeBool::Add: v = std::min(x + y, 255); break;
        case VolumeBool::AddStrict: v = (x + y) / 2; break;
        case VolumeBool::Sub: v = std::max(x - y, 0); break;
        case VolumeBool::SubStrict: v = y != 0 ? 0 : x; break;
        }
        gn[i] = uint8_t(v);
    }
    return true;
}

// Returns 0 on success. The first success fixes the shared resolution, and later calls must match
// it until it is set back to -1.
int newVolume(int n, int rez)
{
    ErlSlot* s = slotAt(n);
    if (!s || rez < 1 || rez > kVolumeMaxResolution) return -1;
    if (volumeResolution != -1 && volumeResolution != rez) return -1;
    // The working grid is allocated first and swapped in last. allocateGrid replaces the slot's
    // grid at once, so nothing that can fail may follow it.
    std::vector<uint8_t> work;
    try {
        work.assign(cellsOf(rez), 0);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    if (!allocateGrid(s, rez)) return -1;
    volumeWorkBuffer.swap(work);
    forgetMorph();
    volumeResolution = rez;
    s->minCorner = Vector3{-1, -1, -1};
    s->maxCorner = Vector3{1, 1, 1};
    return 0;
}

// Zero also answers for a bad slot or a cell outside the grid, so it does not prove that an empty
// cell exists there.
int peekVolume(int n, int x, int y, int z)
{
    int rez = 0;
    const uint8_t* g = volumeGrid(n, &rez);
    if (!g || x < 0 || y < 0 || z < 0 || x >= rez || y >= rez || z >= rez) return 0;
    const size_t r = size_t(rez);
    return g[size_t(x) + r * (size_t(y) + r * size_t(z))];
}

void pokeVolume(int n, int x, int y, int z, int value)
{
    int rez = 0;
    uint8_t* g = volumeGrid(n, &rez);
    if (!g || x < 0 || y < 0 || z < 0 || x >= rez || y >= rez || z >= rez) return;
    const size_t r = size_t(rez);
    // Keeps the low eight bits: 256 is stored as 0 and -1 as 255.
    g[size_t(x) + r * (size_t(y) + r * size_t(z))] = uint8_t(value & 0xFF);
}

// The end point is not drawn, and two points in the same cell draw nothing as m is 0. From (0, 0,
// 0) to (4, 2, 0), m is 4 and the samples are (0, 0), (1, 0), (2, 1) and (3, 1) in x and y.
void drawVolumeLine(int n, Vector3 a, Vector3 b, uint8_t value)
{
    const int64_t ax = truncated(a.x), ay = truncated(a.y), az = truncated(a.z);
    const int64_t dx = truncated(b.x) - ax, dy = truncated(b.y) - ay, dz = truncated(b.z) - az;
    const int64_t m = std::max({std::llabs(dx), std::llabs(dy), std::llabs(dz)});
    int rez = 0;
    if (!volumeGrid(n, &rez)) return;
    for (int64_t i = 0; i < m; i++) {
        // Differences reach 2^21 and so does i, so the products need 64 bits.
        const int64_t x = ax + i * dx / m, y = ay + i * dy / m, z = az + i * dz / m;
        if (x < 0 || y < 0 || z < 0 || x >= rez || y >= rez || z >= rez) continue;
        pokeVolume(n, int(x), int(y), int(z), value);
    }
}

bool smoothVolumeSlot(int n)
{
    int rez = 0;
    uint8_t* g = volumeGrid(n, &rez);
    if (!g) return false;
    // The smoothed cells arrive in a separate buffer, so the grid is overwritten only after
    // smoothing has read it.
    const std::vector<uint8_t> smoothed = smoothVolume(rez, g);
    std::memcpy(g, smoothed.data(), smoothed.size());
    return true;
}

void resetVolumeState(int exponent)
{
    volumReset(polygoniser());
    volumeResolution = -1;
    // Swapping with an empty vector gives the memory back; clear would keep the capacity.
    std::vector<uint8_t>().swap(volumeWorkBuffer);
    forgetMorph();
    for (int t = 0; t < 256; t++) {
        // Row 0 is zero and row 255 returns d itself for a positive exponent. With exponent 2, t =
        // 128 and d = 200, f is about 0.252 and the entry is 50.
        const double f = std::pow(double(t) / 255.0, double(exponent));
        for (int d = 0; d < 256; d++) volumeState.blend[t][d] = uint8_t(std::min(255.0, std::trunc(double(d) * f)));
    }
    for (ErlSlot& s : erlSlots) freeGrid(&s);
    volumeState.position = volumeState.rotation = Vector3{0, 0, 0};
    volumeState.scale = Vector3{1, 1, 1};
}

// Unlike resetVolumeState, this keeps the blend table and the position, rotation and scale.
void freeVolumeState()
{
    for (ErlSlot& s : erlSlots) freeGrid(&s);
    std::vector<uint8_t>().swap(volumeWorkBuffer);
    forgetMorph();
    volumeResolution = -1;
    volumReset(polygoniser());
}

int interpolateVolumes(int t, int k1, int k2, float division, int texture)
{
    const int rez = pairResolution(k1, k2);
    if (rez == 0) return -1;
    const int tt = std::clamp(t, 0, 255);
    const uint8_t* a = erlSlots[k1].voxels;
    const uint8_t* b = erlSlots[k2].voxels;
    const size_t count = cellsOf(rez);
    volumeWorkBuffer.assign(count, 0);
    for (size_t i = 0; i < count; i++) {
        const int c = a[i], e = b[i];
        if (c == e) volumeWorkBuffer[i] = uint8_t(c);
        else if (c < e) volumeWorkBuffer[i] = uint8_t(c + volumeState.blend[tt][e - c]);
        else volumeWorkBuffer[i] = uint8_t(e + volumeState.blend[255 - tt][c - e]);
    }
    // The box moves linearly with t, although the cells follow the curve in the table.
    const float k = float(tt) / 255.0f;
    polygonizeWork(rez, lerp(erlSlots[k1].minCorner, erlSlots[k2].minCorner, k),
                   lerp(erlSlots[k1].maxCorner, erlSlots[k2].maxCorner, k), division, texture);
    // The working grid is given up here, so a stepwise morph under way has to start again.
    std::vector<uint8_t>().swap(volumeWorkBuffer);
    forgetMorph();
    return 0;
}

int morphVolumeStep(int step, int k1, int k2, float division, int texture)
{
    const int rez = pairResolution(k1, k2);
    if (rez == 0) return -1;
    const uint8_t* a = erlSlots[k1].voxels;
    const uint8_t* b = erlSlots[k2].voxels;
    const size_t count = cellsOf(rez);
    int result = 0;
    if (step == 0 || step == 255) {
        volumeWorkBuffer.assign(step == 0 ? a : b, (step == 0 ? a : b) + count);
        if (step == 0) {
            int largest = 0;
            // The largest difference is the distance the slowest cell must travel, and the later
            // steps measure their progress against it.
            for (size_t i = 0; i < count; i++) largest = std::max(largest, std::abs(int(b[i]) - int(a[i])));
            volumeState.morphLargest = largest;
            volumeState.morphProgress = 0;
            result = 1;
        }
        volumeState.morphReady = true;
    } else {
        // A middle step continues from the cells left by the previous call, so they must exist and
        // match the resolution of the slots.
        if (!volumeState.morphReady || volumeWorkBuffer.size() != count) return -1;
        bool changed = false;
        for (size_t i = 0; i < count; i++) {
            const int w = volumeWorkBuffer[i], e = b[i];
            int next = w;
            // Cells approach the target without passing it. With step 10 and target 25, a cell at
            // 10 goes to 20 and then 25, and a cell at 40 goes to 30 and then 25.
            if (w < e) next = std::min(w + step, e);
            else if (w > e + step) next = w - step;
            else if (w > e) next = e;
            // A negative step moves cells away from the target, and this keeps them within a byte.
            next = std::clamp(next, 0, 255);
            if (next != w) changed = true;
            volumeWorkBuffer[i] = uint8_t(next);
        }
        volumeState.morphProgress += step;
        // The step that reaches the target still returns 1; the next one finds nothing to change
        // and returns 0.
        result = changed ? 1 : 0;
    }
    // Equal volumes have no difference to measure progress by: the morph is whole.
    const float k =
        volumeState.morphLargest > 0 ? float(volumeState.morphProgress) / float(volumeState.morphLargest) : 1.0f;
    polygonizeWork(rez, lerp(erlSlots[k1].minCorner, erlSlots[k2].minCorner, k),
                   lerp(erlSlots[k1].maxCorner, erlSlots[k2].maxCorner, k), division, texture);
    return result;
}

bool storeVolumeBank(int bank)
{
    if (bank < 0 || bank >= kVolumeBanks) return false;
    std::unique_ptr<BankCopy> copy(new (std::nothrow) BankCopy);
    if (!copy) return false;
    for (int i = 0; i < kVolumeSlots; i++) {
        const ErlSlot& s = erlSlots[i];
        SlotCopy& c = copy->slots[i];
        c.n = s.n;
        c.minCorner = s.minCorner;
        c.maxCorner = s.maxCorner;
        c.hasGrid = s.voxels && s.n > 0;
        if (c.hasGrid) c.grid.assign(s.voxels, s.voxels + cellsOf(s.n));
    }
    copy->work = volumeWorkBuffer;
    std::memcpy(copy->blend, volumeState.blend, sizeof copy->blend);
    copy->resolution = volumeResolution;
    copy->iso = volumeIso;
    // The bank is replaced only once the copy is complete, so running out of memory earlier leaves
    // its old contents in place.
    volumeBankCopies[bank] = std::move(copy);
    return true;
}

// Copies out of the bank and leaves it intact, so it can be read again.
bool readVolumeBank(int bank)
{
    if (bank < 0 || bank >= kVolumeBanks) return false;
    const BankCopy* copy = volumeBankCopies[bank].get();
    if (!copy) return true;  // a bank never stored holds nothing to restore
    for (int i = 0; i < kVolumeSlots; i++) {
        ErlSlot& s = erlSlots[i];
        const SlotCopy& c = copy->slots[i];
        freeGrid(&s);
        if (c.hasGrid) {
            // If memory runs out here the slot stays without a grid, and volumeGrid answers null
            // for it.
            s.voxels = new (std::nothrow) uint8_t[c.grid.size()];
            if (s.voxels) std::memcpy(s.voxels, c.grid.data(), c.grid.size());
        }
        s.n = c.n;
        s.minCorner = c.minCorner;
        s.maxCorner = c.maxCorner;
    }
    volumeWorkBuffer = copy->work;
    // The morph counters are not kept in a bank, so the restored working grid cannot carry on a
    // stepwise morph.
    forgetMorph();
    std::memcpy(volumeState.blend, copy->blend, sizeof volumeState.blend);
    volumeResolution = copy->resolution;
    volumeIso = copy->iso;
    return true;
}
