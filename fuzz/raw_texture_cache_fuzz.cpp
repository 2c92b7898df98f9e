// Fuzzes both raw texture cache readers through memory streams: the per-image
// layout (expected length and key taken from the input, so that matching
// headers reach the pixel read) and the whole-scene layout over a scene whose
// first byte chooses the slots in use.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "scene/scene_context.h"
#include "scene/texture_decoding.h"

namespace {

uint32_t le32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

SceneContext* fuzzScene()
{
    static SceneContext* scene = newSceneContext();
    return scene;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const uint8_t selector = data[0];
    data++;
    size--;
    if (size == 0) return 0;
    FILE* file = fmemopen(const_cast<uint8_t*>(data), size, "rb");
    if (!file) return 0;
    if (selector & 1) {
        int32_t length = size >= 4 ? int32_t(le32(data)) : 0;
        uint32_t key = size >= 20 ? le32(data + 16) : 0;
        uint8_t* pixels = nullptr;
        int w = 0, h = 0, alpha = 0;
        if (readRawTextureCacheStream(file, length, key, selector & 2 ? 4 : 1, &pixels, &w, &h, &alpha)) {
            volatile uint8_t sink = pixels[size_t(w) * h * (selector & 2 ? 4 : 1) - 1];
            (void)sink;
        }
        std::free(pixels);
    } else {
        SceneContext* scene = fuzzScene();
        SceneTextureTables& tables = scene->textureTables;
        for (int n = 0; n < 8; n++) tables.textures[size_t(n * 50)].inUse = uint8_t((selector >> n) & 1);
        tables.textures[0].inUse = 1;
        readWriteRawTextureCacheStream(scene, file, 1);
        for (int n = 0; n < kSceneTextureCount; n++)
            for (TextureSlot* slot : {&tables.textures[size_t(n)], &tables.bumps[size_t(n)]}) {
                if (slot->pixels && slot->width > 0 && slot->height > 0) {
                    volatile uint8_t sink = slot->pixels[0];
                    (void)sink;
                }
                std::free(slot->pixels);
                slot->pixels = nullptr;
                slot->width = slot->height = 0;
            }
    }
    std::fclose(file);
    return 0;
}
