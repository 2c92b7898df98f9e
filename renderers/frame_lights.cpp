// The frame light lists: their object blocks, the gathering walk over the
// objects' light slots and the order the light loop takes them in.
#include "renderers/frame_lights.h"

#include <algorithm>
#include <climits>
#include <memory>
#include <vector>

#include "mesh/mesh_object.h"
#include "render/device/render_device.h"
#include "renderers/draw_prefetch.h"
#include "renderers/frame_visibility.h"
#include "renderers/scene_mode_renderers.h"
#include "scene/visibility_tests.h"

namespace {

// The lights' object entries are made and dropped every frame; the dropped
// ones are kept on the thread that dropped them for the next lists, so a
// frame's gathering allocates only past the largest lists seen. They are
// made in blocks and handed out in the order they were dropped in, so that
// the entries of one list lie in address order, mostly side by side: the
// light passes walk those lists entry after entry, and a walk through
// memory in order is one the core's own prefetching keeps ahead of.
struct EntryStore {
    static constexpr size_t kBlock = 512;
    std::vector<std::unique_ptr<SceneListNode[]>> blocks;
    std::vector<SceneListNode*> dropped;  // the next one handed out last
};

thread_local EntryStore entryStore;

// A new block's entries, handed out from its start.
void addEntryBlock()
{
    std::vector<SceneListNode*>& dropped = entryStore.dropped;
    entryStore.blocks.push_back(std::make_unique<SceneListNode[]>(EntryStore::kBlock));
    SceneListNode* block = entryStore.blocks.back().get();
    for (size_t i = EntryStore::kBlock; i-- > 0;) dropped.push_back(&block[i]);
}

[[gnu::always_inline]] inline SceneListNode* makeEntry(SceneListNode* previous, int32_t value)
{
    std::vector<SceneListNode*>& dropped = entryStore.dropped;
    if (dropped.empty()) addEntryBlock();
    SceneListNode* e = dropped.back();
    dropped.pop_back();
    *e = SceneListNode{nullptr, previous, nullptr, value};
    return e;
}

}  // namespace

FrameLightObjects* frameLightObjects(SceneListNode* node)
{
    if (!node->data) {
        auto* objects = new FrameLightObjects{};
        initSceneList(&objects->objects);
        objects->mark = -1;
        node->data = objects;
    }
    return static_cast<FrameLightObjects*>(node->data);
}

namespace {

inline void appendObject(FrameLightObjects* o, int32_t w)
{
    SceneList& list = o->objects;
    SceneListNode* entry = makeEntry(list.last, w);
    if (list.last) list.last->next = entry;
    else list.first = entry;
    list.last = entry;
    ++list.count;
    o->mark = -1;
}

}  // namespace

void appendFrameLightObject(SceneListNode* node, int32_t w) { appendObject(frameLightObjects(node), w); }

void clearFrameLightList(SceneList* list)
{
    // The list's entries are dropped last to first: the next gathering
    // takes them again in this list's order.
    std::vector<SceneListNode*>& dropped = entryStore.dropped;
    const size_t from = dropped.size();
    for (SceneListNode* n = list->first; n; n = n->next) {
        auto* o = static_cast<FrameLightObjects*>(n->data);
        if (!o) continue;
        for (SceneListNode* e = o->objects.first; e; e = e->next) dropped.push_back(e);
        delete o;
        n->data = nullptr;
    }
    std::reverse(dropped.begin() + long(from), dropped.end());
    for (SceneListNode* n = list->first; n;) {
        SceneListNode* next = n->next;
        delete n;
        n = next;
    }
    list->first = list->last = list->cursor = nullptr;
    list->count = 0;
}

int frameLightListOrder(int32_t mode, int32_t order[3])
{
    if (mode == 0) {
        order[0] = 2, order[1] = 1, order[2] = 0;
        return 3;
    }
    order[0] = 0, order[1] = 1, order[2] = 2;
    return mode == 1 ? 2 : 3;
}

