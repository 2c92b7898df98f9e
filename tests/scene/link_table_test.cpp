// The link table: adding and removing links and records with their results,
// world-object records left to the renderer, the limits of 32 links and 256
// records, and the renumbering before a deletion that closes the gap.
#include "scene/link_table.h"

#include <gtest/gtest.h>

#include <vector>

#include "scene/scene_context.h"

namespace {

class LinkTable : public ::testing::Test {
protected:
    SceneContextPtr scene = makeSceneContext();
    void SetUp() override { ASSERT_TRUE(scene); }
    std::vector<int> links(int record) const
    {
        const ObjectLink& r = scene->objectLinks[record];
        return std::vector<int>(r.linked, r.linked + r.linkCount);
    }
    void worldRecord(int key, std::vector<int> linked, int kind = 1)
    {
        ObjectLink& r = scene->objectLinks[scene->objectLinkCount++];
        r.key = static_cast<int16_t>(key);
        r.kind = kind;
        r.linkCount = static_cast<int16_t>(linked.size());
        for (size_t i = 0; i < linked.size(); ++i) r.linked[i] = static_cast<int16_t>(linked[i]);
    }
};

TEST_F(LinkTable, AddThenRemoveLinks)
{
    EXPECT_EQ(linkAdd(scene.get(), 3, 7, {1, 2, 3}), 0);
    EXPECT_EQ(linkAdd(scene.get(), 3, 9, {4, 5, 6}), 0);
    EXPECT_EQ(linkAdd(scene.get(), 3, 7, {9, 9, 9}), 0);  // already linked: nothing changes
    ASSERT_EQ(scene->objectLinkCount, 1);
    EXPECT_EQ(scene->objectLinks[0].key, 3);
    EXPECT_EQ(scene->objectLinks[0].kind, 0);
    EXPECT_EQ(links(0), (std::vector<int>{7, 9}));
    EXPECT_EQ(scene->objectLinks[0].positions[0].x, 1.0f);
    EXPECT_EQ(linkRemove(scene.get(), 3, 7), kLinkRemoveKept);
    EXPECT_EQ(links(0), (std::vector<int>{9}));
    EXPECT_EQ(scene->objectLinks[0].positions[0].z, 6.0f);      // 9 keeps its own position
    EXPECT_EQ(linkRemove(scene.get(), 3, 4), kLinkRemoveKept);  // 4 not linked
    EXPECT_EQ(linkRemove(scene.get(), 5, 2), kLinkRemoveNone);
    EXPECT_EQ(linkRemove(scene.get(), 3, 9), kLinkRemoveRecord);
    EXPECT_EQ(scene->objectLinkCount, 0);
    EXPECT_EQ(linkRemove(scene.get(), 3, 9), kLinkRemoveNone);  // empty table
}

TEST_F(LinkTable, RemoveWholeRecordMovesTheLast)
{
    linkAdd(scene.get(), 1, 10, {});
    linkAdd(scene.get(), 2, 20, {});
    linkAdd(scene.get(), 3, 30, {});
    linkAdd(scene.get(), 3, 31, {0, 0, 5});
    EXPECT_EQ(linkRemove(scene.get(), 1, -1), kLinkRemoveRecord);
    ASSERT_EQ(scene->objectLinkCount, 2);
    EXPECT_EQ(scene->objectLinks[0].key, 3);
    EXPECT_EQ(links(0), (std::vector<int>{30, 31}));
    EXPECT_EQ(scene->objectLinks[0].positions[1].z, 5.0f);
    EXPECT_EQ(scene->objectLinks[2].linkCount, 0);  // the vacated record
}

TEST_F(LinkTable, WorldRecordsAreNotRemovedButAppendedTo)
{
    worldRecord(3, {4});
    EXPECT_EQ(linkRemove(scene.get(), 3, 4), kLinkRemoveNone);
    EXPECT_EQ(linkRemove(scene.get(), 3, -1), kLinkRemoveNone);
    EXPECT_EQ(links(0), (std::vector<int>{4}));
    linkAdd(scene.get(), 3, 8, {});
    EXPECT_EQ(scene->objectLinkCount, 1);
    EXPECT_EQ(links(0), (std::vector<int>{4, 8}));
    EXPECT_EQ(scene->objectLinks[0].kind, 1);
}

TEST_F(LinkTable, LimitsRefuseAndChangeNothing)
{
    for (int i = 0; i < kObjectLinkCapacity; ++i) ASSERT_EQ(linkAdd(scene.get(), 1, 100 + i, {}), 0);
    EXPECT_EQ(linkAdd(scene.get(), 1, 500, {}), -1);
    EXPECT_EQ(scene->objectLinks[0].linkCount, kObjectLinkCapacity);
    EXPECT_EQ(scene->objectLinks[0].linked[kObjectLinkCapacity - 1], 100 + kObjectLinkCapacity - 1);
    for (int k = 2; k <= kSceneObjectLinks; ++k) ASSERT_EQ(linkAdd(scene.get(), k, 1, {}), 0);
    EXPECT_EQ(scene->objectLinkCount, kSceneObjectLinks);
    EXPECT_EQ(linkAdd(scene.get(), 9999, 1, {}), -1);
    EXPECT_EQ(scene->objectLinkCount, kSceneObjectLinks);
    EXPECT_EQ(linkAdd(scene.get(), 256, 2, {}), 0);  // an existing record still takes links
}

TEST_F(LinkTable, RenumberingFollowsTheClosedGap)
{
    // World objects 0..4; object 2 is deleted, so 3 and 4 become 2 and 3.
    worldRecord(2, {0, 4});
    worldRecord(0, {2, 3, 4}, -1);
    worldRecord(4, {1});
    worldRecord(3, {4}, 0);  // added-object records with the same numbers: untouched
    worldRecord(2, {3}, 0);
    scene->worldCount = 5;
    renumberWorldLinks(scene.get(), 2);
    ASSERT_EQ(scene->objectLinkCount, 4);
    EXPECT_EQ(scene->objectLinks[0].key, 0);
    EXPECT_EQ(scene->objectLinks[0].kind, -1);
    EXPECT_EQ(links(0), (std::vector<int>{2, 3}));
    EXPECT_EQ(scene->objectLinks[1].key, 3);
    EXPECT_EQ(links(1), (std::vector<int>{1}));
    EXPECT_EQ(scene->objectLinks[2].key, 3);
    EXPECT_EQ(links(2), (std::vector<int>{4}));
    EXPECT_EQ(scene->objectLinks[3].key, 2);
    EXPECT_EQ(links(3), (std::vector<int>{3}));

    renumberAddedLinks(scene.get(), 3);
    ASSERT_EQ(scene->objectLinkCount, 3);
    EXPECT_EQ(scene->objectLinks[2].key, 2);
    EXPECT_TRUE(links(2).empty());
    EXPECT_EQ(links(1), (std::vector<int>{1}));  // world records unchanged
}

TEST_F(LinkTable, DeletingTheOnlyObjectOfAKind)
{
    linkAdd(scene.get(), 0, 0, {});
    linkAdd(scene.get(), 0, 5, {});
    worldRecord(0, {0});
    scene->addedCount = 1;
    renumberAddedLinks(scene.get(), 0);
    ASSERT_EQ(scene->objectLinkCount, 1);
    EXPECT_EQ(scene->objectLinks[0].kind, 1);
    EXPECT_EQ(links(0), (std::vector<int>{0}));
}

}  // namespace

