// Routines over the engine's int LinkedList: indexed access with the cached
// cursor, and the splice of a hole contour into an outer contour.
#pragma once

#include "base/linked_list.h"

// The node at index, continuing from the cached cursor when there is one.
// Indices beyond the ends give the last or the first node; an empty list gives
// null. The cursor is left at the node returned and its own index (the
// index reached, which differs from the requested one when it was clamped).
LinkedListNode* linkedListNodeAt(LinkedList* list, int index);

// Splices the closed contour hole into the closed contour list after its
// element n, entering the hole at its element start and coming back to
// element n: (o0, o1, o2, o3) with n = 1, hole (h0, h1, h2) and start = 1
// becomes (o0, o1, h1, h2, h0, h1, o1, o2, o3). Returns 1, or 0 without
// changing anything when list is empty, n is not an element of it, hole is
// empty or start is not an element of it.
int linkedListInsertBridge(LinkedList* list, int n, LinkedList* hole, int start);