namespace {

int tableCount(int32_t count, int limit) { return count < 0 ? 0 : count < limit ? count : limit; }

// The nodes of one list by light index (0 the daylight, 1 + n light n), so
// that finding a node does not walk the list; kept in step with the list.
struct NodeIndex {
    std::vector<SceneListNode*> nodes = std::vector<SceneListNode*>(kDeviceLightCount + 1, nullptr);
    SceneListNode* take(SceneList* list, int32_t L)
    {
        const int i = L == kFrameDaylight ? 0 : L + 1;
        if (!nodes[i]) nodes[i] = findOrAddFrameLight(list, L);
        return nodes[i];
    }
    bool holds(int32_t L) const { return nodes[L == kFrameDaylight ? 0 : L + 1] != nullptr; }
};

bool isListedLight(int32_t L) { return L == kFrameDaylight || (L >= 0 && L < kDeviceLightCount); }

// Slot value L is accepted: the daylight while it is drawn, a device light
// while lights are drawn and its record is on.
bool acceptedLight(const SceneContext* scene, int32_t L)
{
    if (L == kFrameDaylight) return scene->renderDrawDaylight != 0;
    if (L < 0 || L >= kDeviceLightCount) return false;
    const RenderDevice* d = scene->device;
    return scene->renderDrawLights && d && L < d->lightCount && d->lights[L].enabled != 0;
}

// What the gathering reads of the objects, taken in one walk of each table
// for all three lists: nothing the gathering does changes it (it only makes
// list entries), and each list's walk then reads a few bytes an object
// instead of the objects' own lines three times over.
//  - world: an object's three slots when it may name a list's light (shown,
//    casting, not skinned, no bone tree), else kNotNamed in each;
//  - named: for each list, the daylight and device lights the added objects
//    that may make a light's node (inside no container, or in the frame)
//    name in that slot, each once, in the order of their first object (a
//    node is made at a light's first object and found at the others);
//  - the rescan: for each light a node is made for, the world objects that
//    name it in a slot (once per such slot, in table order), skinned and
//    missing ones left out, whatever their other marks.
struct GatherTables {
    static constexpr int32_t kNotNamed = INT32_MIN;  // never a light a node is made for
    std::vector<int32_t> world;
    std::vector<int32_t> named[3];
    std::vector<uint32_t> namedMark[3];  // by light slot: the take that last named it
    uint32_t takes = 0;
    bool special = false;  // a world object drawn in the daylight records or with no faces
    // The rescan lists, one after another in light order (daylight first),
    // and where each light's list starts.
    std::vector<int32_t> rescanStart = std::vector<int32_t>(kDeviceLightCount + 2, 0);
    std::vector<int32_t> rescan;
    std::vector<int32_t> next;  // scratch: where each light's next entry goes

    static int lightSlot(int32_t L) { return L == kFrameDaylight ? 0 : L + 1; }

    void take(const SceneContext* scene, int n, int count)
    {
        world.assign(size_t(n) * 3, kNotNamed);
        std::fill(rescanStart.begin(), rescanStart.end(), 0);
        std::vector<int32_t>& start = rescanStart;
        special = false;
        for (int k = 0; k < n; k++) {
            drawprefetch::worldWalkAhead(scene, k, &MeshObject::lightLinks, &MeshObject::daylightDrawn,
                                         &MeshObject::renderMarks, &MeshObject::radius, &MeshObject::boneTree,
                                         &MeshObject::faceCount);
            const MeshObject* w = scene->worldObjects[k];
            if (!w) continue;
            special = special || w->daylightDrawn || w->faceCount == 0;
            if (w->daylightDrawn) continue;
            for (int s = 0; s < 3; s++)
                if (isListedLight(w->lightLinks[s])) start[size_t(lightSlot(w->lightLinks[s])) + 1]++;
            if (scene->worldBoneTrees[k] || w->boneTree) continue;
            if (!objectFrameVisible(w) && !(w->radius > kSunRadius)) continue;
            if (objectShadowVisible(w) != 1) continue;
            for (int s = 0; s < 3; s++) world[size_t(k) * 3 + size_t(s)] = w->lightLinks[s];
        }
        for (size_t i = 1; i < start.size(); i++) start[i] += start[i - 1];
        rescan.assign(size_t(start.back()), 0);
        next.assign(start.begin(), start.end() - 1);
        for (int k = 0; k < n; k++) {
            const MeshObject* w = scene->worldObjects[k];
            if (!w || w->daylightDrawn) continue;
            for (int s = 0; s < 3; s++)
                if (isListedLight(w->lightLinks[s])) rescan[size_t(next[size_t(lightSlot(w->lightLinks[s]))]++)] = k;
        }
        if (++takes == 0) {  // the marks' count wrapped: none of them is this take's
            for (std::vector<uint32_t>& marks : namedMark) marks.assign(marks.size(), 0);
            takes = 1;
        }
        for (int g = 0; g < 3; g++) {
            named[g].clear();
            namedMark[g].resize(size_t(kDeviceLightCount) + 1, 0);
        }
        for (int a = 0; a < count; a++) {
            drawprefetch::addedWalkAhead(scene, a, &MeshObject::lightLinks, &MeshObject::containerIndex,
                                         &MeshObject::renderMarks, &MeshObject::radius);
            const MeshObject* o = scene->addedObjects[a];
            if (!o) continue;
            if (o->containerIndex >= 0 && !objectFrameVisible(o) && !(o->radius > kSunRadius)) continue;
            for (int g = 0; g < 3; g++) {
                const int32_t L = o->lightLinks[g];
                if (!isListedLight(L)) continue;  // never accepted
                uint32_t& mark = namedMark[g][size_t(lightSlot(L))];
                if (mark == takes) continue;
                mark = takes;
                named[g].push_back(L);
            }
        }
    }
};

thread_local GatherTables gatherTables;

// The world objects that name L in a slot, appended after k (once per slot
// that names it); skinned ones are left out. The entries are those
// appendObject would take one by one, in its order, with the list's end,
// its count and the store's top held here until the walk ends (the entries'
// stores could otherwise reach them, so each append read them again).
void appendRescan(const GatherTables& t, FrameLightObjects* objects, int32_t L, int k)
{
    const int i = GatherTables::lightSlot(L);
    const int32_t* r = t.rescan.data() + t.rescanStart[size_t(i)];
    const int32_t* const end = t.rescan.data() + t.rescanStart[size_t(i) + 1];
    std::vector<SceneListNode*>& dropped = entryStore.dropped;
    SceneList& list = objects->objects;
    SceneListNode* last = list.last;
    int32_t count = list.count;
    SceneListNode* const* top = dropped.data();
    size_t left = dropped.size();
    bool appended = false;
    for (; r != end; ++r) {
        if (*r == k) continue;
        if (left == 0) {
            dropped.clear();
            addEntryBlock();
            top = dropped.data();
            left = dropped.size();
        }
        SceneListNode* e = top[--left];
        *e = SceneListNode{nullptr, last, nullptr, *r};
        if (last) last->next = e;
        else list.first = e;
        last = e;
        ++count;
        appended = true;
    }
    if (!appended) return;
    dropped.resize(left);
    list.last = last;
    list.count = count;
    objects->mark = -1;
}

}  // namespace

