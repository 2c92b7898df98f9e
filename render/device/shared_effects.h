// The shared effect scripts: one record per distinct effect text compiled
// while the device's sharing switch is on, naming the buffer that owns the
// compiled effect and the buffers that borrow it. The compile adds records
// and borrowers; releasing a buffer hands an effect on or removes its record.
#pragma once

#include <cstdint>

struct VertexBuffer;

// One borrower of a shared effect.
struct SharedEffectSharer {
    VertexBuffer* buffer;
    SharedEffectSharer* next;
    SharedEffectSharer* prev;
};

struct SharedEffectScript {
    char* text;           // owned (malloc) copy of the effect text
    VertexBuffer* owner;  // owns the compiler and the GL objects
    SharedEffectSharer* firstSharer;
    SharedEffectSharer* lastSharer;
    int32_t sharerCount;
    int32_t currentIndex;  // -1; reset whenever a sharer is added or removed
    int32_t length;        // bytes of text without the terminator
    SharedEffectScript* next;
    SharedEffectScript* prev;
};

// The program-wide list: head, tail, walk cursor, count, current index (-1).
struct SharedEffectList {
    SharedEffectScript* first;
    SharedEffectScript* last;
    SharedEffectScript* cursor;
    int32_t count;
    int32_t currentIndex;
};

extern SharedEffectList sharedEffectScripts;

// Appends a record for text owned by owner (the text is copied).
SharedEffectScript* addSharedEffectEntry(const char* text, VertexBuffer* owner);
// Appends borrower at the tail of the record's sharer list.
void addSharedEffectSharer(SharedEffectScript* entry, VertexBuffer* borrower);
// Takes borrower off the record's sharer list; false when it is not on it.
bool removeSharedEffectSharer(SharedEffectScript* entry, VertexBuffer* borrower);
// Moves the list cursor to the record whose owner is owner; null when none.
SharedEffectScript* findSharedEffectByOwner(VertexBuffer* owner);
// Removes (and frees, with its text and sharer nodes) the record under the
// list cursor: its neighbours are linked, the cursor moves to the following
// record (cleared when the last one was removed), the count drops by one and
// the current index becomes -1. No cursor: nothing happens.
void removeSharedEffectEntry();
// Frees every record: the empty list.
void clearSharedEffectScripts();
