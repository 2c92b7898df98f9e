// The per-draw subset hook record.
#include "render/device/subset_draw_hook.h"

// Sets every field without reading any, so the memory may be uninitialised; it allocates nothing
// and returns the same pointer.
SubsetDrawHook* SubsetDrawHook_construct(SubsetDrawHook* hook)
{
    hook->id = -1;
    hook->secondId = -1;
    for (SubsetItemCallback& c : hook->itemCallbacks) c = nullptr;
    hook->callback = nullptr;
    for (void*& item : hook->items) item = nullptr;
    hook->itemCount = 0;
    return hook;
}

void setSubsetDrawFilter(SubsetDrawHook* hook, SubsetDrawCallback filter)
{
    // A null filter removes the current one.
    if (hook) hook->callback = filter;
}
