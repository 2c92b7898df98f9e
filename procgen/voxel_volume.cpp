// Voxel volumes: the slots, loading ERL files into them and the "Volum" polygoniser.
#include "procgen/voxel_volume.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "mesh/vertex_normals.h"
#include "procgen/tetra_cut.h"
#include "scene/scene_context.h"

// Owns the voxel slots and their shared resolution, loads ERL data into them, and builds a
// triangle mesh from a bound voxel grid. A load checks the data, smooths its occupancy and
// replaces the slot only at the end. To build a mesh, a caller binds a grid, sets the iso level
// and cell size, calls volumResetGrid and then polygonizeVolume. That samples the interpolated
// field at the cell corners, and VolumeWalk passes the cells the surface crosses to TetraCutter,
// welding vertices along the way. The result is copied into the mesh and the scratch vectors are
// released.
ErlSlot erlSlots[kVolumeSlots] = {};
// While this is -1 a file of any accepted resolution may load. The first load sets it, and later
// loads must match.
int32_t volumeResolution = -1;
std::vector<uint8_t> volumeWorkBuffer;
float volumeIso = kVolumeStartIso;
int32_t volumeRefinementLimit = 3;
VoxelVolume* voxelVolume = nullptr;
VolumeBank volumeBanks[kVolumeBanks];
VolumeWorkObject* volumeWorkObject = nullptr;

namespace {

constexpr float kVolumeRefineTolerance = 0.00001f;
// Compared with a squared distance, so vertices closer than about 0.0032 voxel units are merged.
constexpr float kVolumeWeldDistanceSquared = 0.00001f;
// 2^28 floats take 1 GiB. A grid of 1024 at cell size 1 needs 1023^3 samples, about 1.07 billion,
// and is refused; at cell size 2 it needs 512^3, about 134 million, and passes.
constexpr int64_t kVolumeSampleLimit = int64_t(1) << 28;
constexpr size_t kErlFileLimit = size_t(1) << 31;

// Resets the whole slot, resolution and corners included, so the pointer cannot be deleted twice.
void freeSlot(ErlSlot* slot)
{
    delete[] slot->voxels;
    *slot = ErlSlot{};
}

// Finds the size by seeking to the end, then reads in one go. An empty file counts as success with
// an empty vector, and a short read counts as failure.
bool readWholeFile(const std::string& path, std::vector<uint8_t>* out)
{
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    bool ok = std::fseek(f, 0, SEEK_END) == 0;
    const long size = ok ? std::ftell(f) : -1;
    ok = ok && size >= 0 && size_t(size) < kErlFileLimit && std::fseek(f, 0, SEEK_SET) == 0;
    if (ok) {
        out->resize(size_t(size));
        ok = size == 0 || std::fread(out->data(), 1, size_t(size), f) == size_t(size);
    }
    std::fclose(f);
    return ok;
}

}  // namespace

void freeVolumeSlots()
{
    for (ErlSlot& s : erlSlots) freeSlot(&s);
    std::vector<uint8_t>().swap(volumeWorkBuffer);
    volumeResolution = -1;
}

// Failures come before any shared state is changed, so a refused file leaves the slot, the working
// grid and the resolution as they were. Returns 0 or -1.
int loadErlVolumeBytes(int slot, const uint8_t* bytes, size_t length)
{
    if (slot < 0 || slot >= kVolumeSlots) return -1;
    ErlFile file;
    if (!readErlHeader(bytes, length, &file)) {
        std::fprintf(stderr, "Volume file refused: %s\n",
                     length < kErlHeaderSize ? "the header is cut short" : "its resolution is not 1 to 1024");
        return -1;
    }
    // Only the header has been read at this point, so a file of the wrong resolution is turned
    // away before its body is decoded.
    if (volumeResolution != -1 && file.n != volumeResolution) return -1;
    const char* reason = nullptr;
    if (!readErlFile(bytes, length, &file, &reason)) {
        std::fprintf(stderr, "Volume file refused: %s\n", reason);
        return -1;
    }
    const size_t n = size_t(file.n);
    // The slot receives the smoothed occupancy, not the raw cells of the file.
    std::vector<uint8_t> smoothed = smoothVolume(file.n, file.occupancy.data());
    uint8_t* voxels = new (std::nothrow) uint8_t[n * n * n];
    if (!voxels) return -1;
    std::memcpy(voxels, smoothed.data(), n * n * n);
    volumeWorkBuffer.assign(n * n * n, 0);
    volumeResolution = file.n;
    // The old grid has to go first, as the assignment below overwrites the only pointer to it.
    freeSlot(&erlSlots[slot]);
    erlSlots[slot] = ErlSlot{file.n, file.minCorner, file.maxCorner, voxels};
    return 0;
}

