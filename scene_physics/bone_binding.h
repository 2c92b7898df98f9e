// Binding a rigid world object (the prop) to another world object's
// skeleton: the prop takes over the other object's bone tree, so both are
// posed together, and each prop vertex gets skin data (four bone indices and
// four weights), copied from the nearest suitable vertex of the skinned
// object or a full binding to one bone. The prop's skinned vertex buffers
// are then rebuilt.
//
// A prop qualifies only while its own tree has exactly one node; the tree
// it takes over stays the other object's (the prop never frees it). Every
// routine returns 0 when bound and -1, nothing changed, for a prop or
// object number outside the table, a missing object or tree, or a prop
// that does not qualify.
#pragma once

#include "base/math3d.h"

struct SceneContext;

// The placed forms: the prop is placed by coo and rot (degrees) into the
// skinned object's space, its buffers are built from a placed copy and its
// position and rotation become zero, boundToTree (bonesPlaced) 1. full
// takes every skinned vertex as a candidate, else only those strictly
// inside the box of the prop's placed vertices; noNorm drops the facing
// test.
int createPropPlacedBonesTreeCommon(SceneContext* scene, int prop, int wo, Vector3 coo, Vector3 rot, bool full,
                                    bool noNorm);
// The same in local space, without placement.
int createPropBonesTreeCommon(SceneContext* scene, int prop, int wo, bool full, bool noNorm);
// Every prop vertex bound wholly to bone affect, or with a negative affect
// to the bone whose placed pivot is nearest the prop's centre. An affect
// beyond the tree is clamped to its last bone.
int bindPropToBonePlaced(SceneContext* scene, int prop, int wo, Vector3 coo, Vector3 rot, int affect);
int bindPropToBone(SceneContext* scene, int prop, int wo, int affect);
