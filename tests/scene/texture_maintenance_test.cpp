// Texture-slot merging and compaction without a device, and the request
// the texture flush serves.
#include "scene/texture_maintenance.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "mesh/mesh_object.h"
#include "scene/scene_context.h"
#include "scene/scene_passes.h"

namespace {

// A scene without a device. The tests fill slots and faces by hand, run one maintenance step and
// then compare slots and face numbers.
struct MaintenanceTest : ::testing::Test {
    SceneContextPtr scene = makeSceneContext();
    void SetUp() override { ASSERT_TRUE(scene); }
    void TearDown() override
    {
        // Frees whatever a test left in the slots. Merged or compacted slots may have given up
        // their buffers already, in which case the pointer is null and free does nothing.
        for (int n = 0; n < kSceneTextureCount; n++) {
            for (TextureSlot* s : {&texture(n), &scene->textureTables.bumps[size_t(n)]}) {
                std::free(s->pixels);
                resetTextureSlot(s);
            }
        }
        releaseSceneObjects(scene.get());
        // The request is a global, so a value left behind would reach the next test, which expects
        // to start with none.
        textureMaintenanceRequest = kTextureRequestNone;
    }
    TextureSlot& texture(int n) { return scene->textureTables.textures[size_t(n)]; }
    // Slot n in use with a 2 x 2 image of colour words `word`, and a bump twin.
    void fill(int n, uint32_t word)
    {
        TextureSlot& s = texture(n);
        s.inUse = 1;
        s.width = s.height = 2;
        // 2 x 2 pixels of 4 bytes make 16 bytes; the bump twin below has one byte per pixel and
        // needs 4.
        s.pixels = static_cast<uint8_t*>(std::malloc(16));
        for (int i = 0; i < 4; i++) std::memcpy(s.pixels + 4 * i, &word, 4);
        TextureSlot& b = scene->textureTables.bumps[size_t(n)];
        b.inUse = 1;
        b.width = b.height = 2;
        b.pixels = static_cast<uint8_t*>(std::malloc(4));
    }
    // An object with one face per entry: (texture, texture2).
    MeshObject* object(const std::vector<std::pair<int, int>>& numbers)
    {
        MeshObject* o = newMeshObject();
        MeshObject_allocate(o, 3, int(numbers.size()));
        for (size_t f = 0; f < numbers.size(); f++) {
            o->faces[f].texture = int16_t(numbers[f].first);
            o->faces[f].texture2 = int16_t(numbers[f].second);
        }
        // Cleared after the set-up so that a later value of 1 can only come from the step under
        // test.
        o->modified = 0;
        return o;
    }
    MeshObject* addWorld(const std::vector<std::pair<int, int>>& numbers)
    {
        // The object goes to the scene, which releases it in TearDown; a test must not delete the
        // returned pointer.
        return scene->worldObjects[scene->worldCount++] = object(numbers);
    }
    MeshObject* addAdded(const std::vector<std::pair<int, int>>& numbers)
    {
        return scene->addedObjects[scene->addedCount++] = object(numbers);
    }
};

// The slot passed to the merge is the one that stays. Other slots with the same image are emptied,
// and faces that named them are pointed at the kept slot.
TEST_F(MaintenanceTest, EqualSlotsAreMergedAndOneDifferingPixelKeepsApart)
{
    fill(2, 0xff102030);
    fill(5, 0xff102030);
    fill(7, 0xff102030);
    // Byte 13 belongs to the last of the four pixels, so a comparison that stopped early would
    // wrongly merge slot 7.
    texture(7).pixels[13] = 1;  // one differing pixel
    MeshObject* world = addWorld({{5, 5}, {7, 7}, {2, 5}});
    MeshObject* added = addAdded({{5, 5}, {7, 2}});
    mergeDuplicateTexture(scene.get(), 2);
    EXPECT_EQ(texture(5).inUse, 0);
    EXPECT_EQ(texture(7).inUse, 1);
    EXPECT_EQ(texture(2).inUse, 1);
    EXPECT_EQ(world->faces[0].texture, 2);
    EXPECT_EQ(world->faces[0].texture2, 5);  // world faces keep their second number
    EXPECT_EQ(world->faces[1].texture, 7);
    EXPECT_EQ(added->faces[0].texture, 2);
    EXPECT_EQ(added->faces[0].texture2, 2);
    EXPECT_EQ(world->modified, 1);
    EXPECT_EQ(added->modified, 1);
    // Out-of-range or empty slots do nothing.
    mergeDuplicateTexture(scene.get(), 448);
    mergeDuplicateTexture(scene.get(), -3);
    // Slot 9 is inside the range but was never filled, so there is no image to compare.
    mergeDuplicateTexture(scene.get(), 9);
    EXPECT_EQ(texture(7).inUse, 1);
}

// Slots 1 and 3 are in use and move to 0 and 1, keeping their order. Face numbers follow: 1
// becomes 0, 3 becomes 1, and a number that named a free slot, such as 2, becomes -1.
TEST_F(MaintenanceTest, CompactionMovesSlotsDownAndRemapsFaceNumbers)
{
    fill(1, 0xff000001);
    fill(3, 0xff000003);
    MeshObject* world =
        addWorld({{3, 3}, {2, 2}, {1, 1}, {1023, 0}, {1024, 0}, {-1, 0}, {-5, 0}, {4095, 0}, {5000, 3}});
    MeshObject* added = addAdded({{3, 3}, {2, 1}});
    // The child hangs on its parent and is not in the scene's table, so it is remapped only if the
    // step descends into children.
    added->childA = object({{3, 3}, {0, 2}});
    compactTextureSlots(scene.get());
    EXPECT_EQ(texture(0).inUse, 1);
    EXPECT_EQ(texture(1).inUse, 1);
    EXPECT_EQ(texture(3).inUse, 0);
    EXPECT_EQ(texture(3).pixels, nullptr);
    uint32_t word;
    // The pixel word shows that the image moved along with its slot; memcpy avoids reading bytes
    // through a uint32_t pointer.
    std::memcpy(&word, texture(1).pixels, 4);
    EXPECT_EQ(word, 0xff000003u);
    EXPECT_EQ(scene->textureTables.bumps[1].inUse, 1);
    // Only numbers from 0 to 447 name slots. Negative values and 1023 and above pass through
    // unchanged, while 2 named a free slot and becomes -1.
    const int expected[9] = {1, -1, 0, 1023, 1024, -1, -5, 4095, 5000};
    for (int f = 0; f < 9; f++) EXPECT_EQ(world->faces[f].texture, expected[f]) << f;
    EXPECT_EQ(world->faces[0].texture2, 3);  // world faces keep their second number
    EXPECT_EQ(world->faces[8].texture2, 3);
    EXPECT_EQ(added->faces[0].texture, 1);
    EXPECT_EQ(added->faces[0].texture2, 1);
    EXPECT_EQ(added->faces[1].texture, -1);
    EXPECT_EQ(added->faces[1].texture2, 0);
    EXPECT_EQ(added->childA->faces[0].texture2, 1);
    EXPECT_EQ(added->childA->faces[1].texture, -1);  // slot 0 was free
    EXPECT_EQ(added->childA->faces[1].texture2, -1);
}

TEST_F(MaintenanceTest, ARequestRunsOnceAndReturnsToMinusOne)
{
    EXPECT_EQ(textureMaintenanceRequest, kTextureRequestNone);
    fill(4, 0xff000004);
    MeshObject* world = addWorld({{4, 0}});
    // Setting the global only records the wish; the work happens when the request is served, which
    // also resets it.
    textureMaintenanceRequest = kTextureRequestCompact;
    serveTextureMaintenanceRequest(scene.get());
    EXPECT_EQ(textureMaintenanceRequest, kTextureRequestNone);
    EXPECT_EQ(world->faces[0].texture, 0);
    world->faces[0].texture = 9;  // a free slot: a second compaction would make it -1
    serveTextureMaintenanceRequest(scene.get());
    EXPECT_EQ(world->faces[0].texture, 9);
    // A merge request by slot number, and a request outside the slots dropped.
    fill(6, 0xff000004);
    world->faces[0].texture = 6;
    // A request of 0 or more is the number of the slot to keep in a merge, so 0 is a real request
    // and not "nothing to do".
    textureMaintenanceRequest = 0;
    serveTextureMaintenanceRequest(scene.get());
    EXPECT_EQ(world->faces[0].texture, 0);
    EXPECT_EQ(texture(6).inUse, 0);
    // 500 lies above the last slot, 447; it has to be cleared all the same, or it would be looked
    // at again on every call.
    textureMaintenanceRequest = 500;
    serveTextureMaintenanceRequest(scene.get());
    EXPECT_EQ(textureMaintenanceRequest, kTextureRequestNone);
}

}  // namespace
