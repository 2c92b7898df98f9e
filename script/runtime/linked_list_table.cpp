// The linked-list array table and its allocate and free operations.
#include "script/runtime/linked_list_table.h"

#include <cstdio>
#include <cstdlib>

namespace {

// One process-wide table owns rows of linked lists, and slot numbers from scripts are turned into
// rows here. Range checks sit in linkedListArray and linkedListOf, which give null for a bad
// number; the functions that take a LinkedListArray pointer expect a valid one. Allocation always
// releases the old row first, and the table's destructor releases what is left at exit. Nothing
// here takes a lock, so threads that share a slot must coordinate themselves.
struct LinkedListTable {
    LinkedListArray slots[kLinkedListArraySlots];
    LinkedListTable()
    {
        for (auto& slot : slots) LinkedListArray_construct(&slot);
    }
    ~LinkedListTable()
    {
        for (auto& slot : slots) freeLinkedListArrays(&slot);
    }
};

LinkedListTable& table()
{
    // Built on the first call, so no other static initializer can meet an unconstructed table.
    static LinkedListTable t;
    return t;
}

// Only overwrites the fields and frees no node, so it suits fresh memory or a list whose nodes are
// already gone.
void resetList(LinkedList* list)
{
    list->head = nullptr;
    list->tail = nullptr;
    list->cursor = nullptr;
    list->count = 0;
    list->cursorIndex = -1;
    list->cursorNode = nullptr;
}

void freeNodes(LinkedList* list)
{
    LinkedListNode* node = list->head;
    while (node != nullptr) {
        // The link is read before the delete, since the node's memory is gone afterwards.
        LinkedListNode* next = node->next;
        delete node;
        node = next;
    }
    resetList(list);
}

}  // namespace

LinkedListArray* linkedListArray(int32_t slot)
{
    if (slot < 0 || slot >= kLinkedListArraySlots) return nullptr;
    return &table().slots[slot];
}

// Overwrites the fields without releasing anything; on a slot that holds lists it would leak them.
void LinkedListArray_construct(LinkedListArray* array)
{
    array->count = 0;
    array->lists = nullptr;
}

bool allocateLinkedLists(LinkedListArray* array, int32_t n)
{
    freeLinkedListArrays(array);  // lists held before would otherwise be lost
    if (n <= 0) return true;
    auto* lists = static_cast<LinkedList*>(std::calloc((size_t)n, sizeof(LinkedList)));
    if (lists == nullptr) return false;
    // calloc runs no constructor, and zeroed memory would leave cursorIndex at 0 instead of the -1
    // of a reset list.
    for (int32_t i = 0; i < n; ++i) resetList(&lists[i]);
    // Stored only after the lists are ready; on a failed calloc the slot stays empty from the
    // release above.
    array->lists = lists;
    array->count = n;
    return true;
}

void freeLinkedListArrays(LinkedListArray* array)
{
    if (array->lists != nullptr) {
        for (int32_t i = 0; i < array->count; ++i) freeNodes(&array->lists[i]);
        std::free(array->lists);
    }
    // Clearing both fields makes a second free of the same slot harmless.
    array->lists = nullptr;
    array->count = 0;
}

LinkedList* linkedListOf(int32_t slot, int32_t index)
{
    LinkedListArray* array = linkedListArray(slot);
    // With count 4, indexes 0 to 3 pass. The lists pointer is tested too, as an unallocated slot
    // has none.
    if (array == nullptr || array->lists == nullptr || index < 0 || index >= array->count) return nullptr;
    return &array->lists[index];
}

int32_t allocateLinkedListSlot(int32_t slot, int32_t len)
{
    LinkedListArray* array = linkedListArray(slot);
    if (array == nullptr) {
        fprintf(stderr, "allocateLinkedListArray: no list array %d (arrays are 0 to %d).\n", slot,
                kLinkedListArraySlots - 1);
        fflush(stderr);
        return -1;
    }
    // A len of 0 or less is no error: it empties the slot and returns 0.
    if (!allocateLinkedLists(array, len)) {
        fprintf(stderr, "allocateLinkedListArray: %d lists cannot be allocated.\n", len);
        fflush(stderr);
        return -1;
    }
    return 0;
}

int32_t freeLinkedListSlot(int32_t slot)
{
    LinkedListArray* array = linkedListArray(slot);
    if (array == nullptr) {
        fprintf(stderr, "freeLinkedListArray: no list array %d (arrays are 0 to %d).\n", slot,
                kLinkedListArraySlots - 1);
        fflush(stderr);
        return -1;
    }
    freeLinkedListArrays(array);
    return 0;
}
