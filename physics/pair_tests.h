// The pair tests the dispatcher hands body pairs to, by the shape kinds of
// the two bodies. Each takes the environment, the two body numbers, a mode
// (0 answers only, 1 also appends contacts to the slot's contact list, for
// the first body, naming the second) and a contact slot, and returns 1 when
// the bodies touch, else 0. Box-tree nodes and sphere-tree node numbers
// start the walks; a sphere tree's last node is node count - 1.
#pragma once

#include <cstdint>

#include "base/math3d.h"

struct EnvPhysic;
struct BoxTreeNode;
struct IntBuffer;
struct MeshFace;
struct MeshObject;

// One sphere of a multi-part body's sphere tree: each node's sphere bounds
// its children's. The tree's record is the body's IntBuffer {node count,
// node array}; the root is the last node.
struct SphereTreeNode {
    Vector3 centre;  // body coordinates; the body's world matrix places it
    float radius;
    int16_t children[3];  // node numbers, -1 for none, used in this order
    signed char level;
};

// The node array of a sphere-tree record (its buffer holds count nodes),
// null when there is none.
const SphereTreeNode* sphereTreeNodes(const IntBuffer* tree);

// Added to every half extent of the box-tree and node tests (and to the
// sphere's radius in collideBoxNodeSphere): 0 at start; the collision
// envelope setter and the environment's rest pass change it.
extern float collisionEnvelope;

// Box trees and exact meshes.
int32_t collideBoxTrees(EnvPhysic* env, int32_t a, int32_t b, BoxTreeNode* nodeA, BoxTreeNode* nodeB, int32_t mode,
                        int32_t slot);
int32_t collidePropMeshExact(EnvPhysic* env, int32_t a, int32_t b, int32_t mode, int32_t slot);
// The triangles of mesh t against face f of another mesh: the crossings of
// t's enabled edges through f, normal f's world normal (negated in the
// reversed form); contacts name `other`.
int32_t collideTriangleFace(EnvPhysic* env, const MeshObject* meshT, const MeshFace* t, const MeshObject* meshF,
                            const MeshFace* f, int32_t other, int32_t mode, int32_t slot);
int32_t collideTriangleFaceReversed(EnvPhysic* env, const MeshObject* meshT, const MeshFace* t, const MeshObject* meshF,
                                    const MeshFace* f, int32_t other, int32_t mode, int32_t slot);
int32_t collideBoxTreePair(EnvPhysic* env, int32_t a, int32_t b, BoxTreeNode* nodeA, BoxTreeNode* nodeB, int32_t mode,
                           int32_t slot, unsigned char depth);
// Spheres against box trees.
int32_t collideBoxTreeSphere(EnvPhysic* env, int32_t a, int32_t b, BoxTreeNode* node, int32_t mode, int32_t slot);
int32_t collideSphereBoxTree(EnvPhysic* env, int32_t a, int32_t b, BoxTreeNode* node, int32_t mode, int32_t slot);
// Cylinders.
int32_t collideCylinders(EnvPhysic* env, int32_t a, int32_t b, int32_t mode, int32_t slot);
int32_t collideCylinderSphereTree(EnvPhysic* env, int32_t a, int32_t b, int32_t node, int32_t mode, int32_t slot);
int32_t collideBoxTreeCylinder(EnvPhysic* env, int32_t a, int32_t b, BoxTreeNode* node, int32_t mode, int32_t slot);
int32_t collideCylinderBoxTree(EnvPhysic* env, int32_t a, int32_t b, BoxTreeNode* node, int32_t mode, int32_t slot);
// One box of tree body t's tree against cylinder c (contacts for c, other t),
// and the same with the contacts turned toward the tree body a (other b).
int32_t collideCylinderBoxNode(EnvPhysic* env, int32_t c, int32_t t, BoxTreeNode* node, int32_t mode, int32_t slot);
int32_t collideBoxNodeCylinder(EnvPhysic* env, int32_t a, int32_t b, BoxTreeNode* node, int32_t mode, int32_t slot);
// The foot of the perpendicular from p to the line through o along d.
Vector3 closestPointOnLine(Vector3 p, Vector3 o, Vector3 d);
// A sphere of the given centre and radius, standing for body `other`, against
// cylinder body `cylinder`; contacts for the cylinder.
int32_t collideSphereCylinder(EnvPhysic* env, int32_t cylinder, int32_t other, Vector3 centre, float radius,
                              int32_t mode, int32_t slot);
