// Removals, copies and clearing of the int LinkedList, and the serial list
// array.
#include "base/linked_list.h"

// Removes nodes from the int list and builds the per-vertex lists that hand out serial numbers.
// Each removal resets cursorIndex, which makes the next indexed access start from the head instead
// of a cached node that may be freed. A serial list array goes through init, any number of adds
// and then free, and its serial counter is shared by all its lists.
void linkedListPopFront(LinkedList* list)
{
    list->cursorIndex = -1;
    if (list->count <= 0 || !list->head) return;
    LinkedListNode* old = list->head;
    list->head = old->next;
    if (list->cursor == old) list->cursor = nullptr;
    delete old;
    list->count--;
    if (!list->head) {
        list->tail = nullptr;
        list->count = 0;
    } else {
        list->head->prev = nullptr;
    }
}

void linkedListPopBack(LinkedList* list)
{
    list->cursorIndex = -1;
    if (list->count <= 0 || !list->tail) return;
    LinkedListNode* old = list->tail;
    list->tail = old->prev;
    // A walking pointer to any other node stays valid and is kept.
    if (list->cursor == old) list->cursor = nullptr;
    delete old;
    list->count--;
    // The node was the only one, so head still names the freed node and must be cleared too.
    if (!list->tail) {
        list->head = nullptr;
        list->count = 0;
    } else {
        list->tail->next = nullptr;
    }
}

void listClear(LinkedList* list)
{
    for (LinkedListNode* node = list->head; node;) {
        LinkedListNode* next = node->next;
        delete node;
        node = next;
    }
    list->head = nullptr;
    list->tail = nullptr;
    list->cursor = nullptr;
    list->cursorNode = nullptr;
    list->count = 0;
    list->cursorIndex = -1;
}

void linkedListAssign(LinkedList* list, LinkedList* other)
{
    if (list == other) return;  // clearing first would lose the values to copy
    listClear(list);
    for (other->cursor = other->head; other->cursor; other->cursor = other->cursor->next) {
        intListAppend(list, other->cursor->value);
    }
}

void SerialListArray_init(SerialListArray* array, int n)
{
    array->lists = nullptr;
    array->count = 0;
    array->serial = 0;
    if (n <= 0) return;
    array->lists = new SerialList[n];
    // The array new leaves the headers unset, and the adds rely on null heads and tails.
    for (int i = 0; i < n; i++) array->lists[i] = SerialList{nullptr, nullptr, nullptr, 0, -1, nullptr};
    array->count = n;
}

void SerialListArray_free(SerialListArray* array)
{
    for (int i = 0; i < array->count; i++) {
        for (SerialListNode* node = array->lists[i].head; node;) {
            SerialListNode* next = node->next;
            delete node;
            node = next;
        }
    }
    delete[] array->lists;
    array->lists = nullptr;
    array->count = 0;
    array->serial = 0;
}

// Uniqueness holds per list: adding 5, 7 and 5 to list 0 and then 5 to list 1 gives serials 0 and
// 1, a mark on the first node, and serial 2. To number an undirected edge once, callers must file
// it under the same end vertex each time.
void linkedListArrayAddUnique(SerialListArray* array, int i, int value)
{
    if (i < 0 || i >= array->count) return;
    SerialList* list = &array->lists[i];
    for (list->cursor = list->head; list->cursor; list->cursor = list->cursor->next) {
        if (list->cursor->value == value) {
            list->cursor->mark = 1;
            return;
        }
    }
    SerialListNode* node = new SerialListNode{value, array->serial, 0, nullptr, list->tail};
    if (list->tail) {
        list->tail->next = node;
    } else {
        list->head = node;
    }
    list->tail = node;
    list->count++;
    list->cursorIndex = -1;
    array->serial++;
}
