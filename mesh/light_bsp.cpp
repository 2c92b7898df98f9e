// Construction of an empty LightBsp.
#include "mesh/light_bsp.h"

LightBsp* LightBsp_construct(LightBsp* tree) {
    tree->lead = 0;
    for (LinkedList& list : tree->lists) LinkedList_construct(&list);
    tree->scale = 1.0f;
    tree->shared = 0;
    return tree;
}
