// Mesh operations that the scene routines call before the mesh operations
// themselves exist: putting an object to sleep (its contents in a temporary
// file or a compressed memory copy), waking it, and the segment test against
// an object's faces. They belong with the mesh operations and move there
// with their bodies.
#pragma once

#include "base/math3d.h"

struct MeshObject;

// When the object is asleep: clears the mark and reads its contents back.
void awakeObject(MeshObject* object);
// Marks a non-empty object asleep and writes its contents to a numbered
// temporary file; the stored size, 0 for an object without faces, -1 when
// nothing was swapped out.
int sleepObjectToFile(MeshObject* object);
// Marks the object asleep and moves its contents into a compressed memory
// copy; the stored size, -1 when nothing was swapped out.
int sleepObjectToMemory(MeshObject* object);

// Tries the faces in order against the segment a-b (world positions); the
// first face hit farther from a than nearLimit is: its hit point and index
// go into the object's hit fields and the result is true.
bool intersectSegmentObject(MeshObject* object, Vector3 a, Vector3 b, Vector3 nearLimit);