// A package entry takes precedence over the disk. Once one is found its result is final, and a
// refused entry is not retried from the folder.
int loadErlVolume(SceneContext* scene, const char* folder, int slot, const char* name)
{
    if (slot < 0 || slot >= kVolumeSlots || !name) return -1;
    if (const PackageFileEntry* packed = findPackageFile(scene, name))
        return loadErlVolumeBytes(slot, packed->data, packed->length > 0 ? size_t(packed->length) : 0);
    std::vector<uint8_t> bytes;
    const std::string path = std::string(folder ? folder : "") + "/" + name;
    if (!readWholeFile(path, &bytes)) return -1;
    return loadErlVolumeBytes(slot, bytes.data(), bytes.size());
}

// The polygoniser.

namespace {

// Bit 2 of the corner number is x, bit 1 is y and bit 0 is z, so corner 5 is (1, 0, 1).
void resetVolumeCorners(VoxelVolume* v)
{
    for (int c = 0; c < 8; c++) {
        v->cornerX[c] = (c >> 2) & 1;
        v->cornerY[c] = (c >> 1) & 1;
        v->cornerZ[c] = c & 1;
    }
    v->orientation = 1;
}

// The state of one pass over the grid. The vertex and triangle lists live in the VoxelVolume; this
// adds the sample dimensions and what belongs to the cell being cut.
struct VolumeWalk {
    VoxelVolume* v;
    int nx, ny, nz;
    // Vertex index per pair of corners of the current cell, stored both ways round; -1 means not
    // yet computed.
    int edgeCache[8][8];
    TetraCell cell;

    // Indices count from minCell and z runs fastest, the reverse of the voxel grid, where x does.
    // Samples sit on cell corners, hence nz + 1 of them for nz cells.
    float& sample(int i, int j, int k)
    {
        return v->samples[size_t(k) + size_t(nz + 1) * (size_t(j) + size_t(ny + 1) * size_t(i))];
    }

    // Answers from the cell's cache, or computes the crossing and looks for a vertex already at
    // that spot, so neighbouring cells share vertices instead of leaving duplicates along their
    // common faces.
    int edgeVertex(int i, int j)
    {
        if (edgeCache[i][j] >= 0) return edgeCache[i][j];
        const float iso = v->iso;
        int in = i, out = j;
        // Ordering the ends by value and not by corner number makes a crossing come out the same
        // whichever end is named first.
        if (v->cornerValue[i] < iso) std::swap(in, out);
        const Vector3 p = falsePositionCrossing(v->cornerPosition[in], v->cornerValue[in], v->cornerPosition[out],
                                                v->cornerValue[out], iso, volumeRefinementLimit, kVolumeRefineTolerance,
                                                [this](Vector3 q) { return volumFieldAt(v, q); });
        int index = -1;
        // Runs from the newest vertex back to searchStart. Vertices of other layers are skipped,
        // because a cell can share a vertex only with its own z layer or its neighbours.
        for (int k = int(v->outVertices.size()) - 1; k >= std::max(v->searchStart, 0); k--) {
            const int16_t layer = v->layers[size_t(k)];
            if (layer != v->currentLayer && layer != v->currentLayer - 1) continue;
            const Vector3 q = v->outVertices[size_t(k)];
            const float dx = q.x - p.x, dy = q.y - p.y, dz = q.z - p.z;
            if (dx * dx + dy * dy + dz * dz < kVolumeWeldDistanceSquared) {
                index = k;
                break;
            }
        }
        if (index < 0) {
            index = int(v->outVertices.size());
            v->outVertices.push_back(p);
            v->layers.push_back(v->currentLayer);
        }
        edgeCache[i][j] = edgeCache[j][i] = index;
        return index;
    }

