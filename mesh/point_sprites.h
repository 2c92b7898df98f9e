// The point-sprite form of a mesh: every vertex becomes a quad of four
// vertices at its position, which a sprite effect spreads on the screen.
#pragma once

#include "mesh/mesh_object.h"

// A new object with four vertices per source vertex (4i .. 4i + 3: the
// source's local position and colour, texture coordinates (0, 0), (1, 0),
// (1, 1), (0, 1)) and two faces per source vertex (4i, 4i + 1, 4i + 2) and
// (4i, 4i + 2, 4i + 3). Null for a source without vertices or one whose
// counts would pass the object limits (mesh_object.h).
MeshObject* buildPointSpriteMesh(const MeshObject* source);
