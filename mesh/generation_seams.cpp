// Interim bodies of the mesh operations listed in mesh/generation_seams.h.
#include "mesh/generation_seams.h"

MeshObject* simplifyMeshOnce(MeshObject*)
{
    return nullptr;
}
