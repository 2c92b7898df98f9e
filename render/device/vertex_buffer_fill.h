// Filling vertex buffers from mesh objects: the general builder with its
// subsets and lightmap coordinates, the plain fill, the position and normal
// update, and the unit-cube placeholder of effect buffers.
#pragma once

#include <cstdint>

#include "render/device/lightmap_atlas.h"
#include "render/device/vertex_buffer.h"

struct MeshObject;
struct RenderDevice;

// Side of a lightmap page in pixels, and the side of one lightmap cell (16
// at start; the package sets it). The fills place atlas coordinates with
// cellSize / pageSize per cell and a quarter of it per unit.
constexpr int kLightmapPageSide = 128;
extern int32_t lightmapCellSize;

// The tile with that index of a tile list (null when there is none).
LightmapTile* getLightmapTile(LightmapTileList* list, int index);

// A new heap buffer with its subsets made from the mesh, or null when the
// mesh has no face or no vertex. atlasEntries, when given, holds a tile
// pointer per atlas entry number; otherwise the tiles come from the device's
// tile list. An entry number outside 0 to the device's tile count - 1 takes
// tile 0; a missing tile places the coordinates at the page origin with no
// extent. The caller deletes the buffer with deleteVertexBuffer.
VertexBuffer* buildVertexBufferFromMesh(RenderDevice* device, MeshObject* mesh, uint32_t flags,
                                        LightmapTile* const* atlasEntries);
VertexBuffer* buildVertexBufferFromMeshNoLightmap(RenderDevice* device, MeshObject* mesh, uint32_t flags);

// Allocates and fills the buffer with one vertex per mesh vertex and the
// faces in mesh order; no subsets.
void fillVertexBufferFromMesh(VertexBuffer* buffer, MeshObject* mesh, uint32_t flags);

// Rewrites positions and normals from the mesh through vertexMap and
// normalFaces into the base arrays (k = 0) or into morph key k - 1, then
// uploads. Buffer vertices whose map or face lies outside the mesh are left.
void updateVertexBufferFromMesh(VertexBuffer* buffer, int k, MeshObject* mesh);

// Fills the buffer with a 1 x 1 x 1 box centred on the origin (flags
// VB_XYZ | VB_DIFFUSE | VB_TEX0 | VB_VERTEX_UV, vertex type 3): the
// placeholder geometry of effect buffers. An empty box leaves the buffer.
void fillVertexBufferUnitCube(VertexBuffer* buffer);

// The subset key of a face and its decoding (exposed for tests): texture,
// middle (lightmap page plus second texture), vectors page and mode.
struct SubsetKeyFields {
    int texture, middle, vectorsPage, mode;
};
int64_t makeSubsetKey(int texture, int middle, int vectorsPage, int mode);
// narrow: the group split without atlas entries (9-bit pages, 11-bit texture).
SubsetKeyFields decodeSubsetKey(int64_t key, bool narrow);
