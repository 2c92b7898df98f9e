// Mesh operations the generation commands call whose own builds have not
// landed: each does what leaves the object as it is (listed in docs/seams.md;
// the owner's build replaces the body and removes this file's entry).
#pragma once

#include "base/math3d.h"

struct MeshObject;

// The weld-and-remesh simplification: a new object the caller owns, or null
// (no simplified copy: the caller keeps its object).
MeshObject* simplifyMeshOnce(MeshObject* source);
