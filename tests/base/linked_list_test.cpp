// The int LinkedList's pops, assignment and clearing, and the serial list
// array that numbers distinct edges.
#include "base/linked_list.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Owns a LinkedList for one test: constructed, filled at the tail from the given values, and
// cleared at the end so that its nodes are freed.
struct List {
    LinkedList l;
    explicit List(const std::vector<int>& values = {})
    {
        LinkedList_construct(&l);
        for (int v : values) intListAppend(&l, v);
    }
    ~List() { listClear(&l); }
    // The values along next, checked against the walk along prev.
    std::vector<int> values() const
    {
        std::vector<int> forward, backward;
        for (LinkedListNode* n = l.head; n; n = n->next) forward.push_back(n->value);
        for (LinkedListNode* n = l.tail; n; n = n->prev) backward.insert(backward.begin(), n->value);
        EXPECT_EQ(forward, backward);
        EXPECT_EQ(static_cast<int>(forward.size()), l.count);
        if (l.head) {
            EXPECT_EQ(l.head->prev, nullptr);
        }
        if (l.tail) {
            EXPECT_EQ(l.tail->next, nullptr);
        }
        return forward;
    }
};

// A pop resets cursorIndex to -1 even when there is no node to remove, and must not touch the null
// head or tail.
TEST(LinkedListPop, AnEmptyListLosesOnlyItsCursor)
{
    for (bool front : {true, false}) {
        List list;
        list.l.cursorIndex = 3;
        if (front) {
            linkedListPopFront(&list.l);
        } else {
            linkedListPopBack(&list.l);
        }
        EXPECT_EQ(list.l.cursorIndex, -1);
        EXPECT_EQ(list.l.head, nullptr);
        EXPECT_EQ(list.l.tail, nullptr);
        EXPECT_EQ(list.l.count, 0);
    }
}

// The first node pushed at the front has to become the tail too, or the pop from the back would
// not find it. Removing the last node then has to null both ends.
TEST(LinkedListPop, PushFrontThenPopBackLeavesTheListEmpty)
{
    List list;
    linkedListPushFront(&list.l, 5);
    linkedListPopBack(&list.l);
    EXPECT_EQ(list.l.head, nullptr);
    EXPECT_EQ(list.l.tail, nullptr);
    EXPECT_EQ(list.l.count, 0);
}

TEST(LinkedListPop, RemovesFromEitherEnd)
{
    List list({1, 2, 3, 4});
    list.l.cursorIndex = 2;
    linkedListPopFront(&list.l);
    EXPECT_EQ(list.l.cursorIndex, -1);
    EXPECT_EQ(list.values(), (std::vector<int>{2, 3, 4}));
    linkedListPopBack(&list.l);
    EXPECT_EQ(list.values(), (std::vector<int>{2, 3}));
    // These two pops take the list from two nodes to none, one from each end, so the second
    // removes a node that is both head and tail.
    linkedListPopBack(&list.l);
    linkedListPopFront(&list.l);
    EXPECT_EQ(list.values(), (std::vector<int>{}));
    EXPECT_EQ(list.l.tail, nullptr);
}

// The old values of the target are replaced, not appended to. The source keeps its values, but its
// own cursor is used for the walk, so assigning from a list disturbs any walk in progress on it.
TEST(LinkedListAssign, CopiesTheOtherListsValuesInOrder)
{
    List a({7, 8});
    List b({1, 2, 3});
    linkedListAssign(&a.l, &b.l);
    EXPECT_EQ(a.values(), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(b.values(), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(b.l.cursor, nullptr);  // the walk ends at the end of the other list
    EXPECT_EQ(a.l.cursorIndex, -1);
    // Clearing the target before copying would empty the source here, so the same list on both
    // sides needs care.
    linkedListAssign(&a.l, &a.l);  // onto itself: nothing is lost
    EXPECT_EQ(a.values(), (std::vector<int>{1, 2, 3}));
    List empty;
    linkedListAssign(&a.l, &empty.l);
    EXPECT_EQ(a.values(), (std::vector<int>{}));
}

TEST(LinkedListClear, FreesEveryNode)
{
    List list({4, 5, 6});
    // Both cursor pointers are aimed at a node about to be freed; the clear must null them, or
    // they would dangle.
    list.l.cursor = list.l.head->next;
    list.l.cursorIndex = 1;
    list.l.cursorNode = list.l.head->next;
    listClear(&list.l);
    EXPECT_EQ(list.l.head, nullptr);
    EXPECT_EQ(list.l.tail, nullptr);
    EXPECT_EQ(list.l.cursor, nullptr);
    EXPECT_EQ(list.l.cursorNode, nullptr);
    EXPECT_EQ(list.l.count, 0);
    EXPECT_EQ(list.l.cursorIndex, -1);
}

// Each new edge takes the next serial number across all the lists, not per list. A repeat adds no
// node and uses no number, but sets mark on the existing node: after (0, 1), (1, 2), (0, 1) the
// serials are 0 and 1, and only the first node is marked.
TEST(SerialListArray, NumbersDistinctEdgesAndMarksRepeats)
{
    SerialListArray array;
    SerialListArray_init(&array, 3);
    // The edges (0, 1), (1, 2), (0, 1): smaller vertex as the list, larger as the value.
    linkedListArrayAddUnique(&array, 0, 1);
    linkedListArrayAddUnique(&array, 1, 2);
    linkedListArrayAddUnique(&array, 0, 1);
    EXPECT_EQ(array.serial, 2);  // two distinct edges
    ASSERT_EQ(array.lists[0].count, 1);
    EXPECT_EQ(array.lists[0].head->value, 1);
    EXPECT_EQ(array.lists[0].head->serial, 0);
    EXPECT_EQ(array.lists[0].head->mark, 1);
    ASSERT_EQ(array.lists[1].count, 1);
    EXPECT_EQ(array.lists[1].head->serial, 1);
    EXPECT_EQ(array.lists[1].head->mark, 0);
    EXPECT_EQ(array.lists[2].count, 0);
    linkedListArrayAddUnique(&array, 0, 2);  // a second node in list 0, after the first
    // The third distinct edge gets serial 2, continuing after the one in list 1.
    EXPECT_EQ(array.lists[0].tail->serial, 2);
    EXPECT_EQ(array.lists[0].tail->prev, array.lists[0].head);
    linkedListArrayAddUnique(&array, 3, 0);  // outside the array: nothing
    linkedListArrayAddUnique(&array, -1, 0);
    // Still 3: the list indexes 3 and -1 lie outside the three lists, and a refused edge uses up
    // no number.
    EXPECT_EQ(array.serial, 3);
    SerialListArray_free(&array);
    EXPECT_EQ(array.lists, nullptr);
    EXPECT_EQ(array.count, 0);
}

}  // namespace
