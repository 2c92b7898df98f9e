// The renderers' built-in effects of a render mode.
#include "renderers/builtin_effects.h"

#include "scene/scene_context.h"

// The effect set of the render modes is not built yet: the slots stay as they
// are, which is what a scene without effects needs.
void createBuiltInEffects(SceneContext* scene)
{
    (void)scene;
}
