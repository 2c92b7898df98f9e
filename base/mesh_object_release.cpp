// Destructor of the MeshObject: only the embedded body is destroyed here.
#include "mesh/mesh_object.h"

void MeshObject_destruct(MeshObject* object) { PropBody_destroy(&object->prop); }
