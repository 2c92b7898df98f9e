// RT patches: the curved subdivision. Chosen faces are cut into four and each
// edge midpoint is lifted along its normal by how far the edge leaves the
// tangent plane at its lower end, on a position-welded copy so that texture
// seams share midpoints; the seams are split again from the corner maps.
#pragma once

#include <cstdint>

#include "mesh/mesh_object.h"

// rtPatchFaces with selection -1 (every face).
MeshObject* rtPatchAll(MeshObject* object, float amount);
// Stores the object's vertex uv in its corner maps, welds a copy (only the
// vertices of tagged faces when some face is tagged), subdivides it and
// splits the result's vertices by the corner maps. The object keeps its
// geometry (it may be reordered by the weld's sort).
MeshObject* rtPatchFaces(MeshObject* object, int32_t selection, float amount);
// The cut and lift: faces whose tag equals selection (every face for -1) are
// cut into four; the midpoint of an edge that some face holds from its
// higher to its lower vertex moves by t = (u . n_lo) x amount x L / R along
// its normalised normal (L the edge length, u its direction, R the object's
// radius). No lift when R is not positive.
MeshObject* rtPatchSubdivide(MeshObject* object, int32_t selection, float amount);
