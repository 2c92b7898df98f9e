// Least-squares plane fits through an object's vertices: ORIENTATION PLANE
// turns the object to the fitted plane's frame; PLANE APPROX builds a square
// quad as wide as the object on the fitted plane.
//
// The points are the local positions of the vertices with a non-zero mark
// when any vertex has one; else of the vertices of the faces with a non-zero
// select when any face has one; else of every vertex (the chosen vertices
// get flag 1, the others 0). The plane is z = a x + b y + c in local space.
#pragma once

#include "mesh/mesh_object.h"

// NaN geometry removed, then the fit; false when fewer than three points
// were chosen or the normal matrix is singular (points on a line, or in a
// plane parallel to z), with coefficients untouched.
bool fitPlaneToObject(MeshObject* object, Vector3* coefficients);
// The Euler angles (degrees) of the inverse of the frame whose rows are the
// normal's tangents and the normal: (vec3Base 1, n, vec3Base 0).
Vector3 fittedPlaneRotation(const Vector3& normal);

// ORIENTATION PLANE: the object's rotation from the fitted plane (normal
// turned to y >= 0); modified set. False, with the object unchanged, for a
// singular fit.
bool orientToFittedPlane(MeshObject* object);
// PLANE APPROX's quad: 2 r x 2 r (r the object's radius), named "PLANE",
// kind 2, placed at the object's position plus the plane point above the
// middle of the object's x-z bounds, rotated by the plane's frame, tags and
// marks cleared. Null for a singular fit or |b| below toleranceSmall.
MeshObject* buildFittedPlaneQuad(MeshObject* object);
