// The per-draw subset hook: a record a pass installs so that the draw core
// asks it, subset by subset, whether to draw.
#pragma once

#include <cstdint>

struct VertexBuffer;

// Called with the effect, the subset's texture number, its second texture
// number and its mask word; the subset is drawn only when it returns true.
using SubsetDrawCallback = bool (*)(VertexBuffer* effect, int texture, int texture2, int mask);

struct SubsetDrawHook {
    int32_t id;                  // -1: not installed
    SubsetDrawCallback callback; // null: every subset is drawn
    int32_t itemCount;           // 0
};

// An empty hook: id -1, no callback, no items.
SubsetDrawHook* SubsetDrawHook_construct(SubsetDrawHook* hook);
