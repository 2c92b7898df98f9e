// Fuzzes what volumLoad does with a file: the ERL bytes loaded into a volume
// slot under the shared resolution, and, for a volume that loads, what the
// scripts then do with it: a bank stored and read back, the smoothing, a
// blend and a stepwise morph of the volume with itself polygonised into
// "Volum", peeks and a line through the grid. A refused file changes nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "procgen/volume_grids.h"
#include "procgen/voxel_volume.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    resetVolumeState(2);
    if (loadErlVolumeBytes(0, data, size) != 0) {
        if (volumeResolution != -1 || volumeGrid(0) != nullptr) abort();  // a refusal changes nothing
        return 0;
    }
    int n = 0;
    if (!volumeGrid(0, &n) || n != volumeResolution || n < 1 || n > kVolumeMaxResolution) abort();
    if (n <= 24) {
        if (!storeVolumeBank(0) || !readVolumeBank(0) || !volumeGrid(0)) abort();
        if (!smoothVolumeSlot(0)) abort();
        if (interpolateVolumes(int(data[size - 1]), 0, 0, 1.0f, 0) != 0) abort();
        if (morphVolumeStep(0, 0, 0, 1.0f, 0) != 1) abort();
        if (morphVolumeStep(16, 0, 0, 1.0f, 0) < 0) abort();
        for (int i = 0; i < n; i++)
            if (peekVolume(0, i, n - 1 - i, i) < 0) abort();
        drawVolumeLine(0, Vector3{-1, -1, -1}, Vector3{float(n), float(n), float(n)}, 9);
    }
    freeVolumeState();
    return 0;
}
