// The object the editing natives act on: the MeshObject last chosen by
// selectObject (an added object, whose number is kept too) or
// selectWorldObject (a world object; selected added number -1). None at
// start; a selection of an empty slot makes it none. Freeing the selected
// object (deleteMeshObject, MeshObject_destruct: every scene change and
// object release goes through them) makes it none too.
#pragma once

#include <cstdint>

struct MeshObject;
struct SceneContext;

extern MeshObject* selectedObject;
extern int32_t selectedAddedObject;  // -1: none, or the selection is a world object
extern int32_t selectedWorldObject;  // -1: none, or the selection is an added object

// Back to none (the objects it named are about to be released).
void clearSelectedObject();

// Selects slot n of the scene's added (resp. world) table and sets its
// modified flag. A number outside 0..count - 1 returns false and keeps the
// selection; an empty slot in range makes the selection none and returns
// false; true when an object is selected.
bool selectAddedObject(SceneContext* scene, int n);
bool selectWorldObjectSlot(SceneContext* scene, int n);

// Makes the selection none when it is object (the free hook of the mesh
// layer, installed at start-up).
void forgetSelectedObject(const MeshObject* object);
