// The script side of the voxel volumes (procgen/voxel_volume.h): the 32
// slots filled with boxes, balls and lines and combined cell by cell, the
// morph state that blends one slot into another, the polygonisation of the
// working grid into "Volum" placed in a box, and the 64 banks that keep deep
// copies of the whole volume state.
//
// Every slot number is checked (0..31; a bad one refuses), every coordinate
// outside a grid is ignored, and grid sizes are computed in 64 bits.
#pragma once

#include <cstdint>
#include <vector>

#include "base/math3d.h"
#include "procgen/voxel_volume.h"

constexpr int kVolumeMaxResolution = kErlMaxResolution;

// The shared state beside the slots (erlSlots, volumeResolution,
// volumeWorkBuffer, volumeIso, volumeRefinementLimit).
struct VolumeScriptState {
    uint8_t blend[256][256];  // row t, column d: d x (t / 255)^2 or ^4
    int32_t morphProgress;
    int32_t morphLargest;
    bool morphReady;  // the working grid holds a morph started by step 0 or 255
    Vector3 position, rotation, scale;
};
extern VolumeScriptState volumeState;

bool isVolumeSlot(int n);
// The slot's grid with its resolution; null for a bad number or no grid.
uint8_t* volumeGrid(int n, int* rez = nullptr);

// volumCreate: rez^3 cells (1..1024), the corners; false when refused.
bool createVolumeGrid(int n, int rez, Vector3 mini, Vector3 maxi);
bool clearVolumeGrid(int n);
// The box lo <= c < hi per axis (lo, hi the clamped min and max of a and b),
// and the ball of cells whose distance to the truncated centre is below R.
bool fillVolumeCube(int n, Vector3 a, Vector3 b, uint8_t value);
bool fillVolumeSphere(int n, Vector3 centre, int radius, uint8_t value);
enum class VolumeBool { Add, AddStrict, Sub, SubStrict };
// n := a op b cell by cell; refused unless the three grids have one resolution.
bool combineVolumeGrids(int n, int a, int b, VolumeBool op);

// volumNew: -1 when the shared resolution is set and differs; rez checked.
int newVolume(int n, int rez);
int peekVolume(int n, int x, int y, int z);
void pokeVolume(int n, int x, int y, int z, int value);
// The samples a + i d / m, i = 0 .. m - 1, m the largest |d| component.
void drawVolumeLine(int n, Vector3 a, Vector3 b, uint8_t value);
bool smoothVolumeSlot(int n);

// volumInit (exponent 2) and volumInitAdequation (4): the reset.
void resetVolumeState(int exponent);
// volumFree: the shared resolution -1, every grid, the work grid and the
// polygoniser's mesh released.
void freeVolumeState();

// Fills the working grid with the blend of k1 toward k2 at t and
// polygonises it in the interpolated box; -1 when a slot has no grid.
int interpolateVolumes(int t, int k1, int k2, float division, int texture);
// One step of the stepwise morph (see the natives); 1, 0 or -1.
int morphVolumeStep(int step, int k1, int k2, float division, int texture);
// Both polygonise the working grid into voxelVolume->mesh ("Volum"), mapped
// into the box, centred on its mean (which becomes the volume position),
// spherically mapped and scaled by the volume scale; faces get `texture`.

// Deep copies of the slots, the work grid, the blend table, the resolution
// and the iso level; false for a bad bank number (0..63).
bool storeVolumeBank(int bank);
bool readVolumeBank(int bank);
