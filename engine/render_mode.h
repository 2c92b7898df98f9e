// Render-mode switching from scripts: a scene's render mode and its interior
// and dynamic-light modes, the built-in effects made again for a new mode,
// the shadow vertex buffers released or created around mode 0 while the
// super render is on, and the registered secondary scenes kept in step.
#pragma once

#include <cstdint>

struct SceneContext;
struct SceneListNode;

// What a mode change calls in the renderers; the engine sets the real
// routines, a test may count the calls.
struct RenderModeServices {
    void (*createBuiltInEffects)(SceneContext* scene);
    void (*releaseShadowVertexBuffers)(SceneContext* scene, SceneContext* main);
    void (*createShadowVertexBuffers)(SceneContext* scene, SceneContext* main);
};
extern RenderModeServices renderModeServices;

// The context of the secondary scene a node of a scene's secondarySceneList
// holds; null for an empty node or a scene without context.
SceneContext* registeredSceneContext(const SceneListNode* node);

// The three bodies below wait, while a renderer draws, until it is done.
// Body of setShadersMethod and renderDrawShadowMapping.
void setRenderMode(SceneContext* scene, int32_t mode);
// Body of renderDrawShadowMappingDynamic.
void setRenderModeDynamic(SceneContext* scene, int32_t mode);
// Body of renderDrawShadowMappingInterior.
void setRenderModeInterior(SceneContext* scene, int32_t mode);
