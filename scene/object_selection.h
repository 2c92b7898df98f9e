// The selected object: the object the selection natives chose (selectObject
// from the added objects, selectWorldObject from the world objects), which
// centered and the other selected-object natives act on. Process-wide, main
// thread only.
#pragma once

struct MeshObject;

// Null while no object is selected.
extern MeshObject* selectedObject;
