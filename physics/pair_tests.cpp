// The pair tests other than sphere against sphere are not built yet: each
// answers "not touching" and appends nothing, as a scene without such bodies
// would see.
#include "physics/pair_tests.h"

int32_t collideBoxTrees(EnvPhysic*, int32_t, int32_t, BoxTreeNode*, BoxTreeNode*, int32_t, int32_t) { return 0; }
int32_t collidePropMeshExact(EnvPhysic*, int32_t, int32_t, int32_t, int32_t) { return 0; }
int32_t collideBoxTreePair(EnvPhysic*, int32_t, int32_t, BoxTreeNode*, BoxTreeNode*, int32_t, int32_t, unsigned char) {
  return 0;
}
int32_t collideBoxTreeSphere(EnvPhysic*, int32_t, int32_t, BoxTreeNode*, int32_t, int32_t) { return 0; }
int32_t collideSphereBoxTree(EnvPhysic*, int32_t, int32_t, BoxTreeNode*, int32_t, int32_t) { return 0; }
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
int32_t collideBoxTreeBox(EnvPhysic*, int32_t, int32_t, BoxTreeNode*, int32_t, int32_t) { return 0; }
int32_t collideSphereBox(EnvPhysic*, int32_t, int32_t, int32_t, int32_t) { return 0; }
int32_t collideBoxSphere(EnvPhysic*, int32_t, int32_t, int32_t, int32_t) { return 0; }
int32_t collideBoxBox(EnvPhysic*, int32_t, int32_t, int32_t, int32_t) { return 0; }
int32_t collideBoxBoxTree(EnvPhysic*, int32_t, int32_t, BoxTreeNode*, int32_t, int32_t) { return 0; }
