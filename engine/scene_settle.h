// What the loaders run on a scene after its objects were read: the geometry
// refresh after a package load and the reset of the per-object state after a
// secondary load. Also the engine-wide values that reset touches.
#pragma once

#include <cstdint>

struct SceneContext;

// The background texture of the frame (setBackground): -1 none.
extern int32_t backgroundTexture;
// The reflection-texture value of the frame renderers: 0.0 after a reset.
extern float reflectionTextureValue;
// The interactions switch (toggleInteractions): 1 at start and after a reset.
extern int32_t interactionsSwitch;

// After a package load: the lightmap atlas freed on the scene's device, the
// lightmap pages reset, the world vertices of every world object, the world
// neighbour lists, then every object recalculated.
void refreshSceneGeometry(SceneContext* scene);

// After a secondary load: every visibility and shadow-only byte back to its
// default, the background texture none, the draw methods -1, every world and
// then every added object's world matrix rebuilt from its rotation and
// position, the day-light spot and the water effect off, the reflection
// texture value 0 and the interactions switch 1.
void resetSceneAfterLoad(SceneContext* scene);
