// Cache hints for the drawers' walks over object lists. An object's record,
// its vertex buffer and the buffer's first batch lie far apart in memory,
// and a list walk reaches each of them cold: the drawers and the device then
// wait on every one of those lines, object after object. Asking for the
// lines of the objects a few places ahead lets those waits overlap with the
// draws in between. The hints read only pointers the tables already hold and
// change nothing; a number outside the table asks for nothing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mesh/mesh_object.h"
#include "render/device/vertex_buffer.h"
#include "scene/scene_context.h"

namespace drawprefetch {

// How far ahead of the drawn object the walks ask: the record and buffer
// lines at kRecordsAhead, the first batch (whose address the buffer's line
// holds, there by then) at kBatchAhead, its subset at kSubsetAhead.
constexpr int kRecordsAhead = 6;
constexpr int kBatchAhead = 3;
constexpr int kSubsetAhead = 1;

// Every hint is inlined into its walk: GCC takes a helper whose only effect
// is a prefetch for one without effects and drops the calls to it.
[[gnu::always_inline]] inline void line(const void* p) { __builtin_prefetch(p, 0, 3); }

// How far ahead the walks over a whole object table ask: most of their
// steps only test an object and go on, so they need a longer lead.
constexpr int kWalkAhead = 16;

// The lines of an object record the base image's and the light passes'
// drawers read: the record's first group, from its placement fields to the
// first letters of its name (mesh/mesh_object.h keeps what the frame reads
// there), one hint per line and one for the group's last byte.
[[gnu::always_inline]] inline void objectRecord(const MeshObject* o)
{
    const char* first = reinterpret_cast<const char*>(&o->options);
    const char* last = o->name + 3;
    for (const char* p = first; p < last; p += 64) line(p);
    line(last);
}

// The lines of a vertex buffer a draw reads before its constants: format
// and counts, effect, keys, GL names, array sources and arrays, and the
// line of its batch list.
[[gnu::always_inline]] inline void bufferHead(const VertexBuffer* vb)
{
    line(&vb->flags);
    line(&vb->compiler);
    line(&vb->drawKeyA);
    line(&vb->arrayBufferName);
    line(&vb->colourSource);
    line(&vb->normalSource);
    line(&vb->colours);
    line(&vb->normals);
    line(&vb->batchesPrepared);
}

// Added object n: its record and its buffer.
[[gnu::always_inline]] inline void addedRecords(const SceneContext* s, int32_t n)
{
    const MeshObject* o = sceneAddedObject(s, n);
    if (!o) return;
    objectRecord(o);
    if (const VertexBuffer* vb = s->addedVertexBuffers[n]) bufferHead(vb);
}

// Added object n's first batch, once the buffer's line is in; its subset,
// once the batch's line is in.
[[gnu::always_inline]] inline const DrawBatch* firstBatchOf(const SceneContext* s, int32_t n)
{
    if (!sceneAddedObject(s, n)) return nullptr;
    const VertexBuffer* vb = s->addedVertexBuffers[n];
    return vb ? vb->firstBatch : nullptr;
}
[[gnu::always_inline]] inline void addedBatch(const SceneContext* s, int32_t n)
{
    if (const DrawBatch* b = firstBatchOf(s, n)) line(b);
}
[[gnu::always_inline]] inline void addedSubset(const SceneContext* s, int32_t n)
{
    if (const DrawBatch* b = firstBatchOf(s, n))
        if (b->subset) line(b->subset);
}

// The walks over a whole table ask for the lines of the fields they test an
// object by (most objects go no further), named as members of MeshObject:
// asking for more lines than a walk reads only spends memory traffic.
template <typename... Fields>
[[gnu::always_inline]] inline void fieldLines(const MeshObject* o, Fields... fields)
{
    static_assert(sizeof...(Fields) > 0, "a walk names the fields it tests");
    (line(&(o->*fields)), ...);
}

// The hints for step j of a walk over the whole world table, asked only
// where test(k) holds for the object k the hint is for: a walk that passes
// over an object by a test of the scene's own tables (read at a place
// inside the world table) never reads that object's lines.
template <typename Test, typename... Fields>
[[gnu::always_inline]] inline void worldWalkAheadWhere(const SceneContext* s, int j, Test test, Fields... fields)
{
    if (j < 0 || j >= kSceneWorldObjects - kWalkAhead) return;
    const int k = j + kWalkAhead;
    if (k >= s->worldCount || !test(k)) return;
    if (const MeshObject* o = s->worldObjects[k]) fieldLines(o, fields...);
}

// The test worldWalkAheadWhere takes for a walk that passes over the world
// objects the scene's shown flags leave out.
[[gnu::always_inline]] inline auto worldShown(const SceneContext* s)
{
    return [s](int k) { return s->worldVisible[k] == 1; };
}

// The hints for step j of a walk over the whole world table.
template <typename... Fields>
[[gnu::always_inline]] inline void worldWalkAhead(const SceneContext* s, int j, Fields... fields)
{
    worldWalkAheadWhere(
        s, j, [](int) { return true; }, fields...);
}

// The hints for step j of a walk over the whole added-object table.
template <typename... Fields>
[[gnu::always_inline]] inline void addedWalkAhead(const SceneContext* s, int j, Fields... fields)
{
    if (j < 0 || j >= kSceneAddedObjects - kWalkAhead) return;
    if (const MeshObject* o = sceneAddedObject(s, j + kWalkAhead)) fieldLines(o, fields...);
}

// The hints for place i of the scene's added-object draw order.
template <typename... Fields>
[[gnu::always_inline]] inline void drawOrderAhead(const SceneContext* s, int i, Fields... fields)
{
    constexpr int kOrderPlaces = int(sizeof(SceneContext::addedDrawOrder) / sizeof(KeyedPair));
    if (i < 0 || i >= kOrderPlaces - kWalkAhead) return;
    const int k = i + kWalkAhead;
    if (k >= s->addedDrawOrderCount) return;
    if (const MeshObject* o = sceneAddedObject(s, s->addedDrawOrder[k].value)) fieldLines(o, fields...);
}

// The hints for place k of count added-object numbers walked in order,
// numberAt(i) giving the number at place i.
template <typename NumberAt>
[[gnu::always_inline]] inline void addedAheadOf(const SceneContext* s, size_t count, size_t k, NumberAt numberAt)
{
    if (k + kRecordsAhead < count) addedRecords(s, numberAt(k + kRecordsAhead));
    if (k + kBatchAhead < count) addedBatch(s, numberAt(k + kBatchAhead));
    if (k + kSubsetAhead < count) addedSubset(s, numberAt(k + kSubsetAhead));
}

// The same for a list of numbers.
template <typename List>
[[gnu::always_inline]] inline void addedAhead(const SceneContext* s, const List& list, size_t k)
{
    addedAheadOf(s, list.size(), k, [&](size_t i) { return int32_t(list[i]); });
}

}  // namespace drawprefetch
