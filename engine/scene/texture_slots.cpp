// Texture tables of a scene and the checked slot accessor.
#include "engine/scene/texture_slots.h"

#include <atomic>
#include <mutex>

// Keeps a fixed list that binds scenes to their texture tables, and hands out range-checked
// pointers into those tables. Attaching adds, replaces or, with null tables, clears an entry under
// a lock, while lookups scan the list without it. An unbound scene, a bad number or another table
// gives null, so callers must test the result.
SceneContext* textureScene = nullptr;

namespace {

// Scenes with texture tables: the main scene and the secondary scenes.
constexpr int kMaxTextureScenes = 64;
struct TableBinding {
    std::atomic<const SceneContext*> scene{nullptr};
    std::atomic<SceneTextureTables*> tables{nullptr};
};
TableBinding bindings[kMaxTextureScenes];
std::mutex bindingLock;  // writers only; lookups read the atomics

}  // namespace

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

SceneTextureTables* sceneTextureTables(const SceneContext* scene)
{
    if (!scene) return nullptr;
    for (auto& b : bindings)
        if (b.scene.load(std::memory_order_acquire) == scene) return b.tables.load(std::memory_order_acquire);
    return nullptr;
}

int attachSceneTextureTables(const SceneContext* scene, SceneTextureTables* tables)
{
    if (!scene) return -1;
    std::lock_guard<std::mutex> hold(bindingLock);
    TableBinding* freeEntry = nullptr;
    for (auto& b : bindings) {
        const SceneContext* s = b.scene.load();
        if (s == scene) {
            b.tables.store(tables, std::memory_order_release);
            if (!tables) b.scene.store(nullptr, std::memory_order_release);
            return 0;
        }
        // Only remembered here: the scan goes on because the scene may be bound in a later entry,
        // and stopping would bind it twice.
        if (!s && !freeEntry) freeEntry = &b;
    }
    if (!tables) return 0;
    // With all 64 entries bound, a 65th scene gets -1.
    if (!freeEntry) return -1;
    // The tables go in before the key, so a lookup that matches this scene already finds them.
    freeEntry->tables.store(tables, std::memory_order_release);
    freeEntry->scene.store(scene, std::memory_order_release);
    return 0;
}