// Multi-part bodies (sphere trees).
int32_t collideSphereTreeCylinder(EnvPhysic* env, int32_t a, int32_t b, int32_t node, int32_t mode, int32_t slot);
int32_t collideSphereTreeSphere(EnvPhysic* env, int32_t a, int32_t b, int32_t node, int32_t mode, int32_t slot);
int32_t collideSphereTrees(EnvPhysic* env, int32_t a, int32_t b, int32_t nodeA, int32_t nodeB, int32_t mode,
                           int32_t slot, int32_t depth);
int32_t collideSphereSphereTree(EnvPhysic* env, int32_t a, int32_t b, int32_t node, int32_t mode, int32_t slot);
// The node tests of the sphere-tree walks (c, r: a node's world centre and
// radius). collidePartPart reaches twice the second radius.
int32_t collidePartPart(EnvPhysic* env, int32_t b, Vector3 cA, float rA, Vector3 cB, float rB, int32_t mode,
                        int32_t slot);
int32_t collidePartSphere(EnvPhysic* env, int32_t s, Vector3 c, float r, int32_t mode, int32_t slot);
int32_t collideSpherePart(EnvPhysic* env, int32_t s, int32_t o, Vector3 c, float r, int32_t mode, int32_t slot);
int32_t collidePartCylinder(EnvPhysic* env, int32_t a, int32_t b, Vector3 c, float r, int32_t mode, int32_t slot);
// Box-tree body t against multi-part body s, by the kind of t's box node.
int32_t collideSphereTreeBoxNode(EnvPhysic* env, int32_t t, int32_t s, BoxTreeNode* box, int32_t node, int32_t mode,
                                 int32_t slot);
int32_t collideSphereTreeBoxChain(EnvPhysic* env, int32_t t, int32_t s, BoxTreeNode* box, int32_t node, int32_t mode,
                                  int32_t slot);
int32_t collideSphereTreeBoxTree(EnvPhysic* env, int32_t t, int32_t s, BoxTreeNode* box, int32_t node, int32_t mode,
                                 int32_t slot);
// One box of tree body t's tree against box body b, or sphere body s; the
// contacts belong to t (other = b or s, normals pointing toward t).
int32_t collideBoxNodeBox(EnvPhysic* env, int32_t t, int32_t b, BoxTreeNode* node, int32_t mode, int32_t slot);
int32_t collideBoxNodeSphere(EnvPhysic* env, int32_t t, int32_t s, BoxTreeNode* node, int32_t mode, int32_t slot);
// As collideBoxNodeSphere with the sphere (c, r) of a part of body s, the
// envelope growing the box only.
int32_t collideBoxNodeSpherePart(EnvPhysic* env, int32_t t, int32_t s, BoxTreeNode* node, Vector3 c, float r,
                                 int32_t mode, int32_t slot);
// Boxes.
int32_t collideBoxTreeBox(EnvPhysic* env, int32_t a, int32_t b, BoxTreeNode* node, int32_t mode, int32_t slot);
int32_t collideSphereBox(EnvPhysic* env, int32_t a, int32_t b, int32_t mode, int32_t slot);
int32_t collideBoxSphere(EnvPhysic* env, int32_t a, int32_t b, int32_t mode, int32_t slot);
int32_t collideBoxBox(EnvPhysic* env, int32_t a, int32_t b, int32_t mode, int32_t slot);
int32_t collideBoxBoxTree(EnvPhysic* env, int32_t a, int32_t b, BoxTreeNode* node, int32_t mode, int32_t slot);
