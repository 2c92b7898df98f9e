// The per-draw subset hook record.
#include "render/device/subset_draw_hook.h"

SubsetDrawHook* SubsetDrawHook_construct(SubsetDrawHook* hook)
{
    hook->id = -1;
    hook->callback = nullptr;
    hook->itemCount = 0;
    return hook;
}
