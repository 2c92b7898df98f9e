// Pairwise face tests of the split and boolean operations: whether an edge
// of one triangle passes through another (exact), and whether the two
// triangles' enlarged bounding boxes overlap (approximate). Both read the
// corners' world positions, the exact test also the second face's
// worldNormal, so callers compute world vertices and normals first.
#pragma once

#include "mesh/mesh_object.h"

// True when one of A's three edges crosses B's triangle (e = toleranceMedium
// on the edge fraction and on the inside tests). The full triangle test is
// this test in both directions. A face without corner pointers gives false.
bool triangleEdgesCrossTriangle(const MeshFace* a, const MeshFace* b);
// The same on corner points and B's plane normal.
bool triangleEdgesCrossTrianglePoints(const Vector3 a[3], const Vector3 b[3], Vector3 bNormal);
// Both directions of triangleEdgesCrossTriangle.
bool trianglesIntersect(const MeshFace* a, const MeshFace* b);

// True when the boxes of the two triangles, each scaled about its own centre
// by k, overlap or touch on all three axes. Boxes start from +-10,000, so
// coordinates beyond are clamped toward those values.
bool triangleBoxesOverlap(const MeshFace* a, const MeshFace* b, float k);

// True when a and b lie strictly on opposite sides of the face's plane (its
// worldNormal through its first corner's world position) and the crossing
// point lies inside the triangle, edges included (the three edge cross
// products dotted with the normal all >= 0). On true the crossing point goes
// to *crossing; on false *crossing is left as it was. A face without corner
// pointers gives false.
bool segmentCrossesFace(Vector3 a, Vector3 b, const MeshFace* face, Vector3* crossing);
