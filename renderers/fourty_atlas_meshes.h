// The tetrahedral panorama meshes and their effect, which the built-in effect
// set makes first.
#pragma once

struct SceneContext;

// Makes the scene's panorama meshes and effect when it has none.
void buildFourtyAtlasMeshes(SceneContext* scene);
