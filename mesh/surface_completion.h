// VERTICES COMPLETE: an open surface becomes a closed, smooth volume. A
// reversed copy of the surface is added behind it, its border kept on the
// surface's border and the rest pushed out along one axis, the more the
// farther a vertex lies from the border in rings of faces; the joined object
// is welded, smoothed by the four-way subdivision, cleaned and welded again.
#pragma once

#include "mesh/mesh_object.h"

// axis 0 x, 1 y, 2 z. Replaces the object's geometry in place (modified
// set); false, with the object unchanged, for a bad axis, no face or a weld
// that leaves no face.
bool completeOpenSurface(MeshObject* object, int axis);
// Appends the pushed-out reversed copy to the object (modified set).
void addClosingShell(MeshObject* object, int axis);
