// World neighbour lists, as far as a scene without loaded objects needs them.
#include "renderers/world_neighbours.h"

// The contact tests are not built: every neighbour list stays as it is
// (empty in a scene without objects).
void buildWorldNeighbours(SceneContext*) {}
