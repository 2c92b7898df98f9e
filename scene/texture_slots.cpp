// Texture tables of a scene and the checked slot accessor.
#include "scene/texture_slots.h"

#include "scene/scene_context.h"

// Provides the default state of texture slots and decode bookkeeping, and range-checked access to
// a scene's tables. The accessors return pointers into the tables themselves, so callers edit the
// live data and must handle null for a bad number or table.
SceneContext* textureScene = &mainScene;

// Overwrites the pointers without freeing them, so whoever calls this must first have freed the
// buffers or handed them to another slot.
void resetTextureSlot(TextureSlot* slot)
{
    *slot = TextureSlot{};
    slot->alphaPercent = 100;
    slot->detailLoaded = 1;
}

int textureTableBytesPerPixel(int table)
{
    return table == kTextureTableColour ? 4 : table == kTextureTableBump ? 1 : 0;
}

TextureSlot* textureSlotAt(SceneTextureTables* tables, int table, int n)
{
    if (!tables || n < 0 || n >= kSceneTextureCount) return nullptr;
    if (table == kTextureTableColour) return &tables->textures[(size_t)n];
    if (table == kTextureTableBump) return &tables->bumps[(size_t)n];
    return nullptr;
}

int32_t* pendingUploadMark(SceneTextureTables* tables, int n, int table)
{
    if (!tables || n < 0 || n >= kSceneTextureCount || table < 0 || table > 1) return nullptr;
    return &tables->pendingUploads[n][table];
}

// Drops const, so a caller holding a read-only scene still gets writable tables.
SceneTextureTables* sceneTextureTables(const SceneContext* scene)
{
    if (!scene) return nullptr;
    return const_cast<SceneTextureTables*>(&scene->textureTables);
}

// Needs a non-null table and no running decode thread, as the relaxed stores order nothing between
// threads. Slots and pending-upload marks are left untouched.
void initSceneTextureDecoding(SceneTextureTables* tables)
{
    for (int n = 0; n < kSceneTextureCount; n++) {
        TextureDecodeJob& job = tables->jobs[n];
        job.textureIndex = n;
        job.state.store(kDecodeNone, std::memory_order_relaxed);
        job.mode = 0;
        job.scene = nullptr;
        job.toneCurves = 0;
        tables->decodeClaimed[n].store(0, std::memory_order_relaxed);
        tables->textureNameFlags[n] = 0;
        tables->bumpNameFlags[n] = 0;
        tables->alphaOverride[n] = 100;
        tables->fullPixels[n] = nullptr;
        tables->fullHeights[n] = nullptr;
    }
    tables->deferredPending = 0;
    tables->deferredMode = 0;
    tables->runningDecoders = 0;
    tables->maxDecoders = 0;
    tables->nameFlagsOff = 1;
}
