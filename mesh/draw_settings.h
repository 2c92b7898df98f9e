// The settings a new geometry built from an object carries (its placement,
// planes, light links, kind and draw settings): copyObjectSettings copies
// these and the source and scene ids; the bevel and the vertex welds these
// alone. Internal to mesh/.
#pragma once

#include "mesh/mesh_object.h"

void copyDrawSettings(MeshObject* target, const MeshObject* source);
