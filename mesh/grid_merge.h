// Vertex merge on a grid: vertices whose positions fall into one cell of a
// grid whose step is the tolerance become one vertex (the first of them in
// index order); texture coordinates play no part.
//
// The scale is s = the integer part of 1 / tolerance in single precision (999
// for 0.001, whose reciprocal is 999.99994) and the cell of (x, y, z) is
// (trunc(s x), trunc(s y), trunc(s z)): truncation toward zero makes the cell
// around 0 twice as wide. Cells are 64-bit, so coordinates far from the
// origin keep cells of their own; non-finite coordinates share one cell.
#pragma once

#include "mesh/mesh_object.h"

// A new object (the caller's): the kept vertices' position, normal, uv, uv2
// (bone indices) and colour with their morph-key entries; every face not
// collapsed into one vertex, with its normal, tag, texture, texture2, ref and
// corner coordinates, and select = its source face index. A face that keeps
// two distinct corners stays (degenerate). The name, position, rotation and
// carried settings but drawFlags come from the source. Every source vertex's
// mark becomes 1 (kept) or 0 (merged) and its flag its result index. A
// tolerance of 0 or less (or not a number) returns a plain copy.
MeshObject* mergeVerticesOnGrid(MeshObject* source, float tolerance);
// mergeVerticesOnGrid with toleranceMedium.
MeshObject* mergeVerticesDefault(MeshObject* source);
