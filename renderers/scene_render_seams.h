// The routines the scene render calls on its full path (the super-render
// state 1) whose passes are built elsewhere in this folder: until then each
// does what it does for an empty scene (docs/seams.md lists them).
#pragma once

#include <cstdint>

#include "base/math3d.h"
#include "renderers/petals.h"  // drawPetalsSet, petalsSetStaticFlag

struct SceneContext;

// True when a water reflection plane was set up for this frame
// (renderers/water_reflection.cpp).
bool prepareWaterReflection(SceneContext* scene);
// The lights that added objects carry. Draws nothing.
void drawDynamicLights(SceneContext* scene, bool shadows);
// The added objects drawn flat after the lit scene (renderers/added_pass_variants.cpp).
void drawFlatAfterObjects(SceneContext* scene);

struct Matrix4;
// The baked vegetation shadows and the world lightmaps laid over the world
// objects after the plants (full path; renderers/lightmap_overlays.cpp).
void drawVegetationShadows(SceneContext* scene);
void drawWorldLightmaps(SceneContext* scene);
