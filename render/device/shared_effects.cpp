// The shared effect scripts list.
#include "render/device/shared_effects.h"

#include <cstdlib>
#include <cstring>

SharedEffectList sharedEffectScripts = {nullptr, nullptr, nullptr, 0, -1};

SharedEffectScript* addSharedEffectEntry(const char* text, VertexBuffer* owner)
{
    SharedEffectList& list = sharedEffectScripts;
    // The zeroed memory leaves next, the sharer pointers and sharerCount empty, so the record can
    // go in as the tail with no borrowers.
    auto* entry = static_cast<SharedEffectScript*>(std::calloc(1, sizeof(SharedEffectScript)));
    // Null text becomes an empty string: length 0, one byte allocated for the terminator. For
    // "abc" the length is 3 and 4 bytes are allocated.
    size_t length = text ? std::strlen(text) : 0;
    entry->text = static_cast<char*>(std::malloc(length + 1));
    if (length) std::memcpy(entry->text, text, length);
    entry->text[length] = 0;
    entry->length = int32_t(length);
    entry->owner = owner;
    entry->currentIndex = -1;
    entry->prev = list.last;
    if (list.last) list.last->next = entry;
    else list.first = entry;
    list.last = entry;
    list.count++;
    list.currentIndex = -1;
    return entry;
}

void addSharedEffectSharer(SharedEffectScript* entry, VertexBuffer* borrower)
{
    // No check for duplicates: a borrower added twice gets two nodes and counts twice, and each
    // removal takes off one, the earliest first.
    auto* node = new SharedEffectSharer{borrower, nullptr, entry->lastSharer};
    if (entry->lastSharer) entry->lastSharer->next = node;
    else entry->firstSharer = node;
    entry->lastSharer = node;
    entry->sharerCount++;
    entry->currentIndex = -1;
}

bool removeSharedEffectSharer(SharedEffectScript* entry, VertexBuffer* borrower)
{
    for (SharedEffectSharer* node = entry->firstSharer; node; node = node->next) {
        if (node->buffer != borrower) continue;
        if (node->prev) node->prev->next = node->next;
        else entry->firstSharer = node->next;
        if (node->next) node->next->prev = node->prev;
        else entry->lastSharer = node->prev;
        // The loop must end here, since its step would read next from the deleted node.
        delete node;
        entry->sharerCount--;
        entry->currentIndex = -1;
        return true;
    }
    return false;
}

SharedEffectScript* findSharedEffectByOwner(VertexBuffer* owner)
{
    SharedEffectList& list = sharedEffectScripts;
    for (SharedEffectScript* entry = list.first; entry; entry = entry->next) {
        if (entry->owner == owner) {
            // The cursor moves only on a match. After a null result it still names an earlier
            // record or none, so removeSharedEffectEntry must not be called on the strength of a
            // failed search.
            list.cursor = entry;
            return entry;
        }
    }
    return nullptr;
}

void removeSharedEffectEntry()
{
    SharedEffectList& list = sharedEffectScripts;
    SharedEffectScript* entry = list.cursor;
    if (!entry) return;
    if (entry->prev) entry->prev->next = entry->next;
    else list.first = entry->next;
    if (entry->next) entry->next->prev = entry->prev;
    else list.last = entry->prev;
    list.cursor = entry->next;
    list.count--;
    list.currentIndex = -1;
    for (SharedEffectSharer* node = entry->firstSharer; node;) {
        // Read before the delete, which ends the node's life.
        SharedEffectSharer* next = node->next;
        delete node;
        node = next;
    }
    std::free(entry->text);
    std::free(entry);
}

void clearSharedEffectScripts()
{
    // Each removal makes the following record the new head, so the loop ends when the tail has
    // gone.
    while (sharedEffectScripts.first) {
        sharedEffectScripts.cursor = sharedEffectScripts.first;
        removeSharedEffectEntry();
    }
    sharedEffectScripts = {nullptr, nullptr, nullptr, 0, -1};
}
