// The mesh operation the scene routines call, as far as an object that no
// segment ever hits needs it.
#include "scene/mesh_operation_seams.h"

#include "mesh/mesh_object.h"

// The segment test is not built: no face is ever hit.
bool intersectSegmentObject(MeshObject*, Vector3, Vector3, Vector3) { return false; }
