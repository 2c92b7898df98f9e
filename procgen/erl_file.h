// ERL volume files: the 41-byte little-endian header (three versions by
// their magic), the N x N columns of occupied runs read into an occupancy
// grid, and the 7 x 7 x 7 radial smoothing that turns a grid into voxel
// bytes. Only bytes in memory: no slot, scene or file is touched here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/math3d.h"

constexpr int kErlMaxResolution = 1024;
constexpr int kErlColumnMaxValues = 8192;  // values kept per column; the rest are read and dropped
constexpr size_t kErlHeaderSize = 41;
constexpr int kSmoothRadius = 3;

// The three versions of the file, by its 13-byte magic.
enum class ErlVersion { v10, v12, plain };

// A parsed ERL file: its header and occupancy grid (255 occupied, 0 empty).
struct ErlFile {
    ErlVersion version;
    int32_t n;
    Vector3 minCorner, maxCorner;
    std::vector<uint8_t> occupancy;
};
// Reads the header only; false when it is shorter than 41 bytes or N is
// outside 1..1,024.
bool readErlHeader(const uint8_t* bytes, size_t length, ErlFile* out);
// The whole file; false (with a reason) when the header is bad or a column
// runs past the end of the data.
bool readErlFile(const uint8_t* bytes, size_t length, ErlFile* out, const char** reason);

// The smoothed copy of an n^3 volume (weight 5 at the centre, sqrt(1 - r/3)
// around it, every voxel divided by the sum S of all 343 weights, about
// 52.5502, the window clipped at the volume's faces).
std::vector<uint8_t> smoothVolume(int n, const uint8_t* data);
float smoothKernelSum();
