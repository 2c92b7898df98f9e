// Closing small gaps: every vertex is snapped to a grid taken from the
// object's own edges, every vertex on an open border is pulled together with
// its nearest other vertex, and the faces this left flipped, duplicated or
// collapsed get select 1 so that a following face command can delete them.
#pragma once

#include "mesh/mesh_object.h"

// Works in place on local positions and deletes nothing. Afterwards select
// is 1 on the faces to remove and 0 on all others; border vertices carry
// work -1; objects of 256 vertices or more are reordered; every face's tag
// is 0 and its group word its index; modified is set. The grid snap is left
// out when the step is below toleranceSmall (a flat axis-aligned grid has
// step 0), and a border vertex with no vertex within 100 stays where it is.
// An object with a face naming a missing vertex is left unchanged.
void closeMergeBorders(MeshObject* object);
