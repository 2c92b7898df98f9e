// Texture tables of a scene: the checked slot accessor, the pending-upload
// marks, the tables each scene embeds and the slot defaults.
#include "scene/texture_slots.h"

#include <gtest/gtest.h>

#include <memory>

#include "scene/scene_context.h"

namespace {

TEST(TextureSlots, AccessorChecksTableAndNumber)
{
    auto tables = std::make_unique<SceneTextureTables>();
    struct Case {
        int table, n;
        TextureSlot* expect;
    } cases[] = {
        {0, 0, &tables->textures[0]},
        {0, 447, &tables->textures[447]},
        {1, 0, &tables->bumps[0]},
        {1, 447, &tables->bumps[447]},
        {0, 448, nullptr},
        {1, -1, nullptr},
        {2, 0, nullptr},
        {-1, 5, nullptr},
        {0, 1 << 30, nullptr},
    };
    for (const Case& c : cases) EXPECT_EQ(textureSlotAt(tables.get(), c.table, c.n), c.expect) << c.table << " " << c.n;
    EXPECT_EQ(textureSlotAt(nullptr, 0, 0), nullptr);
    EXPECT_EQ(pendingUploadMark(tables.get(), 5, 1), &tables->pendingUploads[5][1]);
    EXPECT_EQ(pendingUploadMark(tables.get(), 448, 0), nullptr);
    EXPECT_EQ(pendingUploadMark(tables.get(), 0, 2), nullptr);
    EXPECT_EQ(textureTableBytesPerPixel(0), 4);
    EXPECT_EQ(textureTableBytesPerPixel(1), 1);
    EXPECT_EQ(textureTableBytesPerPixel(3), 0);
}

// Every scene embeds its tables: two scenes have two sets, and a slot
// written through one scene's tables is that scene's.
TEST(TextureSlots, EveryScenesTablesAreItsOwn)
{
    SceneContextPtr a = makeSceneContext();
    SceneContextPtr b = makeSceneContext();
    ASSERT_TRUE(a && b);
    SceneTextureTables* ta = sceneTextureTables(a.get());
    SceneTextureTables* tb = sceneTextureTables(b.get());
    EXPECT_EQ(ta, &a->textureTables);
    EXPECT_EQ(tb, &b->textureTables);
    EXPECT_NE(ta, tb);
    EXPECT_EQ(sceneTextureTables(&mainScene), &mainScene.textureTables);
    EXPECT_EQ(sceneTextureTables(nullptr), nullptr);
    textureSlotAt(ta, kTextureTableColour, 7)->width = 33;
    EXPECT_EQ(a->textureTables.textures[7].width, 33);
    EXPECT_EQ(b->textureTables.textures[7].width, 0);
    *pendingUploadMark(tb, 7, 1) = 1;
    EXPECT_EQ(b->textureTables.pendingUploads[7][1], 1);
    EXPECT_EQ(a->textureTables.pendingUploads[7][1], 0);
}

// A slot's defaults: empty, opaque, full detail; the pixel pointers are only cleared.
TEST(TextureSlots, ResetGivesTheDefaults)
{
    uint8_t pixels[4] = {};
    TextureSlot slot{};
    slot.inUse = slot.alphaFlag = 1;
    slot.pixels = slot.lowPixels = pixels;
    slot.width = slot.height = 1;
    slot.gain = 5;
    slot.flags = 3;
    resetTextureSlot(&slot);
    EXPECT_EQ(slot.inUse, 0);
    EXPECT_EQ(slot.pixels, nullptr);
    EXPECT_EQ(slot.lowPixels, nullptr);
    EXPECT_EQ(slot.width, 0);
    EXPECT_EQ(slot.alphaPercent, 100);
    EXPECT_EQ(slot.detailLoaded, 1);
    EXPECT_EQ(slot.gain, 0);
    EXPECT_EQ(slot.flags, 0);
}

}  // namespace
