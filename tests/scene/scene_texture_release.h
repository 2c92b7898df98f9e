// The scene texture tests' tear-down: every colour slot's pixels and stored
// bytes freed and the slot reset, the device's group name cleared and its
// scene textures freed.
#pragma once

#include <cstdlib>

#include "render/device/render_device.h"
#include "render/device/texture_manager.h"
#include "scene/scene_context.h"
#include "scene/texture_slots.h"

inline void releaseSceneTextures(SceneContext* scene, RenderDevice* device)
{
    for (int n = 0; n < kSceneTextureCount; n++) {
        TextureSlot* s = &scene->textureTables.textures[size_t(n)];
        std::free(s->pixels);
        std::free(s->lowPixels);
        std::free(s->storedBytes);
        std::free(s->storedBytes2);
        resetTextureSlot(s);
    }
    setTextureGroupName(device, nullptr);
    freeTextureManager(device->sceneManager);
}
