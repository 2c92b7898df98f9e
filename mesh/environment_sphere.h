// The environment sphere of the engine set-up's sky dome and of the ADD
// ENVIRO command: a UV sphere of radius r and n segments whose first and last
// rings lie on the poles, every vertex white.
#pragma once

#include "mesh/mesh_object.h"

// Fills a freshly constructed object with the sphere (mirrorU folds u back
// at the half turn). Not built yet: the object is left empty, so callers see
// an object without vertices and make nothing from it.
void buildEnvironmentSphereMesh(MeshObject* object, float r, int n, int mirrorU);
