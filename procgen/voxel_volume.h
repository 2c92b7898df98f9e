// Voxel volumes: the 32 process-wide volume slots of N x N x N bytes with
// their one common resolution, the ERL file reader that fills a slot (columns
// of occupied runs, smoothed by a 7 x 7 x 7 radial kernel), the smoothing
// routine itself, and the `VoxelVolume` record that meshes a voxel grid into
// "Volum" with marching tetrahedra.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/math3d.h"
#include "mesh/mesh_object.h"
#include "procgen/erl_file.h"

struct SceneContext;

constexpr int kVolumeSlots = 32;
constexpr float kVolumeStartIso = 15.1f;

struct ErlSlot {
    int32_t n;  // 0 when empty
    Vector3 minCorner, maxCorner;
    uint8_t* voxels;  // n^3 bytes, x + n (y + n z); owned (new[])
};

// The slots, the common resolution (-1 while no slot is in use) and the work
// buffer of N^3 bytes the volumes are meshed from.
extern ErlSlot erlSlots[kVolumeSlots];
extern int32_t volumeResolution;
extern std::vector<uint8_t> volumeWorkBuffer;
// The iso value the routines pass to volumSetPotential (15.1 at start) and the
// refinement limit of the edge crossings (3 at start).
extern float volumeIso;
extern int32_t volumeRefinementLimit;
// Frees every slot and the work buffer; the common resolution back to -1.
void freeVolumeSlots();

// Loads ERL file `name` into slot `slot`: from the scene's package files, else
// from "<folder>/<name>". 0 on success; -1 when the slot is not 0..31, the
// file is missing or bad (one line on stderr), or its resolution differs from
// the common one while a slot is in use (nothing changed).
int loadErlVolume(SceneContext* scene, const char* folder, int slot, const char* name);
// The same from bytes already in memory.
int loadErlVolumeBytes(int slot, const uint8_t* bytes, size_t length);

struct VolumeTriangle {
    int32_t v[3];
};

struct VoxelVolume {
    float secondValue;
    float iso;
    std::vector<float> samples;
    const uint8_t* voxels;
    int32_t n;
    int32_t slice;
    int32_t cellCount;
    MeshObject mesh;  // "Volum"
    int32_t searchStart;
    int32_t minCell[3], maxCell[3];
    Vector3 minBound, maxBound;
    int32_t parity;
    int32_t orientation;
    int32_t cornerX[8], cornerY[8], cornerZ[8];
    Vector3 cornerPosition[8];
    float cornerValue[8];
    std::vector<Vector3> outVertices;
    std::vector<VolumeTriangle> outTriangles;
    float cellSize;
    int32_t meshBuilt;
    std::vector<int16_t> layers;
    int16_t currentLayer;
};

extern VoxelVolume* voxelVolume;  // the process-wide record (static set-up)
void VoxelVolume_construct(VoxelVolume* volume);
void constructVoxelVolume();
void releaseVoxelVolume();

void volumBind(VoxelVolume* volume, const uint8_t* voxels, int n);
void volumSetPotential(VoxelVolume* volume, float iso, float second);
void volumResetGrid(VoxelVolume* volume);
// Trilinear interpolation of the bytes at a point in voxel units (clamped
// into the grid).
float volumFieldAt(const VoxelVolume* volume, Vector3 p);
// Builds "Volum"; the number of cells, 0 when nothing is bound or the grid
// is refused (too many samples).
int polygonizeVolume(VoxelVolume* volume);
void volumReset(VoxelVolume* volume);

// The 64 volume banks of the static set-up and the volume routines' work object.
struct VolumeBankEntry {
    int32_t index;
    uint8_t* data;
};
struct VolumeBank {
    VolumeBankEntry entries[kVolumeSlots];
    uint8_t* data;
    int32_t index;
    float iso;
};
constexpr int kVolumeBanks = 64;
extern VolumeBank volumeBanks[kVolumeBanks];
void initVolumeBanks();
void freeVolumeBanks();

struct VolumeWorkObject {
    MeshObject mesh;
    int32_t state;   // 1
    int32_t source;  // -1: no volume uploaded yet
};
extern VolumeWorkObject* volumeWorkObject;
void constructVolumeWorkObject();
void releaseVolumeWorkObject();
