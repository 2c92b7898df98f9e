// The selected object of the editing natives.
#include "scene/selected_object.h"

MeshObject* selectedObject = nullptr;
int32_t selectedAddedObject = -1;

void clearSelectedObject() {
    selectedObject = nullptr;
    selectedAddedObject = -1;
}
