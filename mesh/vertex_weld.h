// Vertex welds: new objects in which coincident vertices are merged.
#pragma once

#include "mesh/mesh_object.h"

// Merges the vertices of tagged faces (all vertices when no face is tagged)
// that lie within a of each other in position and b in texture coordinates
// (any texture coordinates when b < 0); keeps every face and its order, and
// carries the morph keys and the text. Null for a source without faces.
MeshObject* weldTaggedVertices(MeshObject* source, float a, float b);
