// The scene renderers' own built-in effects: the set each render mode needs,
// kept in the scene's 173 built-in effect slots.
#pragma once

struct SceneContext;

// Creates and compiles the built-in effects of the scene's current render
// mode into its effect slots.
void createBuiltInEffects(SceneContext* scene);
