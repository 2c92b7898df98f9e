// SELECT CONTOURS: the faces are grouped into regions of nearly equal
// normal, the few largest regions are taken as the object's flat areas, and
// every vertex of a face outside them gets mark 1 (the others 0).
#pragma once

#include "mesh/mesh_object.h"

// Sets every vertex's mark (1 on a contour vertex); the marks follow the
// vertices whatever their order. An object without faces marks no vertex.
// The object keeps its geometry; its vertex order may change (the weld's
// sort).
void selectContourVertices(MeshObject* object);
// Groups the faces (their neighbour table computed) into regions in the
// face tags and sets select 1 on the faces of the largest regions, 0 on the
// others. Returns the region count.
int markLargestFlatRegions(MeshObject* mesh);
// Gives the region to the seed and to the faces it reaches through
// neighbours whose normals agree (dot above 0.94), then one sweep in face
// order gives it to every neighbour of the region.
void growFlatRegion(MeshObject* mesh, int seed, int region);
