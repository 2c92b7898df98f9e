// PNG images for the preparation tests: RGBA or RGB encodings of generated
// pixels, and a scene slot holding one as its stored image file.
#pragma once

#include <cstdlib>
#include <cstring>
#include <vector>

#include "assets/image_buffer.h"
#include "assets/png_image.h"
#include "scene/scene_context.h"

inline std::vector<unsigned char> testImagePixels(int w, int h, int seed)
{
    std::vector<unsigned char> px(size_t(w) * h * 4);
    for (size_t k = 0; k < px.size(); k++) px[k] = (unsigned char)((k * 7 + size_t(seed) * 13) >> 3);
    return px;
}

inline std::vector<unsigned char> encodeTestPng(std::vector<unsigned char> px, int w, int h, bool alpha)
{
    ImageBuffer image;
    image.pixels = px.data();
    image.width = w;
    image.height = h;
    image.hasAlpha = alpha;
    std::vector<unsigned char> out(pngEncodedBound(w, h, 4));
    size_t size = 0;
    int r = alpha ? encodePNGMemoryRgba(&image, 1, out.data(), out.size(), &size)
                  : encodePNGMemoryRgb(&image, 1, out.data(), out.size(), &size);
    out.resize(r == 0 ? size : 0);
    image.pixels = nullptr;  // the vector owns them
    return out;
}

// Slot n of a table holds the bytes as its stored image file.
inline void storeTestImage(TextureSlot* slot, const std::vector<unsigned char>& png)
{
    slot->inUse = 1;
    slot->storedBytes = static_cast<uint8_t*>(std::malloc(png.size()));
    std::memcpy(slot->storedBytes, png.data(), png.size());
    slot->storedSize = int32_t(png.size());
}

// Frees what the preparation may have left in the slots.
inline void freeTestSlots(SceneContext* scene)
{
    for (int n = 0; n < kSceneTextureCount; n++)
        for (TextureSlot* s : {&scene->textureTables.textures[size_t(n)], &scene->textureTables.bumps[size_t(n)]}) {
            std::free(s->pixels);
            std::free(s->lowPixels);
            std::free(s->storedBytes);
            std::free(s->storedBytes2);
            std::free(s->toneCopy);
            std::free(s->normalMap);
            resetTextureSlot(s);
        }
}
