// Replication: every connected group of marked faces of an object is
// replaced by a copy of a replicate object placed on the group, either on
// the group's oriented box or standing on its texture v axis.
#pragma once

#include "mesh/mesh_object.h"

// mode 0: each copy takes the group's box axes as its rotation and the box
// centre as its position. mode 1: each copy stands on the mean of the
// group's vertices with v below 0.05, its Y axis towards the mean of those
// with v above 0.95, unscaled. The marked faces go; the copies, marked
// (face select 1, vertex flag 1), follow the unmarked faces and carry the
// colour and second texture words of the first vertex of their group's
// last face. Returns false, the geometry unchanged, when no face or every
// face is marked, the replicate is null or empty, the mode is neither 0 nor
// 1, or (mode 1) a group lacks foot or tip vertices.
bool replicateOntoFaceGroups(MeshObject* object, const MeshObject* replicate, int mode);
