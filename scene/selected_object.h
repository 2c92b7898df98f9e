// The object the editing natives act on: the MeshObject last chosen by
// selectObject (an added object, whose number is kept too) or
// selectWorldObject (a world object; selected added number -1). None at
// start; a selection of an empty slot makes it none.
#pragma once

#include <cstdint>

struct MeshObject;

extern MeshObject* selectedObject;
extern int32_t selectedAddedObject;  // -1: none, or the selection is a world object

// Back to none (the objects it named are about to be released).
void clearSelectedObject();
