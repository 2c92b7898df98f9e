// The passes a package load runs after its texture and bump-map sections:
// texture preparation (decoding the stored images on the texture pool,
// reductions, alpha, uploads and tone-curve copies) and bump preparation;
// and the closing passes after the last section (placement, bounds, light
// links, built-in effects, deferred textures, load-time lighting, vertex
// buffers and the release of load-time data).
#pragma once

#include <cstdint>

#include "scene/scene_load_passes.h"

struct MeshObject;
struct SceneContext;
struct VertexBuffer;

// After the textures section: turns the read slots into device textures.
void prepareSceneTextures(SceneContext* scene, uint32_t flags);
// After the bump maps section: prepares the read bump slots.
void prepareSceneBumpMaps(SceneContext* scene, uint32_t flags);

// The closing passes of a load; returns the load's result (1 when the
// package held precalculation data, else 0).
uint8_t runPackageClosingPasses(SceneContext* scene, uint32_t flags, uint8_t result);

// Services of the renderer and precalculation layers, which sit above the
// package reader: their owners install them. A null entry does what a scene
// without that service needs (no effects, no neighbour lists, no shadow
// trees, no edges, no gathered lighting, no reflection buffers).
struct PackageClosingServices {
    void (*buildWorldNeighbours)(SceneContext* scene);
    void (*buildDaylightShadowBsp)(SceneContext* scene, int mode);
    void (*buildLightShadowBsp)(SceneContext* scene, int light, float a, float b);
    void (*createLightBspViews)(SceneContext* scene);
    void (*prepareObjectEdges)(SceneContext* scene, int worldObject);
    void (*finishWorldLighting)(SceneContext* scene);
    void (*releaseLightWorkData)(SceneContext* scene);
    VertexBuffer* (*buildReflectionBuffer)(SceneContext* scene, MeshObject* mesh, VertexBuffer* buffer);
    VertexBuffer* (*buildReflectionBufferSmoothed)(SceneContext* scene, MeshObject* mesh, VertexBuffer* buffer);
};
void setPackageClosingServices(const PackageClosingServices& services);

// The built-in effects come through setBuiltInEffectsRoutine and the
// deferring hold through sceneLoadDeferringHeld (scene/scene_load_passes.h).

// The creation masks of the world draw buffers.
constexpr uint32_t kMaskWorldShadowCopy = 0xA0008D;
constexpr uint32_t kMaskWorldSmoothedDraw = 0x20008D;
// The unsmoothed draw buffer's mask for precalculation copy setting k.
constexpr uint32_t worldDrawMask(uint32_t k) { return (k * 8) | (k << 18) | 0x200687; }
