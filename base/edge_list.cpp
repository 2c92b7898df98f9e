// Edge adjacency list and boundary edge sets.
#include "base/edge_list.h"

// Keeps edges in arrays whose size is set once by the init calls, after which adding only fills
// free slots and searching is a linear scan. The two set types share one set of templates, so a
// change there affects both. A record is constructed first, then initialised, used and freed; init
// overwrites the array pointers without releasing them, so free a used record before initialising
// it again.
EdgeList* EdgeList_construct(EdgeList* list)
{
    list->items = nullptr;
    list->count = 0;
    list->capacity = 0;
    return list;
}

void EdgeList_destruct(EdgeList* list)
{
    if (list->items) delete[] list->items;
    list->items = nullptr;
}

void edgeListInit(EdgeList* list, int n)
{
    if (n < 0) n = 0;
    list->items = new EdgeListEntry[n];  // entries are written as they are pushed
    list->count = 0;
    list->capacity = n;
}

void edgeListPush(EdgeList* list, int a, int b)
{
    if (list->count >= list->capacity) return;  // full: refused
    EdgeListEntry* e = &list->items[list->count++];
    e->a = a;
    e->b = b;
    e->flag = 0;
    e->key = a + b;
}

int edgeListFind(const EdgeList* list, int a, int b)
{
    // The sum is the same for both directions, so (3, 7) and (7, 3) both give 10. So does (4, 6),
    // which is why the pair is still compared.
    int key = a + b;
    for (int i = 0; i < list->count; i++) {
        const EdgeListEntry* e = &list->items[i];
        if (e->key != key) continue;  // cheap test before the pair
        if ((e->a == a && e->b == b) || (e->a == b && e->b == a)) return i;
    }
    return -1;
}

// Leaves count and capacity as they were, so the list needs edgeListInit before it is used again.
void edgeListFree(EdgeList* list)
{
    delete[] list->items;
    list->items = nullptr;
}

template <typename Set>
static Set* constructSet(Set* set)
{
    set->items = nullptr;
    set->count = 0;
    set->removed = nullptr;
    set->removedCount = 0;
    set->capacity = 0;
    return set;
}

EdgeSet* EdgeSet_construct(EdgeSet* set) { return constructSet(set); }
SmallEdgeSet* EdgeSet_construct(SmallEdgeSet* set) { return constructSet(set); }

template <typename Set, typename Entry>
static void initSet(Set* set, int n)
{
    if (n < 0) n = 0;
    set->items = new Entry[n];
    set->removed = new Entry[n];
    set->capacity = n;
    set->count = 0;
    set->removedCount = 0;
}

void edgeSetInit(EdgeSet* set, int n) { initSet<EdgeSet, EdgeListEntry>(set, n); }
void smallEdgeSetInit(SmallEdgeSet* set, int n) { initSet<SmallEdgeSet, SmallEdgeEntry>(set, n); }

// Appends (a, b, flag 0); the other fields keep what the array held.
template <typename Set>
static void appendEdge(Set* set, int a, int b)
{
    if (set->count >= set->capacity) return;  // full: refused
    auto* e = &set->items[set->count++];
    e->a = a;
    e->b = b;
    e->flag = 0;
}

// With entries A, B, C and i = 1, B goes to removed and C moves to index 1, so a caller looping
// over indices must look at i again. Once removed is full, the entry is dropped without a record.
template <typename Set>
static void removeAt(Set* set, int i)
{
    if (set->count <= 0 || i < 0 || i >= set->count) return;
    if (set->removedCount < set->capacity) set->removed[set->removedCount++] = set->items[i];
    for (int k = i + 1; k < set->count; k++) set->items[k - 1] = set->items[k];
    set->count--;
}

// Neighbouring faces with the same winding run along their shared edge in opposite directions, so
// it cancels. Triangles (0, 1, 2) and (2, 1, 3) leave (0, 1), (2, 0), (1, 3), (3, 2), with (1, 2)
// in removed.
template <typename Set>
static void toggleEdge(Set* set, int a, int b)
{
    for (int i = 0; i < set->count; i++) {
        if (set->items[i].a == b && set->items[i].b == a) {  // only the reversed pair cancels
            removeAt(set, i);
            return;
        }
    }
    appendEdge(set, a, b);
}

template <typename Set>
static int findFrom(const Set* set, int v)
{
    for (int i = 0; i < set->count; i++) {
        if (set->items[i].flag == 0 && set->items[i].a == v) return i;
    }
    return -1;
}

// Only live entries are compared, so an edge that was toggled out earlier can be added again.
void edgeSetAddUnique(EdgeSet* set, int a, int b)
{
    for (int i = 0; i < set->count; i++) {
        const EdgeListEntry* e = &set->items[i];
        if ((e->a == a && e->b == b) || (e->a == b && e->b == a)) return;
    }
    appendEdge(set, a, b);
}

void edgeSetToggle(EdgeSet* set, int a, int b) { toggleEdge(set, a, b); }
void smallEdgeSetToggle(SmallEdgeSet* set, int a, int b) { toggleEdge(set, a, b); }
void edgeSetRemoveAt(EdgeSet* set, int i) { removeAt(set, i); }
int edgeSetFindFrom(const EdgeSet* set, int v) { return findFrom(set, v); }
int smallEdgeSetFindFrom(const SmallEdgeSet* set, int v) { return findFrom(set, v); }

template <typename Set>
static void freeSet(Set* set)
{
    if (set->items) delete[] set->items;
    if (set->removed) delete[] set->removed;
    set->items = nullptr;
    set->removed = nullptr;
    set->count = 0;
    set->removedCount = 0;
}

void edgeSetFree(EdgeSet* set) { freeSet(set); }
void edgeSetFree(SmallEdgeSet* set) { freeSet(set); }
