// The environment sphere. The sphere builders are not built yet; until they
// are, the object stays empty.
#include "mesh/environment_sphere.h"

void buildEnvironmentSphereMesh(MeshObject* object, float r, int n, int mirrorU)
{
    (void)object;
    (void)r;
    (void)n;
    (void)mirrorU;
}
