// The scene-wide passes at the end of a load: the 16 x 16 average-colour
// placeholders of a deferred texture load with the start of its background
// uploads, the built-in effects (made by the renderer layer, which installs
// its routine), and the closing pass of a secondary-scene load.
#pragma once

struct SceneContext;

// Set by the sceneLoadDeferringStart native: a deferred-texture load does
// not start its background uploads by itself.
extern bool sceneLoadDeferringHeld;

// Every used texture slot shows a 16 x 16 image of its average colour in
// device slots n and n + 2048 and a flat bump texture (from heights of 255)
// until its deferred upload replaces it; the decode jobs are set up for the
// load flags and, unless held, the background uploads start.
void showDeferredTexturePlaceholders(SceneContext* scene, int loadFlags);

// The built-in effects of the scene, through the routine the renderer layer
// installs (null: none is made, the buffers get no effect).
using BuiltInEffectsRoutine = void (*)(SceneContext* scene);
void setBuiltInEffectsRoutine(BuiltInEffectsRoutine routine);
void createSceneBuiltInEffects(SceneContext* scene);

// The closing pass of a secondary-scene load: the deferred placeholders
// (while a deferred load is under way, with 16-pixel lightmap pages), the
// built-in effects, the bump placeholders and the buffers of the animated
// world objects.
void finishSecondarySceneLoad(SceneContext* scene);
