// The renderers' built-in effects of a render mode.
#include "render/scene/builtin_effects.h"

#include "engine/scene/scene_context.h"

// The effect set of the render modes is not built yet: the slots stay as they
// are, which is what a scene without effects needs.
void createBuiltInEffects(SceneContext* scene)
{
    (void)scene;
}