void gatherFrameLights(SceneContext* scene, int32_t mode, int32_t shadowLevel)
{
    RenderDevice* d = scene->device;
    const int n = tableCount(scene->worldCount, kSceneWorldObjects);
    const int added = tableCount(scene->addedCount, kSceneAddedObjects);
    scene->drawSwitches.usePrecomputedLights = d && d->lightCount > 0 && shadowLevel > 1 ? 1 : 0;
    if (mode >= 1) {
        scene->lightPassState.stencilCleared = 1;
        if (mode == 1 && d) clearStencilBuffer(d);
    }
    SceneList* lists = scene->frameLightLists;
    NodeIndex index[3];
    for (int g = 0; g < 3; g++) {
        // Nodes already in the list (none between frames) stay findable.
        for (SceneListNode* node = lists[g].first; node; node = node->next)
            if (isListedLight(node->value)) index[g].nodes[node->value == kFrameDaylight ? 0 : node->value + 1] = node;
    }
    GatherTables& t = gatherTables;
    t.take(scene, n, added);
    bool stopped = false;
    for (int g = 0; g < 3 && !stopped; g++) {
        SceneList* list = &lists[g];
        for (int k = 0; k < n; k++) {
            const int32_t L = t.world[size_t(k) * 3 + size_t(g)];
            if (L == GatherTables::kNotNamed || !acceptedLight(scene, L)) continue;
            SceneListNode* node = index[g].take(list, L);
            FrameLightObjects* objects = frameLightObjects(node);
            // k is in the list already unless this is the light's first
            // object: every later object naming L was added by that scan.
            if (objects->objects.count > 0) continue;
            appendObject(objects, k);
            appendRescan(t, objects, L, k);
        }
        for (const int32_t L : t.named[g])
            if (acceptedLight(scene, L)) index[g].take(list, L);
        if (scene->renderDrawDaylight && list->count == 0) {
            if (t.special) {
                index[0].take(&lists[0], kFrameDaylight);
            } else if (scene->drawSwitches.daylightInScene == 1) {
                index[0].take(&lists[0], kFrameDaylight);
                stopped = true;
                break;
            }
        }
        if (n == 0) {
            bool outdoor = false;
            for (int a = 0; a < added && !outdoor; a++)
                outdoor = scene->addedObjects[a] && (scene->addedObjects[a]->drawFlags & 3) == 2;
            if (outdoor && scene->renderDrawDaylight) index[0].take(&lists[0], kFrameDaylight);
            for (int a = 0; a < added; a++) {
                const MeshObject* o = scene->addedObjects[a];
                const int32_t own = o ? o->lightLinks[0] : -1;
                if (own >= 0 && own < kDeviceLightCount && scene->renderDrawLights) index[1].take(&lists[1], own);
            }
        }
        if (mode == 0 && d) setRenderState(d, kTextureUnit0State, kTextureUnitOff);
    }
    // The clone lights.
    const VisibleLights& visible = scene->visibleLights;
    if (visible.count > 0 && scene->renderDrawLights && n == 0 && scene->NBClones > 0) {
        for (int i = 0; i < visible.count && i < kSceneLights; i++) {
            const int32_t L = visible.lightNumbers[i];
            if (L < 0 || L >= kDeviceLightCount) continue;
            if (index[0].holds(L) || index[1].holds(L) || index[2].holds(L)) continue;
            if (lists[0].count > 0) index[1].take(&lists[1], L);
            else index[0].take(&lists[0], L);
        }
    }
}
