// The passes a package load runs after its texture and bump-map sections:
// texture preparation (decoding the stored images on the texture pool,
// reductions, alpha, uploads and tone-curve copies) and bump preparation.
#pragma once

#include <cstdint>

struct SceneContext;

// After the textures section: turns the read slots into device textures.
void prepareSceneTextures(SceneContext* scene, uint32_t flags);
// After the bump maps section: prepares the read bump slots.
void prepareSceneBumpMaps(SceneContext* scene, uint32_t flags);
