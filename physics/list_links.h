// Appending to the engine's doubly linked lists, whatever their node: every
// list here has head, tail and count, every node next and prev.
#pragma once

template <typename List, typename Node>
Node* linkAtTail(List* list, Node* node) {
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
