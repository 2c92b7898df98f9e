// The engine's doubly linked list of ints: the header with its walking pointer
// and cached index cursor, the node, and the two insertions every owner uses.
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
inline LinkedList* LinkedList_construct(LinkedList* list) {
    *list = LinkedList{nullptr, nullptr, nullptr, 0, -1, nullptr};
    return list;
}

// Inserts a node holding value before head (it is also the tail of an empty
// list).
inline void linkedListPushFront(LinkedList* list, int value) {
    list->cursorIndex = -1;
    LinkedListNode* node = new LinkedListNode{value, list->head, nullptr};
    if (list->head) list->head->prev = node;
    list->head = node;
    if (!list->tail) list->tail = node;
    list->count++;
}

// Appends a node holding value after tail (it is also the head of an empty
// list) and returns it.
inline LinkedListNode* intListAppend(LinkedList* list, int value) {
    list->cursorIndex = -1;
    LinkedListNode* node = new LinkedListNode{value, nullptr, list->tail};
    if (list->tail) {
        list->tail->next = node;
    } else {
        list->head = node;
    }
    list->tail = node;
    list->count++;
    return node;
}
