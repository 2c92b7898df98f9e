// The script's linked-list array table: 128 process-wide slots, each a row
// of int linked lists that the list natives fill, search and free.
#pragma once

#include <cstdint>

#include "base/linked_list.h"

constexpr int kLinkedListArraySlots = 128;  // slots of the table

struct LinkedListArray {
    int32_t count;      // lists in the slot
    LinkedList* lists;  // `count` lists; null when empty
};

// The slot numbered `slot`; null for a number outside 0..127.
LinkedListArray* linkedListArray(int32_t slot);

void LinkedListArray_construct(LinkedListArray* array);
// Gives the slot n fresh lists; lists it held before are released first. A
// count of 0 or less leaves the slot empty; false when the lists cannot be
// allocated (the slot is then empty).
bool allocateLinkedLists(LinkedListArray* array, int32_t n);
// Frees every node of every list and the array; the slot is empty afterwards.
void freeLinkedListArrays(LinkedListArray* array);

// List `index` of the slot; null when the slot or the index is out of range.
LinkedList* linkedListOf(int32_t slot, int32_t index);

// The natives' forms of the two operations on a slot number: 0, or -1 with
// a message for a slot outside 0..127.
int32_t allocateLinkedListSlot(int32_t slot, int32_t len);
int32_t freeLinkedListSlot(int32_t slot);
