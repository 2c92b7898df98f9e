// The lightmap atlas head: the empty state the device starts with.
#include "render/device/lightmap_atlas.h"

#include "render/device/render_device.h"

#include <cstring>

void initLightmapAtlas(LightmapAtlas* atlas)
{
    std::memset(atlas, 0, sizeof *atlas);
    atlas->ownTiles.cachedIndex = -1;
    atlas->tiles = &atlas->ownTiles;
}

// No atlas routine makes tiles, copies or pages yet: nothing to free.
void freeLightmapAtlas(RenderDevice*) {}
