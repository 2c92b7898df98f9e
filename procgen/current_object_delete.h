// Taking the generation commands' current object out of its table: the
// navigation names that encode object numbers renumbered first, the object
// and what belongs to it freed, the gap closed by shifting every later
// object down one place, and the nearest object made current.
#pragma once

#include "base/math3d.h"

struct SceneContext;

// The navigation names before object d of the added table ("NAVADD%d") or
// the world table ("NAV%d") is deleted: the last object's own number becomes
// "TRASH" and nothing else; otherwise names of the last number take d's, then
// every name of d's number (except object d's) becomes "TRASH%d" with d.
void renumberAddedNavNames(SceneContext* scene, int d);
void renumberWorldNavNames(SceneContext* scene, int d);

// The index of the object nearest p, the earliest of equal ones; -1 when
// none lies within 10,000,000. With the added table active every added
// object but d takes part; else every world object, d included.
int findNearestObject(SceneContext* scene, int d, const Vector3& p);

// Deletes the current added (world) object when currentObject names one;
// the object nearest to where it stood becomes current. deleteCurrentWorld
// always ends with currentObject and secondObject at most the new count - 1.
void deleteCurrentAdded(SceneContext* scene);
void deleteCurrentWorld(SceneContext* scene);
