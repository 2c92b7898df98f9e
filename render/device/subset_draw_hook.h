// The per-draw subset hook: a record a pass installs so that the draw core
// asks it, subset by subset, whether to draw, and lets its items bind the
// subset's textures first. Also the device's texture hooks.
#pragma once

#include <cstdint>

struct VertexBuffer;

// The filter: called with the effect, the subset's texture number, its second
// texture number and its extra word; the subset is drawn only when it returns true.
using SubsetDrawCallback = bool (*)(VertexBuffer* effect, int texture, int texture2, int mask);
// A per-item callback: (effect, item, texture number).
using SubsetItemCallback = void (*)(VertexBuffer* effect, void* item, int number);
// A device texture hook: given a subset's texture, texture2, lightmapPage,
// vectorsPage and extra, the texture number to bind (the subset filter hook:
// non-zero to draw).
using SubsetTextureHook = int (*)(int texture, int texture2, int lightmapPage, int vectorsPage, int extra);

constexpr int kSubsetHookItems = 128;

struct SubsetDrawHook {
    int32_t id;        // -1: not installed
    int32_t secondId;  // -1
    // Called per item in this order with texture, texture2, texture, texture2.
    SubsetItemCallback itemCallbacks[4];
    SubsetDrawCallback callback;  // the filter; null: every subset is drawn
    void* items[kSubsetHookItems];
    int32_t itemCount;  // 0
};

// An empty hook: ids -1, no callbacks, no filter, no items.
SubsetDrawHook* SubsetDrawHook_construct(SubsetDrawHook* hook);
inline void initSubsetDrawHook(SubsetDrawHook* hook) { SubsetDrawHook_construct(hook); }
void setSubsetDrawFilter(SubsetDrawHook* hook, SubsetDrawCallback filter);