namespace {

// Removing an object's links: the owner of record 3 of five loses it (records
// 0 to 2 unchanged, record 4 becomes record 3, the count 4), its number
// leaves every list of its kind, and records of the other kind are left.
TEST_F(LinkTable, RemovingAnObjectsLinksTakesItsRecordsAndItsNumberOut)
{
    worldRecord(1, {5, 6});
    worldRecord(2, {6});
    worldRecord(3, {4, 6, 6, 7});
    worldRecord(6, {1});
    worldRecord(8, {6, 9});
    worldRecord(6, {6}, 0);  // an added-object record of the same numbers
    removeWorldObjectLinks(scene.get(), 6);
    ASSERT_EQ(scene->objectLinkCount, 5);
    const int keys[] = {1, 2, 3, 8, 6};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(scene->objectLinks[i].key, keys[i]) << i;
    EXPECT_EQ(links(0), (std::vector<int>{5}));
    EXPECT_EQ(links(1), (std::vector<int>{}));
    EXPECT_EQ(links(2), (std::vector<int>{4, 7}));
    EXPECT_EQ(links(3), (std::vector<int>{9}));
    EXPECT_EQ(links(4), (std::vector<int>{6}));
    removeAddedObjectLinks(scene.get(), 6);
    ASSERT_EQ(scene->objectLinkCount, 4);
    EXPECT_EQ(scene->objectLinks[3].key, 8);
}

}  // namespace
