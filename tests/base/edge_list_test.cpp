// Edge containers: adjacency lookup by pair and key, boundary toggling,
// removal, the walk lookup and the capacity limit.
#include "base/edge_list.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

using Pairs = std::vector<std::pair<int, int>>;

// A template because EdgeSet and SmallEdgeSet entries both pass through it; an entry type needs
// only a and b. The order of the items is kept, so the comparisons also check the order of
// storage.
template <typename Entry>
Pairs pairsOf(const Entry* items, int count)
{
    Pairs out;
    for (int i = 0; i < count; i++) out.emplace_back(items[i].a, items[i].b);
    return out;
}

// Constructs, sizes and frees an EdgeSet around one test. The construct call comes first, as it
// puts the fields in a known state before edgeSetInit allocates for n edges.
struct Set {
    EdgeSet s;
    explicit Set(int n)
    {
        EdgeSet_construct(&s);
        edgeSetInit(&s, n);
    }
    ~Set() { edgeSetFree(&s); }
    Pairs live() const { return pairsOf(s.items, s.count); }
    Pairs removed() const { return pairsOf(s.removed, s.removedCount); }
};

// The key is the sum of the two vertices, so it does not depend on their order but is not unique:
// (3, 5), (1, 7) and (4, 4) all have key 8. The lookup therefore has to compare the pair as well;
// finding (7, 1) at index 1 means passing over the entry at index 0 with the same key.
TEST(EdgeList, PushAndFindByPairInEitherOrder)
{
    EdgeList list;
    EXPECT_EQ(EdgeList_construct(&list), &list);
    EXPECT_EQ(list.items, nullptr);
    edgeListInit(&list, 6);
    EXPECT_EQ(list.capacity, 6);
    EXPECT_EQ(list.count, 0);
    edgeListPush(&list, 3, 5);
    edgeListPush(&list, 1, 7);
    EXPECT_EQ(list.items[0].key, 8);
    EXPECT_EQ(list.items[0].flag, 0);
    EXPECT_EQ(edgeListFind(&list, 5, 3), 0);
    EXPECT_EQ(edgeListFind(&list, 3, 5), 0);
    EXPECT_EQ(edgeListFind(&list, 7, 1), 1);
    EXPECT_EQ(edgeListFind(&list, 4, 4), -1);  // same key, other pair
    EXPECT_EQ(edgeListFind(&list, 2, 9), -1);
    edgeListFree(&list);
    EXPECT_EQ(list.items, nullptr);
    EdgeList_destruct(&list);  // after the free: nothing left to delete
    EXPECT_EQ(list.items, nullptr);
}

TEST(EdgeList, PushBeyondTheCapacityIsRefused)
{
    EdgeList list;
    EdgeList_construct(&list);
    edgeListInit(&list, 2);
    edgeListPush(&list, 0, 1);
    edgeListPush(&list, 1, 2);
    // A full list ignores the push without any signal; the caller can tell only from the unchanged
    // count or a failed find.
    edgeListPush(&list, 2, 3);
    EXPECT_EQ(list.count, 2);
    EXPECT_EQ(edgeListFind(&list, 2, 3), -1);
    EdgeList_destruct(&list);
}

// The triangles 0 1 2 and 1 3 2 share the edge between 1 and 2 and run along it in opposite
// directions. Toggling (2, 1) finds the live (1, 2), removes it and records it in its stored
// direction. What stays is the outline of the two triangles, in the order of adding.
TEST(EdgeSet, TwoTrianglesLeaveTheirBoundary)
{
    Set set(6);
    for (const auto& [p, q] : Pairs{{0, 1}, {1, 2}, {2, 0}, {2, 1}, {1, 3}, {3, 2}}) edgeSetToggle(&set.s, p, q);
    EXPECT_EQ(set.live(), (Pairs{{0, 1}, {2, 0}, {1, 3}, {3, 2}}));
    EXPECT_EQ(set.removed(), (Pairs{{1, 2}}));
}

struct ToggleCase {
    const char* name;
    Pairs toggles;
    Pairs live;
};

// Direction matters: an edge seen twice the same way is stored twice, and each reversed toggle
// cancels just one of the copies.
TEST(EdgeSet, OnlyTheReversedPairCancels)
{
    const ToggleCase cases[] = {
        {"same direction twice", {{0, 1}, {0, 1}}, {{0, 1}, {0, 1}}},
        {"reversed", {{0, 1}, {1, 0}}, {}},
        {"first of two cancels", {{0, 1}, {0, 1}, {1, 0}}, {{0, 1}}},
    };
    for (const ToggleCase& c : cases) {
        SCOPED_TRACE(c.name);
        Set set(4);
        for (const auto& [a, b] : c.toggles) edgeSetToggle(&set.s, a, b);
        EXPECT_EQ(set.live(), c.live);
    }
}

TEST(EdgeSet, AddUniqueIgnoresEitherDirection)
{
    Set set(4);
    edgeSetAddUnique(&set.s, 2, 1);
    edgeSetAddUnique(&set.s, 1, 2);
    edgeSetAddUnique(&set.s, 2, 1);
    edgeSetAddUnique(&set.s, 2, 3);
    // The direction that came first is the one kept.
    EXPECT_EQ(set.live(), (Pairs{{2, 1}, {2, 3}}));
}

