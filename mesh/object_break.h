// Breaking an object in two along a plane through its local origin, the
// step that destroyAdded repeats: the halves come back closed (each capped
// with the part of a large cutting triangle inside the object), simplified,
// re-centred on their own vertices and carrying the source's name,
// placement and drawing settings.
//
// The halves are assembled in the process-wide breakBuilder and cut with the
// process-wide split context, so the operation runs on the main thread only.
#pragma once

#include "mesh/mesh_builder.h"
#include "mesh/mesh_object.h"

constexpr int kBreakBuilderVertices = 30000;
constexpr int kBreakBuilderFaces = 30000;

// The mesh split builder of the static set-up: 30,000 vertices and faces at
// first; it grows when a half needs more, so no half is cut short.
extern MeshBuilder breakBuilder;
void constructBreakBuilder();
void releaseBreakBuilder();

// Cuts the object by the plane through its local origin with normal
// (dx, dy, dz); offset is not used. first and second receive the halves
// (new objects the caller owns). A plane that misses the object, or a zero or
// non-finite normal, gives first a copy of the object and second null. A
// half that comes out without faces leaves its output as the caller set it.
void breakObjectInTwo(const MeshObject* object, float dx, float dy, float dz, float offset, MeshObject** first,
                      MeshObject** second);
