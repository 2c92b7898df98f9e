// Interim lookups of the lightmap atlas that the fills from mesh objects
// read: the cell size and the tile by index. Both are weak, so that the
// atlas's own definitions replace them once they exist; until then the
// cell size is the start value and no tile list holds a tile.
#include "render/device/vertex_buffer_fill.h"

__attribute__((weak)) int32_t lightmapCellSize = 16;

__attribute__((weak)) LightmapTile* getLightmapTile(LightmapTileList*, int)
{
    return nullptr;
}
