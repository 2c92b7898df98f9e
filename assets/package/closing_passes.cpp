// Texture and bump preparation of a package load.
//
// Interim: the slots stay as the sections read them (stored image files
// kept, raw pixels kept, nothing decoded and nothing uploaded here); the
// closing passes fill both routines.
#include "assets/package/closing_passes.h"

void prepareSceneTextures(SceneContext*, uint32_t) {}

void prepareSceneBumpMaps(SceneContext*, uint32_t) {}
