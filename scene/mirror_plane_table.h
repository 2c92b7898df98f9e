// The frame's mirror planes: the distinct planes of the visible EMPTY world
// objects, each with the world objects that carry it. Rebuilt by the
// renderers at every frame and emptied again before the main object passes.
#pragma once

#include <cstdint>

#include "base/linked_list.h"
#include "base/math3d.h"

constexpr int kMirrorPlaneRecords = 128;   // a further distinct plane in one frame is ignored
constexpr int kMirrorPlanesPerObject = 6;  // a larger plane count reads as 6

struct MirrorPlaneRecord {
    LinkedList objects;  // world-object indices, in the order they were met
    int32_t objectCount;
    Vector4 plane;          // a, b, c, d with (a, b, c) of unit length
    int32_t blurRingCount;  // of the first object's plane
    float blurStep;
};

struct MirrorPlaneTable {
    MirrorPlaneRecord records[kMirrorPlaneRecords];
    int32_t count;
};