    void triangle(int a, int b, int c)
    {
        // Welding can give two corners the same index; such a triangle has no area and is dropped.
        if (a == b || b == c || a == c) return;
        v->outTriangles.push_back(VolumeTriangle{{a, b, c}});
    }

    // Cuts one cell. The mask from cellMirror flips corner bits: with a mask of 4, corner 0 sits
    // at x + 1 and corner 4 at x.
    void cutCell(int x, int y, int z)
    {
        const int mirror = cellMirror(x, y, z, &v->parity);
        int above = 0;
        float values[8];
        for (int c = 0; c < 8; c++) {
            const int r = c ^ mirror;
            values[c] = sample(x + ((r >> 2) & 1) - v->minCell[0], y + ((r >> 1) & 1) - v->minCell[1],
                               z + (r & 1) - v->minCell[2]);
            if (values[c] > v->iso) above++;
        }
        // With all corners on one side of the iso level no surface is taken to cross the cell, so
        // the costlier setup is skipped.
        if (above == 0 || above == 8) return;
        const float size = v->cellSize;
        for (int c = 0; c < 8; c++) {
            // The same mask as in the sampling loop, so that a corner's position and value belong
            // together.
            const int r = c ^ mirror;
            v->cornerX[c] = (r >> 2) & 1;
            v->cornerY[c] = (r >> 1) & 1;
            v->cornerZ[c] = r & 1;
            v->cornerPosition[c] = Vector3{float(x + v->cornerX[c]) * size, float(y + v->cornerY[c]) * size,
                                           float(z + v->cornerZ[c]) * size};
            v->cornerValue[c] = values[c];
        }
        // Corner numbers mean other points in the next cell, so old entries would return vertices
        // from the wrong place.
        for (auto& row : edgeCache)
            for (int& e : row) e = -1;
        cell.iso = v->iso;
        cell.parity = v->parity;
        cell.orientation = v->orientation;
        cell.finiteOnly = true;
        std::memcpy(cell.value, values, sizeof values);
        // The cutter gets vertex indices through edge and hands back triangles through emit,
        // without touching the lists itself.
        auto edge = [this](int i, int j) { return edgeVertex(i, j); };
        auto emit = [this](int a, int b, int c) { triangle(a, b, c); };
        TetraCutter<decltype(edge), decltype(emit)> cutter(cell, edge, emit);
        cutter.cutCell();
    }

    // Rows as the metaball walk keeps them: a cell's window starts where the
    // column (x - 1, y - 1) started, so that every vertex it shares is seen.
    void walk()
    {
        std::vector<int32_t> rowStart(size_t(std::max(ny, 1)), 0), rowStartBefore(size_t(std::max(ny, 1)), 0);
        for (int x = v->minCell[0]; x < v->maxCell[0]; x++)
            for (int y = v->minCell[1]; y < v->maxCell[1]; y++) {
                const size_t row = size_t(y - v->minCell[1]);
                // Row 0 has no neighbour at y - 1 and starts from column (x - 1, y) instead. This
                // must be read before the two lines below move the marks on; at that point
                // rowStartBefore[row - 1] already holds the start for x - 1.
                v->searchStart = row > 0 ? rowStartBefore[row - 1] : rowStart[row];
                rowStartBefore[row] = rowStart[row];
                rowStart[row] = int32_t(v->outVertices.size());
                for (int z = v->minCell[2]; z < v->maxCell[2]; z++) {
                    // With the equal axes that volumResetGrid sets, the sample limit allows at
                    // most 645 samples per axis, so the layer number fits in 16 bits.
                    v->currentLayer = int16_t(z - v->minCell[2]);
                    cutCell(x, y, z);
                }
            }
    }
};

void freeVolumeWork(VoxelVolume* v)
{
    std::vector<float>().swap(v->samples);
    std::vector<Vector3>().swap(v->outVertices);
    std::vector<VolumeTriangle>().swap(v->outTriangles);
    std::vector<int16_t>().swap(v->layers);
}

}  // namespace

