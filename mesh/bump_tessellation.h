// Bump-displaced tessellation (the selected faces subdivided, then every
// vertex pushed along its normal by the height its face's bump map shows at
// its texture coordinates) and the split of an object into per-face texture
// islands.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mesh/mesh_builder.h"
#include "mesh/mesh_object.h"

constexpr int kBumpSlotCount = 448;          // bump-map slots beside the texture slots
constexpr int64_t kBumpFaceLimit = 1 << 26;  // largest face count a bump tessellation may build

// One bump slot's height pixels as the caller hands them over: one byte per
// texel, row after row. A slot not in use, without pixels, with a zero side
// or with fewer than width x height bytes has no bump map.
struct BumpSlotPixels {
    uint8_t inUse;  // 1 when in use
    const uint8_t* pixels;
    int32_t width;
    int32_t height;
    std::size_t size;  // bytes at pixels
};

// The faces with tag 1 are subdivided passCount - 1 times (four-way), then
// every vertex is displaced by amount x (-radius / 5) x height / 255 along
// its normal, height read from the bump slot of its face's texture number
// (slots[0 .. slotCount - 1], at most 448; other numbers have no map) at the
// texel (floor-modulo of (int)(width u), (int)(height v)). With keepBorders
// the vertices on open edges stay, and vertices no tagged face reaches read
// slot 0. The input's vertex normals are recomputed shared by position;
// otherwise it is left alone. Null (nothing built) when the subdivision
// would exceed kBumpFaceLimit faces.
MeshObject* tessellateAndBump(int passCount, float amount, MeshObject* object, bool keepBorders,
                              const BumpSlotPixels* slots, int slotCount);

// Three passes of tesselateByLength with length 2, then every face on three
// vertices of its own, its texture coordinates moved by whole units next to
// 0; the faces carry their island numbers (1, 2, ...) in select. At most
// 50,000 faces. Takes the input's position, rotation and kind. Null when a
// pass could pass kBumpFaceLimit faces.
MeshObject* tessellateIntoFaceIslands(MeshObject* object);

// Numbers the object's faces 1, 2, ... in select (one island per face) and
// appends each face to the builder on three new vertices (position, normal,
// colour, both texture pairs), the first pair moved by -(trunc(min u) + 1),
// -(trunc(min v) + 1) of the face. Stops silently at the capacities.
void appendFacesAsIslands(MeshBuilder* builder, MeshObject* object);
