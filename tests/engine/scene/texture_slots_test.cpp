// Texture tables of a scene: the checked slot accessor, the pending-upload
// marks and the binding of tables to scenes.
#include "engine/scene/texture_slots.h"

#include <gtest/gtest.h>

#include <memory>

#include "engine/scene/scene_context.h"

namespace {

// Scenes and tables are plain heap objects passed to free functions, so these tests need no
// device. Lookups are compared by address, which shows that the caller gets the element itself or
// null. Scenes draw on a limited store of bindings, and attaching null gives a place back, so both
// binding tests detach their scenes before these are destroyed.
TEST(TextureSlots, AccessorChecksTableAndNumber)
{
    auto tables = std::make_unique<SceneTextureTables>();
    // Numbers run from 0 to 447 in both tables: 447 and 448 straddle the upper limit, and -1 lies
    // just below the lower one.
    struct Case {
        int table, n;
        TextureSlot* expect;
    } cases[] = {
        {0, 0, &tables->textures[0]},   {0, 447, &tables->textures[447]}, {1, 0, &tables->bumps[0]},
        {1, 447, &tables->bumps[447]},  {0, 448, nullptr},                {1, -1, nullptr},
        {2, 0, nullptr},                {-1, 5, nullptr},                 {0, 1 << 30, nullptr},
    };
    for (const Case& c : cases) EXPECT_EQ(textureSlotAt(tables.get(), c.table, c.n), c.expect) << c.table << " " << c.n;
    EXPECT_EQ(textureSlotAt(nullptr, 0, 0), nullptr);
    // The second index may be 0 or 1; either index out of range gives null.
    EXPECT_EQ(pendingUploadMark(tables.get(), 5, 1), &tables->pendingUploads[5][1]);
    EXPECT_EQ(pendingUploadMark(tables.get(), 448, 0), nullptr);
    EXPECT_EQ(pendingUploadMark(tables.get(), 0, 2), nullptr);
    EXPECT_EQ(textureTableBytesPerPixel(0), 4);
    EXPECT_EQ(textureTableBytesPerPixel(1), 1);
    EXPECT_EQ(textureTableBytesPerPixel(3), 0);
}

TEST(TextureSlots, TablesAttachToScenes)
{
    auto a = std::make_unique<SceneContext>();
    auto b = std::make_unique<SceneContext>();
    auto ta = std::make_unique<SceneTextureTables>();
    auto tb = std::make_unique<SceneTextureTables>();
    EXPECT_EQ(sceneTextureTables(a.get()), nullptr);
    EXPECT_EQ(attachSceneTextureTables(a.get(), ta.get()), 0);
    EXPECT_EQ(attachSceneTextureTables(b.get(), tb.get()), 0);
    EXPECT_EQ(sceneTextureTables(a.get()), ta.get());
    EXPECT_EQ(sceneTextureTables(b.get()), tb.get());
    // tb stays bound to b as well, so one set of tables can serve two scenes.
    EXPECT_EQ(attachSceneTextureTables(a.get(), tb.get()), 0);  // rebinding replaces
    EXPECT_EQ(sceneTextureTables(a.get()), tb.get());
    EXPECT_EQ(attachSceneTextureTables(a.get(), nullptr), 0);
    EXPECT_EQ(attachSceneTextureTables(b.get(), nullptr), 0);
    EXPECT_EQ(sceneTextureTables(a.get()), nullptr);
    EXPECT_EQ(sceneTextureTables(nullptr), nullptr);
    EXPECT_EQ(attachSceneTextureTables(nullptr, ta.get()), -1);
}

TEST(TextureSlots, BindingTableHasAFixedSize)
{
    constexpr int kMany = 100;
    std::unique_ptr<SceneContext> scenes[kMany];
    auto tables = std::make_unique<SceneTextureTables>();
    int attached = 0;
    for (auto& s : scenes) {
        s = std::make_unique<SceneContext>();
        if (attachSceneTextureTables(s.get(), tables.get()) == 0) ++attached;
    }
    EXPECT_GT(attached, 1);
    EXPECT_LT(attached, kMany);  // full: refused, nothing overwritten
    // Places are filled in order and refusals come last, so the successes are exactly the first
    // scenes.
    for (int i = 0; i < attached; ++i) EXPECT_EQ(sceneTextureTables(scenes[i].get()), tables.get());
    for (auto& s : scenes) attachSceneTextureTables(s.get(), nullptr);
    // The last scene was among those refused above, so success here proves that detaching freed a
    // place.
    EXPECT_EQ(attachSceneTextureTables(scenes[kMany - 1].get(), tables.get()), 0);  // room again
    attachSceneTextureTables(scenes[kMany - 1].get(), nullptr);
}

}  // namespace
