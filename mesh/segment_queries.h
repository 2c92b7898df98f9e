// Where a segment from A to B crosses the triangles of a MeshObject: one
// face in world positions, the same with tolerant ends, one face in the
// working positions (pos2) with a caller-given normal, and the first
// qualifying face of the whole object. Each writes the object's hit record:
// keyBlend holds the distance t from A along the unit direction (written as
// soon as it is known, also when the range test then rejects it), hitPoint,
// hitFraction (t / |B - A|), hitNormal and, for the whole object, hitFace.
//
// Triangles are two-sided. A zero-length or non-finite segment hits nothing
// and leaves the record untouched. The record is per object: two threads
// must not query one object at once.
#pragma once

#include "mesh/mesh_object.h"

// Face f against A-B on the corners' world positions, 0 <= t <= |B - A|; on a
// hit hitNormal is the face's worldNormal. A face outside the array or with
// a corner pointer missing hits nothing.
bool intersectSegmentFace(MeshObject* object, Vector3 a, Vector3 b, int face);
// The same with -toleranceSmall <= t <= |B - A| + toleranceSmall (u and v
// keep their exact bounds).
bool intersectSegmentFaceTolerant(MeshObject* object, Vector3 a, Vector3 b, int face);
// As intersectSegmentFace on the corners' pos2, storing the given normal.
bool intersectSegmentFaceWithNormal(MeshObject* object, Vector3 a, Vector3 b, int face, Vector3 normal);
// Tries the faces in index order; the first whose hit point lies farther
// from A than nearLimit does (|hitPoint - A| > |nearLimit - A|) wins: hitFace
// is its index. This is the first qualifying face, not the nearest one.
bool intersectSegmentObject(MeshObject* object, Vector3 a, Vector3 b, Vector3 nearLimit);
