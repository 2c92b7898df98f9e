// Small operations behind generation commands: the re-mesh at a scale, the
// tag and bounds reset, the plume strip and the marking of vertices near
// marked faces.
#pragma once

#include "mesh/mesh_object.h"

// A re-meshed copy welded at `scale` times the normal position tolerance:
// the copy is shrunk by 1 / scale, welded (toleranceSmall, 0.1
// toleranceMedium), re-meshed over its coplanar regions, grown back and
// welded again. The result is marked modified, has no face tags or marks,
// fresh local bounds and the object's name. Scale 0 (or not finite) gives a
// plain copy; an object whose faces all collapse gives an empty object.
MeshObject* remeshAtScale(MeshObject* object, float scale);

// In place: modified set, every face's tag and select 0, the local bounds
// the extent of the vertices (min 10,000,000 and max -10,000,000 without any).
void resetFaceTagsAndBounds(MeshObject* object);

// A double-sided bent strip of three quads named "OBJ": it rises from the
// origin to height b over its first quad (half width a) and runs level to
// z = 3a; the back layer lies toleranceLarge above the front, wound the other
// way.
MeshObject* makePlumeStrip(float a, float b);

// In place: every vertex's mark and flag cleared; the vertices of marked
// faces (select non-zero) get mark 1, and the vertices of unmarked faces
// whose centroid lies within sqrt(factor) times the mean corner distance of
// a marked face's centroid (searched within the sort window) get flag 1.
// Objects of 256 vertices or more are reordered along their longest axis.
void markVerticesNearMarkedFaces(MeshObject* object, float factor);
