// The device and scene a native acts on when its arguments name none: the
// engine's one render device, the current scene's device (the engine's when
// the scene has none of its own), the current scene or else the main one,
// and the scene whose textures the texture natives address.
#pragma once

#include "render/device/render_device.h"
#include "scene/scene_context.h"
#include "scene/texture_slots.h"

inline RenderDevice* nativesDevice() { return &renderDevice; }

inline RenderDevice* currentSceneDevice()
{
    return currentScene && currentScene->device ? currentScene->device : &renderDevice;
}

inline SceneContext* currentOrMainScene() { return currentScene ? currentScene : &mainScene; }

// The scene set by setTextureScene, else the current one.
inline SceneContext* textureSceneOrCurrent() { return textureScene ? textureScene : currentScene; }
