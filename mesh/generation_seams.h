// Mesh operations the generation commands call whose own builds have not
// landed: each does what leaves the object as it is (listed in docs/seams.md;
// the owner's build replaces the body and removes this file's entry).
#pragma once

#include "base/math3d.h"

struct MeshObject;

// Turns each connected group of marked faces upright about its centre, in place.
void orientFaceGroupsVertical(MeshObject* object);
