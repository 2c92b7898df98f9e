// The engine's doubly linked list of ints: the header with its walking pointer
// and cached index cursor, the node, the insertions and removals every owner
// uses, and the serial-numbered list array that numbers the distinct edges of
// a mesh.
#pragma once

struct LinkedListNode {
    int value;
    LinkedListNode* next;
    LinkedListNode* prev;
};

// An empty list has null head and tail, count 0 and cursorIndex -1. Every
// insertion and removal sets cursorIndex to -1; indexed access continues from
// (cursorIndex, cursorNode). `cursor` is the walking pointer, also the
// insertion point of the insert-after operations.
struct LinkedList {
    LinkedListNode* head;
    LinkedListNode* tail;
    LinkedListNode* cursor;
    int count;
    int cursorIndex;
    LinkedListNode* cursorNode;
};

// Makes the list empty without freeing anything (for a fresh header).
inline LinkedList* LinkedList_construct(LinkedList* list)
{
    *list = LinkedList{nullptr, nullptr, nullptr, 0, -1, nullptr};
    return list;
}

// Inserts a node holding value before head (it is also the tail of an empty
// list).
inline void linkedListPushFront(LinkedList* list, int value)
{
    list->cursorIndex = -1;
    LinkedListNode* node = new LinkedListNode{value, list->head, nullptr};
    if (list->head) list->head->prev = node;
    list->head = node;
    if (!list->tail) list->tail = node;
    list->count++;
}

// Links node after tail (it is also the head of an empty list) and returns
// it: any of the engine's doubly linked lists, whatever its node, as long as
// the list has head, tail and count and the node next and prev.
template <typename List, typename Node>
Node* linkAtTail(List* list, Node* node)
{
    node->next = nullptr;
    node->prev = list->tail;
    if (list->tail) {
        list->tail->next = node;
    } else {
        list->head = node;
    }
    list->tail = node;
    list->count++;
    return node;
}

// Appends a node holding value after tail and returns it.
inline LinkedListNode* intListAppend(LinkedList* list, int value)
{
    list->cursorIndex = -1;
    return linkAtTail(list, new LinkedListNode{value, nullptr, list->tail});
}

// Remove and free the first or the last node; an empty list (count 0 or
// less) only loses its cached cursor.
void linkedListPopFront(LinkedList* list);
void linkedListPopBack(LinkedList* list);

// Frees every node of list, then appends a copy of each of other's values in
// order. The walk goes through other's walking pointer, which ends null.
void linkedListAssign(LinkedList* list, LinkedList* other);

// Frees every node and leaves the list empty (head, tail and count zeroed,
// no cached cursor). The walking pointer is cleared too, since it would name
// a freed node.
void listClear(LinkedList* list);

// A node of the serial-numbered lists: `serial` numbers the node among all
// nodes ever added to its array, `mark` is set to 1 when the value is added
// a second time.
struct SerialListNode {
    int value;
    int serial;
    int mark;
    SerialListNode* next;
    SerialListNode* prev;
};

// The header of a serial-numbered list: the same fields and rules as
// LinkedList, over SerialListNode.
struct SerialList {
    SerialListNode* head;
    SerialListNode* tail;
    SerialListNode* cursor;
    int count;
    int cursorIndex;
    SerialListNode* cursorNode;
};

// One serial list per vertex of a mesh. `serial` counts the nodes added so
// far across all lists; the first node gets serial 0.
struct SerialListArray {
    SerialList* lists;  // `count` headers, owned (array new); null when empty
    int count;
    int serial;
};

// Gives the array n empty lists (none for n <= 0) and serial 0; lists it held
// before are not freed.
void SerialListArray_init(SerialListArray* array, int n);
// Frees every node and the headers; the array is empty afterwards.
void SerialListArray_free(SerialListArray* array);

// Adds value to list i unless a node of that list already holds it, in which
// case that node's mark becomes 1. A new node gets the array's serial, which
// then grows by one. An i outside the array does nothing.
void linkedListArrayAddUnique(SerialListArray* array, int i, int value);
