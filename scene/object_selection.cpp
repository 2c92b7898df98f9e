// The selected object.
#include "scene/object_selection.h"

MeshObject* selectedObject = nullptr;
