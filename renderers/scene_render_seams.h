// The passes the scene render calls around the frame renderer on its full
// path (the super-render state 1): the water reflection's set-up, the
// lights the added objects carry, the added objects drawn flat after the
// lit scene, and the baked vegetation shadows and world lightmaps. Each
// lives in its own file of this folder, named at its declaration.
#pragma once

#include <cstdint>

#include "base/math3d.h"
#include "renderers/petals.h"  // drawPetalsSet, petalsSetStaticFlag

struct SceneContext;

// True when a water reflection plane was set up for this frame
// (renderers/water_reflection.cpp).
bool prepareWaterReflection(SceneContext* scene);
// The lights that added objects carry, each drawn as a light pass over the
// scene, with its shadows when asked (renderers/dynamic_lights.cpp).
void drawDynamicLights(SceneContext* scene, bool shadows);
// The added objects drawn flat after the lit scene (renderers/added_pass_variants.cpp).
void drawFlatAfterObjects(SceneContext* scene);

struct Matrix4;
// The baked vegetation shadows and the world lightmaps laid over the world
// objects after the plants (full path; renderers/lightmap_overlays.cpp).
void drawVegetationShadows(SceneContext* scene);
void drawWorldLightmaps(SceneContext* scene);
