// Scene context: the process-wide current scene pointer.
#include "engine/scene_context.h"

SceneContext* currentScene = nullptr;
