// LinkedList indexed access with the cached cursor and the contour bridge.
#include "base/list_routines.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Checks a doubly linked list of ints through its indexed lookup, its insertions and the splice
// that joins one contour into another. List owns its nodes: the constructor appends the given
// values in order and the destructor deletes whatever is linked from head at that time, spliced
// copies included. Tests call the routines on the inner l and compare values() with the expected
// sequence, which also checks links and count. The cached cursor is state shared between lookups,
// so the order of calls within a test matters.
struct List {
    LinkedList l{nullptr, nullptr, nullptr, 0, -1, nullptr};
    explicit List(const std::vector<int>& values = {})
    {
        for (int v : values) intListAppend(&l, v);
    }
    ~List()
    {
        for (LinkedListNode* n = l.head; n;) {
            // next is read before the delete, because the node's memory is gone afterwards.
            LinkedListNode* next = n->next;
            delete n;
            n = next;
        }
    }
    // The values along next, checked against the walk along prev.
    std::vector<int> values() const
    {
        std::vector<int> forward, backward;
        for (LinkedListNode* n = l.head; n; n = n->next) forward.push_back(n->value);
        // Inserting at the front turns the walk from tail to head into head order, so a broken
        // prev link shows up as a difference between the two vectors.
        for (LinkedListNode* n = l.tail; n; n = n->prev) backward.insert(backward.begin(), n->value);
        EXPECT_EQ(forward, backward);
        EXPECT_EQ(static_cast<int>(forward.size()), l.count);
        return forward;
    }
};

