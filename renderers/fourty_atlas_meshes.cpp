// The panorama meshes belong to the capture passes, which are not built yet:
// the scene keeps no panorama effect or meshes.
#include "renderers/fourty_atlas_meshes.h"

void buildFourtyAtlasMeshes(SceneContext*) {}
