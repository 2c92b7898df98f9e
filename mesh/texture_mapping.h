// Texture coordinate edits and the projection mappers of a MeshObject: the
// mapper selection every mapper starts with, mirrorings, quarter and
// 45-degree turns and scaling (globally or in the selection's own uv box),
// the projections onto axis planes, bounds, a scripted box and a sphere,
// the two wraps around a cylinder and the region planar and radial mappers.
//
// Zero extents (a uv box, selection box, scripted box or region side of
// zero width or height) leave the coordinate of that axis unchanged.
#pragma once

#include "mesh/mesh_object.h"

// The mapper selection: every face tag becomes 1, or its select when any face
// has a nonzero select; every vertex mark becomes 0, then 1 on the corners of
// the faces whose tag is nonzero. Returns the number of marked vertices.
int applyMapperSelection(MeshObject* object);

// The selection, then u := 1 - u (v := 1 - v) on every marked vertex. Tags
// and marks are left set. Return the number of vertices edited.
int mapperInvertX(MeshObject* object);
int mapperInvertY(MeshObject* object);

// Wraps the texture around the object's y axis (mapCylindrical) or around
// the longest side of its box (mapCylindricalOrtho, ties to x): u follows the
// angle about the axis in [0, 1), a face straddling the seam (some u above
// 0.85) lifts its corners below 0.15 by 1; v runs from 0 to 1 along the axis,
// and is 0 when the axis has no extent. Only the selected faces are mapped
// (all faces when none is selected). Every face tag, vertex mark and flag
// ends 0.
void mapCylindrical(MeshObject* object);
void mapCylindricalOrtho(MeshObject* object);

// The angle of (p, q) about the axis in [0, 2 pi): atan2(p, q) taken
// positive, with p = q = 0 giving 3 pi / 2.
float cylinderAngle(float p, float q);

// The uv box of the marked vertices (after applyMapperSelection): minima
// start at 10,000,000, maxima at -10,000,000.
struct UvBox {
    float minU, minV, maxU, maxV;
};
UvBox markedUvBox(const MeshObject* object);

// The selection, then on every marked vertex: (maxU - u, v), (u, maxV - v).
void mapperInvertLocalX(MeshObject* object);
void mapperInvertLocalY(MeshObject* object);
// (v, 1 - u) and (1 - v, u) on the unit square.
void mapperRotateLeft90(MeshObject* object);
void mapperRotateRight90(MeshObject* object);
// The same turns of the coordinates relative to the uv box.
void mapperRotateLocalLeft90(MeshObject* object);
void mapperRotateLocalRight90(MeshObject* object);
// A turn by degrees about the box centre, shrunk by 1/sqrt(2) so that it
// stays inside the box. A non-finite angle changes nothing.
void mapperRotateLocal45(MeshObject* object, float degrees);
// (su u, sv v); non-finite factors change nothing.
void mapperScale(MeshObject* object, float su, float sv);
// (su u, sv v) on every vertex, with no selection (the plant leaves' 0.1).
void scaleTexCoords(MeshObject* object, float su, float sv);
// mapperScale (1, 0.5), then v + 0.5 on the marked vertices: (u, 0.5 v + 0.5).
void mapperScaleYDiv2AndHalf(MeshObject* object);

// Projection onto an axis plane of the selection box: type 0 (x', z'),
// 1 (y', z'), 2 (x', y'); any other type changes nothing.
void mapperAxisPlane(MeshObject* object, int type);
// Per marked vertex by its strictly largest normal component: x (z', y'),
// y (z', x'), z (x', y'); with none strictly largest the previous marked
// vertex's pair, or the y projection for the first. Tags and marks end 0.
void mapperBound(MeshObject* object);
// World positions (computed by the caller) in the box mini-maxi: (X', Z'),
// or (Z', Y') when x is the strictly smallest extent, (X', 1 - Z') for y,
// (X', Y') for z. Non-finite corners change nothing. Tags, selects, marks
// and flags end 0.
void mapperBoundsXYZ(MeshObject* object, Vector3 mini, Vector3 maxi);
// Along the oriented box of the faces of tag 1 after the selection: u along
// its first axis, v along whichever of the other two has the larger y, each
// over the range of the mapped vertices' projections (a zero range leaves
// that coordinate). Tags and marks end 0.
void mapperOrtho(MeshObject* object);
// Longitude and latitude about the local origin (u 0, 0.25, 0.5, 0.75 on +z,
// +x, -z, -x); a face over the seam lifts its u below 0.15 by 1. A vertex at
// the origin gets (0, 0). Tags, marks and flags end 0.
void mapperSpherical(MeshObject* object);

// The region mappers: coplanar (Planar) or connected (Close) groups of the
// selected faces (all faces when none is), each projected into its own frame
// from a supporting boundary edge, planar (then v flipped) or radial.
void mapperPlanar(MeshObject* object);
void mapperClose(MeshObject* object);
void mapperPlanarRadial(MeshObject* object);
void mapperCloseRadial(MeshObject* object);