TEST(LinkedList, PushFrontAndAppend)
{
    List list;
    linkedListPushFront(&list.l, 2);
    // The first node of an empty list has to become both head and tail.
    EXPECT_EQ(list.l.head, list.l.tail);
    intListAppend(&list.l, 3);
    linkedListPushFront(&list.l, 1);
    EXPECT_EQ(list.values(), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(list.l.cursorIndex, -1);
}

TEST(LinkedListNodeAt, EmptyListGivesNull)
{
    List list;
    // A cursor index with no nodes behind it: the lookup must reset it to -1 as well as return
    // null.
    list.l.cursorIndex = 4;
    EXPECT_EQ(linkedListNodeAt(&list.l, 0), nullptr);
    EXPECT_EQ(list.l.cursorIndex, -1);
}

TEST(LinkedListNodeAt, WalksFromTheCachedCursor)
{
    List list({10, 11, 12, 13, 14});
    // The targets jump forward, step back, return to the head, repeat an index and jump to the
    // tail, so that a lookup starts before, at and after the cached position.
    const int order[] = {2, 4, 3, 0, 1, 1, 4};
    for (int index : order) {
        LinkedListNode* n = linkedListNodeAt(&list.l, index);
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(n->value, 10 + index);
        EXPECT_EQ(list.l.cursorIndex, index);
        EXPECT_EQ(list.l.cursorNode, n);
    }
}

TEST(LinkedListNodeAt, IndicesBeyondTheEndsAreClamped)
{
    List list({1, 2, 3});
    LinkedListNode* n = linkedListNodeAt(&list.l, 10);
    EXPECT_EQ(n, list.l.tail);
    EXPECT_EQ(list.l.cursorIndex, 2);  // the index reached is cached, not the one requested
    EXPECT_EQ(list.l.cursorNode, list.l.tail);
    // From the cached tail, index 1 is one step back: the second node, not
    // the head that counting back from the requested index would give.
    EXPECT_EQ(linkedListNodeAt(&list.l, 1)->value, 2);
    EXPECT_EQ(linkedListNodeAt(&list.l, 10), list.l.tail);
    EXPECT_EQ(linkedListNodeAt(&list.l, 0), list.l.head);
    // The cursor already stands on the head here; a negative index must stay there and cache 0,
    // not -3.
    EXPECT_EQ(linkedListNodeAt(&list.l, -3), list.l.head);
    EXPECT_EQ(list.l.cursorIndex, 0);
    EXPECT_EQ(linkedListNodeAt(&list.l, 2), list.l.tail);
}

TEST(LinkedListNodeAt, InsertionInvalidatesTheCursor)
{
    List list({1, 2, 3});
    linkedListNodeAt(&list.l, 2);
    linkedListPushFront(&list.l, 0);
    EXPECT_EQ(list.l.cursorIndex, -1);
    // The list is now 0, 1, 2, 3. The node cached for index 2 held 3, so a cursor that outlived
    // the insertion would give 3 instead of 2.
    EXPECT_EQ(linkedListNodeAt(&list.l, 2)->value, 2);
}

// n is the outer index after which the hole goes in, start is the hole index at which its loop
// begins, and result is the expected outer list.
struct BridgeCase {
    const char* name;
    std::vector<int> outer;
    int n;
    std::vector<int> hole;
    int start;
    std::vector<int> result;
};

// The splice walks the hole once round from start and repeats its first point, then repeats outer
// element n before the rest follows. In the first case 0, 1 is followed by 101, 102, 100, 101,
// then 1 again, then 2, 3: 4 + 3 + 2 = 9 nodes.
TEST(LinkedListInsertBridge, SplicesTheHoleAfterElementN)
{
    // Outer values o0..o3 = 0..3, hole values h0..h2 = 100..102.
    const BridgeCase cases[] = {
        {"middle", {0, 1, 2, 3}, 1, {100, 101, 102}, 1, {0, 1, 101, 102, 100, 101, 1, 2, 3}},
        {"start 0", {0, 1, 2, 3}, 1, {100, 101, 102}, 0, {0, 1, 100, 101, 102, 100, 1, 2, 3}},
        {"at the tail", {0, 1, 2, 3}, 3, {100, 101, 102}, 2, {0, 1, 2, 3, 102, 100, 101, 102, 3}},
        {"at the head", {0, 1, 2, 3}, 0, {100, 101, 102}, 2, {0, 102, 100, 101, 102, 0, 1, 2, 3}},
        {"one-point hole", {0, 1, 2}, 2, {100}, 0, {0, 1, 2, 100, 100, 2}},
        {"one-point outer", {0}, 0, {100, 101}, 1, {0, 101, 100, 101, 0}},
    };
    for (const BridgeCase& c : cases) {
        SCOPED_TRACE(c.name);
        List outer(c.outer), hole(c.hole);
        // In the one-point outer case index 2 is clamped to 0, so a cursor is cached there too.
        linkedListNodeAt(&outer.l, 2);  // a stale cursor must not survive the splice
        EXPECT_EQ(linkedListInsertBridge(&outer.l, c.n, &hole.l, c.start), 1);
        EXPECT_EQ(outer.values(), c.result);
        EXPECT_EQ(outer.l.count, static_cast<int>(c.outer.size() + c.hole.size() + 2));
        EXPECT_EQ(outer.l.cursorIndex, -1);
        EXPECT_EQ(hole.values(), c.hole);  // the hole is read, not changed
        EXPECT_EQ(linkedListNodeAt(&outer.l, c.n + 1)->value, c.result[c.n + 1]);
    }
}

// A refused splice returns 0 and leaves the outer list as it was. The cases put n and start one
// past the last index and at -1, and use an empty list on either side, where even index 0 does not
// exist.
TEST(LinkedListInsertBridge, RefusesElementsOutsideTheLists)
{
    struct Bad {
        const char* name;
        std::vector<int> outer;
        int n;
        std::vector<int> hole;
        int start;
    };
    const Bad cases[] = {
        {"empty outer", {}, 0, {100}, 0},
        {"n past the end", {0, 1}, 2, {100}, 0},
        {"negative n", {0, 1}, -1, {100}, 0},
        {"empty hole", {0, 1}, 0, {}, 0},
        {"start past the end", {0, 1}, 0, {100, 101}, 2},
        {"negative start", {0, 1}, 0, {100}, -1},
    };
    for (const Bad& c : cases) {
        SCOPED_TRACE(c.name);
        List outer(c.outer), hole(c.hole);
        EXPECT_EQ(linkedListInsertBridge(&outer.l, c.n, &hole.l, c.start), 0);
        EXPECT_EQ(outer.values(), c.outer);
    }
    List same({0, 1});
    // A list cannot be spliced into itself, although both indices are valid here.
    EXPECT_EQ(linkedListInsertBridge(&same.l, 0, &same.l, 0), 0);
    EXPECT_EQ(linkedListInsertBridge(&same.l, 0, nullptr, 0), 0);
}

}  // namespace
