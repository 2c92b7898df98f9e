// The program's own read-only image as loaded (its code and constant data,
// string literals among them): bytes there never change while the process
// runs, so a text at such an address can be known by its address alone.
#pragma once

#include <cstdint>

// The program's read-only loaded segments; segments closer than a page are
// one span (no other mapping fits between them). No span before the
// program's static initialisation has read them, or where the system offers
// no way to read them.
struct ProgramReadOnlySpans {
    static constexpr int kLimit = 4;
    uintptr_t start[kLimit] = {};
    uintptr_t size[kLimit] = {};
    int count = 0;
};
extern ProgramReadOnlySpans programReadOnlySpans;

// True when p lies in one of the program's read-only loaded segments. False
// for the libraries it loaded (they could be unloaded and their addresses
// reused) and for every other address. Inline: callers ask it on hot paths.
inline bool isInProgramReadOnlyImage(const void* p)
{
    const uintptr_t at = reinterpret_cast<uintptr_t>(p);
    for (int i = 0; i < programReadOnlySpans.count; i++)
        if (at - programReadOnlySpans.start[i] < programReadOnlySpans.size[i]) return true;
    return false;
}
