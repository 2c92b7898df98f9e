// The mesh operation that the scene routines call before it exists: the
// segment test against an object's faces. It belongs with the mesh
// operations and moves there with its body.
#pragma once

#include "base/math3d.h"

struct MeshObject;

// Tries the faces in order against the segment a-b (world positions); the
// first face hit farther from a than nearLimit is: its hit point and index
// go into the object's hit fields and the result is true.
bool intersectSegmentObject(MeshObject* object, Vector3 a, Vector3 b, Vector3 nearLimit);
