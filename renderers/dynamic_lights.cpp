// The lights that move with objects or that scripts place each frame, drawn
// after the frame renderer one pass per light, and the fixed lights that
// registered class scenes lend to the scene. Until their passes are built each
// entry point does what it does for a scene without such lights.
#include "renderers/frame_render_driver.h"
#include "renderers/scene_render_seams.h"

void drawDynamicLights(SceneContext*, bool) {}

void drawClassSceneFixedLights(SceneContext*, int32_t, const Matrix4*) {}
