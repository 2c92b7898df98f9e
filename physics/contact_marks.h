// The contact-slot marks of faces and sphere-grid cells: the narrowing the
// exact mesh tests share, choosing the cells of a body's sphere grid and the
// faces of its mesh that lie within reach of another shape before any
// triangle is tested. Each contact slot has its own mark byte, so tests on
// different slots never disturb each other's choice; a bad slot (outside
// 0..3) marks and clears nothing.
#pragma once

#include <cstdint>

#include "base/math3d.h"

struct MeshObject;
struct PropSphereGrid;

// Clears the slot's mark in all 64 cells.
void clearSphereGridMarks(PropSphereGrid* grid, int slot);

// Each used cell within the grid's counts gets the slot's mark set exactly
// when (2 radius)^2 > |centre - the cell's centre placed by placement|^2
// (row vectors). Returns the number of cells marked.
int32_t markSphereGridCellsNear(PropSphereGrid* grid, const Matrix4* placement, Vector3 centre, float radius, int slot);

// Every face's slot mark is cleared, then set when the centre of its three
// world vertices lies closer to centre than radius + the face's size and,
// when grid is given, one of its vertices lies in a cell (the vertex's work
// word) marked for the slot. Returns the number of faces marked.
int32_t markFacesNearSphere(MeshObject* mesh, const PropSphereGrid* grid, Vector3 centre, float radius, int slot);
