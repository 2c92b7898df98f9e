// Automatic planar mapping: each face is projected along the one of 2,048
// fixed directions around the world origin that faces it most squarely,
// u and v being its scaled view x and y along that direction. A vertex
// shared by faces taking different directions keeps the coordinates of the
// face improved last.
#pragma once

#include "mesh/mesh_object.h"

constexpr int kAutoPlanarElevations = 32;  // elevation index -32, -30, ..., 30
constexpr int kAutoPlanarAzimuths = 64;    // azimuth index 0, 2, ..., 126
constexpr float kAutoPlanarThreshold = 0.7f;

// Direction n of the set (elevation outer, azimuth inner): elevation index
// i = -32 + 2 (n / 64), azimuth index j = 2 (n % 64), a = i pi / 64,
// b = j pi / 64, d = (cos a sin b, sin a, cos a cos b).
Vector3 autoPlanarDirection(int n);

// The shared projection over a set of objects. absolute: the alignment is
// |cos| (the whole-world form) instead of the signed cosine; markedOnly:
// only faces with a nonzero select take part. Face tags end 0; bestAlignment
// (one float per face of every object in order, or null) receives the value
// each face took, 0 when none passed 0.7. The objects' world fields are left
// as they are: the view coordinates live in scratch arrays.
void mapAutoPlanarObjects(MeshObject* const* objects, int count, float scale, bool absolute, bool markedOnly,
                          float* bestAlignment);

// One object: marks every face when none is marked, projects the marked
// faces by the signed cosine, then clears every select (clearMarks) or
// leaves the marks as they are.
void mapAutoPlanarObject(MeshObject* object, float scale, bool clearMarks);
