// Smoothing subdivision (NURBS: every face into nine; NURBSLOW: into four),
// with the pieces welded and every vertex off an open border moved twice to
// the mean of its neighbours; and the clean-up of NaN geometry that the
// smoothing, the completion, the plane fits and CENTER run.
//
// The edge and neighbour lists live for one call (neighbour lists grow with
// the valence, so a vertex of any number of faces is averaged over all), so
// subdivisions of different objects may run at once.
#pragma once

#include "mesh/mesh_object.h"

// NURBS and NURBSLOW: when some but not every face is selected, only the
// selected faces (select 1) are subdivided, as an object of their own, and
// appended (not welded) to the unselected ones. NaN geometry is removed from
// the result. Null when nothing is left (the caller keeps its object). The
// source is reordered and its face tags changed.
MeshObject* applyNurbs(MeshObject* source);
MeshObject* applyNurbsLow(MeshObject* source);

// The two splits with their smoothing: faces with an edge of squared length
// at most toleranceSmall are left out. The result has fresh vertex normals,
// tag and select 0 on every face, and the source's name, position, rotation
// and settings but drawFlags. Null when no face is left, and when the split
// would pass the object limits (mesh_object.h).
MeshObject* subdivideSmooth4(MeshObject* source);
MeshObject* subdivideSmooth9(MeshObject* source);

// Drops the faces with a NaN corner (and the vertices no face uses any
// more), zeroes NaN texture coordinates and NaN position or rotation
// components. True when it found anything. When no face is valid the arrays
// stay.
bool removeNanGeometry(MeshObject* object);
