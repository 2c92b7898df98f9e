// The pair tests of cylinders, sphere trees and exact meshes are not built
// yet: each answers "not touching" and appends nothing, as a scene without
// such bodies would see. The box, sphere-box and box-tree tests are in
// physics/box_pair_tests.cpp.
#include "physics/pair_tests.h"

int32_t collidePropMeshExact(EnvPhysic*, int32_t, int32_t, int32_t, int32_t) { return 0; }
int32_t collideCylinders(EnvPhysic*, int32_t, int32_t, int32_t, int32_t) { return 0; }
int32_t collideCylinderSphereTree(EnvPhysic*, int32_t, int32_t, int32_t, int32_t, int32_t) { return 0; }
int32_t collideBoxTreeCylinder(EnvPhysic*, int32_t, int32_t, BoxTreeNode*, int32_t, int32_t) { return 0; }
int32_t collideCylinderBoxTree(EnvPhysic*, int32_t, int32_t, BoxTreeNode*, int32_t, int32_t) { return 0; }
int32_t collideSphereCylinder(EnvPhysic*, int32_t, int32_t, Vector3, float, int32_t, int32_t) { return 0; }
int32_t collideSphereTreeCylinder(EnvPhysic*, int32_t, int32_t, int32_t, int32_t, int32_t) { return 0; }
int32_t collideSphereTreeSphere(EnvPhysic*, int32_t, int32_t, int32_t, int32_t, int32_t) { return 0; }
int32_t collideSphereTrees(EnvPhysic*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) { return 0; }
int32_t collideSphereSphereTree(EnvPhysic*, int32_t, int32_t, int32_t, int32_t, int32_t) { return 0; }
int32_t collideSphereTreeBoxNode(EnvPhysic*, int32_t, int32_t, BoxTreeNode*, int32_t, int32_t, int32_t) { return 0; }
int32_t collideSphereTreeBoxChain(EnvPhysic*, int32_t, int32_t, BoxTreeNode*, int32_t, int32_t, int32_t) { return 0; }
int32_t collideSphereTreeBoxTree(EnvPhysic*, int32_t, int32_t, BoxTreeNode*, int32_t, int32_t, int32_t) { return 0; }