// meshBuilt starts at 0 so that the first polygonizeVolume does not release a mesh that was never
// allocated.
void VoxelVolume_construct(VoxelVolume* v)
{
    v->secondValue = 0.0f;
    v->iso = 0.0f;
    v->voxels = nullptr;
    v->n = v->slice = 0;
    v->cellCount = 0;
    MeshObject_construct(&v->mesh);
    v->searchStart = 0;
    for (int a = 0; a < 3; a++) v->minCell[a] = v->maxCell[a] = 0;
    v->minBound = v->maxBound = Vector3{0, 0, 0};
    v->parity = 0;
    resetVolumeCorners(v);
    std::memset(v->cornerPosition, 0, sizeof v->cornerPosition);
    std::memset(v->cornerValue, 0, sizeof v->cornerValue);
    v->cellSize = 1.0f;
    v->meshBuilt = 0;
    v->currentLayer = 0;
}

void constructVoxelVolume()
{
    if (voxelVolume) return;
    voxelVolume = new VoxelVolume;
    VoxelVolume_construct(voxelVolume);
}

// The mesh is released before it is destructed, and the slots, working grid and shared resolution
// go as well.
void releaseVoxelVolume()
{
    if (!voxelVolume) return;
    volumReset(voxelVolume);
    MeshObject_destruct(&voxelVolume->mesh);
    delete voxelVolume;
    voxelVolume = nullptr;
    freeVolumeSlots();
}

// Stores the pointer without copying, so the grid must stay alive until polygonizeVolume has
// finished.
void volumBind(VoxelVolume* v, const uint8_t* voxels, int n)
{
    if (!v) return;
    v->voxels = voxels;
    v->n = n;
    v->slice = n * n;
}

void volumSetPotential(VoxelVolume* v, float iso, float second)
{
    if (!v) return;
    v->iso = iso;
    v->secondValue = second;
}

// Needs the resolution from volumBind and the cell size in place. With n = 64 and cellSize 4, top
// is 62 and 62 / 4 = 15.5 gives 15 cells per axis.
void volumResetGrid(VoxelVolume* v)
{
    if (!v) return;
    resetVolumeCorners(v);
    const float top = float(std::max(v->n - 2, 0));
    v->minBound = Vector3{0, 0, 0};
    v->maxBound = Vector3{top, top, top};
    const float cell = v->cellSize > 0.0f ? v->cellSize : 1.0f;
    // A tiny cell size would push the quotient past the range of int32_t, so it is capped before
    // the conversion.
    const int32_t hi = int32_t(std::min(top / cell, 2.0e9f));
    for (int a = 0; a < 3; a++) {
        v->minCell[a] = 0;
        v->maxCell[a] = hi;
    }
    v->outVertices.clear();
    v->outTriangles.clear();
    v->layers.clear();
}

// Trilinear interpolation in voxel units: x = 3.25 between cells holding 100 and 200 gives 125.
// Points outside take the value at the border, and a missing grid or n below 2 gives 0.
float volumFieldAt(const VoxelVolume* v, Vector3 p)
{
    if (!v || !v->voxels || v->n < 2) return 0.0f;
    // Interpolation reads the neighbour at i + 1, so i may be at most n - 2.
    const float top = float(v->n - 2);
    const float x = std::clamp(p.x, 0.0f, top), y = std::clamp(p.y, 0.0f, top), z = std::clamp(p.z, 0.0f, top);
    const int i = std::min(int(x), v->n - 2), j = std::min(int(y), v->n - 2), k = std::min(int(z), v->n - 2);
    const float fx = x - float(i), fy = y - float(j), fz = z - float(k);
    const size_t n = size_t(v->n), s = size_t(v->slice);
    auto at = [&](int a, int b, int c) { return float(v->voxels[size_t(a) + n * size_t(b) + s * size_t(c)]); };
    auto lx = [&](int b, int c) { return at(i, b, c) + (at(i + 1, b, c) - at(i, b, c)) * fx; };
    const float r00 = lx(j, k), r10 = lx(j + 1, k), r01 = lx(j, k + 1), r11 = lx(j + 1, k + 1);
    const float y0 = r00 + (r10 - r00) * fy, y1 = r01 + (r11 - r01) * fy;
    return y0 + (y1 - y0) * fz;
}

