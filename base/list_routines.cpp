// Indexed access and the contour bridge splice over LinkedList.
#include "base/list_routines.h"

LinkedListNode* linkedListNodeAt(LinkedList* list, int index)
{
    if (!list->head) {
        list->cursorIndex = -1;
        return nullptr;
    }
    LinkedListNode* node;
    int at;  // the index of node
    if (list->cursorIndex < 0 || !list->cursorNode) {
        node = list->head;
        at = 0;
        while (at < index && node->next) {  // clamped at the tail
            node = node->next;
            at++;
        }
    } else {
        node = list->cursorNode;
        at = list->cursorIndex;
        while (at > index && node->prev) {  // clamped at the head
            node = node->prev;
            at--;
        }
        while (at < index && node->next) {
            node = node->next;
            at++;
        }
    }
    // The index the walk reached, not the one requested: after a clamped
    // request the cache still names the node it holds, so that a later walk
    // from it counts its steps from the right place.
    list->cursorIndex = at;
    list->cursorNode = node;
    return node;
}

// Inserts value after the list's insertion point and makes the new node the
// insertion point.
static void insertAfterCursor(LinkedList* list, int value)
{
    list->cursorIndex = -1;
    LinkedListNode* at = list->cursor;
    if (!at) {
        linkedListPushFront(list, value);
        list->cursor = list->head;
    } else if (at == list->tail) {
        list->cursor = intListAppend(list, value);
    } else {
        LinkedListNode* node = new LinkedListNode{value, at->next, at};
        at->next->prev = node;
        at->next = node;
        list->count++;
        list->cursor = node;
    }
}

int linkedListInsertBridge(LinkedList* list, int n, LinkedList* hole, int start)
{
    if (!list->head || n < 0 || n >= list->count) return 0;
    if (!hole || hole == list || !hole->head || start < 0 || start >= hole->count) return 0;
    LinkedListNode* entry = linkedListNodeAt(list, n);
    int v = entry->value;
    list->cursor = entry;
    int holeCount = hole->count;
    for (int i = start; i < holeCount; i++) insertAfterCursor(list, linkedListNodeAt(hole, i)->value);
    for (int i = 0; i <= start; i++)
        insertAfterCursor(list, linkedListNodeAt(hole, i)->value);  // start twice: closes the hole
    insertAfterCursor(list, v);                                     // back across the bridge to element n
    return 1;
}
