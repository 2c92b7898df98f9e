// Dragging the marked vertices (flag non-zero) of an object in their own
// normal frame: a quarter of the displacement, x along the first tangent, y
// along the normal, z along the second tangent. With selected faces the
// normal is the selected faces' own, so a selected patch moves as a plate.
#pragma once

#include "mesh/mesh_object.h"

// While the left shift key (KeyTable entry 129) is held, an object with
// morph keys changes only its current key, and one without keys also moves
// the unmarked vertices next to marked ones by half. Vertex normals are
// recomputed. Scratch: pos2, worldNormal, mark and posKey of every vertex.
void moveMarkedVerticesInNormalFrame(MeshObject* object, Vector3 displacement);