// Returns the number of cells walked, not of triangles. A return of 0 means the build was refused
// and the existing mesh was left alone.
int polygonizeVolume(VoxelVolume* v)
{
    // Written as a negated comparison so that a NaN cell size is refused too.
    if (!v || !v->voxels || v->n < 2 || !(v->cellSize > 0.0f)) return 0;
    const int nx = v->maxCell[0] - v->minCell[0], ny = v->maxCell[1] - v->minCell[1],
              nz = v->maxCell[2] - v->minCell[2];
    if (nx <= 0 || ny <= 0 || nz <= 0) return 0;
    // Widened before multiplying, since the product can exceed 32 bits before the limit has been
    // tested.
    const int64_t samples = int64_t(nx + 1) * (ny + 1) * (nz + 1);
    if (samples > kVolumeSampleLimit) {
        std::fprintf(stderr, "Volume grid refused: %lld samples\n", static_cast<long long>(samples));
        return 0;
    }
    v->cellCount = int32_t(int64_t(nx) * ny * nz);
    v->samples.assign(size_t(samples), 0.0f);
    VolumeWalk walk{};
    walk.v = v;
    walk.nx = nx;
    walk.ny = ny;
    walk.nz = nz;
    for (int i = 0; i <= nx; i++)
        for (int j = 0; j <= ny; j++)
            for (int k = 0; k <= nz; k++)
                walk.sample(i, j, k) = volumFieldAt(
                    v, Vector3{float(i + v->minCell[0]) * v->cellSize, float(j + v->minCell[1]) * v->cellSize,
                               float(k + v->minCell[2]) * v->cellSize});
    v->outVertices.clear();
    v->outTriangles.clear();
    v->layers.clear();
    walk.walk();

    // Done only after the walk, so the refusals above cannot lose the previous mesh.
    if (v->meshBuilt) MeshObject_release(&v->mesh);
    const int n = int(v->outVertices.size()), m = int(v->outTriangles.size());
    MeshObject_allocate(&v->mesh, n, m);
    v->meshBuilt = 1;
    for (int t = 0; t < m; t++)
        for (int c = 0; c < 3; c++) v->mesh.faces[t].v[c] = v->outTriangles[size_t(t)].v[c];
    for (int i = 0; i < n; i++) v->mesh.vertices[i].pos = v->outVertices[size_t(i)];
    refreshFaceVertexPointers(&v->mesh);
    computeVertexNormalsWeighted(&v->mesh);
    v->mesh.position = Vector3{0, 0, 0};
    std::strcpy(v->mesh.name, "Volum");
    const int cells = v->cellCount;
    // The scratch lists can go, since their contents have been copied into the mesh.
    freeVolumeWork(v);
    return cells;
}

// Leaves the iso level and cell size alone but drops the bound grid, so volumBind is needed before
// the next build.
void volumReset(VoxelVolume* v)
{
    if (!v) return;
    v->meshBuilt = 0;
    MeshObject_release(&v->mesh);
    freeVolumeWork(v);
    v->voxels = nullptr;
    v->n = v->slice = 0;
}

// Overwrites the pointers without deleting them, so it belongs before the banks own any data;
// freeVolumeBanks does the releasing.
void initVolumeBanks()
{
    for (VolumeBank& bank : volumeBanks) {
        for (VolumeBankEntry& e : bank.entries) e = VolumeBankEntry{-1, nullptr};
        bank.data = nullptr;
        bank.index = -1;
        bank.iso = kVolumeStartIso;
    }
}

// Pointers are nulled after deletion, so a second call does no harm. The index and iso level of a
// bank keep their values.
void freeVolumeBanks()
{
    for (VolumeBank& bank : volumeBanks) {
        for (VolumeBankEntry& e : bank.entries) {
            delete[] e.data;
            e = VolumeBankEntry{-1, nullptr};
        }
        delete[] bank.data;
        bank.data = nullptr;
    }
}

// A second call keeps the existing object, so its mesh is not lost.
void constructVolumeWorkObject()
{
    if (volumeWorkObject) return;
    volumeWorkObject = new VolumeWorkObject;
    MeshObject_construct(&volumeWorkObject->mesh);
    volumeWorkObject->state = 1;
    volumeWorkObject->source = -1;
}

void releaseVolumeWorkObject()
{
    if (!volumeWorkObject) return;
    MeshObject_release(&volumeWorkObject->mesh);
    MeshObject_destruct(&volumeWorkObject->mesh);
    delete volumeWorkObject;
    // Nulling the pointer lets constructVolumeWorkObject create a new object later.
    volumeWorkObject = nullptr;
}
