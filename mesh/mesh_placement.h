// Placement of a MeshObject and its measurements: the world vertices and
// normals from its position and rotation or from given matrices, in-place
// transforms of the local data (morph keys included), bounds, centre, mean,
// radius, box volume, edge lengths, face centres and recentring.
//
// A local point p is placed as p x R + position, R the rotation of the
// object's Euler angles in degrees, R = X(x) Y(y) Z(z) on row vectors.
#pragma once

#include "mesh/mesh_object.h"

// identity x R(rotation) + position.
void buildObjectPlacementMatrix(const MeshObject* object, Matrix4* out);

// world = pos x M, worldNormal = normal x M (upper 3 x 3, not renormalised)
// for every vertex, and every face's worldNormal = normal x M, with M the
// placement matrix. The keys are not read.
void computeObjectWorldVertices(MeshObject* object);
// The same with M for the positions and N for the normals.
void computeWorldVerticesWithMatrix(MeshObject* object, const Matrix4* m, const Matrix4* n);
// The world positions computeObjectWorldVertices gives, bit for bit, without
// the normals: into each vertex's world field, or into out (vertexCount
// entries) with the object left as it is.
void computeObjectWorldPositions(MeshObject* object);
void placeObjectWorldPositions(const MeshObject* object, Vector3* out);
// computeObjectWorldVertices' world positions and face world normals, bit for
// bit, the vertex world normals left as they are: for a reader of the
// positions and the face normals alone.
void computeObjectWorldPositionsAndFaceNormals(MeshObject* object);

// pos := pos x M, normal := normal x N (3 x 3) for every vertex and every
// key, face normal := normal x N; sets modified. World fields stay.
void transformLocalVertices(MeshObject* object, const Matrix4* m, const Matrix4* n);

// The box of the local positions, from the start values +-10,000,000
// (which an object without vertices keeps).
void localVertexBox(const MeshObject* object, Vector3* lo, Vector3* hi);
// Centre of the local box; (0, 0, 0) without vertices.
Vector3 computeBoundsCentre(const MeshObject* object);
// Moves the vertices and keys so that the box centre is the origin; returns
// the shift ((0, 0, 0), nothing moved, when it is not a number). Sets modified.
Vector3 centerObjectOnBounds(MeshObject* object);
// Mean of the local positions (not a number without vertices).
Vector3 getVerticesMean(const MeshObject* object);
// Moves the vertices and keys so that their mean is the origin; returns the
// shift ((0, 0, 0), nothing moved, when it is not a number). Sets modified.
Vector3 centerObjectOnMean(MeshObject* object);
// Writes boundsMin, boundsMax and boundsCentre; returns the half diagonal.
float computeObjectBounds(MeshObject* object);
// Largest distance of a local vertex from the origin; 0 without vertices.
float getObjectRadius(const MeshObject* object);
// The object's rotation becomes the matrix's Euler angles (mat4ToEulers) in
// degrees; returns the y angle in degrees.
float setObjectRotationFromMatrix(const Matrix4* m, MeshObject* object);
// Volume of the local box; without vertices the box of the start values,
// (-20,000,000) cubed.
float getBoxVolume(const MeshObject* object);
// Mean and longest face edge length; 0 without faces.
float getAverageEdgeLength(const MeshObject* object);
float getLongestEdgeLength(const MeshObject* object);
// Writes the mean of each face's three world vertices into the last three
// floats of its cornerUV.
void computeFaceCentres(MeshObject* object);

// centre := mean of the local positions, centreRadius := largest distance of
// a vertex from it (0 without vertices); returns the radius.
float computeObjectCentreRadius(MeshObject* object);
