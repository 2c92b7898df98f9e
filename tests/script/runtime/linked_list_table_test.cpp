// The linked-list array table: fresh lists, allocate and free, reuse of a
// slot that holds lists, and slot numbers outside the table.
#include "script/runtime/linked_list_table.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// These tests drive a table of list arrays that outlives any single test: a slot is looked up by
// number, given a number of lists, filled, and freed again. Because the table is shared, TearDown
// empties every slot after each test, so one test's lists can't show up in the next and the tests
// can run in any order. Some tests work on the array pointer directly, others go through the calls
// that take a slot number and answer 0 or -1.
struct LinkedListTableFixture : ::testing::Test {
    void TearDown() override
    {
        // Slots a test never used are freed too, which relies on freeing an empty slot being
        // harmless.
        for (int i = 0; i < kLinkedListArraySlots; ++i) freeLinkedListArrays(linkedListArray(i));
    }
};

TEST_F(LinkedListTableFixture, EverySlotStartsEmpty)
{
    for (int i = 0; i < kLinkedListArraySlots; ++i) {
        LinkedListArray* array = linkedListArray(i);
        ASSERT_NE(array, nullptr) << i;
        EXPECT_EQ(array->count, 0);
        EXPECT_EQ(array->lists, nullptr);
    }
}

TEST_F(LinkedListTableFixture, ConstructGivesAnEmptyArray)
{
    // Both fields start out non-empty, so the checks pass only if the construct call writes them.
    // The pointer is just a non-null value and doesn't point at a real list.
    LinkedListArray array{7, reinterpret_cast<LinkedList*>(&array)};
    LinkedListArray_construct(&array);
    EXPECT_EQ(array.count, 0);
    EXPECT_EQ(array.lists, nullptr);
}

TEST_F(LinkedListTableFixture, AllocatedListsAreFresh)
{
    LinkedListArray* array = linkedListArray(5);
    ASSERT_TRUE(allocateLinkedLists(array, 10));
    EXPECT_EQ(array->count, 10);
    ASSERT_NE(array->lists, nullptr);
    for (int i = 0; i < 10; ++i) {
        const LinkedList& list = array->lists[i];
        EXPECT_EQ(list.head, nullptr);
        EXPECT_EQ(list.tail, nullptr);
        EXPECT_EQ(list.cursor, nullptr);
        EXPECT_EQ(list.count, 0);
        // A fresh list has -1 here, so memory that was merely zero-filled would fail this check.
        EXPECT_EQ(list.cursorIndex, -1);
        EXPECT_EQ(list.cursorNode, nullptr);
    }
}

TEST_F(LinkedListTableFixture, TenListsAllocatedAndFreedLeaveTheSlotEmpty)
{
    LinkedListArray* array = linkedListArray(0);
    ASSERT_TRUE(allocateLinkedLists(array, 10));
    // List i gets the values 0 to i, so list 3 holds four nodes and the push below makes five.
    for (int i = 0; i < 10; ++i)
        for (int v = 0; v <= i; ++v) intListAppend(&array->lists[i], v);
    linkedListPushFront(&array->lists[3], -1);
    EXPECT_EQ(array->lists[3].count, 5);
    freeLinkedListArrays(array);  // every node is released (the leak checker of the sanitizer build sees it)
    EXPECT_EQ(array->count, 0);
    EXPECT_EQ(array->lists, nullptr);
}

TEST_F(LinkedListTableFixture, FreeingAnEmptySlotDoesNothing)
{
    LinkedListArray* array = linkedListArray(127);
    freeLinkedListArrays(array);
    freeLinkedListArrays(array);
    EXPECT_EQ(array->count, 0);
    EXPECT_EQ(array->lists, nullptr);
}

TEST_F(LinkedListTableFixture, AllocatingOverHeldListsReleasesThemFirst)
{
    LinkedListArray* array = linkedListArray(9);
    ASSERT_TRUE(allocateLinkedLists(array, 3));
    intListAppend(&array->lists[2], 7);
    intListAppend(&array->lists[2], 9);
    // The new count is smaller, so the list that held 7 and 9 has no place in the new array.
    ASSERT_TRUE(allocateLinkedLists(array, 2));
    EXPECT_EQ(array->count, 2);
    EXPECT_EQ(array->lists[0].count, 0);
    EXPECT_EQ(array->lists[1].head, nullptr);
}

TEST_F(LinkedListTableFixture, CountOfZeroOrLessLeavesTheSlotEmpty)
{
    LinkedListArray* array = linkedListArray(4);
    for (int n : {0, -1, -1000}) {
        // Refilled on each pass, so that every n meets a slot that holds lists.
        ASSERT_TRUE(allocateLinkedLists(array, 2));
        EXPECT_TRUE(allocateLinkedLists(array, n));
        EXPECT_EQ(array->count, 0) << n;
        EXPECT_EQ(array->lists, nullptr) << n;
    }
}

TEST_F(LinkedListTableFixture, ListLookupChecksSlotAndIndex)
{
    ASSERT_EQ(allocateLinkedListSlot(3, 2), 0);
    struct Case {
        int32_t slot;
        int32_t index;
        bool found;
    };
    // Slot 3 holds two lists, so index 2 is one past the end; slot 2 is in the table but empty.
    const Case cases[] = {{3, 0, true},  {3, 1, true},   {3, 2, false},  {3, -1, false},
                          {2, 0, false}, {-1, 0, false}, {128, 0, false}};
    for (const Case& c : cases)
        EXPECT_EQ(linkedListOf(c.slot, c.index) != nullptr, c.found) << c.slot << "," << c.index;
    EXPECT_EQ(linkedListOf(3, 1), &linkedListArray(3)->lists[1]);
}

TEST_F(LinkedListTableFixture, SlotNumbersOutsideTheTableAreRefused)
{
    struct Case {
        int32_t slot;
        int32_t expected;
    };
    // The expected result also decides the other checks: -1 goes with a null lookup and a message
    // naming the slot, 0 with neither.
    const Case cases[] = {{-1, -1}, {128, -1}, {INT32_MIN, -1}, {INT32_MAX, -1}, {0, 0}, {127, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(linkedListArray(c.slot) == nullptr, c.expected < 0) << c.slot;
        // One capture spans both calls, so a message from either is enough for a refused slot,
        // while a valid slot needs both to stay quiet.
        testing::internal::CaptureStderr();
        EXPECT_EQ(allocateLinkedListSlot(c.slot, 4), c.expected) << c.slot;
        EXPECT_EQ(freeLinkedListSlot(c.slot), c.expected) << c.slot;
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.find("no list array " + std::to_string(c.slot)) != std::string::npos, c.expected < 0)
            << c.slot << ": " << err;
    }
}

}  // namespace