TEST(EdgeSet, RemoveAtKeepsTheOrderAndRecordsTheEntry)
{
    Set set(4);
    edgeSetRemoveAt(&set.s, 0);  // empty: nothing happens
    EXPECT_EQ(set.s.count, 0);
    EXPECT_EQ(set.s.removedCount, 0);
    for (int i = 0; i < 3; i++) edgeSetAddUnique(&set.s, i, i + 10);
    // Set on the entry to be removed, so the check on the removed list can tell a full copy from
    // one of the vertices alone.
    set.s.items[1].firstFace = 42;
    edgeSetRemoveAt(&set.s, 1);
    EXPECT_EQ(set.live(), (Pairs{{0, 10}, {2, 12}}));
    EXPECT_EQ(set.removed(), (Pairs{{1, 11}}));
    EXPECT_EQ(set.s.removed[0].firstFace, 42);  // the whole entry is copied
    edgeSetRemoveAt(&set.s, 5);                 // not an entry: nothing happens
    EXPECT_EQ(set.s.count, 2);
}

// Returns the index of the first entry that starts at the given vertex and has flag 0, or -1.
// Setting the flag is left to the caller, which is how a walk avoids taking the same edge twice.
TEST(EdgeSet, FindFromSkipsVisitedEntries)
{
    Set set(4);
    EXPECT_EQ(edgeSetFindFrom(&set.s, 0), -1);
    edgeSetToggle(&set.s, 0, 1);
    edgeSetToggle(&set.s, 1, 2);
    edgeSetToggle(&set.s, 0, 3);
    EXPECT_EQ(edgeSetFindFrom(&set.s, 0), 0);
    set.s.items[0].flag = 1;
    EXPECT_EQ(edgeSetFindFrom(&set.s, 0), 2);
    EXPECT_EQ(edgeSetFindFrom(&set.s, 2), -1);  // 2 is only an end vertex
}

TEST(EdgeSet, WalkTheBoundaryLoopOfAQuad)
{
    Set set(6);
    // (0, 2) cancels the diagonal (2, 0), leaving (0, 1), (1, 2), (2, 3) and (3, 0).
    for (const auto& [p, q] : Pairs{{0, 1}, {1, 2}, {2, 0}, {0, 2}, {2, 3}, {3, 0}}) edgeSetToggle(&set.s, p, q);
    std::vector<int> loop{0};
    for (int i; (i = edgeSetFindFrom(&set.s, loop.back())) >= 0;) {
        // Marking the edge is what ends the loop: back at vertex 0 its only outgoing edge is
        // already flagged, so the lookup gives -1. Without the mark the walk would circle forever.
        set.s.items[i].flag = 1;
        loop.push_back(set.s.items[i].b);
    }
    EXPECT_EQ(loop, (std::vector<int>{0, 1, 2, 3, 0}));
}

// The capacity limits the live entries. Cancelling (0, 1) frees one of the two slots, so (3, 4) is
// accepted where (2, 3) and (4, 5) were turned away.
TEST(EdgeSet, AddingBeyondTheCapacityIsRefused)
{
    Set set(2);
    edgeSetToggle(&set.s, 0, 1);
    edgeSetToggle(&set.s, 1, 2);
    edgeSetToggle(&set.s, 2, 3);
    edgeSetAddUnique(&set.s, 4, 5);
    EXPECT_EQ(set.live(), (Pairs{{0, 1}, {1, 2}}));
    edgeSetToggle(&set.s, 1, 0);  // cancelling still works when full
    edgeSetToggle(&set.s, 3, 4);
    EXPECT_EQ(set.live(), (Pairs{{1, 2}, {3, 4}}));
    EXPECT_EQ(set.removed(), (Pairs{{0, 1}}));
}

TEST(EdgeSet, FreeLeavesTheSetEmpty)
{
    EdgeSet set;
    EdgeSet_construct(&set);
    edgeSetFree(&set);  // nothing allocated yet
    edgeSetInit(&set, 3);
    // One edge added and cancelled puts an entry in the removed list, so the free has both arrays
    // and the removed count to reset.
    edgeSetToggle(&set, 0, 1);
    edgeSetToggle(&set, 1, 0);
    edgeSetFree(&set);
    EXPECT_EQ(set.items, nullptr);
    EXPECT_EQ(set.removed, nullptr);
    EXPECT_EQ(set.count, 0);
    EXPECT_EQ(set.removedCount, 0);
}

// SmallEdgeSet has its own init, toggle and find, but is constructed and freed by the EdgeSet
// functions.
TEST(SmallEdgeSet, TogglesAndFindsLikeTheEdgeSet)
{
    SmallEdgeSet set;
    EdgeSet_construct(&set);
    smallEdgeSetInit(&set, 6);
    EXPECT_EQ(set.capacity, 6);
    for (const auto& [p, q] : Pairs{{0, 1}, {1, 2}, {2, 0}, {2, 1}, {1, 3}, {3, 2}}) smallEdgeSetToggle(&set, p, q);
    EXPECT_EQ(pairsOf(set.items, set.count), (Pairs{{0, 1}, {2, 0}, {1, 3}, {3, 2}}));
    EXPECT_EQ(pairsOf(set.removed, set.removedCount), (Pairs{{1, 2}}));
    // Entry 2 is (1, 3); the other edge starting at 1 was cancelled. Once it is flagged, no start
    // at vertex 1 remains.
    EXPECT_EQ(smallEdgeSetFindFrom(&set, 1), 2);
    set.items[2].flag = 1;
    EXPECT_EQ(smallEdgeSetFindFrom(&set, 1), -1);
    edgeSetFree(&set);
    EXPECT_EQ(set.items, nullptr);
    EXPECT_EQ(set.removed, nullptr);
}

}  // namespace
