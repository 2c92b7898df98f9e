// The water reflection set up before a frame and the environment view of glass
// objects. Until they are built each does what it does for a scene without a
// reflector or a glass object.
#include "renderers/object_drawing.h"
#include "renderers/scene_render_seams.h"

bool prepareWaterReflection(SceneContext*) { return false; }

void drawGlassEnviroView(SceneContext*, Vector3, int32_t) {}
