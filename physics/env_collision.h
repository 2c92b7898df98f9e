// Bodies of an environment against its static meshes and its infinite
// planes. Every test takes a mode (0 only answers and changes nothing, 1 also
// appends contacts to the environment's contact list of the slot) and a
// contact slot (0..3), and returns 1 on a touch, else 0. Static-face contacts
// have kind 3, the face's world normal and the face's collision word (entry
// number << 14) as other; plane contacts have kind 1, the plane's normal and
// the plane number. Bad body, entry, plane or face numbers, a slot outside
// 0..3 and non-finite shapes give 0 and change nothing.
#pragma once

#include <cstdint>

#include "base/math3d.h"

struct EnvPhysic;
struct EnvContact;
struct MeshObject;
struct BoxTreeNode;

// A static face as the face tests see it: world corners in winding order,
// unit world normal, collision word, and the centre and half extents of its
// world box.
struct EnvFace {
    Vector3 v[3];
    Vector3 n;
    int32_t tag;
    Vector3 centre;
    Vector3 half;
};

// Face `face` of mesh from its world vertices; false for a face number or a
// vertex number outside the mesh, a non-finite corner or a zero normal.
bool envFaceData(const MeshObject* mesh, int32_t face, EnvFace* out);

// Body `body` against static mesh entry `entry`: bounds cull, the entry's
// partition-tree query, the face test of the body's shape kind on every face
// whose plane has the centre strictly in front, and, when nothing touched
// and the body covers more than its radius in one step, the swept sphere
// against every candidate face (in mode 1 it moves the body one radius in
// front of the face it would pass). Box bodies (kind 1) have no face test.
int32_t collidePropEnvMesh(EnvPhysic* env, int32_t body, int32_t entry, int32_t mode, int32_t slot);

// 1 when the sphere may touch the entry's box: the bounding-sphere distance,
// then the three face axes and four diagonals of the box (a sphere near an
// edge or corner may pass).
int32_t sphereTouchesEntryBox(Vector3 centre, float radius, Vector3 halfExtents, const Matrix4* placement,
                              float entryRadius);

// The face tests. `other` is the collision word the contacts carry.
int32_t collideSphereFace(EnvPhysic* env, Vector3 centre, float radius, const EnvFace& face, int32_t mode,
                          int32_t slot);
int32_t collideBoxTreeFace(EnvPhysic* env, int32_t body, BoxTreeNode* node, const EnvFace& face, int32_t mode,
                           int32_t slot);
int32_t collideBoxNodeFace(EnvPhysic* env, int32_t body, const BoxTreeNode* node, const EnvFace& face, int32_t mode,
                           int32_t slot);
bool boxStraddlesFacePlane(EnvPhysic* env, int32_t body, const BoxTreeNode* node, const EnvFace& face);
int32_t collideEdgeFace(EnvPhysic* env, const MeshObject* mesh, int32_t a, int32_t b, const EnvFace& face, int32_t kind,
                        int32_t other, int32_t mode, int32_t slot);
int32_t collideSphereTreeFace(EnvPhysic* env, int32_t body, int32_t node, const EnvFace& face, int32_t mode,
                              int32_t slot);
int32_t collideCylinderFace(EnvPhysic* env, int32_t body, const EnvFace& face, int32_t mode, int32_t slot);
// The body's sweep from its saved to its predicted position, grown by its
// radius at both ends, through the face from its front; a zero-length sweep
// is skipped.
int32_t collideSweptSphereFace(EnvPhysic* env, int32_t body, const EnvFace& face, int32_t kind, int32_t other,
                               int32_t mode, int32_t slot);

// The mesh entry a static-face contact names (its other >> 14), or -1 when
// the contact is not a face contact or names no used entry: such a contact
// is dropped by its readers.
int32_t contactMeshEntry(const EnvPhysic* env, const EnvContact* contact);

// Body `body` against plane `plane` by shape kind; the collision envelope
// widens only contact mode (mode x envelope). A plane whose normal is zero or
// not finite is never reached.
int32_t collidePropPlane(EnvPhysic* env, int32_t body, int32_t plane, int32_t mode, int32_t slot);
int32_t collideCylinderPlane(EnvPhysic* env, int32_t body, int32_t plane, int32_t mode, int32_t slot);
int32_t collideBoxTreePlane(EnvPhysic* env, int32_t body, BoxTreeNode* node, int32_t plane, int32_t mode, int32_t slot);
int32_t collideBoxNodePlane(EnvPhysic* env, int32_t body, const BoxTreeNode* node, int32_t plane, int32_t mode,
                            int32_t slot);
int32_t collideMultiPartPlane(EnvPhysic* env, int32_t body, int32_t part, int32_t plane, int32_t mode, int32_t slot);
int32_t collideSpherePartPlane(EnvPhysic* env, Vector3 centre, float radius, int32_t plane, int32_t mode, int32_t slot);

// Moving points: the segment from s to e (a particle's start and current
// position) against bodies, static mesh entries and planes. Contacts have
// depth 0; other is the body's, entry's or plane's number. Faces and quads
// are hit from their front only (s strictly in front), or by an s resting
// within 0.05 over a face; planes from both sides.
int32_t collidePointProp(EnvPhysic* env, Vector3 s, Vector3 e, int32_t body, int32_t mode, int32_t slot);
int32_t collideSegmentSphereProp(EnvPhysic* env, Vector3 s, Vector3 e, int32_t body, int32_t mode, int32_t slot);
int32_t collideSegmentBoxProp(EnvPhysic* env, Vector3 s, Vector3 e, int32_t body, int32_t mode, int32_t slot);
int32_t collideSegmentCylinderProp(EnvPhysic* env, Vector3 s, Vector3 e, int32_t body, int32_t mode, int32_t slot);
int32_t collideSegmentMeshProp(EnvPhysic* env, Vector3 s, Vector3 e, int32_t body, int32_t mode, int32_t slot);
int32_t collideSegmentQuad(EnvPhysic* env, Vector3 s, Vector3 e, const Vector3 q[4], Vector3 normal, int32_t kind,
                           int32_t other, int32_t mode, int32_t slot);
int32_t collideSegmentFace(EnvPhysic* env, Vector3 s, Vector3 e, const EnvFace& face, int32_t kind, int32_t other,
                           int32_t mode, int32_t slot);
// 1 when either end lies inside the sphere or the segment enters it.
int32_t segmentTouchesSphere(EnvPhysic* env, Vector3 s, Vector3 e, Vector3 centre, float radius);
int32_t collideSegmentEnvMesh(EnvPhysic* env, Vector3 s, Vector3 e, int32_t entryNumber, int32_t mode, int32_t slot);
int32_t collideSegmentPlane(EnvPhysic* env, Vector3 s, Vector3 e, int32_t plane, int32_t mode, int32_t slot);
