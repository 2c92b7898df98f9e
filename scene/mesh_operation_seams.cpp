// The mesh operations the scene routines call, as far as an object that is
// never swapped out needs them.
#include "scene/mesh_operation_seams.h"

#include "mesh/mesh_object.h"

// No object is ever put to sleep yet, so there is nothing to read back.
void awakeObject(MeshObject* object)
{
    if (object && object->asleep == 1) object->asleep = 0;
}

// The swap is not built: every object stays awake with its contents.
int sleepObjectToFile(MeshObject* object)
{
    if (!object || object->faceCount == 0) return 0;
    return -1;
}

int sleepObjectToMemory(MeshObject*) { return -1; }

// The segment test is not built: no face is ever hit.
bool intersectSegmentObject(MeshObject*, Vector3, Vector3, Vector3) { return false; }
