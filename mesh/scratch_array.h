// Growable work arrays of the mesh operations: a storage pointer, the count
// in use and the room allocated. Growth doubles the room, so appending stays
// cheap; releaseScratchArray frees the storage at the end of an operation.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

// Storage of scratch arrays: large blocks are aligned to 2 MB and offered to
// the system as huge pages, which cuts the first-touch page faults that
// dominate filling a fresh array of millions of bytes.
void* allocateScratchStorage(size_t bytes);
void freeScratchStorage(void* storage);

template <class T>
struct ScratchArray {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>,
                  "scratch arrays hold plain records");
    T* data = nullptr;
    int32_t size = 0;
    int32_t capacity = 0;
    T& operator[](int32_t i) { return data[i]; }
    const T& operator[](int32_t i) const { return data[i]; }
};

// Makes room for at least n records; the records held stay.
template <class T>
void reserveScratchArray(ScratchArray<T>* a, int32_t n)
{
    if (n <= a->capacity) return;
    int32_t room = a->capacity > 0 ? a->capacity : 16;
    while (room < n) room = room > (INT32_MAX / 2) ? n : room * 2;
    T* grown = static_cast<T*>(allocateScratchStorage(sizeof(T) * static_cast<size_t>(room)));
    if (a->size > 0) std::memcpy(static_cast<void*>(grown), a->data, sizeof(T) * static_cast<size_t>(a->size));
    freeScratchStorage(a->data);
    a->data = grown;
    a->capacity = room;
}

// Appends one record, growing the room when it is full.
template <class T>
void appendScratchArray(ScratchArray<T>* a, const T& value)
{
    if (a->size == a->capacity) reserveScratchArray(a, a->size + 1);
    a->data[a->size++] = value;
}

// Frees the storage when there is one and sets the size to 0.
template <class T>
void releaseScratchArray(ScratchArray<T>* a)
{
    freeScratchStorage(a->data);
    a->data = nullptr;
    a->size = 0;
    a->capacity = 0;
}
