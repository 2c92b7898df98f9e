// Fixed primitives: the square plane of the vegetation quads, the triangular
// prism, the quad through four points, the torus and the two U-shaped
// tunnels. Each fills a freshly constructed object (old arrays are not
// freed), names it "OBJ" ("QUAD" for the quad), gives every face tag 0, sets
// the face vertex pointers and computes the vertex normals.
//
// Corner maps: pattern A is (0, 0), (1, 0), (1, 1), pattern B (0, 0),
// (1, 1), (0, 1); a quad cut into (a, b, c) with A and (a, c, d) with B maps
// the unit square onto it.
#pragma once

#include "mesh/mesh_object.h"

constexpr int kTorusMinSegments = 3;
constexpr int kTorusMaxSegments = 4096;
constexpr int kTunnelFanMinSegments = 3;  // its arc divides by n - 2
constexpr int kTunnelMaxSegments = 4096;
constexpr int kTunnelStripMinSteps = 1;

// Half-size s in the XZ plane: 4 vertices, 2 faces, uv from (-10, -10) to
// (10, 10), so a texture repeats 20 times across it.
void buildPlaneMesh(MeshObject* object, float s);
// Circumradius r, height h along y: 12 vertices (caps and sides do not share
// any) and 8 faces; the caps' corner maps are 0.
void buildPrismMesh(MeshObject* object, float r, float h);
// The quad p0 p1 p2 p3 around its centroid, which becomes the object's
// position (rotation 0), so the quad stays where the points were.
void buildQuadMesh(MeshObject* object, Vector3 p0, Vector3 p1, Vector3 p2, Vector3 p3);
// Major radius a, minor radius b, n segments round the tube (3 to 4,096) and
// 3n / 2 rings: n (3n / 2) vertices, twice as many faces, no seam copies.
// Past the object limits or byteLimit (mesh_object.h; from 1,183 segments
// on the faces pass kMeshMaxFaces) nothing is allocated and the result is
// false.
bool buildToreMesh(MeshObject* object, float a, float b, int n, int64_t byteLimit = kMeshNoByteLimit);
// A U-shaped profile of width a and height b extruded along z over depth c.
// The fan variant closes the ends with fans of n + 1 profile points (n of 3
// to 4,096; cap corner maps 0): 6(n + 1) vertices, 4n faces. The strip
// variant closes them with strips over 2d + 2 points (d of 1 to 4,096):
// 12d + 12 vertices, 8d + 4 faces.
void buildTunnelFanMesh(MeshObject* object, float a, float b, float c, int n);
void buildTunnelStripMesh(MeshObject* object, float a, float b, float c, int d);
