// Text helpers shared by the string natives: a character buffer read as an
// array of fixed-size text elements, with every element access bounded by
// the buffer's capacity, and the bounded append and cut used by the writers.
#pragma once

#include <cstdint>
#include <string>

// A character buffer divided into elements of `size` bytes; element k starts
// at byte k x size. Only bytes below `capacity` are ever read or written.
struct StringSlots {
    char* base = nullptr;
    int64_t capacity = 0;
    int64_t size = 0;

    // Whether element n starts inside the buffer.
    bool has(int64_t n) const;
    // The text of element n (up to its terminator, its size or the end of the
    // buffer); "" for an element outside.
    std::string at(int64_t n) const;
    // Element n := text, cut to the element's room (its size, or what is left
    // of the buffer) and ended; with `clear` the whole element is zeroed
    // first. False for an element outside.
    bool set(int64_t n, const std::string& text, bool clear = false) const;
};

// Appends `tail` to the text held in `buffer` (capacity bytes), cut to the
// capacity and ended. Returns the characters appended.
int64_t appendBounded(char* buffer, int64_t capacity, const std::string& tail);
