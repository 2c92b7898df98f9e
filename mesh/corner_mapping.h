// Per-corner texture coordinates and the vertex splits they drive: storing
// each corner's vertex uv in its face, rebuilding the vertices so that every
// corner gets a vertex with its stored uv (copying vertices at seams), and
// giving every flat region of faces vertices of its own.
#pragma once

#include "mesh/mesh_object.h"

// cornerUV[c] of every face = uv of its corner c's vertex. Overwrites the
// faces' neighbour words. Corners outside the vertex array are left alone.
void storeMappingOnFaces(MeshObject* object);

// Rebuilds the vertex and face arrays in place: a corner whose stored uv
// differs (squared distance above toleranceSmall squared) from the uv its
// vertex already received gets a copy of the vertex (position, colour, bone
// indices, flag) of its own. Morph keys grow with the copies (a copy takes
// its vertex's key entries). Face and vertex normals are recomputed. The
// vertex marks hold the use counts afterwards. Faces naming a vertex outside
// the array are dropped.
void splitVerticesByMapping(MeshObject* object);

// A new object in which every connected flat region (neighbours whose
// normal stays within toleranceMedium of the region's first face) has its
// own vertices. The source keeps its geometry; its face tags hold the
// region numbers afterwards and its vertex marks the last region's vertices.
MeshObject* splitVerticesByPlanarRegion(MeshObject* object);
