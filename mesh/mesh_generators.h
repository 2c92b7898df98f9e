// Primitive generators: each fills a constructed (or released) MeshObject
// with a new mesh named "OBJ": boxes and cubes, revolved solids, the arc and
// the half-pipe, the disk, dome, triangle and stairs. Sizes are full edge
// lengths; a corner with signs (sx, sy, sz) of an x by y by z box lies at
// (sx x/2, sy y/2, sz z/2). The two faces of one quad are written as a pair
// with corner coordinates (0, 0), (1, 0), (1, 1) and (0, 0), (1, 1), (0, 1).
//
// Invalid counts (a segment count of 0 or below, a dome of fewer than 2
// rings (4 segments), stairs of fewer than 2 steps, an arrow of fewer than 2 sides)
// leave the object empty: named "OBJ", no vertices, no faces.
#pragma once

#include "mesh/mesh_object.h"

// The compact box: 8 shared corners, 12 faces wound outward, tags 0.
void buildBoxMesh(MeshObject* object, float x, float y, float z);
// The 24-vertex cube (four own vertices per side) wound inward, as the cube
// command builds it before turning it inside out; left with every face tag 1,
// every vertex mark 1 and u mirrored.
void buildCubeMesh(MeshObject* object, float x, float y, float z);
// The same 24 vertices wound outward, tags 0: the scene's default cube.
void buildCubeMeshOutward(MeshObject* object, float x, float y, float z);

// The cone: tip (0, -h/2, 0), base ring of radius r at y = h/2 (the base
// with vertices of its own); 2n + 2 vertices, 2n faces.
void buildConeMesh(MeshObject* object, float h, float r, int n);
// The closed cylinder along y: 6n + 2 vertices, 4n faces; left with v and u
// mirrored and every face tag 1. Returns the count of mirrored vertices.
int buildCylinderMesh(MeshObject* object, float h, float r, int n);
// An open truncated cone along z with a texture seam: 2n + 2 vertices, 2n
// faces; no vertex pointers and no normals (the caller places it first).
void buildFrustumTubeMesh(MeshObject* object, float length, float rTop, float rBottom, int n);
// A four-ring trunk piece whose foot widens: 4n + 4 vertices, 6n faces; no
// vertex pointers and no normals. With n = 3 the three foot vertices get
// random radii from foot to foot x 44/30.
void buildTrunkSegmentMesh(MeshObject* object, float length, float rTop, float foot, int n);
// An arrow along +z: shaft of radius r up to 0.8 length, a head of radius 2r
// to the tip at length; 4n + 1 vertices, 8n - 2 faces.
void buildArrowMesh(MeshObject* object, float length, float r, int n);

// Half annulus between radii a and b for angles -pi to 0, extruded from
// z = -c to +c, closed by end caps, shifted up by a + c/2: 8n + 16 vertices,
// 8n + 4 faces.
void buildHalfPipeMesh(MeshObject* object, float a, float b, float c, int n);
// The same between radii a and a + w, extruded from -w to +w.
void buildArcMesh(MeshObject* object, float a, float w, int n);

// A flat disk in y = 0 of `rings` rings of `segments` segments:
// (rings + 1)(segments + 1) vertices, 2 segments rings faces.
void makeDiskMesh(MeshObject* object, float radius, int segments, int rings);
// A lower hemisphere of segments / 2 rings, darkening towards the pole:
// rings (segments + 1) + 1 vertices, segments (2 rings - 1) faces.
void makeDomeMesh(MeshObject* object, float radius, int segments);
// One triangle on the circle of radius r in y = 0 (angles 90, 210, -30).
void makeTriangleMesh(MeshObject* object, float radius);
// Straight (spiralRadius <= 0) or spiral stairs of `steps` steps: 22 steps
// + 2 vertices, 12 steps faces.
void makeStairsMesh(MeshObject* object, float run, float thickness, float width, float height, int steps,
                    float spiralRadius, float stepDegrees);

// The difference between the largest and the smallest local coordinate of
// the vertices along axis 0, 1 or 2 (-20,000,000 without vertices); -1 for
// any other axis.
float getObjectAxisExtent(const MeshObject* object, int axis);
